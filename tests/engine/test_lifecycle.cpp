// Lifecycle and frame order of the engine core, checked with a probe that records every
// callback it receives.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

using namespace engine;

namespace {

// Drives an engine from outside, one call to frame at a time, and compares the order of callbacks
// with the order the engine core has to keep. Components built by the tests append a short
// "id.event" string to one shared vector, and the tests then check it whole, by count or by
// position. Because the vector outlives every test, the fixture empties it before each one, and
// tests clear it again midway to drop setup events. Frame lengths are chosen around a physics step
// of 0.02 s, so a given frame is known to run no step, one or several.
std::vector<std::string> g_events;

// Records each hook it receives. The two flags exist for tests that compare the whole event list,
// where frame or step entries would only get in the way.
struct Probe : Component {
  std::string id;
  bool recordFrames = true;
  bool recordSteps = true;
  explicit Probe(std::string i) : id(std::move(i)) {}
  void awake() override { g_events.push_back(id + ".awake"); }
  void onEnable() override { g_events.push_back(id + ".enable"); }
  void start() override { g_events.push_back(id + ".start"); }
  void update() override {
    if (recordFrames) g_events.push_back(id + ".frame");
  }
  void fixedUpdate() override {
    // Both flags must be set, so turning recordFrames off silences steps as well, while
    // recordSteps alone leaves the frame events in place.
    if (recordFrames && recordSteps) g_events.push_back(id + ".step");
  }
  void onDisable() override { g_events.push_back(id + ".disable"); }
  void onDestroy() override { g_events.push_back(id + ".destroy"); }
  void onApplicationPause(bool p) override { g_events.push_back(id + (p ? ".pause" : ".resume")); }
};

// Matches the whole string, so "a.step" counts neither "aa.step" nor "a.start".
int countOf(const std::string& e) {
  return static_cast<int>(std::count(g_events.begin(), g_events.end(), e));
}

// Gives the position of the first occurrence, or -1 if there is none. As -1 is less than every
// real position, a less-than check also passes when its left event never happened; where that
// matters, check for presence first.
int indexOf(const std::string& e) {
  auto it = std::find(g_events.begin(), g_events.end(), e);
  return it == g_events.end() ? -1 : static_cast<int>(it - g_events.begin());
}

class Lifecycle : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { g_events.clear(); }
};

}  // namespace

TEST_F(Lifecycle, EveryObjectOfASceneIsCreatedBeforeAnyStartsAndStartsBeforeItsFirstFrame) {
  Engine e;
  e.registerScene("S", [](Engine& en) {
    en.createObject("a")->addComponent<Probe>("a");
    en.createObject("b")->addComponent<Probe>("b");
  });
  e.loadScene("S");
  // Awake and enable run inside loadScene, object by object, with no frame needed. Start is held
  // back until the next frame, so it can rely on the whole scene being there.
  EXPECT_EQ(g_events, (std::vector<std::string>{"a.awake", "a.enable", "b.awake", "b.enable"}));
  e.frame(0.01f);  // shorter than a physics step: no step
  EXPECT_EQ(g_events, (std::vector<std::string>{"a.awake", "a.enable", "b.awake", "b.enable",
                                                "a.start", "b.start", "a.frame", "b.frame"}));
}

