// UI controls and the event system: slider clamping and change events, rectangle mapping to
// the screen, hit-test order, taps, clicks, selection and pointer-over state, all driven
// through injected touches and engine frames.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/audio.h"
#include "platform/engine/engine.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"

using namespace engine;

namespace {

// Step handed to every e.frame() call below. The expectations count frames and none of them
// measures elapsed time, so the exact length matters little.
constexpr float kDt = 1.0f / 60.0f;

// Returns the object rather than the Canvas, because callers need something to parent elements to.
// Adding the Canvas also brings a RectTransform, which the canvas rectangle test fetches without
// having added one.
GameObject* makeCanvas(Engine& e, const std::string& name = "Canvas") {
  GameObject* c = e.createObject(name);
  c->addComponent<Canvas>();
  return c;
}

// A UI element of w x h canvas units centred at `pos` relative to its parent's centre.
GameObject* element(Engine& e, const std::string& name, GameObject* parent, float w, float h,
                    Vec2 pos = {0, 0}) {
  GameObject* o = e.createObject(name, &parent->transform());
  // A bare rectangle catches no touch by itself. It takes a graphic or a control such as a Slider
  // on the same object before the hit test reports it.
  o->addComponent<RectTransform>(w, h)->setAnchoredPosition(pos);
  return o;
}

GameObject* image(Engine& e, const std::string& name, GameObject* parent, float w, float h,
                  Vec2 pos = {0, 0}) {
  GameObject* o = element(e, name, parent, w, h, pos);
  o->addComponent<Image>();
  return o;
}

GameObject* button(Engine& e, const std::string& name, GameObject* parent, float w, float h,
                   Vec2 pos, int* clicks) {
  GameObject* o = image(e, name, parent, w, h, pos);
  // The listener keeps the caller's pointer, so the counter must live at least as long as the
  // button can still be clicked.
  o->addComponent<Button>()->onClick.addListener([clicks] { ++*clicks; });
  return o;
}

// Screen point of a canvas point on the default 1080 x 1920 screen (scale 1).
Vec2 screenAt(Vec2 canvasPoint) {
  // Half of 1080 x 1920 is the canvas centre, and y grows in the same direction in both systems:
  // canvas (0, 300) becomes pixel (540, 1260). On another screen size these numbers are wrong; the
  // test that uses one asks screenCenterOf() instead.
  return {540 + canvasPoint.x, 960 + canvasPoint.y};
}

// Press and release each get their own frame. The second frame handles the release, so a click has
// already run its listeners when this returns and callers can check counters at once.
void tap(Engine& e, Vec2 at) {
  e.input().pressTouch(at);
  e.frame(kDt);
  e.input().releaseTouch(at);
  e.frame(kDt);
}

std::vector<std::string> names(const std::vector<GameObject*>& objects) {
  std::vector<std::string> out;
  for (auto* o : objects) out.push_back(o->name());
  return out;
}

class Ui : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void TearDown() override {}
};

}  // namespace

// ---------------------------------------------------------------- slider

