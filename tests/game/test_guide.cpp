// The tutorial guide: the shadow colliders keep one stack entry per enemy overlap and ask for
// the hint of the enemy's side; the hints go in the first frame without an overlap and stay
// while one is left; the tutorial pause ends with a moving touch, not a tap; the demonstration
// slider swings 1 s each way and stands still while the settings are open.
#include "tests/game/track_scene.h"

using game::GlobalValuesManager;
using game::GuidePanel;
using track_test::TrackScene;
using track_test::TrackTest;

namespace {

const engine::Vec3 kFar{30, 1.2f, 70};        // touches nothing
const engine::Vec3 kAtShadow{0, 1.2f, 40};    // on the shadow's body
const engine::Vec3 kAtCheckPoint{10, 1, 20};  // in the checkpoint

// An enemy collider (tagged "Enemy") parked far away, with hint data when `tips` is set.
engine::GameObject* enemyCollider(engine::Engine& e, const std::string& name, int tips) {
  engine::GameObject* o = track_test::sphereItem(e, name, kFar, 0.3f, nullptr, "Enemy");
  o->addComponent<engine::Rigidbody>();
  if (tips >= 0) o->addComponent<game::EnemyTips>()->tipDirection = tips == 1;
  return o;
}

class Guide : public TrackTest {
 protected:
  struct Hints {
    bool tips, leftHand, rightHand, leftArrow, rightArrow;
    bool operator==(const Hints&) const = default;
  };
  Hints hints() const {
    return {t.tipsTxt->activeSelf(), t.leftHand->activeSelf(), t.rightHand->activeSelf(),
            t.leftArrow->activeSelf(), t.rightArrow->activeSelf()};
  }
  size_t stack() const { return t.guide->shadowCollidersStack.size(); }
  // A checkpoint trigger beside the track.
  static game::CheckPoint* checkPoint(engine::Engine& e, const std::string& name,
                                      engine::Vec3 pos = kAtCheckPoint) {
    engine::GameObject* o = e.createObject(name);
    o->transform().setPosition(pos);
    o->addComponent<engine::BoxCollider>()->size = {2, 2, 2};
    return o->addComponent<game::CheckPoint>();
  }
};

}  // namespace

