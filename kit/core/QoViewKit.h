// Small builders for the kit's own views (self-drawn adverts, promotion widgets, toasts): UI
// objects with a rectangle, a coloured image, a label in the kit font, a button whose click runs
// a behaviour's handler for as long as that behaviour lives. Also the kit font "Fonts/SIMHEI",
// a CJK-capable font file from the setting "font_file".
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/color.h"
#include "platform/engine/engine.h"
#include "platform/engine/ui.h"

namespace qo {

// The resource path of the kit font.
inline constexpr const char* kKitFontPath = "Fonts/SIMHEI";
// The font file used when the setting "font_file" is absent.
inline constexpr const char* kDefaultCjkFontFile = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

// The kit font of these resources, registered from the setting on first use.
std::shared_ptr<engine::Font> kitFont(engine::Resources& resources);

// A UI object of the given size at `position` (centre offset from the parent's centre).
engine::GameObject* makeRect(engine::Engine& e, const std::string& name, engine::Transform* parent,
                             float width, float height, engine::Vec2 position = {});
// makeRect with an Image of `color`.
engine::GameObject* makePanel(engine::Engine& e, const std::string& name, engine::Transform* parent,
                              float width, float height, engine::Color color,
                              engine::Vec2 position = {});
// A centred label filling its parent's rectangle; it does not catch touches.
engine::Text* makeLabel(engine::Engine& e, engine::GameObject& parent, const std::string& text,
                        int fontSize, engine::Color color = engine::Color::white());
// A button with an image and a centred caption (empty: none) whose click runs `onClick` while
// `owner` lives.
engine::Button* makeButton(engine::Engine& e, const std::string& name, engine::Transform* parent,
                           float width, float height, engine::Vec2 position, engine::Color color,
                           const std::string& caption, const engine::Object& owner,
                           std::function<void()> onClick);

}  // namespace qo
