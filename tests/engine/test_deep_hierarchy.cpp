// A hierarchy as deep as its objects are many: every walk of the engine over a tree (moving,
// showing and hiding, finding, re-parenting, keeping across scenes, destroying, the engine's
// own end) goes down a chain of 20,000 objects on a thread of 256 KiB of stack, where a walk
// that recursed (tens of bytes of stack per object at the least) runs out of it, and does
// what it does on a shallow tree.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"

using namespace engine;

namespace {

constexpr int kDepth = 20000;
constexpr size_t kStackBytes = 256 * 1024;

int g_enabled = 0;
int g_destroyed = 0;

struct Counter : Component {
  void onEnable() override { ++g_enabled; }
  void onDisable() override { --g_enabled; }
  void onDestroy() override { ++g_destroyed; }
};

// A chain Top > Link > Link > ... > Leaf, kDepth objects, each with a counter.
struct Chain {
  explicit Chain(Engine& e) {
    e.build([&] {
      Transform* parent = nullptr;
      for (int i = 0; i < kDepth; ++i) {
        const std::string name = i == 0 ? "Top" : (i == kDepth - 1 ? "Leaf" : "Link");
        GameObject* o = e.createObject(name, parent);
        o->addComponent<Counter>();
        o->transform().setLocalPosition({0, 0, 1});
        if (i == 0) top = o;
        leaf = o;
        parent = &o->transform();
      }
    });
  }
  GameObject* top = nullptr;
  GameObject* leaf = nullptr;
};

struct DeepCase {
  std::string name;
  std::function<void(Engine&, Chain&)> check;
};

class DeepHierarchy : public ::testing::TestWithParam<DeepCase> {
 protected:
  QuietConsole quiet_;
  void SetUp() override { g_enabled = g_destroyed = 0; }
};

// Runs `fn` on a thread of kStackBytes of stack and waits for it.
void onSmallStack(const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStackBytes), 0);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

TEST_P(DeepHierarchy, WalksTheWholeChainWithoutRunningOutOfStack) {
  onSmallStack([] {
    Engine e;
    Chain c(e);
    ASSERT_EQ(g_enabled, kDepth);
    GetParam().check(e, c);
  });
}

INSTANTIATE_TEST_SUITE_P(
    Walks, DeepHierarchy,
    ::testing::Values(DeepCase{"TheLeafFollowsTheTop",
                               [](Engine&, Chain& c) {
                                 EXPECT_FLOAT_EQ(c.leaf->transform().position().z, kDepth);
                                 c.top->transform().setLocalPosition({3, 0, 1});
                                 EXPECT_FLOAT_EQ(c.leaf->transform().position().x, 3);
                                 c.top->transform().setLocalPosition({0, 0, -1});
                                 EXPECT_FLOAT_EQ(c.leaf->transform().position().z, kDepth - 2);
                               }},
                      DeepCase{"HidingAndShowingTheTopReachesEveryLink",
                               [](Engine&, Chain& c) {
                                 c.top->setActive(false);
                                 EXPECT_EQ(g_enabled, 0);
                                 c.top->setActive(true);
                                 EXPECT_EQ(g_enabled, kDepth);
                               }},
                      DeepCase{"TheLeafIsFoundByName",
                               [](Engine& e, Chain& c) {
                                 EXPECT_EQ(c.top->transform().find("Leaf"), &c.leaf->transform());
                                 EXPECT_EQ(c.top->transform().find("Missing"), nullptr);
                                 EXPECT_EQ(c.top->getComponentsInChildren<Counter>().size(),
                                           static_cast<size_t>(kDepth));
                                 EXPECT_EQ(e.find("Leaf"), c.leaf);
                               }},
                      DeepCase{"TheChainMovesUnderAnotherParentAndBack",
                               [](Engine& e, Chain& c) {
                                 GameObject* other = e.createObject("Other");
                                 other->setActive(false);
                                 c.top->transform().setParent(&other->transform());
                                 EXPECT_EQ(g_enabled, 0);
                                 c.top->transform().setParent(nullptr);
                                 EXPECT_EQ(g_enabled, kDepth);
                               }},
                      DeepCase{"TheChainKeptAcrossAScene",
                               [](Engine& e, Chain& c) {
                                 e.dontDestroyOnLoad(c.top);
                                 e.registerScene("Next", [](Engine&) {});
                                 e.loadScene("Next");
                                 e.frame(0.02f);
                                 EXPECT_EQ(g_destroyed, 0);
                                 EXPECT_TRUE(c.leaf->isPersistent());
                               }},
                      DeepCase{"DestroyingTheTopDestroysEveryLink",
                               [](Engine& e, Chain& c) {
                                 e.destroy(c.top);
                                 e.frame(0.02f);
                                 EXPECT_EQ(g_destroyed, kDepth);
                                 EXPECT_EQ(e.find("Leaf"), nullptr);
                               }},
                      DeepCase{"TheEngineEndsWithTheChain",
                               [](Engine&, Chain&) {
                                 // The engine's destructor at the end of the test walks the chain
                                 // too.
                               }}),
    [](const ::testing::TestParamInfo<DeepCase>& i) { return i.param.name; });

}  // namespace