TEST_F(Ui, SliderClampsIntoItsRangeAndRaisesValueChangedOnlyWhenTheValueChanges) {
  // `op` acts on a slider already set to `initial`. `raised` is the full, ordered list of values
  // the change event must deliver, so an empty list means the event must stay silent.
  struct Case {
    const char* name;
    float min, max, initial;
    std::function<void(Slider&)> op;
    float value, normalized;
    std::vector<float> raised;
  };
  const std::vector<Case> cases = {
      {"normalized above 1 clamps to max",
       0,
       1,
       0.5f,
       [](Slider& s) { s.setNormalizedValue(1.5f); },
       1,
       1,
       {1}},
      {"normalized below 0 at min stays silent",
       0,
       1,
       0,
       [](Slider& s) { s.setNormalizedValue(-0.2f); },
       0,
       0,
       {}},
      {"a full slider pushed further stays at exactly 1, silent",
       0,
       1,
       1,
       [](Slider& s) { s.setNormalizedValue(s.normalizedValue() + 0.016f); },
       1,
       1,
       {}},
      {"normalized maps onto a wider range",
       0,
       5,
       0,
       [](Slider& s) { s.setNormalizedValue(0.4f); },
       2,
       0.4f,
       {2}},
      {"value above max clamps", 0, 5, 1, [](Slider& s) { s.setValue(9); }, 5, 1, {5}},
      {"setting the same value again is silent",
       0,
       1,
       0.25f,
       [](Slider& s) { s.setValue(0.25f); },
       0.25f,
       0.25f,
       {}},
      {"without notify changes silently",
       0,
       1,
       0,
       [](Slider& s) { s.setValueWithoutNotify(0.7f); },
       0.7f,
       0.7f,
       {}},
      {"two changes raise twice, in order",
       0,
       1,
       0,
       [](Slider& s) {
         // On the range 0 to 1 a normalized 0.6 is also the value 0.6, so the event has to deliver
         // 0.3 and then 0.6, one call for each setter.
         s.setValue(0.3f);
         s.setNormalizedValue(0.6f);
       },
       0.6f,
       0.6f,
       {0.3f, 0.6f}},
      {"shrinking the range re-clamps and raises",
       0,
       5,
       4,
       [](Slider& s) { s.setMaxValue(2); },
       2,
       1,
       {2}},
      {"an empty range reads normalized 0",
       3,
       3,
       3,
       [](Slider& s) { s.setNormalizedValue(0.5f); },
       3,
       0,
       {}},
      {"NaN leaves the value alone",
       0,
       1,
       0.5f,
       [](Slider& s) { s.setValue(std::nanf("")); },
       0.5f,
       0.5f,
       {}},
  };
  // One engine serves all cases. Each pass creates a fresh slider, and the shared object name does
  // no harm because nothing here looks it up.
  Engine e;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Slider* s = e.createObject("s")->addComponent<Slider>();
    // The range goes in before the value so that `initial` is set against the case's own limits: 4
    // belongs to 0..5 but would not fit 0..1.
    s->setRange(c.min, c.max);
    s->setValueWithoutNotify(c.initial);
    std::vector<float> raised;
    // Added after the setup, so only what `op` does is recorded. The slider outlives this pass of
    // the loop but `raised` does not, so its value must not be changed in a later pass.
    s->onValueChanged.addListener([&](float v) { raised.push_back(v); });
    c.op(*s);
    EXPECT_FLOAT_EQ(s->value(), c.value);
    EXPECT_FLOAT_EQ(s->normalizedValue(), c.normalized);
    // Fatal on purpose: the loop below indexes both lists with one counter, and a longer `raised`
    // would read past the end of the expected values.
    ASSERT_EQ(raised.size(), c.raised.size());
    for (size_t i = 0; i < raised.size(); ++i) EXPECT_FLOAT_EQ(raised[i], c.raised[i]);
  }
}

TEST_F(Ui, SliderNormalizedValueSweepMatchesTheLinearMapAndHitsBothEndsExactly) {
  Engine e;
  Slider* s = e.createObject("s")->addComponent<Slider>();
  // A minimum other than zero makes the offset count as well as the scale: the span is 8, so
  // normalized 0.25 must give -2 + 2 = 0.
  s->setRange(-2, 6);
  for (int i = 0; i <= 200; ++i) {
    // Computed afresh from the integer rather than by adding 0.005 each time, so rounding does not
    // build up and i = 200 gives exactly 1.
    float n = static_cast<float>(i) / 200.0f;
    s->setNormalizedValue(n);
    ASSERT_NEAR(s->value(), -2 + 8 * n, 1e-5f) << n;
    ASSERT_NEAR(s->normalizedValue(), n, 1e-6f) << n;
  }
  // The sweep allows a small error, but the two ends are compared with EXPECT_EQ: a full slider
  // must read exactly 6 and 1, an empty one exactly -2 and 0.
  s->setNormalizedValue(1);
  EXPECT_EQ(s->value(), 6.0f);
  EXPECT_EQ(s->normalizedValue(), 1.0f);
  s->setNormalizedValue(0);
  EXPECT_EQ(s->value(), -2.0f);
  EXPECT_EQ(s->normalizedValue(), 0.0f);
}

