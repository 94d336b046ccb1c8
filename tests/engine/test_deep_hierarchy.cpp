// A hierarchy as deep as its objects are many: every walk of the engine over a tree (moving,
// showing and hiding, finding, re-parenting, keeping across scenes, destroying, the engine's
// own end) goes down a chain of 20,000 objects on a thread of 256 KiB of stack, where a walk
// that recursed (tens of bytes of stack per object at the least) runs out of it, and does
// what it does on a shallow tree.
#include <gtest/gtest.h>
#include <pthread.h>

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