// Each frame adds its scaled time to what the last one left over, and one step runs for every full
// 0.02 s. The frames below depend on each other through that remainder, so changing one length
// shifts the counts after it.
TEST_F(Lifecycle, PhysicsStepsFollowTheAccumulatedScaledTime) {
  Engine e;
  e.createObject("a")->addComponent<Probe>("a");
  e.frame(0.01f);
  EXPECT_EQ(countOf("a.step"), 0);
  // 0.01 + 0.01 reaches 0.02, so the first step falls in this second frame and nothing is left
  // over.
  e.frame(0.01f);
  EXPECT_EQ(countOf("a.step"), 1);
  g_events.clear();
  e.frame(0.1f);  // one long frame: five steps, all before its frame callback
  EXPECT_EQ(countOf("a.step"), 5);
  EXPECT_EQ(g_events.back(), "a.frame");
  g_events.clear();
  e.frame(10.0f);  // a stall is capped at a third of a second
  // A third of a second holds 16 steps of 0.02 s, which is 0.32 s, and leaves about 0.0133 s for
  // later frames.
  EXPECT_EQ(countOf("a.step"), 16);
  g_events.clear();
  const double before = e.time().time;
  // If a NaN reached the accumulated time, every later comparison with it would be false and
  // stepping would stop for good. The normal frame that follows shows that the remainder is
  // intact: 0.0133 + 0.02 = 0.0333 gives one step.
  e.frame(std::nanf(""));  // a broken clock reading counts as no time at all
  EXPECT_EQ(countOf("a.step"), 0);
  EXPECT_EQ(e.time().time, before);
  e.frame(0.02f);
  EXPECT_EQ(countOf("a.step"), 1);
  g_events.clear();
  // A time scale of zero stops the steps but not the frame callbacks, so code in update keeps
  // running while the game is frozen.
  e.time().timeScale = 0;
  e.frame(0.1f);
  EXPECT_EQ(countOf("a.step"), 0);
  EXPECT_EQ(countOf("a.frame"), 1);
}

TEST_F(Lifecycle, ShowingAShownObjectRunsNoEnableHandlingAndHiddenObjectsGetNoFrames) {
  Engine e;
  GameObject* parent = e.createObject("p");
  GameObject* child = e.createObject("c", &parent->transform());
  child->addComponent<Probe>("c");
  e.frame(0.016f);
  g_events.clear();
  child->setActive(true);
  parent->setActive(true);
  EXPECT_TRUE(g_events.empty());
  parent->setActive(false);
  // The child's own flag was never changed: it is disabled because its parent was hidden, and
  // enabled again when the parent is shown.
  EXPECT_EQ(g_events, std::vector<std::string>{"c.disable"});
  // 0.05 s is long enough for at least two steps, so the zero below covers fixedUpdate as well as
  // update.
  e.frame(0.05f);
  EXPECT_EQ(countOf("c.frame") + countOf("c.step"), 0);
  EXPECT_EQ(e.find("c"), nullptr);  // find sees active objects only
  parent->setActive(true);
  EXPECT_EQ(g_events.back(), "c.enable");
  e.frame(0.016f);
  EXPECT_EQ(countOf("c.frame"), 1);
  EXPECT_EQ(countOf("c.start"), 0);  // it started in the first frame, once
}

TEST_F(Lifecycle, AnObjectCreatedHiddenAwakesOnlyWhenFirstShown) {
  Engine e;
  e.registerScene("S", [](Engine& en) {
    GameObject* o = en.createObject("late");
    o->addComponent<Probe>("late");
    // The component is already attached at this point, yet it has not been awakened: during a
    // scene load that waits until after this call. Hiding the object inside the builder is
    // therefore early enough to hold awake back.
    o->setActive(false);
  });
  e.loadScene("S");
  e.frame(0.016f);
  EXPECT_TRUE(g_events.empty());
  // The objects list also holds hidden objects, which find would not return. This scene has a
  // single object, so front is the one wanted.
  e.objects().front()->setActive(true);
  EXPECT_EQ(g_events, (std::vector<std::string>{"late.awake", "late.enable"}));
  e.frame(0.016f);
  // Position 2 comes directly after awake and enable: showing the object does not start it, the
  // next frame does.
  EXPECT_EQ(indexOf("late.start"), 2);
}

TEST_F(Lifecycle, DestroyHappensAtTheEndOfTheFrame) {
  Engine e;
  // Asks for the destruction once, then clears its pointer so that later frames do not ask again.
  // Its own event is pushed after the request, which shows that destroy returns without having run
  // the victim's hooks.
  struct Killer : Component {
    GameObject* victim = nullptr;
    void update() override {
      if (victim) engine().destroy(victim);
      victim = nullptr;
      g_events.push_back("killer.frame");
    }
  };
  GameObject* v = e.createObject("v");
  // Two frames of 0.016 s add up to 0.032 s, so the second one runs a physics step. Without this
  // flag a "v.step" would appear in the exact list compared below.
  v->addComponent<Probe>("v")->recordSteps = false;
  Ref<GameObject> ref = v;
  e.frame(0.016f);
  g_events.clear();
  // Created after the victim, so its update runs later in the frame and the victim has had its
  // turn before the request is made.
  auto* k = e.createObject("k")->addComponent<Killer>();
  k->victim = v;
  e.frame(0.016f);
  // The victim still gets this frame (it comes first), then is destroyed after all frames.
  EXPECT_EQ(g_events,
            (std::vector<std::string>{"v.frame", "killer.frame", "v.disable", "v.destroy"}));
  EXPECT_FALSE(ref);
  EXPECT_EQ(e.find("v"), nullptr);
}