TEST_F(Ui, ListenerBoundToADestroyedOwnerIsDroppedAndListenersMayRemoveThemselves) {
  Engine e;
  Slider* s = e.createObject("s")->addComponent<Slider>();
  GameObject* owner = e.createObject("owner");
  // The rectangle itself is irrelevant; it is merely a component on `owner` to which the first
  // listener can be bound.
  Component* probe = owner->addComponent<RectTransform>();
  int ownedCalls = 0, selfRemoving = 0, plain = 0;
  s->onValueChanged.addListener(*probe, [&](float) { ++ownedCalls; });
  // Declared before the listener and captured by reference, because the listener needs its own id
  // and addListener() returns that only after the lambda exists. It is filled in before the first
  // change is raised.
  int id = 0;
  id = s->onValueChanged.addListener([&](float) {
    ++selfRemoving;
    // Removes the running listener while the event is still being delivered. The one added after
    // it must nevertheless be called in the same round, which the `plain` count checks.
    s->onValueChanged.removeListener(id);
  });
  s->onValueChanged.addListener([&](float) { ++plain; });

  s->setValue(0.1f);
  e.destroy(owner);
  // Running a frame lets the destruction take effect before the next change is raised.
  e.frame(kDt);
  s->setValue(0.2f);

  // The first change reaches all three listeners. By the second, one has lost its owner and one
  // has removed itself, so only the plain one runs again, giving 1, 1 and 2 with one listener
  // left.
  EXPECT_EQ(ownedCalls, 1);
  EXPECT_EQ(selfRemoving, 1);
  EXPECT_EQ(plain, 2);
  EXPECT_EQ(s->onValueChanged.listenerCount(), 1);
}

// ---------------------------------------------------------------- rectangles

