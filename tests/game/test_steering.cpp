// Steering: a sideways drag moves the steering slider by movement x frame delay x 0.1, the
// slider's value poses the character and the shadow, canMove blocks the slider (not the speed
// reset on lift), the gate's clip overrides the designer's, and the shadow's moves.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "content/level_scaffold.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/track/SliderAnimation.h"
#include "game/track/SliderMove.h"
#include "platform/engine/engine.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"

using game::GlobalValuesManager;
using game::MoveAnimation;

namespace {

// The level's gate as far as steering sees it: it names the level's clip.
struct GateClip : engine::Component, game::LevelClipSource {
  // The cases that use a gate overwrite this, before the scene's components awake.
  MoveAnimation clip = MoveAnimation::anim2;
  MoveAnimation levelClip() const override { return clip; }
};

using Extra = std::function<void(engine::Engine&, content::LevelScaffold&)>;

// Holds one engine and the scaffold built in it. The pointers in the scaffold belong to the
// current engine, so each load replaces both, and a pointer kept from an earlier load must not be
// used.
class Steering : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { resetState(); }
  void TearDown() override {
    // The engine goes first, so its components are destroyed while the statics still have their
    // run values; the reset then clears whatever they leave behind.
    eng.reset();
    resetState();
  }
  static void resetState() { engine::resetProcessState(); }

  // A fresh engine on a level scaffold; `extra` runs inside the same build, before any awake.
  void load(content::LevelSetup setup = {}, Extra extra = nullptr) {
    eng.reset();
    // Statics are cleared on every load, so a test has to set flags such as canMove after calling
    // this, or they are lost.
    resetState();
    eng = std::make_unique<engine::Engine>();
    eng->registerScene("L", [this, setup, extra](engine::Engine& en) {
      s = content::buildLevelScaffold(en, setup);
      if (extra) extra(en, s);
    });
    eng->loadScene("L");
  }
  engine::Engine& e() { return *eng; }

  // One frame with the finger pressed, then one frame per move of `dx` pixels.
  void drag(float dx, int moves, float dt) {
    engine::Vec2 p{540, 900};
    e().input().pressTouch(p);
    // The press gets its own frame without movement, so the slider changes only in the frames that
    // follow. The finger is still down on return, which lets a test go on moving it or lift it.
    e().frame(dt);
    for (int i = 0; i < moves; ++i) {
      p.x += dx;
      e().input().moveTouch(p);
      e().frame(dt);
    }
  }
  void lift(float dt = 0.02f) {
    // Releasing at the last known position means the lift itself adds no movement.
    e().input().releaseTouch(e().input().lastPosition());
    e().frame(dt);
  }

  float sliderValue() const { return s.slider->normalizedValue(); }
  // Character and shadow must show the same state at the same time, so a change that reaches only
  // one of them fails here, with the object's name in the message.
  void expectPosedAt(float t, const char* state = "anim1_1") {
    for (engine::Animator* a : {s.characterAnimator, s.shadowAnimator}) {
      EXPECT_EQ(a->currentState(), state) << a->gameObject().name();
      EXPECT_NEAR(a->normalizedTime(), t, 1e-5) << a->gameObject().name();
    }
  }

  std::unique_ptr<engine::Engine> eng;
  content::LevelScaffold s;
};

}  // namespace

TEST_F(Steering, BothFiguresStartInTheMiddlePoseAndFreezeAtTheStartStep) {
  load();
  // Checked before any frame has run: the middle pose comes from loading the scene, and the freeze
  // to speed 0 comes with the first frame.
  expectPosedAt(0.5f);
  // The order is fixed: index 0 is the character and index 1 the shadow.
  EXPECT_EQ(s.sliderAnimation->_anArray[0].get(), s.characterAnimator);
  EXPECT_EQ(s.sliderAnimation->_anArray[1].get(), s.shadowAnimator);
  EXPECT_EQ(s.sliderAnimation->aniName, "anim1_1");
  e().frame(0.02f);
  EXPECT_EQ(s.characterAnimator->speed, 0.0f);
  EXPECT_EQ(s.shadowAnimator->speed, 0.0f);
  EXPECT_EQ(s.character->layer(), 8);
}

// Every case reloads, so the slider starts at 0.5 each time. For 50 px at 0.02 s the change is 50
// x 0.02 x 0.1 = 0.1, giving 0.6. For -300 px it is -0.6, more than the 0.5 available, so the
// value stops at 0.
TEST_F(Steering, ADragMovesTheSliderByMovementTimesFrameDelayTimesATenthAndPosesBothFigures) {
  struct Case {
    float dt, dx;
    int moves;
    float want;
  };
  const Case cases[] = {
      {0.02f, 50, 1, 0.6f},    // +50 px at 0.02 s: +0.1
      {0.01f, 50, 1, 0.55f},   // the same drag at 0.01 s: +0.05
      {0.02f, -50, 1, 0.4f},   // to the left lowers the value
      {0.02f, 25, 4, 0.7f},    // frames add up, no smoothing
      {0.02f, -300, 1, 0.0f},  // clamped at 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dt " << c.dt << " dx " << c.dx << " x" << c.moves);
    load();
    drag(c.dx, c.moves, c.dt);
    EXPECT_NEAR(sliderValue(), c.want, 1e-5);
    expectPosedAt(c.want);
    if (c.want > 0) {
      // The speed covers the last move only: four moves of 25 px give 0.05 here, although the
      // slider has gone up by 0.2 in total. The clamped case is left out.
      EXPECT_NEAR(s.sliderAnimation->lastSpeed(), c.dx * c.dt * 0.1f, 1e-6);
    }
  }
}

