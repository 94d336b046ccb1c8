// Game code that changes the hierarchy from inside the hooks the hierarchy's own changes run:
// re-parenting into a loop, under another engine's object or under a tree that goes, showing
// and hiding from enable and disable hooks, destroying a parent from a child's hooks, adding
// and removing components and moving siblings while a walk is on its way, instantiating under
// a tree that is being destroyed. Each case ends in a state checked after every frame: every
// object answers activeInHierarchy() as its chain of parents does, every parent and child
// know each other and are alive, every hook component is on exactly when it is active and
// enabled (one that goes at the end of the frame is at least not on while hidden), and no hook
// runs on a component after its onDestroy.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

using namespace engine;

namespace {

std::vector<std::string> g_faults;  // hooks that ran where they must not

struct Hook : Component {
  std::string id;
  std::function<void(Hook&)> enable, disable, destroyed;
  bool on = false;
  bool gone = false;
  explicit Hook(std::string i) : id(std::move(i)) {}
  void check(const char* what) {
    if (gone) g_faults.push_back(id + "." + what + " after its onDestroy");
  }
  void onEnable() override {
    check("onEnable");
    if (on) g_faults.push_back(id + ".onEnable twice");
    on = true;
    if (enable) enable(*this);
  }
  void onDisable() override {
    check("onDisable");
    if (!on) g_faults.push_back(id + ".onDisable without onEnable");
    on = false;
    if (disable) disable(*this);
  }
  void onDestroy() override {
    check("onDestroy");
    gone = true;
    if (destroyed) destroyed(*this);
  }
  void start() override { check("start"); }
  void update() override { check("update"); }
};

// The first way the engine's hierarchy disagrees with itself, or "".
std::string hierarchyFault(const Engine& e) {
  std::set<const Transform*> alive;
  for (const auto& o : e.objects()) alive.insert(&o->transform());
  for (const auto& o : e.objects()) {
    const Transform& t = o->transform();
    const std::string name = "\"" + o->name() + "\"";
    bool active = o->activeSelf();
    size_t steps = 0;
    for (const Transform* p = t.parent(); p; p = p->parent()) {
      if (!alive.count(p)) return name + " has a freed ancestor";
      if (++steps > alive.size()) return name + " sits in a loop of parents";
      active = active && p->gameObject().activeSelf();
    }
    if (active != o->activeInHierarchy()) return name + " answers activeInHierarchy wrongly";
    if (const Transform* p = t.parent()) {
      int seen = 0;
      for (const Transform* k : p->children()) seen += k == &t;
      if (seen != 1) return name + " is not listed once among its parent's children";
      if (o->scene() != p->gameObject().scene())
        return name + " is in another scene than its parent";
      if (p->gameObject().isDestroyPending() && !o->isDestroyPending())
        return name + " stays under a parent that goes";
    }
    for (const Transform* k : t.children()) {
      if (!alive.count(k)) return name + " has a freed child";
      if (k->parent() != &t) return name + " lists a child that has another parent";
    }
    // An object that goes at the end of the frame gets no onEnable, but is never on hidden.
    for (const Hook* h : o->getComponents<Hook>())
      if (h->on ? !h->isActiveAndEnabled() : h->isActiveAndEnabled() && !o->isDestroyPending())
        return h->id + " is " + (h->on ? "on" : "off") + " against its object's state";
  }
  return "";
}

// A > B > C, a root D, and a hidden root H; a hook on each, named after its object.
struct World {
  std::unique_ptr<Engine> engine = std::make_unique<Engine>();
  Engine& e = *engine;
  GameObject* a = make("A", nullptr);
  GameObject* b = make("B", a);
  GameObject* c = make("C", b);
  GameObject* d = make("D", nullptr);
  GameObject* h = hidden();

