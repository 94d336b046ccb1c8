// The loading panel, the level strip and the launch hook: the bar fills over the panel's delay
// and the level scene loads when it is full; the first start saves level 1; a damaged saved
// level plays level 1 with an error line; the strip labels the group of five and marks the
// level; the launch object outlives its two-frame counter.
#include <gtest/gtest.h>

#include "content/loading_scene.h"
#include "content/scenes.h"
#include "game/audio/MusicManager.h"
#include "game/state/CheckFrame.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/HideLoadingPage.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/ui/LevelShowSlider.h"
#include "game/ui/LoadPanel.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/log.h"
#include "platform/store/store.h"
#include "support/game_fixture.h"

namespace {

using game::GlobalValuesManager;
using game::LoadPanel;

// Loads scenes frame by frame and reads the outcome from the slider, the active scene, the store
// and the static currentLevel. Tests of the panel use the small "Bar" scene, while the others load
// the full content or build a scene of their own. A saved level has to be in the store before
// loadScene, because currentLevel is already settled when that call returns. The slider and load
// pointers are filled by the scene builder, so they are read only after "Bar" has loaded and while
// it is still active.
class Loading : public testing_support::FreshGameTest {
 protected:
  // A loading scene of its own (panel and bar only) and empty level scenes, to watch timing.
  void registerBarScenes(engine::Engine& e, float delay) {
    // The builder runs later, inside loadScene, when this function has already returned, so delay
    // is captured by value.
    e.registerScene("Bar", [this, delay](engine::Engine& en) {
      auto* canvas = en.createObject("Canvas");
      canvas->addComponent<engine::Canvas>();
      auto* panel = en.createObject("LoadPanel", &canvas->transform());
      slider = panel->addComponent<engine::Slider>();
      load = panel->addComponent<LoadPanel>();
      load->delayLoadPlayingScene = delay;
      load->loadSlider = slider;
    });
    // Level 9 is left out on purpose: the missing-scene test needs it absent, and both fallback
    // tests need Level1 present.
    for (int n : {1, 2, 17}) e.registerScene(LoadPanel::levelSceneName(n), [](engine::Engine&) {});
  }

