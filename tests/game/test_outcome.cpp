// The run outcome controller on the level scene: GameOver and Win play their sounds and show
// their panels (a second call in the same run only plays the sound again), Win clears
// isLastPoint, Restart clears the flags at once and reloads the scene after the frame with
// the balance and the start-up objects kept. Also what the level scaffold puts in a scene.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "content/level_scaffold.h"
#include "content/scenes.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/SliderAnimation.h"
#include "platform/engine/audio.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/physics.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "support/game_fixture.h"

using game::GlobalValuesManager;
using game::MusicManager;
using game::UIManager;

namespace {

// Stands in for the game-over and win panels: its enable handling ends the run as theirs does.
struct PanelProbe : engine::Component {
  // Counts openings, so a test can tell a panel that was really opened again from one that was
  // merely asked to show twice.
  int enables = 0;
  void onEnable() override {
    ++enables;
    GlobalValuesManager::isGameOver = true;
    GlobalValuesManager::isStart = false;
  }
};

class Outcome : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  // The reset comes first so that statics left by an earlier test cannot leak in. The "Probed"
  // builder runs only when that scene is loaded: until then s, gameOverProbe and winProbe are
  // unset, and a test that loads only "Level1" must not use them.
  void SetUp() override {
    engine::resetProcessState();
    content::registerAll(e);
    e.registerScene("Probed", [this](engine::Engine& en) {
      s = content::buildLevelScaffold(en, {});
      gameOverProbe = s.gameOverPanel->addComponent<PanelProbe>();
      winProbe = s.winPanel->addComponent<PanelProbe>();
    });
  }
  void TearDown() override { engine::resetProcessState(); }

  // Loads `scene`, runs its first frame and starts a run.
  void startRun(const std::string& scene = "Probed") {
    // isStart is set directly here instead of through the start gesture. Clearing the recorder
    // last drops whatever was played while the scene came up, so played() afterwards lists just
    // the sounds the test itself causes.
    e.loadScene(scene);
    e.frame(0.02f);
    GlobalValuesManager::isStart = true;
    ui = e.find("Canvas")->getComponent<UIManager>();
    rec().clear();
  }
  engine::RecordingAudioBackend& rec() { return *engine::AudioSystem::of(e).recorder(); }
  std::vector<std::string> played() { return rec().playedClips(); }
  // Needs a loaded scene, because MusicManager::instance is dereferenced. at() throws on an id
  // outside clipList, so a wrong id fails the test instead of reading past the end.
  std::string clip(int id) { return MusicManager::instance->clipList.at(id)->name; }

  // Declared after quiet_, so it is destroyed before the console guard. The raw pointers below
  // point into its current scene; after a reload, look the objects up again, as the Restart test
  // does.
  engine::Engine e;
  content::LevelScaffold s;
  PanelProbe* gameOverProbe = nullptr;
  PanelProbe* winProbe = nullptr;
  UIManager* ui = nullptr;
};

}  // namespace

TEST_F(Outcome, GameOverPlaysItsSoundAndShowsThePanelWhoseOpeningEndsTheRun) {
  startRun();
  engine::LogCapture cap;
  // No frame runs between this call and the checks: sound, log line, panel and the probe's flags
  // must all be in place when GameOver returns.
  ui->GameOver();
  EXPECT_TRUE(cap.contains("游戏结束"));
  // ASSERT rather than EXPECT, since the next lines index plays()[0], which must not happen on an
  // empty list.
  ASSERT_EQ(played(), std::vector<std::string>{clip(2)});
  EXPECT_FLOAT_EQ(rec().plays()[0].volume, 1.0f);
  EXPECT_FALSE(rec().plays()[0].loop);
  EXPECT_TRUE(s.gameOverPanel->activeSelf());
  EXPECT_FALSE(s.winPanel->activeSelf());
  EXPECT_EQ(gameOverProbe->enables, 1);
  EXPECT_TRUE(GlobalValuesManager::isGameOver);
  EXPECT_FALSE(GlobalValuesManager::isStart);

  // A second GameOver in the same run: the sound again, no second opening.
  GlobalValuesManager::isStart = true;
  // isStart was put back to true so that a second opening would show: the probe's onEnable would
  // set it to false again. It stays true because the panel is already active, while the sound list
  // grows from one entry to two.
  ui->GameOver();
  EXPECT_EQ(played(), (std::vector<std::string>{clip(2), clip(2)}));
  EXPECT_EQ(gameOverProbe->enables, 1);
  EXPECT_TRUE(GlobalValuesManager::isStart);
}