TEST_F(Ui, RectanglesMapFromCanvasUnitsToScreenPixels) {
  // Positions are centre offsets in canvas units, while `expected` holds the corner with the
  // smallest x and y, plus the size, in pixels.
  struct Case {
    const char* name;
    int screenW, screenH;
    float parentScale;
    Vec2 parentPos, childPos, childSize;
    Rect expected;
  };
  // The second case, traced: x is 540 + 100 + 20 minus half of 10, which is 655, and y is 960 - 50
  // + 30 - 5 = 935. In the scaled case the offset 50 doubles to 100 and the size to 200, so x is
  // 540 + 100 - 100 = 540. In landscape the factor is 1920 / 1080, so 100 units become 177.78
  // pixels.
  const std::vector<Case> cases = {
      {"reference screen, centred",
       1080,
       1920,
       1,
       {0, 0},
       {0, 0},
       {200, 100},
       {440, 910, 200, 100}},
      {"offsets add up through the parent",
       1080,
       1920,
       1,
       {100, -50},
       {20, 30},
       {10, 10},
       {655, 935, 10, 10}},
      {"half-size screen halves everything",
       540,
       960,
       1,
       {0, 0},
       {100, 200},
       {100, 50},
       {295, 567.5f, 50, 25}},
      {"a scaled parent scales the child and its offset",
       1080,
       1920,
       2,
       {0, 0},
       {50, 0},
       {100, 100},
       {540, 860, 200, 200}},
      {"landscape follows the width",
       1920,
       1080,
       1,
       {0, 0},
       {0, 0},
       {1080, 100},
       {0, 540 - 88.8889f, 1920, 177.7778f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Engine e;
    e.setScreenSize(c.screenW, c.screenH);
    GameObject* canvas = makeCanvas(e);
    // The parent's 500 x 500 has no part in the expected numbers, since children are placed from
    // its centre.
    GameObject* parent = element(e, "parent", canvas, 500, 500, c.parentPos);
    parent->transform().setLocalScale({c.parentScale, c.parentScale, 1});
    GameObject* child = element(e, "child", parent, c.childSize.x, c.childSize.y, c.childPos);
    auto r = child->getComponent<RectTransform>()->screenRect();
    ASSERT_TRUE(r);
    EXPECT_NEAR(r->x, c.expected.x, 0.01f);
    EXPECT_NEAR(r->y, c.expected.y, 0.01f);
    EXPECT_NEAR(r->width, c.expected.width, 0.01f);
    EXPECT_NEAR(r->height, c.expected.height, 0.01f);
  }
}

TEST_F(Ui, CanvasRectangleIsTheScreenInCanvasUnits) {
  Engine e;
  e.setScreenSize(2160, 3840);
  GameObject* canvas = makeCanvas(e);
  auto* rt = canvas->getComponent<RectTransform>();
  ASSERT_NE(rt, nullptr);
  // The scale is screen width over the reference width: 2160 / 1080 = 2.
  EXPECT_FLOAT_EQ(canvas->getComponent<Canvas>()->scaleFactor(), 2);
  EXPECT_FLOAT_EQ(rt->width(), 1080);
  EXPECT_FLOAT_EQ(rt->height(), 1920);
  e.setScreenSize(1920, 1080);
  // The factor is now 1920 / 1080, so the height is 1080 / 1.7778 = 607.5 units. No frame runs
  // after the size change; the rectangle must follow it at once.
  EXPECT_NEAR(rt->height(), 607.5f, 0.01f);
  // Without a canvas above it a rectangle has no place on the screen, so the result is empty and
  // callers must test it before use.
  EXPECT_FALSE(e.createObject("loose")->addComponent<RectTransform>()->screenRect());
}

// ---------------------------------------------------------------- hit tests

TEST_F(Ui, HitTestFindsLaterSiblingsAndChildrenFirstAndSkipsHiddenOnes) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  GameObject* back = image(e, "Back", canvas, 600, 600);
  GameObject* backChild = image(e, "BackChild", back, 100, 100);
  // Centred at x = 50 and 300 wide, it spans -100 to 200. It therefore covers the middle but
  // leaves x = -250 to Back alone.
  image(e, "Front", canvas, 300, 300, {50, 0});
  // This and the other 800-unit images reach 400 units from the centre, beyond every point probed
  // below, so each would show up in the results if it wrongly caught touches.
  image(e, "Hidden", canvas, 800, 800)->setActive(false);
  image(e, "Disabled", canvas, 800, 800)->getComponent<Image>()->setEnabled(false);
  image(e, "NotATarget", canvas, 800, 800)->getComponent<Image>()->raycastTarget = false;
  element(e, "Bare", canvas, 800, 800);  // a rectangle with nothing to catch touches
  GameObject* hiddenParent = element(e, "HiddenParent", canvas, 10, 10);
  // The image is itself active; it must be skipped because an ancestor is not.
  image(e, "UnderHiddenParent", hiddenParent, 800, 800);
  hiddenParent->setActive(false);
  (void)backChild;

  auto& es = EventSystem::of(e);
  EXPECT_EQ(names(es.raycastAll(screenAt({0, 0}))),
            (std::vector<std::string>{"Front", "BackChild", "Back"}));
  EXPECT_EQ(names(es.raycastAll(screenAt({-250, 0}))), (std::vector<std::string>{"Back"}));
  // Back ends at y = 300 and Front at 150, so nothing eligible lies here and the single-hit query
  // returns null.
  EXPECT_EQ(es.raycast(screenAt({0, 350})), nullptr);
}

TEST_F(Ui, HitTestAsksEveryGraphicOfAnObjectButNoneBeingDestroyed) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  GameObject* back = image(e, "Back", canvas, 600, 600);
  GameObject* second = image(e, "SecondImageCatches", canvas, 300, 300);
  // With the first image disabled, only the second can catch the touch. A hit test that looked at
  // just the first Image of an object would miss it.
  second->getComponent<Image>()->setEnabled(false);
  second->addComponent<Image>();
  GameObject* going = image(e, "ImageBeingDestroyed", canvas, 300, 300);
  GameObject* twoGoing = image(e, "OneOfTwoBeingDestroyed", canvas, 300, 300);
  // The first image is no target, so the second, which is destroyed below, is the only reason this
  // object is hit.
  twoGoing->getComponent<Image>()->raycastTarget = false;
  twoGoing->addComponent<Image>();
  auto& es = EventSystem::of(e);
  EXPECT_EQ(names(es.raycastAll(screenAt({0, 0}))),
            (std::vector<std::string>{"OneOfTwoBeingDestroyed", "ImageBeingDestroyed",
                                      "SecondImageCatches", "Back"}));
  // Destroys the component and not its object. No frame runs before the next query, so the hit
  // test has to leave out graphics that are merely marked for destruction.
  e.destroy(going->getComponent<Image>());
  // Index 1 is the image added later, the one that catches. What remains is the non-target image,
  // so the object drops out of the hits.
  e.destroy(twoGoing->getComponents<Image>()[1]);
  EXPECT_EQ(names(es.raycastAll(screenAt({0, 0}))),
            (std::vector<std::string>{"SecondImageCatches", "Back"}))
      << "before the frame ends";
  EXPECT_EQ(es.raycast(screenAt({0, 0})), second);
  // The 300-wide images end at x = 150, while Back reaches 300.
  EXPECT_EQ(es.raycast(screenAt({250, 0})), back);
}