// ---------------------------------------------------------------- a chain five times deeper

// Every step below asks each link whether it is active in the hierarchy; an answer that
// climbed the chain made each step take minutes at this depth. Each step is checked for the
// state it leaves, counted by the components' hooks and by the links' own answers.
constexpr int kLongDepth = 100000;

struct Watch : Component {
  static inline int enabled = 0, destroyed = 0, wrongAnswers = 0;
  void onEnable() override {
    ++enabled;
    if (!gameObject().activeInHierarchy()) ++wrongAnswers;
  }
  void onDisable() override { --enabled; }
  void onDestroy() override { ++destroyed; }
};

TEST(DeepHierarchyCost, AHundredThousandDeepChainIsBuiltShownHiddenMovedAndDestroyedInTime) {
  QuietConsole quiet;
  Watch::enabled = Watch::destroyed = Watch::wrongAnswers = 0;
  Engine e;
  GameObject* top = nullptr;
  GameObject* leaf = nullptr;
  e.build([&] {
    Transform* parent = nullptr;
    for (int i = 0; i < kLongDepth; ++i) {
      leaf = e.createObject("Link", parent);
      leaf->addComponent<Watch>();
      if (!top) top = leaf;
      parent = &leaf->transform();
    }
  });
  EXPECT_EQ(Watch::enabled, kLongDepth);
  // Every link's world rotation and scale, as the run's state hash reads them each second:
  // the top turned by 90 degrees about y and scaled by 2, the links unturned at scale 1.
  top->transform().setLocalEulerAngles({0, 90, 0});
  top->transform().setLocalScale({2, 2, 2});
  int offPose = 0;
  for (const auto& o : e.objects()) {
    const Transform& t = o->transform();
    offPose += (t.forward() - Vec3{1, 0, 0}).length() > 1e-4f || t.lossyScale().x != 2;
  }
  EXPECT_EQ(offPose, 0);
  top->transform().setLocalEulerAngles({0, -90, 0});  // what was kept for the far links is stale
  top->transform().setLocalScale({1, 1, 1});
  EXPECT_NEAR(leaf->transform().forward().x, -1, 1e-4f);
  EXPECT_EQ(leaf->transform().lossyScale().x, 1);
  // With the engine's list of enabled Watches kept too.
  EXPECT_EQ(e.enabledComponents<Watch>().toVector().size(), static_cast<size_t>(kLongDepth));
  top->setActive(false);
  EXPECT_EQ(Watch::enabled, 0);
  EXPECT_TRUE(e.enabledComponents<Watch>().empty());
  EXPECT_FALSE(leaf->activeInHierarchy());
  top->setActive(true);
  EXPECT_EQ(Watch::enabled, kLongDepth);
  EXPECT_EQ(e.enabledComponents<Watch>().toVector().size(), static_cast<size_t>(kLongDepth));
  // Under a hidden parent and back: the whole chain goes and comes again.
  GameObject* hidden = e.createObject("Hidden");
  hidden->setActive(false);
  top->transform().setParent(&hidden->transform(), false);
  EXPECT_EQ(Watch::enabled, 0);
  top->transform().setParent(nullptr, false);
  EXPECT_EQ(Watch::enabled, kLongDepth);
  EXPECT_TRUE(leaf->activeInHierarchy());
  // A fresh leaf under the bottom, and the bottom under a fresh top: each a step or two.
  for (int i = 0; i < 1000; ++i) {
    GameObject* more = e.createObject("More");
    more->transform().setParent(&leaf->transform(), false);
    leaf = more;
    GameObject* above = e.createObject("Above");
    top->transform().setParent(&above->transform(), false);
    top = above;
  }
  e.frame(0.02f);
  EXPECT_TRUE(leaf->activeInHierarchy());
  EXPECT_EQ(top->transform().find("More")->parent()->gameObject().name(), "Link");
  e.destroy(top);
  e.frame(0.02f);
  EXPECT_EQ(Watch::destroyed, kLongDepth);
  EXPECT_EQ(Watch::enabled, 0);
  EXPECT_EQ(Watch::wrongAnswers, 0);
  EXPECT_EQ(e.objects().size(), 1u);  // the hidden parent
}