TEST_F(Outcome, WinPlaysItsSoundClearsIsLastPointAndShowsTheWinPanel) {
  startRun();
  GlobalValuesManager::isLastPoint = true;  // failed at the final gate, then revived
  engine::LogCapture cap;
  ui->Win();
  EXPECT_FALSE(GlobalValuesManager::isLastPoint);
  // Win logs the same text as GameOver, so this line alone does not tell the two outcomes apart;
  // the clip id and the panel do.
  EXPECT_TRUE(cap.contains("游戏结束"));
  ASSERT_EQ(played(), std::vector<std::string>{clip(5)});
  EXPECT_FLOAT_EQ(rec().plays()[0].volume, 1.0f);
  EXPECT_TRUE(s.winPanel->activeSelf());
  EXPECT_EQ(winProbe->enables, 1);
  EXPECT_TRUE(GlobalValuesManager::isGameOver);
  ui->Win();
  EXPECT_EQ(played().size(), 2u);
  EXPECT_EQ(winProbe->enables, 1);
}

TEST_F(Outcome, WithSoundOffTheRunStillEndsWithoutASound) {
  startRun();
  GlobalValuesManager::soundOn = false;
  ui->GameOver();
  // Called with the game-over panel already open: Win neither refuses nor hides that panel, so
  // both are active at the end.
  ui->Win();
  EXPECT_TRUE(played().empty());
  EXPECT_TRUE(s.gameOverPanel->activeSelf());
  EXPECT_TRUE(s.winPanel->activeSelf());
}

TEST_F(Outcome, RestartClearsTheFlagsAtOnceAndReloadsTheSceneAfterTheFrame) {
  // Uses the real level scene, which carries no probes, so the flags a panel's opening would
  // change are set by hand below.
  startRun("Level1");
  GlobalValuesManager::instance->AddCoin(120);
  GlobalValuesManager::currentLevel = 1;
  GlobalValuesManager::PauseForTutorial();  // restarting in the pause frees the track
  engine::GameObject* oldCanvas = e.find("Canvas");
  ui->GameOver();
  GlobalValuesManager::isGameOver = true;  // as the game-over panel's opening does
  // GameOver has run, yet both flags are forced to true so that each has something to clear when
  // Restart is called.
  GlobalValuesManager::isStart = true;
  // Taken as a baseline because startRun has already loaded a scene; the checks compare against
  // loads and loads + 1.
  int loads = e.sceneLoadCount();

  ui->Restart();
  EXPECT_FALSE(GlobalValuesManager::isStart);
  EXPECT_FALSE(GlobalValuesManager::isGameOver);
  EXPECT_EQ(e.sceneLoadCount(), loads);  // not before the frame ends
  e.frame(0.02f);
  EXPECT_EQ(e.sceneLoadCount(), loads + 1);
  EXPECT_EQ(e.activeSceneName(), "Level1");
  engine::GameObject* canvas = e.find("Canvas");
  ASSERT_NE(canvas, nullptr);
  // oldCanvas is only compared here, never dereferenced, as the reload has replaced the object it
  // pointed to.
  EXPECT_NE(canvas, oldCanvas);
  EXPECT_FALSE(canvas->getComponent<UIManager>()->gameOverPanel->activeSelf());

  EXPECT_EQ(GlobalValuesManager::coin, 120);
  EXPECT_EQ(store::current().getInt("Coin"), 120);
  EXPECT_EQ(GlobalValuesManager::currentLevel, 1);
  EXPECT_FLOAT_EQ(GlobalValuesManager::itemSpeed, -0.5f);
  EXPECT_FALSE(GlobalValuesManager::canMove);
  // Two matches mean one holder for each manager. A reload that built a second surviving pair
  // would give four.
  auto managers = e.findAll([](engine::GameObject& o) {
    return o.getComponent<GlobalValuesManager>() || o.getComponent<MusicManager>();
  });
  EXPECT_EQ(managers.size(), 2u);
}