TEST_F(Guide, AnOverlapShowsTheHintOfTheEnemysSideAndTheHintsGoWithTheLastOverlap) {
  struct Case {
    int tips;  // -1 no EnemyTips, 0 left, 1 right
    Hints shown;
  };
  const Case cases[] = {
      {0, {false, true, false, true, false}},
      {1, {false, false, true, false, true}},
      {-1, {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tips);
    engine::GameObject* en = nullptr;
    load([&](engine::Engine& e, TrackScene&) { en = enemyCollider(e, "E", c.tips); });
    EXPECT_FALSE(t.guide->showGuide);
    en->transform().setPosition(kAtShadow);
    frame();
    EXPECT_GE(stack(), 1u);  // one entry per touched collider of the shadow
    EXPECT_TRUE(t.guide->showGuide);
    EXPECT_EQ(hints(), c.shown);
    if (c.tips >= 0) {
      EXPECT_EQ(t.shadowCollider->enemytips.get(), en->getComponent<game::EnemyTips>());
    }
    en->transform().setPosition(kFar);
    frame();
    EXPECT_EQ(stack(), 0u);
    EXPECT_FALSE(t.guide->showGuide);
    EXPECT_EQ(hints(), (Hints{false, false, false, false, false}));
  }
}

TEST_F(Guide, TwoOverlappingEnemiesKeepTheHintsUntilBothHaveLeft) {
  engine::GameObject *left = nullptr, *right = nullptr;
  load([&](engine::Engine& e, TrackScene&) {
    left = enemyCollider(e, "Left", 0);
    right = enemyCollider(e, "Right", 1);
  });
  left->transform().setPosition(kAtShadow);
  frame();
  size_t one = stack();
  right->transform().setPosition(kAtShadow + engine::Vec3{0, 0.1f, 0});
  frame();
  EXPECT_GT(stack(), one);
  EXPECT_EQ(hints(), (Hints{false, true, true, true, true}));  // both sides at once

  left->transform().setPosition(kFar);
  frame(3);
  EXPECT_GT(stack(), 0u);
  EXPECT_TRUE(t.guide->showGuide);
  EXPECT_EQ(hints(), (Hints{false, true, true, true, true}));

  right->transform().setPosition(kFar);
  frame();
  EXPECT_EQ(stack(), 0u);
  EXPECT_EQ(hints(), (Hints{false, false, false, false, false}));
}

TEST_F(Guide, AnyColliderLeavingTheShadowPopsAnEntryEvenWithoutTheEnemyTag) {
  engine::GameObject *en = nullptr, *stranger = nullptr;
  load([&](engine::Engine& e, TrackScene&) {
    en = enemyCollider(e, "E", 0);
    stranger = track_test::sphereItem(e, "Stranger", kFar, 0.05f);
    stranger->addComponent<engine::Rigidbody>();
  });
  en->transform().setPosition(kAtShadow);
  frame();
  size_t entries = stack();
  ASSERT_GE(entries, 1u);
  stranger->transform().setPosition(kAtShadow);  // untagged: pushes nothing
  frame();
  EXPECT_EQ(stack(), entries);
  stranger->transform().setPosition(kFar);  // but its leaving pops
  frame();
  EXPECT_LT(stack(), entries);
}

TEST_F(Guide, ACheckpointPausesTheTrackOnlyWhileTheGuideShowsAHintAndNoPauseIsHeld) {
  engine::GameObject *shadowHit = nullptr, *walker = nullptr, *mover = nullptr;
  load([&](engine::Engine& e, TrackScene&) {
    shadowHit = enemyCollider(e, "OnShadow", 0);
    walker = enemyCollider(e, "Walker", -1);
    checkPoint(e, "CheckPoint1");
    checkPoint(e, "CheckPoint2", {-10, 1, 20});
    mover = e.createObject("Carrier");
    mover->transform().setPosition({20, 0, 30});
    mover->addComponent<game::Shadow>();
  });
  startRun();

  // No overlap with the shadow: an enemy passes the checkpoint without a pause.
  walker->transform().setPosition(kAtCheckPoint);
  frame();
  EXPECT_FALSE(GuidePanel::hasStop);
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, -0.5f);
  walker->transform().setPosition(kFar);
  frame();

  // With a hint up, the next enemy at a checkpoint starts the pause.
  shadowHit->transform().setPosition(kAtShadow);
  frame();
  walker->transform().setPosition(kAtCheckPoint);
  frame();
  EXPECT_TRUE(GuidePanel::hasStop);
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, 0.0f);
  EXPECT_TRUE(GlobalValuesManager::canMove);
  EXPECT_TRUE(t.tipsTxt->activeSelf());

  // The track stands still although the run is live; steering is blocked.
  float z = mover->transform().position().z;
  float slider = t.s.slider->normalizedValue();
  e().input().pressTouch({500, 900});
  frame();
  e().input().releaseTouch({500, 900});  // a tap: no movement
  frame(5);
  EXPECT_TRUE(GlobalValuesManager::runIsLive());
  EXPECT_FLOAT_EQ(mover->transform().position().z, z);
  EXPECT_TRUE(t.tipsTxt->activeSelf());
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, 0.0f);

  // A second checkpoint during the pause changes nothing.
  walker->transform().setPosition({-10, 1, 20});
  frame();
  EXPECT_TRUE(t.tipsTxt->activeSelf());

  // The first moving touch ends the pause; hasStop stays.
  e().input().pressTouch({500, 900});
  frame();
  EXPECT_TRUE(t.tipsTxt->activeSelf());
  e().input().moveTouch({540, 900});
  frame();
  e().input().releaseTouch({540, 900});
  frame();
  EXPECT_FALSE(t.tipsTxt->activeSelf());
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, -0.5f);
  EXPECT_FALSE(GlobalValuesManager::canMove);
  EXPECT_TRUE(GuidePanel::hasStop);
  EXPECT_FLOAT_EQ(t.s.slider->normalizedValue(), slider);  // that drag did not steer
  EXPECT_LT(mover->transform().position().z, z);

  // While hasStop holds, a further checkpoint contact starts no pause.
  walker->transform().setPosition(kAtCheckPoint);
  frame();
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, -0.5f);
  EXPECT_FALSE(t.tipsTxt->activeSelf());

  // Hiding an enemy with hint data (cleared) releases hasStop: the next enemy may pause again.
  shadowHit->setActive(false);
  EXPECT_FALSE(GuidePanel::hasStop);
  shadowHit->setActive(true);
  walker->transform().setPosition(kFar);
  frame(2);
  walker->transform().setPosition(kAtCheckPoint);
  frame();
  EXPECT_TRUE(GuidePanel::hasStop);
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, 0.0f);
}