TEST_F(Lifecycle, PersistentObjectsSurviveASceneSwitchAndTheRestDoNot) {
  Engine e;
  e.registerScene("A", [](Engine& en) {
    GameObject* keep = en.createObject("keep");
    keep->addComponent<Probe>("keep");
    en.dontDestroyOnLoad(keep);
    en.createObject("gone")->addComponent<Probe>("gone");
  });
  e.registerScene("B", [](Engine& en) { en.createObject("new")->addComponent<Probe>("new"); });
  e.loadScene("A");
  e.frame(0.016f);
  // Asks for another scene from inside update, the case where an immediate switch would destroy
  // objects whose callbacks are still being run.
  struct Switcher : Component {
    void update() override {
      engine().loadScene("B");
      g_events.push_back("asked");
      // Removes only this component, not the object it sits on. That object survives the switch,
      // so the component would otherwise ask for the scene again in every later frame.
      engine().destroy(this);
    }
  };
  e.find("keep")->addComponent<Switcher>();
  e.frame(0.016f);  // Switcher starts and asks this frame
  EXPECT_EQ(e.activeSceneName(), "B");
  int asked = indexOf("asked");
  // Stops here if the request was never made, since with -1 the comparison against it below would
  // prove nothing.
  ASSERT_GE(asked, 0);
  // The switch comes after every frame callback of the frame that asked for it.
  EXPECT_LT(indexOf("gone.frame"), indexOf("gone.destroy"));
  EXPECT_GT(indexOf("gone.destroy"), asked);
  EXPECT_GT(indexOf("new.awake"), indexOf("gone.destroy"));
  EXPECT_NE(e.find("keep"), nullptr);
  EXPECT_EQ(e.find("gone"), nullptr);
  EXPECT_NE(e.find("new"), nullptr);
  EXPECT_EQ(countOf("keep.destroy"), 0);
  // The events are never cleared in this test, so a count of one covers both scenes: the object
  // was carried over, not built again.
  EXPECT_EQ(countOf("keep.awake"), 1);
}

TEST_F(Lifecycle, AComponentThatRemovesItselfInItsSecondFrameGetsNoThird) {
  Engine e;
  struct TwoFrames : Component {
    int frames = 0;
    void update() override {
      ++frames;
      g_events.push_back("two.frame");
      // Destroying itself from its own update is allowed because removal waits for the end of the
      // frame, so the object under "this" is still valid when update returns.
      if (frames == 2) engine().destroy(this);
    }
  };
  GameObject* o = e.createObject("o");
  o->addComponent<TwoFrames>();
  for (int i = 0; i < 5; ++i) e.frame(0.016f);
  EXPECT_EQ(countOf("two.frame"), 2);
  EXPECT_EQ(o->getComponent<TwoFrames>(), nullptr);
  EXPECT_NE(e.find("o"), nullptr);  // the object itself stays
}

TEST_F(Lifecycle, ComponentsThatDoNotUseFrameHooksAreDroppedFromTheLists) {
  Engine e;
  // Overrides start but neither update nor fixedUpdate. The frames below are long enough to run
  // physics steps too, and the component must come through them alive and started just once.
  struct Quiet : Component {
    int starts = 0;
    void start() override { ++starts; }
  };
  auto* q = e.createObject("q")->addComponent<Quiet>();
  for (int i = 0; i < 3; ++i) e.frame(0.05f);
  EXPECT_EQ(q->starts, 1);
}

