// Game code that changes the world from inside the engine's own callbacks: contact notices,
// frame hooks, destroy hooks, routines and scheduled calls that destroy, hide, re-parent,
// add colliders or ask for scenes while the engine is walking its lists.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/audio.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"
#include "support/contact_recorder.h"

using namespace engine;

namespace {

using Log = testing_support::ContactLog;
using Recorder = testing_support::ContactRecorder;
using Events = std::vector<std::string>;

// Every "self>other+" must be followed by one "self>other-" before the next "+" of the pair,
// and every pair must have ended by the time the log is read (after the engine went).
std::string unpaired(const Events& log) {
  std::map<std::string, int> open;
  for (const std::string& e : log) {
    std::string pair = e.substr(0, e.size() - 1);
    int& n = open[pair];
    n += e.back() == '+' ? 1 : -1;
    if (n < 0 || n > 1) return "out of pair at " + e;
  }
  for (auto& [pair, n] : open)
    if (n != 0) return "never ended: " + pair;
  return "";
}

struct Arena {
  Log log = std::make_shared<std::vector<std::string>>();
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  Engine* e = engine.get();  // what callbacks use: it stays valid while the engine ends

  GameObject* sphereAt(const std::string& name, Vec3 at, float r = 0.5f,
                       Transform* parent = nullptr) {
    GameObject* o = engine->createObject(name, parent);
    o->transform().setPosition(at);
    o->addComponent<SphereCollider>()->radius = r;
    o->addComponent<Recorder>(log);
    return o;
  }
  Recorder& rec(GameObject* o) { return *o->getComponent<Recorder>(); }
  // Runs frames, then ends the engine so that every contact still open ends with its objects.
  Events finish(int frames = 4) {
    for (int i = 0; i < frames; ++i) engine->frame(0.02f);
    engine.reset();
    return *log;
  }
};

// ---------------------------------------------------------------- contact notices

struct ContactCase {
  const char* name;
  // Set up on A's recorder (A and B overlap from the start, C stands near).
  std::function<void(Arena&, GameObject* a, GameObject* b, GameObject* c)> onEnter;
};

const ContactCase kContactCases[] = {
    {"DestroysItself",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       w.rec(a).onEnter = [&w, a](Collider&) { w.e->destroy(a); };
     }},
    {"DestroysTheOther",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       w.rec(a).onEnter = [&w](Collider& o) { w.e->destroy(&o.gameObject()); };
     }},
    {"DestroysEveryObject",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       w.rec(a).onEnter = [&w](Collider&) {
         for (auto* o : w.e->findAll([](GameObject&) { return true; })) w.e->destroy(o);
       };
     }},
    {"DestroysItsOwnColliderAndAddsAnother",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       w.rec(a).onEnter = [&w, a](Collider&) {
         w.e->destroy(a->getComponent<Collider>());
         a->addComponent<SphereCollider>()->radius = 2;
       };
     }},
    {"AddsARigidbodyToTheOtherAndParentsItselfUnderIt",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       w.rec(a).onEnter = [a](Collider& o) {
         o.gameObject().addComponent<Rigidbody>();
         a->transform().setParent(&o.transform());
       };
     }},
    {"HidesAndShowsItsParent",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       w.rec(a).onEnter = [a](Collider&) {
         GameObject& p = a->transform().parent()->gameObject();
         p.setActive(false);
         p.setActive(true);
       };
     }},
    {"HidesTheOtherAndDisablesItsCollider",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       w.rec(a).onEnter = [](Collider& o) {
         o.setEnabled(false);
         o.gameObject().setActive(false);
         o.setEnabled(true);
       };
     }},
    {"MakesAnOverlappingObjectAndMovesTheThird",
     [](Arena& w, GameObject* a, GameObject*, GameObject* c) {
       w.rec(a).onEnter = [&w, c](Collider&) {
         if (w.e->find("New")) return;
         w.sphereAt("New", {0, 0, 0}, 1);
         c->transform().setPosition({0, 0, 0});
       };
     }},
    {"ReEntersFromItsExit",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       auto exits = std::make_shared<int>(0);
       w.rec(a).onEnter = [a](Collider&) { a->getComponent<Collider>()->setEnabled(false); };
       w.rec(a).onExit = [a, exits](Collider&) {
         if (++*exits < 3) a->getComponent<Collider>()->setEnabled(true);
       };
     }},
    {"SwitchesTheSceneTwice",
     [](Arena& w, GameObject* a, GameObject*, GameObject*) {
       w.rec(a).onEnter = [&w](Collider&) {
         w.e->loadScene("Next");
         w.e->loadScene("Next");
       };
     }},
};

class ContactCallbacks : public ::testing::TestWithParam<ContactCase> {};

TEST_P(ContactCallbacks, EveryEnterEndsOnceAndNothingIsTouchedAfterItGoes) {
  QuietConsole quiet;
  Arena w;
  w.engine->registerScene("Next", [](Engine&) {});
  GameObject* holder = w.engine->createObject("Holder");
  GameObject* a = w.sphereAt("A", {0, 0, 0}, 0.5f, &holder->transform());
  GameObject* b = w.sphereAt("B", {0, 0, 0.8f});
  GameObject* c = w.sphereAt("C", {0, 0, 3});
  GetParam().onEnter(w, a, b, c);
  Events log = w.finish();
  EXPECT_FALSE(log.empty());
  EXPECT_EQ(unpaired(log), "") << ::testing::PrintToString(log);
}