TEST_F(Guide, AnEmptyStackDuringThePauseHidesTheTextButTheTrackWaitsForTheDrag) {
  engine::GameObject *shadowHit = nullptr, *walker = nullptr;
  load([&](engine::Engine& e, TrackScene&) {
    shadowHit = enemyCollider(e, "OnShadow", 1);
    walker = enemyCollider(e, "Walker", -1);
    checkPoint(e, "CheckPoint1");
  });
  startRun();
  shadowHit->transform().setPosition(kAtShadow);
  frame();
  walker->transform().setPosition(kAtCheckPoint);
  frame();
  ASSERT_TRUE(t.tipsTxt->activeSelf());
  shadowHit->transform().setPosition(kFar);
  frame();
  EXPECT_FALSE(t.tipsTxt->activeSelf());
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, 0.0f);
  EXPECT_TRUE(GlobalValuesManager::canMove);
}

TEST_F(Guide, TheDemonstrationSliderSwingsOneSecondEachWayAndStopsWhileSettingsAreOpen) {
  engine::Slider* slider = nullptr;
  game::GuideSlider* swing = nullptr;
  load([&](engine::Engine& e, TrackScene& s) {
    engine::GameObject* o = e.createObject("GuideSlider", &s.s.canvas->transform());
    slider = o->addComponent<engine::Slider>();
    slider->setRange(0, 1);
    swing = o->addComponent<game::GuideSlider>();
    swing->guideSlider = slider;
  });
  float first = slider->normalizedValue();  // the load frame moved it once
  EXPECT_NEAR(first, 0.02f, 1e-6);
  float highest = first;
  int framesUp = 1;
  while (!swing->isBack && framesUp < 100) {
    frame();
    ++framesUp;
    highest = std::max(highest, slider->normalizedValue());
  }
  EXPECT_EQ(highest, 1.0f);
  EXPECT_NEAR(framesUp, 50, 1);  // a second up
  frame(25);
  EXPECT_NEAR(slider->normalizedValue(), 0.5f, 1e-4);

  GlobalValuesManager::isSetting = true;
  frame(30);
  EXPECT_NEAR(slider->normalizedValue(), 0.5f, 1e-4);
  GlobalValuesManager::isSetting = false;
  frame();
  EXPECT_NEAR(slider->normalizedValue(), 0.48f, 1e-4);
  frame(30);
  EXPECT_FALSE(swing->isBack);  // reached 0 and turned up again
}

TEST_F(Guide, TheHandControllerTakesItsOwnAnimator) {
  game::HandAnimController* hand = nullptr;
  engine::Animator* anim = nullptr;
  load([&](engine::Engine& e, TrackScene& s) {
    engine::GameObject* o = e.createObject("Hand", &s.s.canvas->transform());
    anim = o->addComponent<engine::Animator>();
    hand = o->addComponent<game::HandAnimController>();
  });
  EXPECT_EQ(hand->handAnim.get(), anim);
}