TEST_F(Lifecycle, ApplicationPauseAndResumeReachActiveComponents) {
  Engine e;
  e.createObject("a")->addComponent<Probe>("a");
  GameObject* hidden = e.createObject("h");
  hidden->addComponent<Probe>("h");
  hidden->setActive(false);
  // Drops the awake, enable and disable events of the setup, so that the list below holds nothing
  // but pause notices.
  g_events.clear();
  e.setApplicationPaused(true);
  // Repeating the current state must give no second notice, hence the single "a.pause" expected
  // below.
  e.setApplicationPaused(true);
  e.setApplicationPaused(false);
  EXPECT_EQ(g_events, (std::vector<std::string>{"a.pause", "a.resume"}));
}

TEST_F(Lifecycle, TemplatesInstantiateAFreshTreeEachTime) {
  Engine e;
  // The builder runs again for every instantiate call and returns the root of what it made, so two
  // instances share no objects.
  e.resources().addTemplate("Effect/Spark", [](Engine& en, Transform* parent) {
    GameObject* root = en.createObject("Spark", parent);
    en.createObject("Glow", &root->transform())->addComponent<Probe>("glow");
    return root;
  });
  GameObject* a = e.instantiate("Effect/Spark");
  GameObject* b = e.instantiate("Effect/Spark");
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  // No frame has run yet: outside a scene load, components are awake by the time instantiate
  // returns.
  EXPECT_EQ(countOf("glow.awake"), 2);
  ASSERT_NE(a->transform().find("Glow"), nullptr);
  // Has to exist before the failing call, because the name of the missing template is reported
  // through the log while the caller just gets null.
  LogCapture cap;
  EXPECT_EQ(e.instantiate("Effect/Missing"), nullptr);
  EXPECT_TRUE(cap.contains("Effect/Missing"));
}

// ---------------------------------------------------------------- time

TEST_F(Lifecycle, AScheduledCallFiresOnceAfterItsDelayInScaledTime) {
  Engine e;
  auto* c = e.createObject("o")->addComponent<Probe>("o");
  c->recordFrames = false;
  int fired = 0;
  c->invoke("Hide", 1.0f, [&] { ++fired; });
  // Nine frames of 0.1 s make 0.9 s, just short of the delay. The tenth frame reaches 1.0 s and
  // fires the call.
  for (int i = 0; i < 9; ++i) e.frame(0.1f);
  EXPECT_EQ(fired, 0);
  EXPECT_TRUE(c->isInvoking("Hide"));
  e.frame(0.1f);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(c->isInvoking("Hide"));
  // Another two seconds, twice the delay, would expose a call that repeats.
  for (int i = 0; i < 20; ++i) e.frame(0.1f);
  EXPECT_EQ(fired, 1);

  // The name is free again once its call has fired. The twenty frames at time scale zero would be
  // 2 s of unscaled time, four times this delay, yet they must not count towards it.
  c->invoke("Hide", 0.5f, [&] { ++fired; });
  e.time().timeScale = 0;
  for (int i = 0; i < 20; ++i) e.frame(0.1f);
  EXPECT_EQ(fired, 1);  // frozen
  e.time().timeScale = 1;
  for (int i = 0; i < 5; ++i) e.frame(0.1f);
  EXPECT_EQ(fired, 2);
}

TEST_F(Lifecycle, ScheduledCallsAreCancelledByNameAndWithTheirComponent) {
  Engine e;
  GameObject* o = e.createObject("o");
  auto* c = o->addComponent<Probe>("o");
  int a = 0, b = 0;
  c->invoke("A", 0.2f, [&] { ++a; });
  c->invoke("B", 0.2f, [&] { ++b; });
  c->cancelInvoke("A");
  // A single frame longer than both delays: B still runs, so cancelling by name leaves the
  // component's other calls alone.
  e.frame(0.3f);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(b, 1);
  c->invoke("B", 0.2f, [&] { ++b; });
  e.destroy(o);
  // The object goes at the end of this frame, 0.1 s into a delay of 0.2 s. The next frame would
  // bring the total to 0.4 s, so b staying at 1 shows that the call went with its component.
  e.frame(0.1f);
  e.frame(0.3f);
  EXPECT_EQ(b, 1);
}