INSTANTIATE_TEST_SUITE_P(Reentry, ContactCallbacks, ::testing::ValuesIn(kContactCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- scene switches

// Runs `hook` from one of a component's callbacks.
struct Hooked : Component {
  std::function<void()> onStart, onDisableHook, onDestroyHook;
  void start() override {
    if (onStart) onStart();
  }
  void onDisable() override {
    if (onDisableHook) onDisableHook();
  }
  void onDestroy() override {
    if (onDestroyHook) onDestroyHook();
  }
};

TEST(SceneSwitchFromCallbacks, ObjectsOfTheSceneBeingLeftCannotAskForAnotherSwitch) {
  // A player standing in a zone leaves it when the scene unloads; the zone's "left" notice,
  // an onDisable and an onDestroy of the old scene each ask for the game-over scene. The switch
  // asked for first (to "Next") is the only one.
  QuietConsole quiet;
  Engine e;
  Log log = std::make_shared<Events>();
  int nextBuilds = 0, overBuilds = 0;
  e.registerScene("Play", [&](Engine& en) {
    GameObject* zone = en.createObject("Zone");
    zone->addComponent<SphereCollider>()->radius = 1;
    auto* rec = zone->addComponent<Recorder>(log);
    rec->onExit = [&en](Collider&) { en.loadScene("Over"); };
    GameObject* player = en.createObject("Player");
    player->addComponent<SphereCollider>()->radius = 0.5f;
    auto* h = player->addComponent<Hooked>();
    h->onDisableHook = [&en] { en.loadScene("Over"); };
    h->onDestroyHook = [&en] { en.loadSceneAsync("Over"); };
  });
  e.registerScene("Next", [&](Engine&) { ++nextBuilds; });
  e.registerScene("Over", [&](Engine&) { ++overBuilds; });
  e.loadScene("Play");
  e.frame(0.02f);
  ASSERT_EQ(*log, (Events{"Zone>Player+"}));
  e.loadScene("Next");
  for (int i = 0; i < 3; ++i) e.frame(0.02f);
  EXPECT_EQ(*log, (Events{"Zone>Player+", "Zone>Player-"}));
  EXPECT_EQ(e.activeSceneName(), "Next");
  EXPECT_EQ(nextBuilds, 1);
  EXPECT_EQ(overBuilds, 0);
  EXPECT_EQ(e.sceneLoadCount(), 2);
}

TEST(SceneSwitchFromCallbacks, TheNewScenesOwnObjectsMayAskForTheNextOne) {
  // A loading scene whose object forwards at once, from its build and from its first frame.
  QuietConsole quiet;
  Engine e;
  e.registerScene("Boot", [](Engine& en) {
    auto* h = en.createObject("boot")->addComponent<Hooked>();
    h->onStart = [&en] { en.loadScene("Menu"); };
  });
  e.registerScene("Menu", [](Engine&) {});
  e.loadScene("Boot");
  e.frame(0.02f);
  EXPECT_EQ(e.activeSceneName(), "Menu");
  EXPECT_EQ(e.sceneLoadCount(), 2);
}

// ---------------------------------------------------------------- destroy hooks

TEST(DestroyHooks, ARoutineOrCallStartedOnAComponentAlreadyGoneNeverRuns) {
  // The object's second component, in its onDestroy, starts a routine and schedules a call on
  // the first, which has had its onDestroy already.
  QuietConsole quiet;
  Engine e;
  GameObject* o = e.createObject("o");
  auto* first = o->addComponent<Hooked>();
  auto* second = o->addComponent<Hooked>();
  int segments = 0, calls = 0;
  bool ownerAliveAtEnd = true;
  struct Guard {
    Ref<Hooked> owner;
    bool* seen;
    ~Guard() { *seen = *seen && static_cast<bool>(owner); }
  };
  auto routine = [&](Hooked* self) -> Routine {
    Guard g{self, &ownerAliveAtEnd};
    for (;;) {
      ++segments;
      co_await nextFrame();
    }
  };
  second->onDestroyHook = [&] {
    first->startRoutine(routine(first));
    first->invoke("late", 0, [&] { ++calls; });
  };
  e.frame(0.02f);
  e.destroy(o);
  for (int i = 0; i < 3; ++i) e.frame(0.02f);
  EXPECT_EQ(segments, 0);
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(ownerAliveAtEnd);
}

TEST(DestroyHooks, ASoundStartedOnASourceAlreadyGoneDoesNotPlayOn) {
  // A looping engine hum on the object's first component; a later component plays it in its
  // onDestroy, after the source has been silenced and removed.
  QuietConsole quiet;
  Engine e;
  auto clip = std::make_shared<AudioClip>();
  clip->name = "hum";
  clip->duration = 1;
  GameObject* o = e.createObject("o");
  auto* src = o->addComponent<AudioSource>();
  src->clip = clip;
  src->setLoop(true);
  auto* h = o->addComponent<Hooked>();
  h->onDestroyHook = [src] { src->play(); };
  e.frame(0.02f);
  e.destroy(o);
  e.frame(0.02f);
  RecordingAudioBackend* rec = AudioSystem::of(e).recorder();
  for (const auto& call : rec->calls()) EXPECT_FALSE(rec->isPlaying(call.sourceId));
}

}  // namespace
