/*
 * Works out where UI rectangles lie on the canvas and screen, and keeps control values in range. A
 * rectangle climbs the transforms to its canvas, passes through world space into that canvas's
 * units, then becomes screen pixels through the scale factor. The canvas stores no factor or size:
 * both are recomputed from the engine's screen size on each call.
 */
#include "platform/engine/ui.h"

#include <algorithm>
#include <cmath>

#include "platform/engine/engine.h"
#include "platform/engine/event_system.h"

namespace engine {

// ---------------------------------------------------------------- RectTransform

float RectTransform::width() const {
  // A canvas on the same object overrides the stored width; setSize() still writes the field, but
  // it is not read while that canvas is there.
  if (auto* c = gameObject().getComponent<Canvas>()) return c->size().x;
  return width_;
}

float RectTransform::height() const {
  if (auto* c = gameObject().getComponent<Canvas>()) return c->size().y;
  return height_;
}

void RectTransform::setSize(float width, float height) {
  width_ = width;
  height_ = height;
}

Vec2 RectTransform::anchoredPosition() const {
  Vec3 p = transform().localPosition();
  return {p.x, p.y};
}

void RectTransform::setAnchoredPosition(Vec2 p) {
  Vec3 old = transform().localPosition();
  transform().setLocalPosition({p.x, p.y, old.z});
}

Canvas* nearestCanvas(const Transform& t) {
  // Each answer is kept on the transform until the hierarchy or some object's components
  // change; a climb stops at the first kept answer and keeps its own on every transform it
  // passed, so answering every node of a tree, however deep, costs a step per node.
  const uint64_t now = Transform::hierarchyStamp() + GameObject::componentStamp();
  Canvas* found = nullptr;
  const Transform* stop = nullptr;  // where the answer was found
  for (const Transform* p = &t; p; p = p->parent_) {
    // A matching stamp makes even a null answer final, so "no canvas above" is remembered too.
    if (p->canvasStamp_ == now) {
      found = p->nearestCanvas_;
      stop = p;
      break;
    }
    if (Canvas* c = p->owner_.getComponent<Canvas>()) {
      found = c;
      stop = p->parent_;  // the canvas's own transform keeps it too
      break;
    }
  }
  // If the climb ran off the root, stop is null and the whole chain is stamped.
  for (const Transform* p = &t; p != stop; p = p->parent_) {
    p->nearestCanvas_ = found;
    p->canvasStamp_ = now;
  }
  return found;
}

Canvas* RectTransform::canvas() const {
  return nearestCanvas(transform());
}

std::optional<Rect> RectTransform::canvasRect() const {
  Canvas* c = canvas();
  if (!c) return std::nullopt;
  float hw = width() * 0.5f, hh = height() * 0.5f;
  if (&c->gameObject() == &gameObject()) return Rect{-hw, -hh, hw * 2, hh * 2};
  Mat4 toCanvas = c->transform().worldToLocal() * transform().localToWorld();
  // Under rotation any corner can be the extreme one: 100 x 40 turned by 90 degrees gives a 40 x
  // 100 box.
  const Vec3 corners[4] = {{-hw, -hh, 0}, {hw, -hh, 0}, {-hw, hh, 0}, {hw, hh, 0}};
  Vec3 first = toCanvas.transformPoint(corners[0]);
  float minX = first.x, maxX = first.x, minY = first.y, maxY = first.y;
  for (int i = 1; i < 4; ++i) {
    Vec3 p = toCanvas.transformPoint(corners[i]);
    minX = std::min(minX, p.x);
    maxX = std::max(maxX, p.x);
    minY = std::min(minY, p.y);
    maxY = std::max(maxY, p.y);
  }
  return Rect{minX, minY, maxX - minX, maxY - minY};
}

std::optional<Rect> RectTransform::screenRect() const {
  auto r = canvasRect();
  if (!r) return std::nullopt;
  Canvas* c = canvas();
  // Two corners are enough, because this mapping only shifts and scales by a positive factor.
  Vec2 lo = c->canvasToScreen(r->min());
  Vec2 hi = c->canvasToScreen(r->max());
  return Rect{lo.x, lo.y, hi.x - lo.x, hi.y - lo.y};
}

// ---------------------------------------------------------------- Canvas

float Canvas::scaleFactor() const {
  const Engine& e = engine();
  float sw = static_cast<float>(e.screenWidth()), sh = static_cast<float>(e.screenHeight());
  if (sw <= 0 || sh <= 0 || referenceResolution.x <= 0 || referenceResolution.y <= 0) return 1;
  float m = std::clamp(matchWidthOrHeight, 0.0f, 1.0f);
  // With a 1080 x 1920 reference and a 540 x 1920 screen, match 0 gives 0.5, match 1 gives 1 and
  // match 0.5 about 0.707.
  float f = std::pow(sw / referenceResolution.x, 1 - m) * std::pow(sh / referenceResolution.y, m);
  // Callers divide by the factor, so zero, infinity and NaN (for which f > 0 is false) become 1.
  return f > 0 && std::isfinite(f) ? f : 1;
}

Vec2 Canvas::size() const {
  const Engine& e = engine();
  float f = scaleFactor();
  return {static_cast<float>(e.screenWidth()) / f, static_cast<float>(e.screenHeight()) / f};
}

Vec2 Canvas::canvasToScreen(Vec2 p) const {
  const Engine& e = engine();
  float f = scaleFactor();
  return {static_cast<float>(e.screenWidth()) * 0.5f + p.x * f,
          static_cast<float>(e.screenHeight()) * 0.5f + p.y * f};
}

Vec2 Canvas::screenToCanvas(Vec2 s) const {
  const Engine& e = engine();
  float f = scaleFactor();
  return {(s.x - static_cast<float>(e.screenWidth()) * 0.5f) / f,
          (s.y - static_cast<float>(e.screenHeight()) * 0.5f) / f};
}

void Canvas::awake() {
  if (!gameObject().getComponent<RectTransform>()) gameObject().addComponent<RectTransform>();
  EventSystem::of(engine());  // touches reach this canvas from the first frame on
}

// ---------------------------------------------------------------- Image

void Image::setFillAmount(float amount) {
  fillAmount_ = amount >= 0 ? std::min(amount, 1.0f) : 0.0f;  // NaN reads as 0
}

// ---------------------------------------------------------------- Slider

void Slider::setMinValue(float v) {
  min_ = v;
  set(value_, true);
}

void Slider::setMaxValue(float v) {
  max_ = v;
  set(value_, true);
}

void Slider::setRange(float minValue, float maxValue) {
  // Both bounds change before the clamp. Moving 0..10 with value 5 to 20..30 raises one event, for
  // 20; setMinValue(20) then setMaxValue(30) would raise 10 first.
  min_ = minValue;
  max_ = maxValue;
  set(value_, true);
}

void Slider::setValue(float v) {
  set(v, true);
}

void Slider::setValueWithoutNotify(float v) {
  set(v, false);
}

float Slider::normalizedValue() const {
  if (max_ == min_) return 0;
  return (value_ - min_) / (max_ - min_);
}

void Slider::setNormalizedValue(float n) {
  if (std::isnan(n)) return;
  n = std::clamp(n, 0.0f, 1.0f);
  set(min_ + n * (max_ - min_), true);
}

void Slider::set(float v, bool notify) {
  if (std::isnan(v)) return;
  // The bounds may be reversed, and std::clamp needs them ordered: with min 10 and max 0, 12
  // becomes 10.
  v = std::clamp(v, std::min(min_, max_), std::max(min_, max_));
  // Compared after clamping, so setting 5 on a 0..1 slider already at 1 raises nothing.
  if (v == value_) return;
  // Stored before the event, so listeners that read value() see the new one.
  value_ = v;
  if (notify) onValueChanged.invoke(value_);
}

}  // namespace engine
