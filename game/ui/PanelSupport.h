// Small helpers shared by the panels: null-safe show and hide of designer references (a
// missing reference is a scene set-up error, logged with the field's name), the click and buy
// sounds through the audio manager, and the skin keys of the store.
#pragma once

#include <cstdint>
#include <string>

#include "platform/engine/object.h"
#include "platform/engine/ui.h"

namespace game::panel {

// Shows or hides `object`; a null reference logs "<owner>: <field> not set" and does nothing.
void setShown(const engine::Ref<engine::GameObject>& object, bool on, const char* owner,
              const char* field);
// Whether the object is set and shown (active itself).
bool isShown(const engine::Ref<engine::GameObject>& object);
// Writes `text` into the control; a null control logs as setShown does.
void setText(const engine::Ref<engine::Text>& control, const std::string& text, const char* owner,
             const char* field);

// The audio manager's click and buy sounds; without an audio manager, an error line.
void playClickSound();
void playBuySound();

// Saved integers of the store: absent keys read as 0; a value that is not a whole number
// reads as 0 with an error line (GlobalValuesManager::ReadSavedInt).
int32_t savedInt(const std::string& key);
void saveInt(const std::string& key, int32_t value);

}  // namespace game::panel