TEST_F(Lifecycle, ARoutineResumesOncePerFrame) {
  Engine e;
  auto* c = e.createObject("o")->addComponent<Probe>("o");
  std::vector<int64_t> frames;
  // A coroutine made from a lambda reads its captures through the lambda object, which is not
  // copied into the coroutine. The lambda must therefore be a named local that outlives every
  // resume; a temporary would leave it dangling.
  auto routine = [&]() -> Routine {
    for (int i = 0; i < 3; ++i) {
      frames.push_back(e.time().frameCount);
      co_await nextFrame();
    }
    frames.push_back(-1);
  };
  c->startRoutine(routine());
  EXPECT_EQ(frames, (std::vector<int64_t>{0}));  // first segment runs at once
  e.frame(0.016f);
  e.frame(0.016f);
  e.frame(0.016f);
  e.frame(0.016f);
  // Starting the routine records 0, and the next two frames resume it with counts 1 and 2. The
  // third leaves the loop and records -1, and the fourth finds nothing left to resume.
  EXPECT_EQ(frames, (std::vector<int64_t>{0, 1, 2, -1}));
}

TEST_F(Lifecycle, ARoutineWaitsScaledSecondsAndStopsWhenItsObjectIsHidden) {
  Engine e;
  GameObject* o = e.createObject("o");
  auto* c = o->addComponent<Probe>("o");
  int stage = 0;
  auto routine = [&]() -> Routine {
    co_await waitSeconds(1.0f);
    stage = 1;
    co_await waitSeconds(1.0f);
    stage = 2;
  };
  c->startRoutine(routine());
  for (int i = 0; i < 9; ++i) e.frame(0.1f);
  EXPECT_EQ(stage, 0);
  e.frame(0.1f);
  EXPECT_EQ(stage, 1);
  o->setActive(false);
  // Three more seconds, well past the one second the second wait asks for. Hiding the object must
  // end the routine's progress, so stage stays at 1.
  for (int i = 0; i < 30; ++i) e.frame(0.1f);
  EXPECT_EQ(stage, 1);
}

// A delay computed from bad numbers (0/0, a negative gap) runs at once, for routines as for
// scheduled calls; only an infinite one waits for good.
TEST_F(Lifecycle, DelaysThatAreNegativeOrNoNumberRunAtTheNextChance) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Each delay gets its own engine, so a call left waiting by one value cannot run during another.
  for (float delay : {nan, -1.0f, -inf, inf}) {
    SCOPED_TRACE(delay);
    Engine e;
    auto* c = e.createObject("o")->addComponent<Probe>("o");
    c->recordFrames = false;
    int called = 0, resumed = 0;
    c->invoke("Call", delay, [&] { ++called; });
    auto routine = [&]() -> Routine {
      co_await waitSeconds(delay);
      ++resumed;
    };
    c->startRoutine(routine());
    for (int i = 0; i < 3; ++i) e.frame(0.1f);
    // NaN compares unequal to everything, infinity included, so it falls on the side that expects
    // exactly one run, together with -1 and negative infinity.
    EXPECT_EQ(called, delay == inf ? 0 : 1);
    EXPECT_EQ(resumed, delay == inf ? 0 : 1);
  }
}

TEST_F(Lifecycle, RefReadsNullOnceItsTargetIsDestroyed) {
  Engine e;
  GameObject* o = e.createObject("o");
  auto* c = o->addComponent<Probe>("o");
  Ref<GameObject> ro = o;
  Ref<Probe> rc = c;
  e.frame(0.016f);
  EXPECT_TRUE(ro && rc);
  e.destroy(o);
  EXPECT_TRUE(ro);  // still there until the frame ends
  e.frame(0.016f);
  EXPECT_FALSE(ro);
  // The component's reference turns null along with the object's, although only the object was
  // passed to destroy.
  EXPECT_FALSE(rc);
}