TEST_F(Ui, CanvasWithHigherSortingOrderIsInFrontWhateverTheCreationOrder) {
  Engine e;
  GameObject* top = makeCanvas(e, "Top");
  // The canvas created first gets the higher order, so sorting by creation alone, with the later
  // one in front, would give the reverse list.
  top->getComponent<Canvas>()->sortingOrder = 5;
  image(e, "OnTop", top, 100, 100);
  GameObject* low = makeCanvas(e, "Low");
  image(e, "OnLow", low, 100, 100);
  EXPECT_EQ(names(EventSystem::of(e).raycastAll(screenAt({0, 0}))),
            (std::vector<std::string>{"OnTop", "OnLow"}));
}

// ---------------------------------------------------------------- taps and selection

TEST_F(Ui, TapOnAButtonSelectsItRunsItsListenersOnceAndATapOnNothingClearsTheSelection) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  image(e, "Panel", canvas, 400, 400, {0, -400});  // not selectable
  int clicks = 0;
  GameObject* btn = button(e, "Btn", canvas, 200, 100, {0, 300}, &clicks);
  std::string seenInListener;
  auto& es = EventSystem::of(e);
  // Reads the selection from inside the click, to prove that the button is already selected when
  // its listeners run.
  btn->getComponent<Button>()->onClick.addListener([&] {
    GameObject* sel = es.currentSelectedGameObject();
    seenInListener = sel ? sel->name() : "null";
  });

  tap(e, screenAt({0, 300}));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(seenInListener, "Btn");
  EXPECT_EQ(es.currentSelectedGameObject(), btn);
  EXPECT_EQ(es.clickLog(), (std::vector<std::string>{"Btn"}));

  // The panel covers y from -600 to -200, so this tap does hit a graphic, but one with nothing
  // selectable on it or above it. That clears the selection just as a tap on empty space does.
  tap(e, screenAt({0, -400}));  // a plain image
  EXPECT_EQ(es.currentSelectedGameObject(), nullptr);
  tap(e, screenAt({0, 300}));
  tap(e, screenAt({500, 900}));  // nothing at all
  EXPECT_EQ(es.currentSelectedGameObject(), nullptr);
  EXPECT_EQ(clicks, 2);

  // Holding the finger still on the button for many frames is still one tap.
  e.input().pressTouch(screenAt({0, 300}));
  for (int i = 0; i < 10; ++i) e.frame(kDt);
  e.input().releaseTouch(screenAt({0, 300}));
  e.frame(kDt);
  // One frame more than the release needs, so that a click repeated late would be counted.
  e.frame(kDt);
  EXPECT_EQ(clicks, 3);
}

TEST_F(Ui, PressAndReleaseInOneFrameStillClicksOnce) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  int clicks = 0;
  button(e, "Btn", canvas, 200, 100, {0, 0}, &clicks);
  e.input().pressTouch(screenAt({0, 0}));
  // Both events are injected before any frame runs. Neither may swallow the other, and the extra
  // frames below would reveal a second click.
  e.input().releaseTouch(screenAt({0, 0}));
  for (int i = 0; i < 3; ++i) e.frame(kDt);
  EXPECT_EQ(clicks, 1);
}

TEST_F(Ui, ButtonClickedThroughAChildGraphicSelectsTheButtonObject) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  GameObject* view = image(e, "View", canvas, 600, 400);
  int clicks = 0;
  // View sits at the canvas centre, so the offset (250, 150) inside it is also the button's canvas
  // position, where the tap is aimed.
  GameObject* close = button(e, "BtnClose", view, 80, 80, {250, 150}, &clicks);
  image(e, "Cross", close, 60, 60);  // the icon drawn on the button catches the touch
  tap(e, screenAt({250, 150}));
  EXPECT_EQ(clicks, 1);
  // The touch lands on Cross, which has no Button. Click and selection both have to climb to the
  // ancestor that has one.
  ASSERT_NE(EventSystem::of(e).currentSelectedGameObject(), nullptr);
  EXPECT_EQ(EventSystem::of(e).currentSelectedGameObject()->name(), "BtnClose");
}