TEST_F(Steering, TheSliderValueIsTheClipTimeAndThePoseAppliedToTheBones) {
  load();
  e().frame(0.02f);
  auto clip = engine::figureClip(e(), "anim1_1");
  ASSERT_TRUE(clip);
  const std::string bone = engine::humanoidBones().front().name;
  engine::Transform* characterBone = s.character->transform().find(bone);
  engine::Transform* shadowBone = s.shadow->transform().find(bone);
  ASSERT_TRUE(characterBone && shadowBone);
  // Covers the whole range in 21 steps of 0.05, both ends included, and compares the bone angles
  // with the clip sampled at the slider's value.
  for (int i = 0; i <= 20; ++i) {
    float v = i / 20.0f;
    SCOPED_TRACE(v);
    s.slider->setNormalizedValue(v);
    e().frame(0.02f);  // the animators apply the requested pose after the frame callbacks
    expectPosedAt(v);
    auto want = clip->sample(bone, v);
    ASSERT_TRUE(want);
    EXPECT_NEAR(characterBone->localEulerAngles().z, want->euler.z, 1e-3);
    EXPECT_NEAR(shadowBone->localEulerAngles().z, want->euler.z, 1e-3);
  }
}

// Dragging on at the end leaves the value at 1, and an unchanged value must not request a pose.
// The figures are moved to 0.25 by hand, so any new request would pull them back to 1.
TEST_F(Steering, AtTheTopOfTheRangeAFurtherDragPosesNothingNew) {
  load();
  drag(250, 1, 0.02f);  // 0.5 + 0.5
  ASSERT_FLOAT_EQ(sliderValue(), 1.0f);
  // Mark the figures: a new play request would overwrite this time.
  s.characterAnimator->play("anim1_1", -1, 0.25f);
  s.shadowAnimator->play("anim1_1", -1, 0.25f);
  engine::LogCapture cap;
  for (int i = 0; i < 3; ++i) {
    e().input().moveTouch(e().input().lastPosition() + engine::Vec2{50, 0});
    e().frame(0.02f);
  }
  EXPECT_FLOAT_EQ(sliderValue(), 1.0f);
  expectPosedAt(0.25f);
  EXPECT_EQ(cap.count("steering #"), 0);
}

TEST_F(Steering, CanMoveBlocksTheSliderButLiftingStillFreezesBothAnimators) {
  load();
  e().frame(0.02f);
  GlobalValuesManager::canMove = true;
  // Unblocked, three moves of 0.1 would have taken the slider to 0.8.
  drag(50, 3, 0.02f);
  EXPECT_FLOAT_EQ(sliderValue(), 0.5f);
  expectPosedAt(0.5f);
  // Set to 1 by hand, so that the 0 seen after the lift can only come from the lift, which works
  // even while canMove is true.
  s.characterAnimator->speed = 1;
  s.shadowAnimator->speed = 1;
  lift();
  EXPECT_EQ(s.characterAnimator->speed, 0.0f);
  EXPECT_EQ(s.shadowAnimator->speed, 0.0f);
  // Steering resumes with the next frame in which canMove is false.
  GlobalValuesManager::canMove = false;
  drag(50, 1, 0.02f);
  EXPECT_NEAR(sliderValue(), 0.6f, 1e-5);
}

// Of the flags, only canMove blocks the slider. A drag still poses the figures before a run, with
// the settings open and after the game is over.
TEST_F(Steering, TheRunFlagsDoNotStopSteering) {
  load();
  e().frame(0.02f);
  GlobalValuesManager::isStart = false;
  GlobalValuesManager::isSetting = true;  // settings open over the start screen
  GlobalValuesManager::isGameOver = true;
  drag(50, 1, 0.02f);
  EXPECT_NEAR(sliderValue(), 0.6f, 1e-5);
  expectPosedAt(0.6f);
}

