/*
 * Fills, prints and applies the placement record. The value-taking constructors run the default
 * one first, which reads the screen size from the current engine, and then overwrite only the
 * fields they were given. setNodeTransform turns the edge distances into a local position counted
 * from the parent's centre, with x growing to the right and y upwards. It also stores the Canvas
 * it had to look up in the record, so the same record used again names its parent already.
 */
#include "kit/ads/QoAdParame.h"

#include <charconv>
#include <cmath>

#include "kit/ads/QoAdTypes.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/ui.h"

namespace qo {

namespace {

// Leaves both arguments untouched when no engine is current, so a record made that early keeps 0 x
// 0.
void screenSize(int32_t& width, int32_t& height) {
  if (!engine::Engine::hasCurrent()) return;
  width = engine::Engine::current().screenWidth();
  height = engine::Engine::current().screenHeight();
}

// A float as a JSON number: whole values as integers, others as the double that prints like
// the float's own shortest text.
pt::Json jsonNumber(float v) {
  // The bound keeps the cast within the range of int64_t: -1.0f gives -1 and 150.0f gives 150.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) < 1e15f)
    return static_cast<int64_t>(v);
  // Widening 0.6f directly would print as 0.6000000238418579; reading its short text back gives
  // 0.6.
  return std::stod(floatText(v));
}

engine::Vec2 rectSize(const engine::GameObject& o) {
  auto* rect = o.getComponent<engine::RectTransform>();
  return rect ? rect->size() : engine::Vec2{};
}

}  // namespace

QoAdParame::QoAdParame() {
  screenSize(winSizeWidth, winSizeHeight);
}

QoAdParame::QoAdParame(int32_t location_, bool isTimeRefresh_) : QoAdParame() {
  location = location_;
  isTimeRefresh = isTimeRefresh_;
}

QoAdParame::QoAdParame(engine::GameObject* parent_, float left_, float top_, float right_,
                       float bottom_)
    : QoAdParame() {
  parent = parent_;
  left = left_;
  top = top_;
  right = right_;
  bottom = bottom_;
}

QoAdParame::QoAdParame(engine::GameObject* parent_, float left_, float top_, float right_,
                       float bottom_, float scale_)
    : QoAdParame(parent_, left_, top_, right_, bottom_) {
  scale = scale_;
}

std::string QoAdParame::toString() const {
  const engine::GameObject* p = parent.get();
  return "adParame: #location=" + std::to_string(location) +
         "  #parent=" + (p ? p->name() : std::string()) + " #left=" + floatText(left) +
         " #top=" + floatText(top) + " #right=" + floatText(right) +
         " #bottom=" + floatText(bottom) + " #scale=" + floatText(scale);
}

pt::Json QoAdParame::toJson() const {
  pt::Json j = pt::Json::object();
  j["location"] = location;
  j["isTimeRefresh"] = isTimeRefresh;
  j["parent"] = nullptr;
  j["left"] = jsonNumber(left);
  j["top"] = jsonNumber(top);
  j["right"] = jsonNumber(right);
  j["bottom"] = jsonNumber(bottom);
  j["scale"] = jsonNumber(scale);
  j["winSizeWidth"] = winSizeWidth;
  j["winSizeHeight"] = winSizeHeight;
  return j;
}

void setNodeTransform(engine::GameObject& view, QoAdParame& param) {
  if (!param.parent) param.parent = view.engine().find("Canvas");
  engine::GameObject* parent = param.parent.get();
  if (!parent) {
    QoUtils::showLog(QoLogType::Error, "场景中没有Canvas，无法放置 " + view.name());
    return;
  }
  view.transform().setParent(&parent->transform(), false);

  const engine::Vec2 outer = rectSize(*parent);
  const engine::Vec2 inner = rectSize(view);
  const float s = param.scale;
  const float W = outer.x, H = outer.y, w = inner.x, h = inner.y;

  // For H = 1920, h = 180 and s = 0.5, top = 150 gives 960 - 45 - 150 = 765 and bottom = 0 gives
  // -915. With neither set, y stays 0 and the view is centred.
  float y = 0;
  if (param.top >= 0)
    y = H / 2 - h * s / 2 - param.top;
  else if (param.bottom >= 0)
    y = -(H / 2 - h * s / 2 - param.bottom);
  // For W = 1080, w = 180 and s = 1, left = 0 gives 90 - 540 = -450 and right = 20 gives 540 - 90
  // - 20 = 430.
  float x = 0;
  if (param.left >= 0)
    x = param.left + (w * s / 2 - W / 2);
  else if (param.right >= 0)
    x = W / 2 - w * s / 2 - param.right;

  view.transform().setLocalScale({s, s, s});
  view.transform().setLocalPosition({x, y, 0});
}

}  // namespace qo
