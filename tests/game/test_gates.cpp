// Colour gates: the match rule (|target - slider| < 0.03), the figures posed at the target and
// their colours frozen for the first 2 seconds, a matched pass (barrage, shadow moved, run goes
// on), a mismatched pass (wrong-gate sound at 0.3, then the game-over sound, the gate moved
// aside, isLastPoint at the final gate) and the final gate's win.
#include "tests/game/track_scene.h"

using game::AlphaBaffle;
using game::GlobalValuesManager;
using game::MoveAnimation;
using track_test::TrackScene;
using track_test::TrackTest;

namespace {

struct GateParts {
  AlphaBaffle* gate = nullptr;
  engine::GameObject* red = nullptr;
  engine::GameObject* green = nullptr;
  engine::Animator* redAni = nullptr;
  engine::Animator* greenAni = nullptr;
};

// A gate across the track at `z`: a thin box over the character's whole body, with its two
// display figures as children.
GateParts makeGate(engine::Engine& e, float z, float aniFloat, bool isEndPoint = false,
                   MoveAnimation clip = MoveAnimation::anim1_1) {
  GateParts p;
  engine::GameObject* g = e.createObject("AlphaBaffle");
  g->transform().setPosition({0, 1, z});
  g->addComponent<engine::BoxCollider>()->size = {4, 4, 0.2f};
  p.red = engine::buildHumanoid(e, &g->transform(), "Red", false);
  p.green = engine::buildHumanoid(e, &g->transform(), "Green", false);
  p.redAni = engine::attachFigureAnimator(e, *p.red);
  p.greenAni = engine::attachFigureAnimator(e, *p.green);
  p.gate = g->addComponent<AlphaBaffle>();
  p.gate->characterRed = p.red;
  p.gate->characterGreen = p.green;
  p.gate->characterRedAni = p.redAni;
  p.gate->characterGreenAni = p.greenAni;
  p.gate->aniFloat = aniFloat;
  p.gate->isEndPoint = isEndPoint;
  p.gate->moveAni = clip;
  return p;
}

class Gates : public TrackTest {
 protected:
  GateParts g;
  void loadGate(float aniFloat, float slider, bool isEndPoint = false, float z = 10) {
    load([&](engine::Engine& e, TrackScene&) { g = makeGate(e, z, aniFloat, isEndPoint); });
    t.s.slider->setValue(slider);
  }
  // Past the 2 s preview, run not started.
  void pastPreview() { frame(110); }
  void passGate() {
    clearSounds();
    startRun();
    ASSERT_TRUE(runUntil(
        [&] { return !g.gate->gameObject().activeSelf() || t.gameOverProbe->enables > 0; }));
  }
};

}  // namespace

TEST_F(Gates, ThePoseMatchesOnlyWithinThreeHundredthsOfTheTarget) {
  struct Case {
    float target, slider;
    bool match;
  };
  const Case cases[] = {
      {0.52f, 0.50f, true},  {0.50f, 0.54f, false}, {0.529f, 0.50f, true},
      {0.471f, 0.50f, true}, {0.03f, 0.0f, false},  {0.0f, 0.03f, false},  // exactly 0.03
      {0.0f, 0.0f, true},    {0.2f, 0.8f, false},
  };
  load([&](engine::Engine& e, TrackScene&) { g = makeGate(e, 10, 0); });
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "target " << c.target << " slider " << c.slider);
    g.gate->aniFloat = c.target;
    t.s.slider->setValue(c.slider);
    frame();
    EXPECT_EQ(g.gate->isRight, c.match);
  }
}

TEST_F(Gates, TheFiguresHoldTheTargetPoseInTheGatesClip) {
  struct Case {
    MoveAnimation clip;
    std::string designerName, want;
  };
  const Case cases[] = {
      {MoveAnimation::anim1_1, "", "anim1_1"},
      {MoveAnimation::anim2, "", "anim2"},
      {static_cast<MoveAnimation>(5), "anim2", "anim2"},  // other values keep the designer's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    load([&](engine::Engine& e, TrackScene&) {
      g = makeGate(e, 10, 0.3f, false, c.clip);
      g.gate->aniName = c.designerName;
    });
    EXPECT_EQ(g.gate->aniName, c.want);
    EXPECT_FALSE(g.redAni->enabled());
    EXPECT_FALSE(g.greenAni->enabled());
    t.s.slider->setValue(0.9f);
    frame(3);
    for (engine::Animator* a : {g.redAni, g.greenAni}) {
      EXPECT_EQ(a->currentState(), c.want);
      EXPECT_NEAR(a->normalizedTime(), 0.3f, 1e-6);
    }
    if (c.clip == MoveAnimation::anim2) {  // the steering behaviour takes the gate's clip
      EXPECT_EQ(t.s.sliderAnimation->aniName, "anim2");
    }
  }
}

TEST_F(Gates, TheFirstTwoSecondsFreezeTheFiguresColours) {
  load([&](engine::Engine& e, TrackScene&) {
    g = makeGate(e, 10, 0.5f);
    g.green->setActive(false);  // the scene shows the red figure only
  });
  // The pose matches all along, and the slider swings, yet nothing changes for 2 s.
  for (int i = 0; i < 98; ++i) {
    t.s.slider->setValue(i % 10 == 0 ? 0.9f : 0.5f);
    frame();
    ASSERT_TRUE(g.red->activeSelf()) << "frame " << i;
    ASSERT_FALSE(g.green->activeSelf()) << "frame " << i;
  }
  EXPECT_FALSE(g.gate->isStopAni);
  frame(4);
  EXPECT_TRUE(g.gate->isStopAni);
  EXPECT_TRUE(g.green->activeSelf());
  EXPECT_FALSE(g.red->activeSelf());
  t.s.slider->setValue(0.9f);
  frame(2);
  EXPECT_FALSE(g.green->activeSelf());
  EXPECT_TRUE(g.red->activeSelf());
}

