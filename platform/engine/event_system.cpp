#include "platform/engine/event_system.h"

#include <algorithm>

#include "platform/engine/log.h"

namespace engine {

namespace {

// Whether some T of those o.getComponents<T>() lists passes `test`, without making the list
// when the object has at most one T (getComponent, like the list, leaves out one being
// destroyed).
template <class T, class Test>
bool anyComponent(const GameObject& o, const Test& test) {
  int count = 0;
  for (const auto& c : o.components()) count += c->isA<T>() ? 1 : 0;
  if (count == 0) return false;
  if (count == 1) {
    T* only = o.getComponent<T>();
    return only && test(*only);
  }
  for (T* t : o.getComponents<T>())
    if (test(*t)) return true;
  return false;
}

// True when the object takes part in hit tests by itself (its ancestors are checked by the
// walk that reaches it).
bool catchesTouches(const GameObject& o) {
  if (o.isDestroyPending() || !o.getComponent<RectTransform>()) return false;
  return anyComponent<Graphic>(o, [](Graphic& g) { return g.enabled() && g.raycastTarget; }) ||
         anyComponent<Selectable>(o, [](Selectable& s) { return s.enabled(); });
}

// Whether the object catches touches at the screen point.
bool hitAt(const GameObject& o, Vec2 screen) {
  if (!catchesTouches(o)) return false;
  auto rect = o.getComponent<RectTransform>()->screenRect();
  return rect && rect->contains(screen);
}

// The nearest enabled Selectable on `o` or above it.
Selectable* selectableAbove(GameObject* o) {
  for (Transform* t = o ? &o->transform() : nullptr; t; t = t->parent())
    for (auto* s : t->gameObject().getComponents<Selectable>())
      if (s->enabled()) return s;
  return nullptr;
}

// Appends the active subtree of `o` in drawing order (parents before children, earlier
// siblings before later ones).
void collectDrawOrder(GameObject& o, std::vector<GameObject*>& out) {
  walkTree(o.transform(), [&](Transform& t) {
    GameObject& g = t.gameObject();
    if (!g.activeSelf() || g.isDestroyPending()) return false;
    out.push_back(&g);
    return true;
  });
}

}  // namespace

EventSystem::EventSystem(Engine& engine) : engine_(engine) {}

std::vector<GameObject*> uiDrawOrder(const Engine& engine) {
  std::vector<Canvas*> roots;  // in creation order
  for (Canvas* c : engine.enabledComponents<Canvas>()) {
    GameObject& o = c->gameObject();
    if (o.getComponent<Canvas>() != c) continue;  // an object's first canvas speaks for it
    const Transform* p = o.transform().parent();
    if (!p || !nearestCanvas(*p)) roots.push_back(c);  // not nested in another canvas
  }
  std::stable_sort(roots.begin(), roots.end(),
                   [](Canvas* a, Canvas* b) { return a->sortingOrder < b->sortingOrder; });
  std::vector<GameObject*> drawn;
  for (Canvas* c : roots) collectDrawOrder(c->gameObject(), drawn);
  return drawn;
}

std::vector<GameObject*> EventSystem::raycastAll(Vec2 screen) const {
  std::vector<GameObject*> drawn = uiDrawOrder(engine_);
  std::vector<GameObject*> hits;
  for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
    if (hitAt(**it, screen)) hits.push_back(*it);
  return hits;
}

GameObject* EventSystem::raycast(Vec2 screen) const {
  // The front hit: the walk stops there.
  std::vector<GameObject*> drawn = uiDrawOrder(engine_);
  for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
    if (hitAt(**it, screen)) return *it;
  return nullptr;
}

bool EventSystem::isPointerOverGameObject() const {
  const Input& in = engine_.input();
  if (in.touchCount() == 0) return false;
  // Made during this frame, after input was handled: answer from the touch itself.
  if (frame_ != engine_.time().frameCount) return raycast(in.getTouch(0).position) != nullptr;
  return pressOnUi_ || overNow_;
}

void EventSystem::afterInput() {
  frame_ = engine_.time().frameCount;
  Input& in = engine_.input();
  if (in.touchCount() == 0) {
    touchActive_ = pressOnUi_ = overNow_ = false;
    pressedButton_ = nullptr;
    draggedSlider_ = nullptr;
    return;
  }
  const Touch& t = in.getTouch(0);
  switch (t.phase) {
    case TouchPhase::Began:
      press(t.position);
      break;
    case TouchPhase::Moved:
    case TouchPhase::Stationary:
      if (!touchActive_) {  // the press came before this system existed
        press(t.position);
        break;
      }
      overNow_ = raycast(t.position) != nullptr;
      if (t.phase == TouchPhase::Moved) drag(t.position);
      break;
    case TouchPhase::Ended:
      if (!touchActive_) break;
      overNow_ = raycast(t.position) != nullptr;
      drag(t.position);
      release(t.position);
      break;
    case TouchPhase::Canceled:
      touchActive_ = false;
      pressedButton_ = nullptr;
      draggedSlider_ = nullptr;
      break;
  }
}

void EventSystem::press(Vec2 pos) {
  touchActive_ = true;
  GameObject* top = raycast(pos);
  pressOnUi_ = overNow_ = top != nullptr;
  pressedButton_ = nullptr;
  draggedSlider_ = nullptr;
  Selectable* s = selectableAbove(top);
  if (!s || !s->isInteractable()) {
    selected_ = nullptr;
    return;
  }
  selected_ = &s->gameObject();
  if (auto* b = dynamic_cast<Button*>(s)) pressedButton_ = b;
  if (auto* sl = dynamic_cast<Slider*>(s); sl && sl->draggable) {
    draggedSlider_ = sl;
    drag(pos);
  }
}

void EventSystem::drag(Vec2 pos) {
  Slider* s = draggedSlider_.get();
  if (!s || !s->isInteractable()) return;
  auto* rt = s->gameObject().getComponent<RectTransform>();
  auto rect = rt ? rt->screenRect() : std::nullopt;
  if (!rect || rect->width <= 0) return;
  s->setNormalizedValue((pos.x - rect->x) / rect->width);
}

void EventSystem::release(Vec2 pos) {
  touchActive_ = false;
  Button* pressed = pressedButton_.get();
  pressedButton_ = nullptr;
  draggedSlider_ = nullptr;
  if (!pressed || !pressed->isInteractable()) return;
  if (selectableAbove(raycast(pos)) == pressed) click(*pressed);
}

bool EventSystem::click(Button& button) {
  // The scene is being left: a second tap in the frame of a tap that left it (a double tap
  // on "next level", "skip" then "revive") would act on a panel the player has already left.
  // What outlives the scene (an advert's close button) still takes its taps.
  if (engine_.sceneSwitchPending() && !button.gameObject().isPersistent()) {
    log::debug("click dropped: the scene is being left #button=" + button.gameObject().name());
    return false;
  }
  clickLog_.push_back(button.gameObject().name());
  button.onClick.invoke();
  return true;
}

bool EventSystem::clickButton(const std::string& name) {
  auto found = engine_.findAll([&](GameObject& o) {
    if (o.name() != name || !o.activeInHierarchy()) return false;
    auto* b = o.getComponent<Button>();
    return b && b->isInteractable();
  });
  if (found.empty()) return false;
  Button* b = found.front()->getComponent<Button>();
  selected_ = found.front();
  return click(*b);
}

std::optional<Rect> EventSystem::screenRectOf(const std::string& name) const {
  auto found = engine_.findAll([&](GameObject& o) {
    return o.name() == name && o.activeInHierarchy() && o.getComponent<RectTransform>();
  });
  for (GameObject* o : found)
    if (auto r = o->getComponent<RectTransform>()->screenRect()) return r;
  return std::nullopt;
}

std::optional<Vec2> EventSystem::screenCenterOf(const std::string& name) const {
  auto r = screenRectOf(name);
  if (!r) return std::nullopt;
  return r->center();
}

}  // namespace engine
