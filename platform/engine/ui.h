// User-interface controls: the canvas root, rectangles, images, texts, buttons and sliders.
// Every size and position is in canvas units (the canvas's reference pixels, 1080 x 1920
// portrait by default); a canvas scales to the screen. Rectangles pivot on their centre and
// sit at their object's local position relative to the parent rectangle's centre. Control
// events run their listeners synchronously, in the order they were added. Main thread only.
// Touches reach the controls through the event system (event_system.h).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/engine/color.h"
#include "platform/engine/math.h"
#include "platform/engine/object.h"

namespace engine {

class Canvas;

// The nearest Canvas on `t`'s object or an ancestor; null when there is none. Kept between
// changes of the hierarchy and of the objects' components, so asking for every node of a
// deep tree costs no climb per node.
Canvas* nearestCanvas(const Transform& t);

// An axis-aligned rectangle: (x, y) is its lower-left corner.
struct Rect {
  float x = 0, y = 0, width = 0, height = 0;
  Vec2 min() const { return {x, y}; }
  Vec2 max() const { return {x + width, y + height}; }
  Vec2 center() const { return {x + width * 0.5f, y + height * 0.5f}; }
  // Edges count as inside; an empty rectangle contains nothing.
  bool contains(Vec2 p) const {
    return width > 0 && height > 0 && p.x >= x && p.x <= x + width && p.y >= y && p.y <= y + height;
  }
  bool operator==(const Rect&) const = default;
};

// A list of listeners raised together (a control's click or value-changed event).
// invoke() calls every listener present when it starts, in the order added; listeners may
// add or remove listeners while it runs (changes apply from the next invoke). A listener
// added with an owner is skipped, and dropped, once that owner has been destroyed.
template <class... Args>
class Event {
 public:
  using Fn = std::function<void(Args...)>;

  // Returns an id for removeListener.
  int addListener(Fn fn) { return add(std::move(fn), {}, false); }
  int addListener(const Object& owner, Fn fn) {
    return add(std::move(fn), owner.lifeToken(), true);
  }
  void removeListener(int id) {
    std::erase_if(slots_, [id](const Slot& s) { return s.id == id; });
  }
  void removeAllListeners() { slots_.clear(); }
  int listenerCount() const {
    int n = 0;
    for (auto& s : slots_)
      if (!s.owned || !s.owner.expired()) ++n;
    return n;
  }
  void invoke(Args... args) {
    std::erase_if(slots_, [](const Slot& s) { return s.owned && s.owner.expired(); });
    auto snapshot = slots_;
    for (auto& s : snapshot) {
      if (s.owned && s.owner.expired()) continue;
      s.fn(args...);
    }
  }

 private:
  struct Slot {
    int id;
    Fn fn;
    std::weak_ptr<char> owner;
    bool owned;
  };
  int add(Fn fn, std::weak_ptr<char> owner, bool owned) {
    slots_.push_back({nextId_, std::move(fn), std::move(owner), owned});
    return nextId_++;
  }
  std::vector<Slot> slots_;
  int nextId_ = 1;
};

// The rectangle of a UI object. Its centre is the object's local position (x, y) in the
// parent rectangle's canvas units, measured from the parent's centre; local scale and
// rotation apply as for any transform. On the canvas's own object the size is the canvas
// size and cannot be set.
class RectTransform : public Component {
 public:
  RectTransform() = default;
  RectTransform(float width, float height) : width_(width), height_(height) {}

  float width() const;   // canvas units
  float height() const;  // canvas units
  Vec2 size() const { return {width(), height()}; }
  void setSize(float width, float height);
  void setSize(Vec2 s) { setSize(s.x, s.y); }

  // The object's local position (x, y): the centre offset from the parent's centre.
  Vec2 anchoredPosition() const;
  void setAnchoredPosition(Vec2 p);  // keeps the local z

  // The nearest Canvas on this object or an ancestor; null when it is not under a canvas.
  Canvas* canvas() const;
  // This rectangle in its canvas's units, origin at the canvas centre, y up (the bounding
  // box of its corners when rotated); nullopt when not under a canvas.
  std::optional<Rect> canvasRect() const;
  // This rectangle in screen pixels, origin bottom-left, y up; nullopt when not under a canvas.
  std::optional<Rect> screenRect() const;

  const char* typeName() const override { return "RectTransform"; }