TEST_F(Ui, NoClickWhenTheFingerLeavesTheButtonOrTheButtonCannotBePressed) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  int a = 0, b = 0, off = 0, hidden = 0;
  GameObject* btnA = button(e, "A", canvas, 200, 100, {0, 0}, &a);
  button(e, "B", canvas, 200, 100, {0, 400}, &b);
  GameObject* btnOff = button(e, "Off", canvas, 200, 100, {0, -400}, &off);
  btnOff->getComponent<Button>()->interactable = false;
  // A hidden button on top of A: touches reach A.
  button(e, "HiddenOverA", canvas, 300, 300, {0, 0}, &hidden)->setActive(false);
  auto& es = EventSystem::of(e);

  // Drag off the button and release on empty screen.
  e.input().pressTouch(screenAt({0, 0}));
  e.frame(kDt);
  // A ends at y = -50 and Off begins at -350, so this point is on no element.
  e.input().moveTouch(screenAt({0, -200}));
  e.frame(kDt);
  e.input().releaseTouch(screenAt({0, -200}));
  e.frame(kDt);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(es.currentSelectedGameObject(), btnA);  // selected on press

  // Press on A, release on B.
  e.input().pressTouch(screenAt({0, 0}));
  e.frame(kDt);
  // The release brings its own position, with no move in between; the click depends on where the
  // finger is lifted as well as on where it went down.
  e.input().releaseTouch(screenAt({0, 400}));
  e.frame(kDt);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 0);

  // Leaving and coming back before the release is still a click on A.
  e.input().pressTouch(screenAt({0, 0}));
  e.frame(kDt);
  e.input().moveTouch(screenAt({0, -200}));
  e.frame(kDt);
  e.input().moveTouch(screenAt({10, 0}));
  e.frame(kDt);
  e.input().releaseTouch(screenAt({10, 0}));
  e.frame(kDt);
  EXPECT_EQ(a, 1);

  tap(e, screenAt({0, -400}));
  EXPECT_EQ(off, 0);
  // A button that is not interactable cannot be selected either, so pressing it takes the
  // selection away from A.
  EXPECT_EQ(es.currentSelectedGameObject(), nullptr);
  EXPECT_EQ(hidden, 0);
  // Of all the gestures above, only the completed click is logged; presses that merely selected A
  // leave no entry.
  EXPECT_EQ(es.clickLog(), (std::vector<std::string>{"A"}));
}

TEST_F(Ui, ClickListenerMayStartTheFirstSoundOfTheEngine) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  int clicks = 0;
  GameObject* btn = button(e, "Btn", canvas, 200, 100, {0, 0}, &clicks);
  auto clip = std::make_shared<AudioClip>();
  clip->name = "click";
  clip->duration = 0.2f;
  // Nothing in this test touches the audio system before this runs, so the first source is created
  // and played in the middle of a frame's click handling.
  btn->getComponent<Button>()->onClick.addListener([&] {
    GameObject* o = e.createObject("ClickSound");
    auto* src = o->addComponent<AudioSource>();
    src->clip = clip;
    src->play();
  });
  tap(e, screenAt({0, 0}));
  ASSERT_NE(AudioSystem::of(e).recorder(), nullptr);
  EXPECT_EQ(AudioSystem::of(e).recorder()->playedClips(), (std::vector<std::string>{"click"}));
}

// ---------------------------------------------------------------- pointer over the UI

namespace {
// Records, as a behaviour's update() sees it, whether the pointer is over the UI.
struct OverProbe : Component {
  // Gains one entry per update(), so the list can be compared with the frames a test runs, one by
  // one.
  std::vector<std::string> seen;
  void update() override {
    auto& in = engine().input();
    if (in.touchCount() == 0) {
      // "none:over" would mean that the over state outlived the touch.
      seen.push_back(EventSystem::of(engine()).isPointerOverGameObject() ? "none:over" : "none");
      return;
    }
    std::string phase = touchPhaseName(in.getTouch(0).phase);
    // The first frame of a press is expected to read "began:over", so the event system must have
    // handled the touch before behaviours update.
    seen.push_back(phase + (EventSystem::of(engine()).isPointerOverGameObject() ? ":over" : ""));
  }
};
}  // namespace