  GameObject* make(const std::string& name, GameObject* parent) {
    GameObject* o = e.createObject(name, parent ? &parent->transform() : nullptr);
    o->addComponent<Hook>(name);
    return o;
  }
  GameObject* hidden() {
    GameObject* o = make("H", nullptr);
    o->setActive(false);
    return o;
  }
  static Hook& hook(GameObject* o) { return *o->getComponent<Hook>(); }
  bool has(const std::string& name) const {
    for (const auto& o : e.objects())
      if (o->name() == name && !o->isDestroyPending()) return true;
    return false;
  }
};

struct ReentryCase {
  const char* name;
  // Arranges the hooks and does the first thing; the frames and the checks follow.
  std::function<void(World&)> act;
  std::vector<std::string> errorLines;  // the error lines the engine writes, in order
  // What must hold after the frames.
  std::function<void(World&)> expect;
};

const ReentryCase kCases[] = {
    {"ParentingAnObjectUnderItselfIsRefused",
     [](World& w) { w.a->transform().setParent(&w.a->transform()); },
     {"setParent refused: \"A\" under \"A\": an object cannot be its own parent"},
     [](World& w) { EXPECT_EQ(w.a->transform().parent(), nullptr); }},
    {"ParentingAnObjectUnderItsGrandchildIsRefused",
     [](World& w) { w.a->transform().setParent(&w.c->transform()); },
     {"setParent refused: \"A\" under \"C\": the parent is one of its own descendants"},
     [](World& w) {
       EXPECT_EQ(w.a->transform().parent(), nullptr);
       EXPECT_EQ(w.c->transform().parent(), &w.b->transform());
     }},
    {"AChildMovedUnderItsOwnGrandparentIsDone",
     [](World& w) { w.c->transform().setParent(&w.a->transform()); },
     {},
     [](World& w) { EXPECT_EQ(w.a->transform().childCount(), 2); }},
    {"ParentingUnderAnotherEnginesObjectIsRefused",
     [](World& w) {
       Engine other;
       GameObject* stranger = other.createObject("Stranger");
       w.b->transform().setParent(&stranger->transform());
       EXPECT_EQ(w.b->transform().parent(), &w.a->transform());
       EXPECT_EQ(other.createObject("Guest", &w.a->transform())->transform().parent(), nullptr);
     },
     {"setParent refused: \"B\" under \"Stranger\": the parent belongs to another engine",
      "createObject: \"Guest\" made at the top level: its parent \"A\" belongs to another "
      "engine"},
     [](World& w) { EXPECT_EQ(w.b->transform().parent(), &w.a->transform()); }},
    {"ParentingUnderAnObjectWaitingToBeDestroyedTakesItAlong",
     [](World& w) {
       w.e.destroy(w.d);
       w.a->transform().setParent(&w.d->transform());
       EXPECT_TRUE(w.c->isDestroyPending());
     },
     {},
     [](World& w) {
       EXPECT_FALSE(w.has("A"));
       EXPECT_FALSE(w.has("C"));
     }},
    {"ParentingUnderAPersistentObjectKeepsItAcrossAScene",
     [](World& w) {
       w.e.dontDestroyOnLoad(w.d);
       w.b->transform().setParent(&w.d->transform());
       w.e.registerScene("Next", [](Engine&) {});
       w.e.loadScene("Next");
     },
     {},
     [](World& w) {
       EXPECT_FALSE(w.has("A"));
       EXPECT_TRUE(w.has("C"));
       EXPECT_TRUE(w.c->isPersistent());
     }},
    {"AChildDestroysItsParentFromItsOnDestroy",
     [](World& w) {
       World::hook(w.c).destroyed = [&w](Hook&) { w.e.destroy(w.a); };
       w.e.destroy(w.c);
     },
     {},
     [](World& w) { EXPECT_FALSE(w.has("A") || w.has("B") || w.has("C")); }},
    {"AChildDestroysItsParentFromItsOnDisable",
     [](World& w) {
       World::hook(w.b).disable = [&w](Hook&) { w.e.destroy(w.a); };
       w.b->setActive(false);
     },
     {},
     [](World& w) { EXPECT_FALSE(w.has("A") || w.has("B") || w.has("C")); }},
    {"ADyingChildCannotMoveItselfUnderALiveObject",
     [](World& w) {
       World::hook(w.c).destroyed = [&w](Hook& self) {
         self.transform().setParent(&w.d->transform());
       };
       w.e.destroy(w.a);
     },
     {"setParent refused: \"C\" under \"D\": the object is being destroyed"},
     [](World& w) {
       EXPECT_FALSE(w.has("C"));
       EXPECT_EQ(w.d->transform().childCount(), 0);
     }},
    {"ADyingObjectCannotTakeALiveOneUnderIt",
     [](World& w) {
       World::hook(w.b).disable = [&w](Hook& self) {
         w.d->transform().setParent(&self.transform());
       };
       w.e.destroy(w.a);
     },
     {"setParent refused: \"D\" under \"B\": the parent is being destroyed"},
     [](World& w) {
       EXPECT_TRUE(w.has("D"));
       EXPECT_EQ(w.d->transform().parent(), nullptr);
     }},
    {"AnEnableHookHidesItsOwnObject",
     [](World& w) {
       w.a->setActive(false);
       World::hook(w.b).enable = [](Hook& self) { self.gameObject().setActive(false); };
       w.a->setActive(true);
     },
     {},
     [](World& w) {
       EXPECT_FALSE(w.b->activeSelf());
       EXPECT_TRUE(World::hook(w.a).on);
       EXPECT_FALSE(World::hook(w.c).on);
     }},
    {"AnEnableHookHidesTheTop",
     [](World& w) {
       w.a->setActive(false);
       World::hook(w.b).enable = [&w](Hook&) { w.a->setActive(false); };
       w.a->setActive(true);
     },
     {},
     [](World& w) {
       EXPECT_FALSE(w.c->activeInHierarchy());
       EXPECT_FALSE(World::hook(w.c).on);
     }},
    {"ADisableHookShowsTheTopAgain",
     [](World& w) {
       World::hook(w.b).disable = [&w](Hook& self) {
         self.disable = nullptr;
         w.a->setActive(true);
       };
       w.a->setActive(false);
     },
     {},
     [](World& w) {
       EXPECT_TRUE(w.c->activeInHierarchy());
       EXPECT_TRUE(World::hook(w.b).on);
       EXPECT_TRUE(World::hook(w.c).on);
     }},
    {"ADisableHookShowsItsOwnObjectAgain",
     [](World& w) {
       World::hook(w.b).disable = [](Hook& self) {
         self.disable = nullptr;
         self.gameObject().setActive(true);
       };
       w.b->setActive(false);
     },
     {},
     [](World& w) {
       EXPECT_TRUE(w.b->activeSelf());
       EXPECT_TRUE(World::hook(w.b).on && World::hook(w.c).on);
     }},
    {"AnEnableHookDestroysTheTop",
     [](World& w) {
       w.a->setActive(false);
       World::hook(w.b).enable = [&w](Hook&) { w.e.destroy(w.a); };
       w.a->setActive(true);
       EXPECT_FALSE(World::hook(w.c).on);  // going: no more onEnable
     },
     {},
     [](World& w) { EXPECT_FALSE(w.has("A") || w.has("B") || w.has("C")); }},
    {"HooksRunByTheEnginesEndMakeAndMoveObjects",
     [](World& w) {
       World::hook(w.d).destroyed = [&w](Hook& self) {
         w.e.createObject("Late", &self.transform())->addComponent<Hook>("Late");
         w.a->transform().setParent(&self.transform());
       };
     },
     {"setParent refused: \"A\" under \"D\": the object is being destroyed"},
     [](World&) {}},
    {"ADisableHookTogglesAnotherObjectTwice",
     [](World& w) {
       World::hook(w.c).disable = [&w](Hook&) {
         w.d->setActive(false);
         w.d->setActive(true);
         w.h->setActive(true);
       };
       w.a->setActive(false);
     },
     {},
     [](World& w) { EXPECT_TRUE(World::hook(w.h).on && World::hook(w.d).on); }},
    {"HooksAddAndRemoveComponentsWhileTheTreeIsHiddenAndShown",
     [](World& w) {
       World::hook(w.b).disable = [](Hook& self) {
         self.gameObject().addComponent<Hook>("B2");
         self.engine().destroy(&self);
       };
       World::hook(w.c).enable = [](Hook& self) {
         if (self.gameObject().components().size() < 3) self.gameObject().addComponent<Hook>("C2");
       };
       w.a->setActive(false);
       w.a->setActive(true);
     },
     {},
     [](World& w) {
       EXPECT_EQ(w.b->getComponents<Hook>().size(), 1u);  // B's own went, B2 stays
       EXPECT_TRUE(w.b->getComponent<Hook>()->on);
       EXPECT_EQ(w.c->getComponents<Hook>().size(), 2u);
     }},
    {"ADisableHookMovesAWaitingSiblingOutOfTheHiddenTree",
     [](World& w) {
       // B's onDisable takes C (not reached yet) under D, which stays shown.
       World::hook(w.b).disable = [&w](Hook&) { w.c->transform().setParent(&w.d->transform()); };
       w.a->setActive(false);
     },
     {},
     [](World& w) {
       EXPECT_TRUE(w.c->activeInHierarchy());
       EXPECT_TRUE(World::hook(w.c).on);
     }},
    {"AnEnableHookMovesAWaitingSiblingUnderAHiddenObject",
     [](World& w) {
       GameObject* sibling = w.make("S", w.a);
       w.a->setActive(false);
       World::hook(w.b).enable = [&w, sibling](Hook&) {
         sibling->transform().setParent(&w.h->transform());
         w.c->transform().setAsLastSibling();
       };
       w.a->setActive(true);
       EXPECT_FALSE(World::hook(sibling).on);
     },
     {},
     [](World& w) { EXPECT_TRUE(World::hook(w.c).on); }},
    {"InstantiatingUnderATreeBeingDestroyedGoesWithIt",
     [](World& w) {
       w.e.resources().addTemplate("Fx", [](Engine& e, Transform* parent) {
         GameObject* fx = e.createObject("Fx", parent);
         fx->addComponent<Hook>("Fx");
         e.createObject("FxPart", &fx->transform())->addComponent<Hook>("FxPart");
         return fx;
       });
       World::hook(w.c).destroyed = [&w](Hook&) { w.e.instantiate("Fx", &w.b->transform()); };
       w.e.destroy(w.a);
       EXPECT_TRUE(w.e.instantiate("Fx", &w.c->transform())->isDestroyPending());
     },
     {},
     [](World& w) { EXPECT_FALSE(w.has("Fx") || w.has("FxPart")); }},
};

class HierarchyReentry : public ::testing::TestWithParam<ReentryCase> {
 protected:
  QuietConsole quiet_;
  void SetUp() override { g_faults.clear(); }
};

TEST_P(HierarchyReentry, EndsInAStateThatHoldsTogether) {
  LogCapture log;
  {
    World w;
    w.e.frame(0.02f);
    GetParam().act(w);
    EXPECT_EQ(hierarchyFault(w.e), "");
    for (int i = 0; i < 3; ++i) {
      w.e.frame(0.02f);
      EXPECT_EQ(hierarchyFault(w.e), "") << "after frame " << i;
    }
    GetParam().expect(w);
  }  // the engine ends with whatever is left, hooks and all
  EXPECT_EQ(g_faults, std::vector<std::string>{});
  std::vector<std::string> errors;
  for (const LogLine& l : log.lines())
    if (l.level == LogLevel::Error) errors.push_back(l.text);
  EXPECT_EQ(errors, GetParam().errorLines);
}

INSTANTIATE_TEST_SUITE_P(Hooks, HierarchyReentry, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReentryCase>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