TEST_F(Gates, AMatchedPassLetsTheCharacterThroughWithBarrageAndTheShadowMoved) {
  loadGate(0.52f, 0.50f);
  pastPreview();
  EXPECT_TRUE(g.gate->isRight);
  EXPECT_TRUE(g.green->activeSelf());
  EXPECT_FALSE(g.red->activeSelf());
  passGate();
  EXPECT_FALSE(g.gate->gameObject().activeSelf());
  std::vector<int> ids = soundIds();
  ASSERT_EQ(ids.size(), 2u);  // sparkle, then cheer
  EXPECT_GE(ids[0], game::kSoundSparkleFirst);
  EXPECT_LT(ids[0], game::kSoundCheerFirst);
  EXPECT_EQ(ids[1], game::kSoundCheerFirst);
  EXPECT_EQ(t.sparkle->playCount(), 1);
  EXPECT_EQ(shownMessages(), std::vector<int>{0});
  EXPECT_FLOAT_EQ(t.s.shadow->transform().position().z, 90.0f);  // x 0 + 90
  EXPECT_EQ(t.gameOverProbe->enables, 0);
  EXPECT_EQ(t.winProbe->enables, 0);
  EXPECT_TRUE(GlobalValuesManager::runIsLive());
  frame(50);
  EXPECT_EQ(soundIds().size(), 2u);
}

TEST_F(Gates, AMismatchedPassFailsWithTheWrongGateSoundThenGameOverAndMovesTheGateAside) {
  for (bool final : {false, true}) {
    SCOPED_TRACE(final ? "final gate" : "gate");
    loadGate(0.50f, 0.54f, final);
    pastPreview();
    EXPECT_FALSE(g.gate->isRight);
    EXPECT_TRUE(g.red->activeSelf());
    EXPECT_FALSE(g.green->activeSelf());
    passGate();
    std::vector<track_test::TrackTest::Played> played = sounds();
    ASSERT_EQ(played.size(), 2u);  // once, although the body is several colliders
    EXPECT_EQ(played[0].id, game::kSoundWrongGate);
    EXPECT_FLOAT_EQ(played[0].volume, 0.3f);
    EXPECT_EQ(played[1].id, game::kSoundGameOver);
    EXPECT_FLOAT_EQ(played[1].volume, 1.0f);
    EXPECT_EQ(t.gameOverProbe->enables, 1);
    EXPECT_EQ(GlobalValuesManager::isLastPoint, final);
    engine::Vec3 p = g.gate->transform().position();
    EXPECT_FLOAT_EQ(p.x, -90.0f);
    EXPECT_FLOAT_EQ(p.y, 1.0f);
    EXPECT_LT(p.z, 1.0f);  // where it met the body
    EXPECT_TRUE(g.gate->gameObject().activeSelf());
    EXPECT_FLOAT_EQ(t.s.shadow->transform().position().z, 90.0f);
    EXPECT_TRUE(shownMessages().empty());
    EXPECT_EQ(t.sparkle->playCount(), 0);

    // A revived run goes on; the gate stays aside and is not met again.
    GlobalValuesManager::isGameOver = false;
    GlobalValuesManager::isStart = true;
    frame(60);
    EXPECT_FLOAT_EQ(g.gate->transform().position().x, -90.0f);
    EXPECT_EQ(sounds().size(), 2u);
  }
}

TEST_F(Gates, AMatchedPassAtTheFinalGateWinsHidesTheLastMessageAndTheShadow) {
  loadGate(0.52f, 0.50f, true);
  pastPreview();
  t.barrage->ShowBarrage();
  t.messages[0]->setActive(true);  // the last message is still up
  GlobalValuesManager::isLastPoint = true;
  passGate();
  EXPECT_EQ(t.winProbe->enables, 1);
  EXPECT_FALSE(GlobalValuesManager::isLastPoint);  // Win clears it
  EXPECT_FALSE(g.gate->gameObject().activeSelf());
  EXPECT_TRUE(shownMessages().empty());
  EXPECT_FALSE(t.s.shadow->activeSelf());
  std::vector<int> ids = soundIds();
  ASSERT_EQ(ids.size(), 3u);
  EXPECT_EQ(ids[1], game::kSoundCheerFirst);
  EXPECT_EQ(ids[2], game::kSoundWin);
  EXPECT_EQ(t.gameOverProbe->enables, 0);
}

TEST_F(Gates, OnlyTheCharactersLayerPassesAGate) {
  loadGate(0.50f, 0.54f);
  pastPreview();
  clearSounds();
  // The shadow's figure (layer 0) and an untagged object cross the gate: nothing happens.
  g.gate->transform().setPosition({0, 1, 40});
  frame(3);
  track_test::sphereItem(e(), "Stranger", {0, 1, 40}, 0.5f);
  frame(3);
  EXPECT_TRUE(soundIds().empty());
  EXPECT_EQ(t.gameOverProbe->enables, 0);
  EXPECT_FLOAT_EQ(g.gate->transform().position().x, 0.0f);
}

TEST_F(Gates, AGateMeetingSeveralCollidersOfTheBodyInOneStepDecidesOnce) {
  loadGate(0.50f, 0.54f, false, 30);
  pastPreview();
  clearSounds();
  g.gate->transform().setPosition({0, 1, 0});  // over every bone at once
  frame();
  EXPECT_EQ(soundIds(), (std::vector<int>{game::kSoundWrongGate, game::kSoundGameOver}));
  EXPECT_FLOAT_EQ(t.s.shadow->transform().position().z, 90.0f);
}
