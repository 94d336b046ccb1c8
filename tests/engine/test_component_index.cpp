// Components by type: getComponent and the engine's index of enabled components agree with a
// plain walk of every object (dynamic_cast on each component) after every kind of change
// inside and between frames: adding, destroying, enabling, disabling, showing, hiding and
// re-parenting.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

using namespace engine;

namespace {

struct Base : Component {};
struct Left : Base {};
struct Right : Base {};
struct Plain : Component {};
// An interface beside Component, as a behaviour may implement one.
struct Tagged {
  virtual ~Tagged() = default;
};
struct TaggedPlain : Plain, Tagged {};
// Hides itself again in its first onEnable, so it is enabled and disabled in one call.
struct ShyOnce : Base {
  bool hidden = false;
  void onEnable() override {
    if (hidden) return;
    hidden = true;
    setEnabled(false);
  }
};

// What the index must hold: every T on a live object that is enabled, active and not being
// destroyed, walking the objects in their order.
template <class T>
std::vector<T*> walked(const Engine& e, const std::set<const Component*>& going) {
  std::vector<T*> out;
  for (const auto& o : e.objects()) {
    if (o->isDestroyPending()) continue;
    for (const auto& c : o->components()) {
      auto* t = dynamic_cast<T*>(c.get());
      if (t && c->isActiveAndEnabled() && !going.count(c.get())) out.push_back(t);
    }
  }
  return out;
}

template <class T>
void expectIndexAgrees(const Engine& e, const std::set<const Component*>& going,
                       const std::string& when) {
  EXPECT_EQ(e.enabledComponents<T>().toVector(), walked<T>(e, going)) << when;
  for (const auto& o : e.objects()) {
    T* first = nullptr;
    std::vector<T*> all;
    for (const auto& c : o->components()) {
      auto* t = dynamic_cast<T*>(c.get());
      if (!t || going.count(c.get())) continue;
      if (!first) first = t;
      all.push_back(t);
    }
    ASSERT_EQ(o->template getComponent<T>(), first) << when << ", object " << o->name();
    ASSERT_EQ(o->template getComponents<T>(), all) << when << ", object " << o->name();
  }
}

void expectAllAgree(const Engine& e, const std::set<const Component*>& going,
                    const std::string& when) {
  expectIndexAgrees<Component>(e, going, when);
  expectIndexAgrees<Base>(e, going, when);
  expectIndexAgrees<Left>(e, going, when);
  expectIndexAgrees<Right>(e, going, when);
  expectIndexAgrees<Plain>(e, going, when);
  expectIndexAgrees<Tagged>(e, going, when);
  expectIndexAgrees<ShyOnce>(e, going, when);
}

Component* addRandom(GameObject& o, std::mt19937& rng) {
  switch (rng() % 6) {
    case 0:
      return o.addComponent<Left>();
    case 1:
      return o.addComponent<Right>();
    case 2:
      return o.addComponent<Plain>();
    case 3:
      return o.addComponent<TaggedPlain>();
    case 4:
      return o.addComponent<ShyOnce>();
    default:
      return o.addComponent<Base>();
  }
}

class ComponentIndex : public ::testing::Test {
 protected:
  void SetUp() override { log::setConsoleEnabled(false); }
  void TearDown() override { log::setConsoleEnabled(true); }
};

TEST_F(ComponentIndex, AgreesWithAWalkOfEveryObjectThroughRandomChangesWithinAndAcrossFrames) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    Engine e;
    std::vector<Ref<GameObject>> objects;
    std::vector<Ref<Component>> components;
    std::set<const Component*> going;  // destroyed this frame, freed at its end
    // Some lists exist before the objects, the rest are first asked for in the middle.
    expectAllAgree(e, going, "empty");
    auto pickObject = [&]() -> GameObject* {
      for (int tries = 0; tries < 8 && !objects.empty(); ++tries)
        if (GameObject* o = objects[rng() % objects.size()].get()) return o;
      return nullptr;
    };
    auto pickComponent = [&]() -> Component* {
      for (int tries = 0; tries < 8 && !components.empty(); ++tries)
        if (Component* c = components[rng() % components.size()].get()) return c;
      return nullptr;
    };
    for (int step = 0; step < 600; ++step) {
      std::string what;
      switch (rng() % 9) {
        case 0: {  // a new object, maybe under another, with a few components
          GameObject* parent = rng() % 2 ? pickObject() : nullptr;
          GameObject* o =
              e.createObject("o" + std::to_string(step), parent ? &parent->transform() : nullptr);
          objects.push_back(o);
          for (unsigned n = rng() % 3; n > 0; --n) components.push_back(addRandom(*o, rng));
          what = "create";
          break;
        }
        case 1: {  // a template-like build: components awake when it ends
          e.build([&] {
            GameObject* root = e.createObject("built" + std::to_string(step));
            GameObject* child = e.createObject("child", &root->transform());
            objects.push_back(root);
            objects.push_back(child);
            components.push_back(addRandom(*root, rng));
            components.push_back(addRandom(*child, rng));
            if (rng() % 2) child->setActive(false);
          });
          what = "build";
          break;
        }
        case 2:
          if (GameObject* o = pickObject()) components.push_back(addRandom(*o, rng));
          what = "add";
          break;
        case 3:
          if (Component* c = pickComponent()) {
            e.destroy(c);
            going.insert(c);
          }
          what = "destroy component";
          break;
        case 4:
          if (Component* c = pickComponent()) c->setEnabled(!c->enabled());
          what = "toggle enabled";
          break;
        case 5:
          if (GameObject* o = pickObject()) o->setActive(!o->activeSelf());
          what = "toggle active";
          break;
        case 6:
          if (GameObject* o = pickObject(); o && rng() % 3 == 0) e.destroy(o);
          what = "destroy object";
          break;
        case 7:
          if (GameObject* o = pickObject()) {
            GameObject* parent = rng() % 3 ? pickObject() : nullptr;
            o->transform().setParent(parent ? &parent->transform() : nullptr);
          }
          what = "re-parent";
          break;
        default:
          e.frame(0.02f);
          going.clear();
          what = "frame";
          break;
      }
      expectAllAgree(e, going, "after step " + std::to_string(step) + " (" + what + ")");
      if (HasFatalFailure() || HasFailure()) return;
    }
  }
}

