// A transform's change stamp: read after localToWorld(), it changes with every change that
// can move the transform in the world, however far up the chain and however the chain's
// cached matrices were read in between; reads alone never change it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/engine/engine.h"

using namespace engine;

namespace {

struct Chain {
  Engine engine;
  GameObject* top = engine.createObject("Top");
  GameObject* mid = engine.createObject("Mid", &top->transform());
  GameObject* leaf = engine.createObject("Leaf", &mid->transform());
  GameObject* other = engine.createObject("Other");
  Transform& t(GameObject* o) { return o->transform(); }
};

struct StampCase {
  std::string name;
  std::function<void(Chain&)> change;
};

class ChangeStamp : public ::testing::TestWithParam<StampCase> {};

TEST_P(ChangeStamp, AnyChangeThatCanMoveTheLeafChangesItsStamp) {
  Chain c;
  c.t(c.other).setPosition({5, 0, 0});
  c.t(c.leaf).localToWorld();
  const uint64_t before = c.t(c.leaf).changeStamp();
  c.t(c.leaf).localToWorld();
  c.t(c.leaf).position();
  EXPECT_EQ(c.t(c.leaf).changeStamp(), before) << "reading changes nothing";
  GetParam().change(c);
  EXPECT_NE(c.t(c.leaf).changeStamp(), before);
}

INSTANTIATE_TEST_SUITE_P(
    Changes, ChangeStamp,
    ::testing::Values(
        StampCase{"OwnPosition",
                  [](Chain& c) {
                    c.t(c.leaf).setLocalPosition({1, 0, 0});
                  }},
        StampCase{"ParentRotation",
                  [](Chain& c) {
                    c.t(c.mid).setLocalEulerAngles({0, 30, 0});
                  }},
        StampCase{"GrandparentScale",
                  [](Chain& c) {
                    c.t(c.top).setLocalScale({2, 1, 1});
                  }},
        // The top is read (and so made current) between two changes: the second must still
        // reach the leaf, whose matrix was not read again.
        StampCase{"GrandparentTwiceWithAReadBetween",
                  [](Chain& c) {
                    c.t(c.top).setLocalPosition({1, 0, 0});
                    c.t(c.leaf).localToWorld();
                    const uint64_t once = c.t(c.leaf).changeStamp();
                    c.t(c.top).localToWorld();
                    c.t(c.top).setLocalPosition({2, 0, 0});
                    EXPECT_NE(c.t(c.leaf).changeStamp(), once);
                  }},
        StampCase{"NewParent", [](Chain& c) { c.t(c.leaf).setParent(&c.t(c.other), false); }},
        StampCase{"ParentGetsANewParent",
                  [](Chain& c) { c.t(c.mid).setParent(&c.t(c.other), false); }},
        StampCase{"Detached", [](Chain& c) { c.t(c.leaf).setParent(nullptr, false); }}),
    [](const ::testing::TestParamInfo<StampCase>& i) { return i.param.name; });

TEST(HierarchyStamp, ChangesWithEveryNewParentAndOnlyThen) {
  Chain c;
  uint64_t s = Transform::hierarchyStamp();
  c.t(c.leaf).setLocalPosition({1, 2, 3});
  c.t(c.top).setLocalEulerAngles({0, 45, 0});
  EXPECT_EQ(Transform::hierarchyStamp(), s) << "moving is no new parent";
  c.t(c.leaf).setParent(&c.t(c.other));
  EXPECT_NE(Transform::hierarchyStamp(), s);
  s = Transform::hierarchyStamp();
  c.t(c.leaf).setParent(nullptr);
  EXPECT_NE(Transform::hierarchyStamp(), s);
}

}  // namespace