 private:
  float width_ = 100;
  float height_ = 100;
};

// The root of a UI tree. It gives its object a RectTransform (added in awake() when
// missing) whose size is the screen measured in canvas units. The scale factor blends the
// width and height ratios of screen to reference resolution geometrically:
// factor = (sw / rw)^(1 - match) * (sh / rh)^match, so match 0 follows the width.
class Canvas : public Component {
 public:
  Vec2 referenceResolution{1080, 1920};  // canvas units
  float matchWidthOrHeight = 0;          // 0 = match width, 1 = match height
  int sortingOrder = 0;                  // canvases with a higher order are in front

  // Screen pixels per canvas unit.
  float scaleFactor() const;
  // The screen's size in canvas units.
  Vec2 size() const;
  // Converts between canvas points (origin at the canvas centre, y up) and screen pixels
  // (origin bottom-left, y up).
  Vec2 canvasToScreen(Vec2 p) const;
  Vec2 screenToCanvas(Vec2 s) const;

  void awake() override;
  const char* typeName() const override { return "Canvas"; }
};

// Something drawn in a rectangle. A graphic with raycastTarget catches touches: a touch on it
// counts as over the UI and goes no further back.
class Graphic : public Component {
 public:
  Color color = Color::white();
  bool raycastTarget = true;
};

enum class ImageType { Simple, Filled };
enum class FillMethod { Horizontal, Vertical, Radial360 };

// A coloured rectangle, optionally drawn with a named sprite or pattern.
class Image : public Graphic {
 public:
  std::string sprite;  // sprite or pattern name; empty draws plain colour
  ImageType type = ImageType::Simple;
  FillMethod fillMethod = FillMethod::Radial360;

  // Share of the image drawn when type is Filled, 0..1 (clamped on set).
  float fillAmount() const { return fillAmount_; }
  void setFillAmount(float amount);

  const char* typeName() const override { return "Image"; }

 private:
  float fillAmount_ = 1;
};

// A font asset, loaded by resource path (Resources::load<Font>("Fonts/SIMHEI")).
struct Font {
  std::string path;  // resource path it was registered under
  std::string file;  // font file on disk for a renderer; may be empty headless
};

enum class HorizontalAlign { Left, Center, Right };
enum class VerticalAlign { Top, Middle, Bottom };

// A line or block of text drawn in its rectangle.
class Text : public Graphic {
 public:
  Text() { color = Color::black(); }
  std::string text;            // UTF-8
  std::shared_ptr<Font> font;  // null: the renderer's default font
  int fontSize = 14;           // canvas units
  HorizontalAlign horizontalAlign = HorizontalAlign::Left;
  VerticalAlign verticalAlign = VerticalAlign::Top;

  // The font's resource path, or empty.
  std::string fontPath() const { return font ? font->path : std::string(); }

  const char* typeName() const override { return "Text"; }
};

// A control that can be pressed or selected. A non-interactable control still catches
// touches (they count as over the UI) but does not react to them.
class Selectable : public Component {
 public:
  bool interactable = true;
  // Interactable, enabled and active in the hierarchy.
  bool isInteractable() const { return interactable && isActiveAndEnabled(); }
};

// A button: a tap on it (press and release over it) selects it and raises onClick.
class Button : public Selectable {
 public:
  Event<> onClick;
  const char* typeName() const override { return "Button"; }
};

// A value between minValue and maxValue. Every setter clamps the value into the range and
// raises onValueChanged(new value) only when the stored value really changes. The game sets
// it from code; with draggable on, a touch pressed on it also drags it (left to right).
class Slider : public Selectable {
 public:
  Event<float> onValueChanged;
  bool draggable = false;

  float minValue() const { return min_; }
  float maxValue() const { return max_; }
  // Changing the range re-clamps the value (and raises the event if that changes it).
  void setMinValue(float v);
  void setMaxValue(float v);
  void setRange(float minValue, float maxValue);

  float value() const { return value_; }
  void setValue(float v);
  void setValueWithoutNotify(float v);
  // (value - min) / (max - min), 0 when the range is empty; setting maps 0..1 (clamped)
  // onto the range, min + n * (max - min).
  float normalizedValue() const;
  void setNormalizedValue(float n);

  const char* typeName() const override { return "Slider"; }

 private:
  void set(float v, bool notify);
  float min_ = 0, max_ = 1, value_ = 0;
};

}  // namespace engine