TEST_F(ComponentIndex, AListFirstAskedForMidFrameHoldsWhatWasEnabledBefore) {
  Engine e;
  GameObject* a = e.createObject("a");
  Left* left = a->addComponent<Left>();
  GameObject* hidden = e.createObject("hidden");
  hidden->addComponent<Right>();
  hidden->setActive(false);
  Right* late = a->addComponent<Right>();
  late->setEnabled(false);
  EXPECT_EQ(e.enabledComponents<Base>().toVector(), std::vector<Base*>{left});
  late->setEnabled(true);
  EXPECT_EQ(e.enabledComponents<Base>().toVector(), (std::vector<Base*>{left, late}));
  // Destroyed this frame: no longer listed, though its onDisable runs at the end of the frame.
  e.destroy(left);
  EXPECT_EQ(e.enabledComponents<Base>().toVector(), std::vector<Base*>{late});
  e.destroy(a);
  EXPECT_TRUE(e.enabledComponents<Base>().empty());
  e.frame(0.02f);
  EXPECT_TRUE(e.enabledComponents<Base>().empty());
  hidden->setActive(true);
  EXPECT_EQ(e.enabledComponents<Right>().toVector().size(), 1u);
}

// A disabled component's entries wait in the lists until they are compacted; enabled again,
// it must stand once in every list of its types, those asked for before and since.
TEST_F(ComponentIndex, AComponentHiddenAndShownAgainStandsOnceInListsOldAndNew) {
  Engine e;
  GameObject* a = e.createObject("a");
  Left* first = a->addComponent<Left>();
  Left* second = e.createObject("b")->addComponent<Left>();
  EXPECT_EQ(e.enabledComponents<Base>().toVector(), (std::vector<Base*>{first, second}));
  a->setActive(false);
  EXPECT_EQ(e.enabledComponents<Base>().toVector(), std::vector<Base*>{second});
  EXPECT_EQ(e.enabledComponents<Left>().toVector(), std::vector<Left*>{second});  // asked now
  a->setActive(true);
  EXPECT_EQ(e.enabledComponents<Base>().toVector(), (std::vector<Base*>{first, second}));
  EXPECT_EQ(e.enabledComponents<Left>().toVector(), (std::vector<Left*>{first, second}));
  // Hidden and shown more often than the lists hold entries, within one frame.
  for (int i = 0; i < 5000; ++i) {
    a->setActive(false);
    a->setActive(true);
  }
  a->setActive(false);
  EXPECT_EQ(e.enabledComponents<Left>().toVector(), std::vector<Left*>{second});
  a->setActive(true);
  EXPECT_EQ(e.enabledComponents<Left>().toVector(), (std::vector<Left*>{first, second}));
  a->setActive(false);
  e.destroy(a);
  e.frame(0.02f);
  EXPECT_EQ(e.enabledComponents<Base>().toVector(), std::vector<Base*>{second});
  EXPECT_EQ(e.enabledComponents<Component>().toVector(), std::vector<Component*>{second});
}

}  // namespace