TEST_F(Outcome, TheStartStepHandsTheControllerToTheStartScreenHook) {
  std::vector<UIManager*> seen;
  // The hook captures a local by reference, so it must not fire after the test body ends; the
  // reset in TearDown clears it. It is set before loading because the first frame's start step
  // calls it, and the second frame shows that it is called just once.
  UIManager::onStartScreen = [&seen](UIManager& u) { seen.push_back(&u); };
  e.loadScene("Probed");
  EXPECT_TRUE(seen.empty());
  e.frame(0.02f);
  e.frame(0.02f);
  EXPECT_EQ(seen, std::vector<UIManager*>{s.uiManager});
}

TEST_F(Outcome, AControllerWithoutPanelsReportsTheSetUpErrorAndStillPlaysTheSound) {
  startRun();
  // A controller added by hand has neither panel bound. startRun is still needed, since it brings
  // up the MusicManager that supplies the clips.
  auto* bare = e.createObject("Bare")->addComponent<UIManager>();
  engine::LogCapture cap;
  bare->GameOver();
  bare->Win();
  EXPECT_TRUE(cap.contains("panel not set #field=gameOverPanel"));
  EXPECT_TRUE(cap.contains("panel not set #field=winPanel"));
  EXPECT_EQ(played(), (std::vector<std::string>{clip(2), clip(5)}));
}

TEST_F(Outcome, TheLevelSceneHoldsTheNamedObjectsTheTrackExpects) {
  e.loadScene("Level1");
  e.frame(0.02f);
  engine::GameObject* canvas = e.find("Canvas");
  ASSERT_TRUE(canvas);
  auto* controller = canvas->getComponent<UIManager>();
  ASSERT_TRUE(controller);
  ASSERT_TRUE(controller->gameOverPanel && controller->winPanel);
  EXPECT_FALSE(controller->gameOverPanel->activeSelf());
  EXPECT_FALSE(controller->winPanel->activeSelf());

  engine::GameObject* steering = e.find("SliderAnimation");
  ASSERT_TRUE(steering);
  auto* sa = steering->getComponent<game::SliderAnimation>();
  ASSERT_TRUE(sa);
  // The steering component must refer to the slider on its own object, and 0.5 puts that slider at
  // the middle of its range.
  EXPECT_EQ(sa->_sd.get(), steering->getComponent<engine::Slider>());
  EXPECT_FLOAT_EQ(sa->_sd->normalizedValue(), 0.5f);

  for (const char* name : {"Character", "Shadow"}) {
    SCOPED_TRACE(name);
    engine::GameObject* figure = e.find(name);
    ASSERT_TRUE(figure);
    auto* animator = figure->getComponent<engine::Animator>();
    ASSERT_TRUE(animator);
    EXPECT_TRUE(animator->hasState("anim1_1") && animator->hasState("anim2"));
    auto colliders = figure->getComponentsInChildren<engine::CapsuleCollider>();
    EXPECT_FALSE(colliders.empty());
    // Only the Character's capsules sit on layer 8; the Shadow has colliders too, but on layer 0,
    // so code that selects by layer can tell the figures apart.
    int layer = std::string(name) == "Character" ? 8 : 0;
    for (auto* c : colliders) EXPECT_EQ(c->gameObject().layer(), layer);
  }

  ASSERT_TRUE(GlobalValuesManager::instance && MusicManager::instance);
  EXPECT_TRUE(GlobalValuesManager::instance->gameObject().isPersistent());
  EXPECT_TRUE(MusicManager::instance->gameObject().isPersistent());
  // Valid clip ids are therefore 0 to 16, which covers the 2 and 5 used by the outcome sounds.
  EXPECT_EQ(MusicManager::instance->clipList.size(), 17u);
}