TEST_F(Lifecycle, TransformsComposeAndTranslateAlongTheirOwnAxes) {
  Engine e;
  GameObject* p = e.createObject("p");
  p->transform().setLocalPosition({10, 0, 0});
  p->transform().setLocalEulerAngles({0, 90, 0});
  p->transform().setLocalScale({2, 2, 2});
  GameObject* c = e.createObject("c", &p->transform());
  c->transform().setLocalPosition({0, 0, 1});
  Vec3 w = c->transform().position();
  // The child's local (0, 0, 1) is scaled by 2 to (0, 0, 2), turned 90 degrees about y to (2, 0,
  // 0), and moved by the parent's 10 to x = 12.
  EXPECT_NEAR(w.x, 12, 1e-4);
  EXPECT_NEAR(w.z, 0, 1e-4);
  // Own axes: the child faces +x in the world, so moving along its z moves along world x.
  c->transform().translate({0, 0, -0.5f});
  // The distance is not multiplied by the parent's scale: 12 - 0.5 = 11.5. Changing the local
  // position by the same amount would have given 11.
  EXPECT_NEAR(c->transform().position().x, 11.5f, 1e-4);
  // Re-parenting keeps the world pose unless asked otherwise.
  c->transform().setParent(nullptr, true);
  EXPECT_NEAR(c->transform().position().x, 11.5f, 1e-4);
  EXPECT_NEAR(c->transform().lossyScale().x, 2, 1e-4);
  // With false the local values are kept and the world pose changes. Detaching had turned the
  // world scale of 2 and the 90 degree turn into local values, so those are what must still be
  // read here.
  c->transform().setParent(&p->transform(), false);
  EXPECT_NEAR(c->transform().localScale().x, 2, 1e-4);
  EXPECT_NEAR(c->transform().localEulerAngles().y, 90, 1e-3);
}

// ---------------------------------------------------------------- re-entrancy

TEST_F(Lifecycle, HooksThatAddComponentsOrChildrenWhileTheirObjectGoesAreSafe) {
  Engine e;
  // Adds components and a child from within the teardown of its own object, so the collections
  // being torn down grow while the engine is working on them.
  struct Spawner : Component {
    void onDisable() override { gameObject().addComponent<Probe>("late1"); }
    void onDestroy() override {
      gameObject().addComponent<Probe>("late2");
      engine().createObject("fx", &transform())->addComponent<Probe>("fx");
    }
  };
  GameObject* o = e.createObject("o");
  o->addComponent<Spawner>();
  // These give the object several more components to tear down besides the one whose hooks add to
  // it.
  for (int i = 0; i < 4; ++i) o->addComponent<Probe>("p" + std::to_string(i));
  e.frame(0.016f);
  e.destroy(o);
  e.frame(0.016f);
  EXPECT_EQ(e.find("o"), nullptr);
  EXPECT_EQ(e.find("fx"), nullptr);  // made under the dying object, it went with it
  EXPECT_EQ(countOf("late1.awake") + countOf("late2.awake") + countOf("fx.awake"), 0);
  // One more frame after the teardown, so that anything still listed for a start or an update
  // would be visited now.
  e.frame(0.016f);
}

TEST_F(Lifecycle, ARoutineEndsWhileItsComponentStillExists) {
  Engine e;
  GameObject* o = e.createObject("o");
  auto* c = o->addComponent<Probe>("o");
  bool ownerAliveAtEnd = false;
  // Lives inside the suspended routine and is destroyed with it. Its reference reads null once the
  // owner is gone, so the flag records whether the component still existed when the routine ended.
  struct Guard {
    Ref<Probe> owner;
    bool* seen;
    ~Guard() { *seen = static_cast<bool>(owner); }
  };
  auto routine = [&](Probe* self) -> Routine {
    Guard g{self, &ownerAliveAtEnd};
    // Never finishes by itself, so the guard's destructor can run only when the engine throws the
    // suspended routine away.
    for (;;) co_await nextFrame();
  };
  c->startRoutine(routine(c));
  e.frame(0.016f);
  e.destroy(o);
  e.frame(0.016f);
  EXPECT_TRUE(ownerAliveAtEnd);
}

