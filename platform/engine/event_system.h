// The UI event system: turns the frame's touch into presses, clicks and slider drags, and
// answers whether the pointer is over the UI and which control is selected.
// It runs in the engine's afterInput hook, so click listeners run after input and before the
// frame's physics steps and update() calls; a behaviour's update() in the same frame sees the
// touch's over-UI state and the new selection. Touches hit-test the visible UI front to back:
// canvases by sortingOrder (then creation order), inside a canvas later siblings and
// descendants in front of earlier ones. Screen coordinates: pixels, origin bottom-left, y up.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/ui.h"

namespace engine {

class EventSystem : public EngineSystem {
 public:
  explicit EventSystem(Engine& engine);
  static EventSystem& of(Engine& engine) { return engine.system<EventSystem>(); }

  // True while this frame's touch is over a UI element, or began on one and is not yet
  // released (a drag that starts on the UI stays over it). False when no finger touches.
  bool isPointerOverGameObject() const;

  // The control selected by the last press: the nearest interactable Button or Slider on or
  // above the pressed element, or null when the press hit nothing selectable. Set on press,
  // before that tap's click listeners run.
  GameObject* currentSelectedGameObject() const { return selected_.get(); }
  void setSelectedGameObject(GameObject* object) { selected_ = object; }

  // The UI objects under a screen point that catch touches, front first. An object catches
  // touches when it is active with a RectTransform under a canvas and carries an enabled
  // Graphic with raycastTarget or an enabled Selectable.
  std::vector<GameObject*> raycastAll(Vec2 screen) const;
  GameObject* raycast(Vec2 screen) const;

  // Clicks as a tap would make them: selects the active object `name` that carries a Button
  // and raises its onClick. False (and nothing runs) when there is no such interactable
  // button, or when the button's scene is being left (a scene switch is pending at the end of
  // the frame: see click). For tests and the headless script player.
  bool clickButton(const std::string& name);
  // The screen rectangle of the active object `name` (with a RectTransform under a canvas).
  std::optional<Rect> screenRectOf(const std::string& name) const;
  // Its centre, where an injected touch would hit it.
  std::optional<Vec2> screenCenterOf(const std::string& name) const;

  // Names of the buttons clicked, in order, by taps and clickButton. Cleared by the caller.
  const std::vector<std::string>& clickLog() const { return clickLog_; }
  void clearClickLog() { clickLog_.clear(); }

  void afterInput() override;

 private:
  void press(Vec2 pos);
  void drag(Vec2 pos);
  void release(Vec2 pos);
  // False when the click is dropped: its scene is being left.
  bool click(Button& button);

  Engine& engine_;
  Ref<GameObject> selected_;
  Ref<Button> pressedButton_;
  Ref<Slider> draggedSlider_;
  bool touchActive_ = false;
  bool pressOnUi_ = false;
  bool overNow_ = false;
  int64_t frame_ = -1;  // the frame whose input was last handled
  std::vector<std::string> clickLog_;
};

// Every active UI object in drawing order, back to front: root canvases by sortingOrder
// (then creation order), each tree parents first, earlier siblings before later ones. Hit
// tests walk this list from its end; a renderer draws it from its start.
std::vector<GameObject*> uiDrawOrder(const Engine& engine);

// Shorthands on an engine.
inline bool clickButton(Engine& engine, const std::string& name) {
  return EventSystem::of(engine).clickButton(name);
}
inline std::optional<Vec2> screenCenterOf(Engine& engine, const std::string& name) {
  return EventSystem::of(engine).screenCenterOf(name);
}

}  // namespace engine