TEST_F(Ui, DragThatBeginsOnAButtonStaysOverTheUiUntilReleased) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  int clicks = 0;
  button(e, "SetBtn", canvas, 200, 200, {0, 0}, &clicks);
  auto* probe = e.createObject("probe")->addComponent<OverProbe>();

  e.input().pressTouch(screenAt({0, 0}));
  e.frame(kDt);
  // The button reaches only 100 units from its centre. The touch still counts as over the UI
  // because the element it began on keeps it.
  e.input().moveTouch(screenAt({300, 500}));  // far off the button
  e.frame(kDt);
  e.input().moveTouch(screenAt({350, 600}));
  e.frame(kDt);
  e.input().releaseTouch(screenAt({350, 600}));
  e.frame(kDt);
  // A frame without a touch after the release: "ended" is still over, and the state must be gone
  // one frame later.
  e.frame(kDt);
  EXPECT_EQ(probe->seen, (std::vector<std::string>{"began:over", "moved:over", "moved:over",
                                                   "ended:over", "none"}));
  EXPECT_EQ(clicks, 0);
}

TEST_F(Ui, DragThatBeginsOffTheUiIsOverOnlyWhileTheFingerIsOnAnElement) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  // Covers y from -50 to 50 across the full width. Of the points below, only the one at y = 0 is
  // on it.
  image(e, "Strip", canvas, 1080, 100, {0, 0});
  auto* probe = e.createObject("probe")->addComponent<OverProbe>();

  e.input().pressTouch(screenAt({0, -500}));
  e.frame(kDt);
  e.input().moveTouch(screenAt({100, -400}));
  e.frame(kDt);
  e.input().moveTouch(screenAt({100, 0}));  // onto the strip
  e.frame(kDt);
  e.input().moveTouch(screenAt({100, 400}));  // and off it again
  e.frame(kDt);
  e.input().releaseTouch(screenAt({100, 400}));
  e.frame(kDt);
  EXPECT_EQ(probe->seen,
            (std::vector<std::string>{"began", "moved", "moved:over", "moved", "ended"}));
}

// ---------------------------------------------------------------- slider dragging

TEST_F(Ui, DraggableSliderFollowsTheFingerAndAFixedOneOnlyBlocksTheTouch) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  // Spans x from -400 to 400. It has no image, so the Slider itself must catch the touch.
  Slider* drag = element(e, "Drag", canvas, 800, 60, {0, 200})->addComponent<Slider>();
  drag->draggable = true;
  Slider* fixed = element(e, "Fixed", canvas, 800, 60, {0, -200})->addComponent<Slider>();
  int changes = 0;
  drag->onValueChanged.addListener([&](float) { ++changes; });

  e.input().pressTouch(screenAt({-400, 200}));  // left end
  e.frame(kDt);
  // The left end maps to 0, which the slider already holds, so this press raises no change.
  EXPECT_FLOAT_EQ(drag->value(), 0);
  e.input().moveTouch(screenAt({200, 200}));
  e.frame(kDt);
  // (200 + 400) / 800 = 0.75.
  EXPECT_FLOAT_EQ(drag->value(), 0.75f);
  // The drag goes on after the finger leaves the slider, and the position is clamped to the right
  // end.
  e.input().moveTouch(screenAt({900, 900}));  // beyond the right end, off the slider
  e.frame(kDt);
  EXPECT_FLOAT_EQ(drag->value(), 1);
  e.input().releaseTouch(screenAt({900, 900}));
  e.frame(kDt);
  // The moves to 0.75 and to 1 are the only two changes of value.
  EXPECT_EQ(changes, 2);

  e.input().pressTouch(screenAt({300, -200}));
  e.frame(kDt);
  EXPECT_TRUE(EventSystem::of(e).isPointerOverGameObject());
  e.input().moveTouch(screenAt({-300, -200}));
  e.frame(kDt);
  // Following the finger would have given 0.875 and then 0.125. Not being draggable, it keeps 0
  // while still counting as UI under the pointer.
  EXPECT_FLOAT_EQ(fixed->value(), 0);
}

// ---------------------------------------------------------------- helpers for scripts and tests