TEST_F(Lifecycle, AScheduledCallCancelledByAnEarlierOneInTheSameFrameDoesNotRun) {
  Engine e;
  auto* c = e.createObject("o")->addComponent<Probe>("o");
  int a = 0, b = 0;
  c->invoke("A", 0.1f, [&] {
    ++a;
    // Without a name this cancels all of the component's calls, here from inside one of them. B is
    // already due at that moment, so it must be checked again before it runs.
    c->cancelInvoke();
  });
  c->invoke("B", 0.2f, [&] { ++b; });
  e.frame(0.3f);  // both due in one long frame; A runs first and cancels B
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_FALSE(c->isInvoking("B"));
}

TEST_F(Lifecycle, ObjectsMadeWhileASceneUnloadsDoNotLeakIntoTheNextScene) {
  Engine e;
  // Creates an object while its own scene is being torn down. That object belongs to the old scene
  // and has to be gone before the new one is in use.
  struct Leaver : Component {
    void onDestroy() override { engine().createObject("leftover"); }
  };
  e.registerScene("A", [](Engine& en) { en.createObject("a")->addComponent<Leaver>(); });
  e.registerScene("B", [](Engine& en) { en.createObject("b"); });
  e.loadScene("A");
  e.frame(0.016f);
  e.loadScene("B");
  e.frame(0.016f);
  EXPECT_EQ(e.activeSceneName(), "B");
  EXPECT_EQ(e.find("leftover"), nullptr);
  EXPECT_NE(e.find("b"), nullptr);
}

TEST_F(Lifecycle, AChildTakenOutOfADestroyedParentBeforeTheFrameEndsStays) {
  Engine e;
  GameObject* p = e.createObject("p");
  GameObject* c = e.createObject("c", &p->transform());
  c->addComponent<Probe>("c")->recordSteps = false;
  e.frame(0.016f);
  e.destroy(p);
  // Which children go with a destroyed parent is settled when the frame ends, not when destroy is
  // called, so leaving the parent in between saves the child.
  c->transform().setParent(nullptr);
  e.frame(0.016f);
  EXPECT_EQ(e.find("p"), nullptr);
  ASSERT_EQ(e.find("c"), c);
  g_events.clear();
  e.frame(0.016f);
  EXPECT_EQ(countOf("c.frame"), 1);
  // Having escaped once must not exempt the child: destroyed in its own right, it goes like any
  // other object.
  e.destroy(c);
  e.frame(0.016f);
  EXPECT_EQ(e.find("c"), nullptr);
}

TEST_F(Lifecycle, APauseAndAResumeBeforeOneFrameAreBothDelivered) {
  Engine e;
  e.createObject("a")->addComponent<Probe>("a")->recordFrames = false;
  e.frame(0.016f);
  g_events.clear();
  // Requests are queued and delivered in order by the next frame. Keeping just the latest state
  // would lose both notices, as the two cancel out.
  e.requestApplicationPause(true);
  e.requestApplicationPause(false);
  e.frame(0.016f);
  EXPECT_EQ(g_events, (std::vector<std::string>{"a.pause", "a.resume"}));
}

TEST_F(Lifecycle, ABackgroundLoadIsDoneOnlyOnceTheSceneHasSwitchedAfterAFrame) {
  Engine e;
  e.registerScene("A", [](Engine& en) { en.createObject("a")->addComponent<Probe>("a"); });
  e.registerScene("B", [](Engine& en) { en.createObject("b")->addComponent<Probe>("b"); });
  e.loadScene("A");
  e.frame(0.016f);
  auto load = e.loadSceneAsync("B");
  EXPECT_FALSE(load->isDone);
  EXPECT_EQ(e.activeSceneName(), "A");
  EXPECT_EQ(countOf("b.awake"), 0);  // nothing of the new scene exists before the frame ends
  e.frame(0.016f);
  EXPECT_TRUE(load->isDone);
  EXPECT_EQ(e.activeSceneName(), "B");
  EXPECT_LT(indexOf("a.destroy"), indexOf("b.awake"));
  EXPECT_EQ(countOf("b.start"), 0);  // the new scene starts in the next frame
  e.frame(0.016f);
  EXPECT_EQ(countOf("b.start"), 1);

  LogCapture cap;
  auto missing = e.loadSceneAsync("Nowhere");
  for (int i = 0; i < 3; ++i) e.frame(0.016f);
  // A load of an unknown scene stays unfinished for good and leaves the current scene running, so
  // code waiting for isDone alone would never continue.
  EXPECT_FALSE(missing->isDone);
  EXPECT_EQ(e.activeSceneName(), "B");
  EXPECT_TRUE(cap.contains("no scene named \"Nowhere\""));
}

