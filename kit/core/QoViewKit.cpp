/*
 * Builds the kit's UI objects in layers: makeRect creates an object with a rectangle, makePanel
 * adds an image to one, and makeButton puts a click listener and a caption from makeLabel on a
 * panel. Labels take their font from kitFont, which keeps a single font object per resource set.
 */
#include "kit/core/QoViewKit.h"

#include <algorithm>

#include "platform/settings/settings.h"

namespace qo {

// The setting is read only when the resources hold no font at this path. Later calls return the
// registered one, so changing "font_file" afterwards has no effect on these resources.
std::shared_ptr<engine::Font> kitFont(engine::Resources& resources) {
  if (auto font = resources.load<engine::Font>(kKitFontPath)) return font;
  auto font = std::make_shared<engine::Font>();
  font->path = kKitFontPath;
  font->file = settings::getString("font_file", kDefaultCjkFontFile);
  resources.add<engine::Font>(kKitFontPath, font);
  return font;
}

engine::GameObject* makeRect(engine::Engine& e, const std::string& name, engine::Transform* parent,
                             float width, float height, engine::Vec2 position) {
  engine::GameObject* o = e.createObject(name, parent);
  auto* rect = o->addComponent<engine::RectTransform>(width, height);
  rect->setAnchoredPosition(position);
  return o;
}

engine::GameObject* makePanel(engine::Engine& e, const std::string& name, engine::Transform* parent,
                              float width, float height, engine::Color color,
                              engine::Vec2 position) {
  engine::GameObject* o = makeRect(e, name, parent, width, height, position);
  o->addComponent<engine::Image>()->color = color;
  return o;
}

engine::Text* makeLabel(engine::Engine& e, engine::GameObject& parent, const std::string& text,
                        int fontSize, engine::Color color) {
  auto* parentRect = parent.getComponent<engine::RectTransform>();
  // The size is taken once, at creation; a parent without a rectangle gives a label of 100 by 100.
  const float w = parentRect ? parentRect->width() : 100;
  const float h = parentRect ? parentRect->height() : 100;
  engine::GameObject* o = makeRect(e, "Text", &parent.transform(), w, h);
  auto* label = o->addComponent<engine::Text>();
  label->text = text;
  label->font = kitFont(e.resources());
  label->fontSize = fontSize;
  label->color = color;
  label->horizontalAlign = engine::HorizontalAlign::Center;
  label->verticalAlign = engine::VerticalAlign::Middle;
  // Otherwise a caption would cover its button and take the touches meant for it.
  label->raycastTarget = false;
  return label;
}

engine::Button* makeButton(engine::Engine& e, const std::string& name, engine::Transform* parent,
                           float width, float height, engine::Vec2 position, engine::Color color,
                           const std::string& caption, const engine::Object& owner,
                           std::function<void()> onClick) {
  engine::GameObject* o = makePanel(e, name, parent, width, height, color, position);
  auto* button = o->addComponent<engine::Button>();
  button->onClick.addListener(owner, std::move(onClick));
  // Half the button height, at most 48, with the fraction cut off: height 45 gives 22, height 120
  // gives 48.
  if (!caption.empty()) makeLabel(e, *o, caption, static_cast<int>(std::min(height * 0.5f, 48.0f)));
  return button;
}

}  // namespace qo
