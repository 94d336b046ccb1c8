/*
 * Lets panels use designer references and the audio manager without checking them first: setters
 * and sounds log what is missing and carry on. Saved integers go straight through to
 * GlobalValuesManager, with nothing cached here.
 */
#include "game/ui/PanelSupport.h"

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "platform/engine/log.h"

namespace game::panel {

namespace {
void missing(const char* owner, const char* field) {
  engine::log::error(std::string(owner) + ": " + field + " not set");
}
}  // namespace

void setShown(const engine::Ref<engine::GameObject>& object, bool on, const char* owner,
              const char* field) {
  if (object)
    object->setActive(on);
  else
    missing(owner, field);
}

bool isShown(const engine::Ref<engine::GameObject>& object) {
  // Null counts as hidden and logs nothing, so callers can poll this every frame.
  return object && object->activeSelf();
}

void setText(const engine::Ref<engine::Text>& control, const std::string& text, const char* owner,
             const char* field) {
  if (control)
    control->text = text;
  else
    missing(owner, field);
}

void playClickSound() {
  if (MusicManager::instance)
    MusicManager::instance->PlayClickSound();
  else
    engine::log::error("panel: no MusicManager for the click sound");
}

void playBuySound() {
  if (MusicManager::instance)
    MusicManager::instance->PlayBuySound();
  else
    engine::log::error("panel: no MusicManager for the buy sound");
}

int32_t savedInt(const std::string& key) {
  // The 0 fallback makes a skin without a saved unlock entry count as locked, since the shop
  // compares with 1.
  return GlobalValuesManager::ReadSavedInt(key, 0);
}

void saveInt(const std::string& key, int32_t value) {
  GlobalValuesManager::SaveInt(key, value);
}

}  // namespace game::panel