  engine::Slider* slider = nullptr;
  LoadPanel* load = nullptr;
};

TEST_F(Loading, TheBarFillsOverTheDelayAndTheLevelLoadsWhenItIsFull) {
  for (float delay : {1.0f, 2.5f}) {
    SCOPED_TRACE(delay);
    engine::Engine e;
    store::current().setInt("CurrentLevel", 2);
    registerBarScenes(e, delay);
    e.loadScene("Bar");
    const float dt = 0.02f;
    // 1.0 / 0.02 gives 50 frames and 2.5 / 0.02 gives 125. Adding 0.5 rounds to nearest, as the
    // cast alone would drop a frame if the float quotient fell just below the whole number.
    const int framesToFill = static_cast<int>(delay / dt + 0.5f);
    for (int i = 0; i < framesToFill / 2; ++i) e.frame(dt);
    EXPECT_NEAR(slider->value(), 0.5f, 0.03f);
    // proValue is the share of the bar added per frame: 0.02 for a delay of 1 and 0.008 for 2.5.
    EXPECT_NEAR(load->proValue, dt / delay, 1e-5f);
    EXPECT_EQ(e.activeSceneName(), "Bar");
    // Stops two frames short of full, at about 0.96 for the 50-frame bar, so float rounding cannot
    // complete it early.
    for (int i = framesToFill / 2; i < framesToFill - 2; ++i) e.frame(dt);
    EXPECT_LT(slider->value(), 1.0f);
    EXPECT_EQ(e.activeSceneName(), "Bar");  // the load waits for the whole delay
    for (int i = 0; i < 4 && e.activeSceneName() == "Bar"; ++i) e.frame(dt);
    EXPECT_EQ(e.activeSceneName(), "Level2");
    EXPECT_EQ(GlobalValuesManager::currentLevel, 2);
  }
}

TEST_F(Loading, AFullBarIsHeldAtExactlyOne) {
  engine::Engine e;
  registerBarScenes(e, 1.0f);
  e.loadScene("Bar");
  e.frame(0.02f);
  slider->setRange(0, 2);  // a bar whose range lets the value pass 1
  // One more step from here would give 1.22, so reading exactly 1 shows that the panel caps the
  // value itself.
  slider->setValue(1.2f);
  e.frame(0.02f);
  EXPECT_FLOAT_EQ(slider->value(), 1.0f);
}

TEST_F(Loading, TheFirstStartSavesLevelOneAndTheGameOpensLevelOne) {
  engine::Engine e;
  content::registerAll(e);
  ASSERT_EQ(content::startScene(), "Loading");
  e.loadScene(content::startScene());
  // The default of -1 tells a missing key apart from a saved 1.
  EXPECT_EQ(store::current().getInt("CurrentLevel", -1), 1);
  EXPECT_EQ(GlobalValuesManager::currentLevel, 1);
  for (int i = 0; i < 70 && e.activeSceneName() != "Level1"; ++i) e.frame(1.0f / 60);
  EXPECT_EQ(e.activeSceneName(), "Level1");
  // The start-up objects came with the loading scene and stayed.
  for (const char* name : {"GlobalValuesManager", "MusicManager", "MoneyMgr", "QoUtils",
                           game::HideLoadingPage::kObjectName})
    EXPECT_NE(e.find(name), nullptr) << name;
}

TEST_F(Loading, ASavedLevelOutsideTheThirtyPlaysLevelOneWithAnErrorLine) {
  for (int saved : {0, 31, -4, 1000}) {
    SCOPED_TRACE(saved);
    engine::Engine e;
    store::current().setInt("CurrentLevel", saved);
    registerBarScenes(e, 0.1f);
    // Capturing has to start before loadScene, which writes the error line. A new capture per pass
    // keeps the count at one for each value.
    engine::LogCapture cap;
    e.loadScene("Bar");
    EXPECT_EQ(GlobalValuesManager::currentLevel, 1);
    EXPECT_EQ(cap.count("saved level out of range #CurrentLevel=" + std::to_string(saved)), 1);
    for (int i = 0; i < 20 && e.activeSceneName() == "Bar"; ++i) e.frame(0.02f);
    EXPECT_EQ(e.activeSceneName(), "Level1");
  }
}

TEST_F(Loading, ASavedLevelWithoutItsSceneYetPlaysLevelOneWithAnErrorLine) {
  engine::Engine e;
  store::current().setInt("CurrentLevel", 9);
  registerBarScenes(e, 0.1f);
  engine::LogCapture cap;
  e.loadScene("Bar");
  // 9 lies within the thirty levels, so it passes the range check at load. The fallback to 1 comes
  // only when the full bar asks for a scene that is not registered.
  EXPECT_EQ(GlobalValuesManager::currentLevel, 9);
  for (int i = 0; i < 20 && e.activeSceneName() == "Bar"; ++i) e.frame(0.02f);
  EXPECT_EQ(e.activeSceneName(), "Level1");
  EXPECT_EQ(GlobalValuesManager::currentLevel, 1);
  EXPECT_TRUE(cap.contains("no scene #name=Level9"));
}

TEST_F(Loading, TheStripLabelsTheGroupOfFiveAndMarksTheLevel) {
  // The first label is the start of the level's group: 17 gives (17 - 1) / 5 = 3 whole groups, so
  // 3 * 5 + 1 = 16. The bar shows the place in the group plus a small offset, 2.09 for the second.
  // Level 31 leaves the labels alone but still moves the bar to 1.06, as the first of five.
  struct Case {
    int level;
    const char* first;
    float bar;
  } cases[] = {{17, "16", 2.09f}, {20, "16", 5.0f},  {16, "16", 1.06f}, {3, "1", 3.13f},
               {5, "1", 5.0f},    {29, "26", 4.15f}, {30, "26", 5.0f},  {31, "x", 1.06f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    engine::Engine e;
    GlobalValuesManager::currentLevel = c.level;
    game::LevelShowSlider* strip = nullptr;
    e.registerScene("Strip", [&](engine::Engine& en) {
      auto* o = en.createObject("LevelShowSlider");
      strip = o->addComponent<game::LevelShowSlider>();
      auto* bar = o->addComponent<engine::Slider>();
      bar->setRange(0, 5);
      bar->setValue(0.5f);
      strip->levelShowSlider = bar;
      for (int i = 0; i < 5; ++i) {
        strip->levelTxtList[i] =
            en.createObject("T", &o->transform())->addComponent<engine::Text>();
        // No level produces this text, so finding it later means that the strip did not write the
        // label.
        strip->levelTxtList[i]->text = "x";
      }
    });
    e.loadScene("Strip");
    e.frame(0.02f);
    EXPECT_EQ(strip->levelTxtList[0]->text, c.first);
    // Level 31 is skipped because std::stoi throws on "x".
    if (c.level <= 30) {
      EXPECT_EQ(strip->levelTxtList[4]->text, std::to_string(std::stoi(c.first) + 4));
    }
    EXPECT_FLOAT_EQ(strip->levelShowSlider->value(), c.bar);
  }
}

TEST_F(Loading, TheLaunchObjectPersistsAndItsCounterLivesTwoFrames) {
  engine::Engine e;
  e.registerScene("A", [](engine::Engine&) { game::HideLoadingPage::OnGameLaunch(); });
  // The second scene launches again, so the count at the end shows whether a repeated launch adds
  // another object.
  e.registerScene("B", [](engine::Engine&) { game::HideLoadingPage::OnGameLaunch(); });
  e.loadScene("A");
  engine::GameObject* o = e.find("HideLoadingPage");
  ASSERT_NE(o, nullptr);
  EXPECT_TRUE(o->isPersistent());
  e.frame(0.02f);
  EXPECT_NE(o->getComponent<game::CheckFrame>(), nullptr);
  e.frame(0.02f);
  EXPECT_EQ(o->getComponent<game::CheckFrame>(), nullptr);
  e.loadScene("B");
  e.frame(0.02f);
  // Counts all matches, since find would return an object even if there were duplicates.
  auto all = e.findAll([](engine::GameObject& g) { return g.name() == "HideLoadingPage"; });
  EXPECT_EQ(all.size(), 1u);  // once per game, across scene changes
}

}  // namespace