// The same chain built and destroyed within one frame, before any link started: the engine's
// list of pending starts lets every link go without closing the gap each one leaves.
TEST(DeepHierarchyCost, AChainDestroyedBeforeItsFirstFrameGoesInTime) {
  QuietConsole quiet;
  Watch::enabled = Watch::destroyed = Watch::wrongAnswers = 0;
  Engine e;
  GameObject* top = nullptr;
  Transform* parent = nullptr;
  for (int i = 0; i < kLongDepth; ++i) {
    GameObject* o = e.createObject("Link", parent);
    o->addComponent<Watch>();
    if (!top) top = o;
    parent = &o->transform();
  }
  e.destroy(top);
  e.frame(0.02f);
  EXPECT_EQ(Watch::destroyed, kLongDepth);
  EXPECT_TRUE(e.objects().empty());
}

// A chain built from the bottom up, each new object made the parent of the last top, and shown
// only once it is whole: the walk enables its components from the newest down, the reverse of
// the order the engine's list of enabled components keeps them in. Put into its place one by
// one, each would shift the whole list; moved from one hidden parent to another, each top was
// walked down twice.
constexpr int kShownDepth = 300000;

struct Numbered : Component {
  static inline std::vector<int> updated;
  int number = 0;
  void update() override { updated.push_back(number); }
};

TEST(DeepHierarchyCost, AChainShownFromItsNewestObjectDownIsListedInTime) {
  QuietConsole quiet;
  Numbered::updated.clear();
  Engine e;
  EXPECT_TRUE(e.enabledComponents<Numbered>().empty());  // the list is kept from here on
  GameObject* holder = e.createObject("Holder");
  holder->setActive(false);
  GameObject* top = nullptr;
  std::vector<Numbered*> made;
  for (int i = 0; i < kShownDepth; ++i) {
    GameObject* o = e.createObject("Link", &holder->transform());
    made.push_back(o->addComponent<Numbered>());
    made.back()->number = i;
    if (top) top->transform().setParent(&o->transform(), false);
    top = o;
  }
  EXPECT_TRUE(e.enabledComponents<Numbered>().empty());
  top->transform().setParent(nullptr, false);  // out of the hidden holder: shown
  EXPECT_EQ(e.enabledComponents<Numbered>().toVector(), made) << "in creation order";
  // Updated in the order they were enabled, the newest first.
  e.frame(0.02f);
  ASSERT_EQ(Numbered::updated.size(), static_cast<size_t>(kShownDepth));
  EXPECT_EQ(Numbered::updated.front(), kShownDepth - 1);
  EXPECT_EQ(Numbered::updated.back(), 0);
  EXPECT_TRUE(std::is_sorted(Numbered::updated.rbegin(), Numbered::updated.rend()));
  // Every other one disabled, then the lower half hidden and shown again: entries that still
  // stand in the list and ones that come back after it was compacted, each in its place once.
  for (int i = 0; i < kShownDepth; i += 2) made[static_cast<size_t>(i)]->setEnabled(false);
  std::vector<Numbered*> odd;
  for (int i = 1; i < kShownDepth; i += 2) odd.push_back(made[static_cast<size_t>(i)]);
  EXPECT_EQ(e.enabledComponents<Numbered>().toVector(), odd);
  GameObject* middle = &made[kShownDepth / 2]->gameObject();
  middle->setActive(false);
  e.destroy(made[kShownDepth / 2 + 1]);  // compacts the list at the end of the frame
  e.frame(0.02f);
  for (int i = 0; i < kShownDepth; i += 2) made[static_cast<size_t>(i)]->setEnabled(true);
  middle->setActive(true);
  std::vector<Numbered*> listed = made;
  listed.erase(listed.begin() + kShownDepth / 2 + 1);
  EXPECT_EQ(e.enabledComponents<Numbered>().toVector(), listed);
}