TEST_F(Lifecycle, RandomIntegersAreUniformInTheirRangeAndRepeatForTheSameSeed) {
  EngineOptions seeded;
  seeded.seed = 7;
  std::vector<int> first, second;
  for (auto* out : {&first, &second}) {
    Engine e(seeded);
    // The upper bound is excluded, so range(7, 10) yields 7, 8 or 9.
    for (int i = 0; i < 3000; ++i) out->push_back(e.random().range(7, 10));
  }
  EXPECT_EQ(first, second);
  int counts[3] = {};
  for (int v : first) {
    ASSERT_GE(v, 7);
    ASSERT_LT(v, 10);
    ++counts[v - 7];
  }
  // 3000 draws over three values give 1000 each on average, with a standard deviation of about 26.
  // A margin of 120 is over four times that, and the fixed seed makes the outcome the same on
  // every run.
  for (int c : counts) EXPECT_NEAR(c, 1000, 120);
  Engine other;  // another seed gives another sequence
  other.random().seed(8);
  std::vector<int> third;
  for (int i = 0; i < 3000; ++i) third.push_back(other.random().range(7, 10));
  EXPECT_NE(first, third);
  EXPECT_EQ(other.random().range(5, 5), 5);  // an empty range gives its minimum
}

// A scene registered with a check is decided on its first ask, whichever call asks, once: a
// passing check offers it, a refusing one leaves the name as it was before (an earlier scene,
// or none, which then loads as an unknown scene does).
TEST_F(Lifecycle, ACheckedSceneIsDecidedOnceOnItsFirstAsk) {
  struct Case {
    const char* what;
    bool earlier;
    bool passes;
    const char* built;  // null: no scene of that name
  };
  const Case cases[] = {
      {"passing, alone", false, true, "new"},
      {"refusing, alone", false, false, nullptr},
      {"passing, over an earlier scene", true, true, "new"},
      {"refusing, over an earlier scene", true, false, "old"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture clears the events once per test, not once per case, so each pass of the loop has
    // to do it.
    g_events.clear();
    Engine e;
    if (c.earlier)
      e.registerScene("S", [](Engine& en) { en.createObject("old")->addComponent<Probe>("old"); });
    e.registerScene(
        "S", [](Engine& en) { en.createObject("new")->addComponent<Probe>("new"); },
        [&c] {
          // Recorded as an event so that the number of times the check ran can be counted at the
          // end.
          g_events.push_back("check");
          return c.passes;
        });
    EXPECT_TRUE(g_events.empty());  // nothing is decided before the scene is asked for

    LogCapture cap;
    // The question goes through a const reference: hasScene is the first ask here, and it has to
    // run the check and settle the answer even so.
    const Engine& asking = e;
    EXPECT_EQ(asking.hasScene("S"), c.built != nullptr);
    auto load = e.loadSceneAsync("S");
    for (int i = 0; i < 3; ++i) e.frame(0.016f);
    e.loadScene("S");
    e.frame(0.016f);
    // The scene was asked about three times, by hasScene, by the background load and by the direct
    // load, but only the first ran the check.
    EXPECT_EQ(countOf("check"), 1);
    EXPECT_EQ(load->isDone, c.built != nullptr);
    if (c.built) {
      EXPECT_EQ(e.activeSceneName(), "S");
      EXPECT_EQ(countOf(std::string(c.built) + ".awake"), 2);  // the async load, then the direct
      // The registration that lost must never be built, neither the replaced scene nor the refused
      // one.
      std::string other = std::string(c.built) == "new" ? "old" : "new";
      EXPECT_EQ(countOf(other + ".awake"), 0);
      EXPECT_FALSE(cap.contains("no scene named"));
    } else {
      EXPECT_EQ(e.activeSceneName(), "");
      EXPECT_EQ(countOf("new.awake"), 0);
      EXPECT_TRUE(cap.contains("no scene named \"S\""));
    }
  }
}