TEST_F(Steering, TheLevelClipComesFromTheGateNamedAlphaBaffleElseFromTheDesigner) {
  struct Case {
    const char* what;
    MoveAnimation designer;
    bool gate;
    MoveAnimation gateClip;
    const char* designerName;
    const char* want;
  };
  const Case cases[] = {
      {"gate overrides", MoveAnimation::anim1_1, true, MoveAnimation::anim2, "", "anim2"},
      {"gate with anim1_1", MoveAnimation::anim2, true, MoveAnimation::anim1_1, "", "anim1_1"},
      {"no gate: designer", MoveAnimation::anim2, false, MoveAnimation::anim1_1, "", "anim2"},
      {"unknown clip keeps the designer's name", static_cast<MoveAnimation>(5), false,
       MoveAnimation::anim1_1, "anim2", "anim2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    content::LevelSetup setup;
    setup.moveAni = c.designer;
    load(setup, [&c](engine::Engine& en, content::LevelScaffold& sc) {
      sc.sliderAnimation->aniName = c.designerName;
      // The gate is looked up by this object name, so it has to exist before the steering
      // component awakes; the build callback guarantees that.
      if (c.gate) en.createObject("AlphaBaffle")->addComponent<GateClip>()->clip = c.gateClip;
    });
    EXPECT_EQ(s.sliderAnimation->aniName, c.want);
    EXPECT_EQ(static_cast<bool>(s.sliderAnimation->alphaBaffleGo), c.gate);
    expectPosedAt(0.5f, c.want);
    drag(50, 1, 0.02f);
    expectPosedAt(0.6f, c.want);
  }
}

// The new depth is the shadow's x plus the argument: 2 + 90 = 92, then 2 + 60 = 62. The starting
// depth of 40 plays no part, and repeated calls do not add up.
TEST_F(Steering, MoveAnimatorSetsTheShadowDepthFromItsXAndCloseAnimatorHidesIt) {
  content::LevelSetup setup;
  setup.shadowPosition = {2, 0, 40};
  load(setup);
  s.sliderAnimation->MoveAnimator(90);
  engine::Vec3 p = s.shadow->transform().position();
  EXPECT_FLOAT_EQ(p.x, 2);
  EXPECT_FLOAT_EQ(p.y, 0);
  EXPECT_FLOAT_EQ(p.z, 92);
  s.sliderAnimation->MoveAnimator(60);
  EXPECT_FLOAT_EQ(s.shadow->transform().position().z, 62);  // from x again, not from z
  s.sliderAnimation->CloseAnimator();
  // The search by name no longer returns the hidden shadow, so the next line reaches it through
  // the pointer kept in the scaffold.
  EXPECT_EQ(e().find("Shadow"), nullptr);
  EXPECT_FALSE(s.shadow->activeSelf());
}

// Sideways position is 20 x value - 11: 0 gives -11, 0.25 gives -6, 0.5 gives -1 and 1 gives 9.
// Height and depth are written as constants with each change. This component has its own drag
// handling, which does not look at canMove.
TEST(SliderMoveSteering, TheSliderValueMovesThePlayerSidewaysAndDragsIgnoreCanMove) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  engine::Engine e;
  engine::GameObject* player = e.createObject("Player");
  engine::GameObject* go = e.createObject("SliderMove");
  auto* slider = go->addComponent<engine::Slider>();
  auto* move = go->addComponent<game::SliderMove>();
  move->_sd = slider;
  move->player = &player->transform();
  // Position follows the slider only through this listener, so both setValue and a drag move the
  // player.
  slider->onValueChanged.addListener(*move, [move](float) { move->sliderChanger(); });

  struct Case {
    float v, x;
  };
  for (Case c : {Case{0.5f, -1}, Case{0, -11}, Case{1, 9}, Case{0.25f, -6}}) {
    SCOPED_TRACE(c.v);
    slider->setValue(c.v);
    engine::Vec3 p = player->transform().position();
    EXPECT_NEAR(p.x, c.x, 1e-5);
    EXPECT_FLOAT_EQ(p.y, 1.2f);
    EXPECT_FLOAT_EQ(p.z, -12);
  }

  slider->setValue(0.5f);
  GlobalValuesManager::canMove = true;
  e.input().pressTouch({540, 900});
  e.frame(0.02f);
  e.input().moveTouch({590, 900});
  e.frame(0.02f);
  EXPECT_NEAR(slider->value(), 0.6f, 1e-5);
  // The drag adds 0.1 to 0.5, and 20 x 0.6 - 11 = 1.
  EXPECT_NEAR(player->transform().position().x, 1, 1e-4);
  engine::resetProcessState();
}

// With neither figure in the scene, loading logs the missing character and carries on. The drag
// still takes the slider from 0.5 to 0.6, because moving it does not depend on the figures.
TEST(SliderAnimationSetUp, AMissingFigureIsReportedAndSteeringDoesNothing) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  engine::Engine e;
  engine::LogCapture cap;
  game::SliderAnimation* sa = nullptr;
  engine::Slider* slider = nullptr;
  e.registerScene("Bare", [&](engine::Engine& en) {
    engine::GameObject* go = en.createObject("SliderAnimation");
    slider = go->addComponent<engine::Slider>();
    sa = go->addComponent<game::SliderAnimation>();
    sa->_sd = slider;
  });
  e.loadScene("Bare");
  EXPECT_TRUE(cap.contains("no scene object #name=Character"));
  e.frame(0.02f);
  slider->setValue(0.5f);
  e.input().pressTouch({540, 900});
  e.frame(0.02f);
  e.input().moveTouch({590, 900});
  e.frame(0.02f);
  EXPECT_NEAR(slider->value(), 0.6f, 1e-5);  // the slider still follows the drag
  // These three calls have no expectation after them: the test passes if they return without a
  // figure to pose, move or hide.
  sa->sliderChanger();
  sa->MoveAnimator(90);
  sa->CloseAnimator();
}