TEST_F(Ui, ClickButtonByNameRunsItsListenersAndRefusesMissingHiddenOrDisabledButtons) {
  Engine e;
  GameObject* canvas = makeCanvas(e);
  int clicks = 0, hiddenClicks = 0, offClicks = 0;
  GameObject* next = button(e, "Next", canvas, 200, 100, {0, 0}, &clicks);
  button(e, "Hidden", canvas, 200, 100, {0, 0}, &hiddenClicks)->setActive(false);
  button(e, "Off", canvas, 200, 100, {0, 0}, &offClicks)->getComponent<Button>()->interactable =
      false;
  auto& es = EventSystem::of(e);

  // The button is chosen by name and not by position: this succeeds although Off, a later sibling,
  // lies on the same spot.
  EXPECT_TRUE(clickButton(e, "Next"));
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(es.currentSelectedGameObject(), next);
  EXPECT_FALSE(clickButton(e, "Hidden"));
  EXPECT_FALSE(clickButton(e, "Off"));
  EXPECT_FALSE(clickButton(e, "Nobody"));
  EXPECT_EQ(hiddenClicks + offClicks, 0);
  // A refused click leaves the selection as it was.
  EXPECT_EQ(es.currentSelectedGameObject(), next);
}

TEST_F(Ui, ASceneBeingLeftTakesNoMoreClicksWhileWhatOutlivesItStillDoes) {
  Engine e;
  int leaves = 0, others = 0, closes = 0;
  e.registerScene("B", [](Engine&) {});
  e.registerScene("A", [&](Engine& en) {
    GameObject* canvas = makeCanvas(en);
    button(en, "Leave", canvas, 200, 100, {0, 0}, &leaves)
        ->getComponent<Button>()
        ->onClick.addListener([&en] { en.loadScene("B"); });
    button(en, "Other", canvas, 200, 100, {0, 300}, &others);
  });
  e.loadScene("A");
  GameObject* overlay = makeCanvas(e, "Overlay");
  // Keeps the overlay through the scene change, which is what sets Close apart from the buttons
  // built by scene A.
  e.dontDestroyOnLoad(overlay);
  button(e, "Close", overlay, 200, 100, {0, -300}, &closes);
  e.frame(kDt);

  // The first tap leaves; the scene goes at the end of the next frame.
  EXPECT_TRUE(clickButton(e, "Leave"));
  EXPECT_EQ(leaves, 1);
  // loadScene() called from the listener only requests the switch. Until the next frame ends, the
  // objects of A still exist, so refusing their clicks is a deliberate check and not a failed
  // lookup.
  ASSERT_TRUE(e.sceneSwitchPending());
  EXPECT_FALSE(clickButton(e, "Leave"));
  EXPECT_FALSE(clickButton(e, "Other"));
  EXPECT_EQ(leaves, 1);
  EXPECT_EQ(others, 0);
  // The refusal goes by scene: a pending switch does not block a button that will survive it.
  EXPECT_TRUE(clickButton(e, "Close"));
  EXPECT_EQ(closes, 1);

  e.frame(kDt);
  EXPECT_EQ(e.activeSceneName(), "B");
  EXPECT_FALSE(e.sceneSwitchPending());
  EXPECT_TRUE(clickButton(e, "Close"));
  EXPECT_EQ(closes, 2);
}

TEST_F(Ui, TouchInjectedAtAnObjectsScreenCentreTapsIt) {
  Engine e;
  // Two thirds of the reference size in both directions, so the fixed mapping of screenAt() does
  // not apply here.
  e.setScreenSize(720, 1280);
  GameObject* canvas = makeCanvas(e);
  GameObject* panel = element(e, "Panel", canvas, 800, 800, {100, -300});
  int clicks = 0;
  button(e, "Revive", panel, 160, 90, {-200, 120}, &clicks);

  auto at = screenCenterOf(e, "Revive");
  ASSERT_TRUE(at);
  // (100 - 200, -300 + 120) canvas units, two thirds of a pixel each on this screen.
  EXPECT_NEAR(at->x, 360 - 100 * (2.0f / 3), 0.01f);
  EXPECT_NEAR(at->y, 640 - 180 * (2.0f / 3), 0.01f);
  tap(e, *at);
  EXPECT_EQ(clicks, 1);
  // An unknown name gives an empty result rather than some default point.
  EXPECT_FALSE(screenCenterOf(e, "Missing"));
}
