// The level's feedback art reads the game and draws; it never holds the game back. The gate
// frame glows with the match, the first gated level teaches its first gate once while the
// track keeps moving, a hit flashes the character and shakes the view, credited coins pop.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "content/feedback.h"
#include "content/level_file.h"
#include "content/level_loader.h"
#include "content/scenes.h"
#include "game/state/GlobalValuesManager.h"
#include "game/track/AlphaBaffle.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/camera.h"
#include "platform/engine/effects.h"
#include "platform/engine/log.h"
#include "platform/engine/ui.h"
#include "play/bot.h"
#include "play/runner.h"
#include "support/game_fixture.h"

namespace {

using G = game::GlobalValuesManager;

class Feedback : public testing_support::FreshGameTest {
 protected:
  // One gate asking for pose 0.3 a few metres ahead, a coin before it, the level's end far
  // down the track.
  void build() {
    std::string err;
    auto lf = content::parseLevelFile(R"({
      "clip": "anim2",
      "barrage": ["a", "b", "c", "d", "e", "f", "g"],
      "items": [
        {"kind": "AlphaBaffle", "id": "gate1", "position": [0, 0, 12],
         "fields": {"aniFloat": 0.3, "moveAni": "anim2"},
         "coins": [{"position": [0, 1, -9]}]},
        {"kind": "LevelEndPoint", "id": "end", "position": [0, 0, 500],
         "fields": {"sliderAnimation": "SliderAnimation", "uiManager": "Canvas",
                    "barrageCtrl": "BarrageController"}}
      ]})",
                                      "Feedback.json", &err);
    ASSERT_TRUE(lf) << err;
    level = std::move(*lf);
    content::registerAll(e);
    e.registerScene("Feedback", [this](engine::Engine& en) { content::buildLevel(en, level); });
    e.loadScene("Feedback");
    frames(150);  // past the gate's preview
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) e.frame(0.02f);
  }
  void pose(float v) {
    e.find("SliderAnimation")->getComponent<engine::Slider>()->setNormalizedValue(v);
    frames(2);
  }
  engine::Color frameColor() {
    return e.find("AlphaBaffle")
        ->transform()
        .children()[0]
        ->gameObject()
        .getComponent<engine::MeshRenderer>()
        ->sharedMaterial()
        ->color;
  }
  engine::Color body() {
    return e.find("Character")
        ->getComponent<engine::SkinnedMeshRenderer>()
        ->sharedMaterial()
        ->color;
  }
  content::LevelFile level;
  engine::Engine e;
};

bool greenish(engine::Color c) {
  return c.g > 0.7f && c.r < 0.5f;
}
bool reddish(engine::Color c) {
  return c.r > 0.8f && c.g < 0.5f;
}

TEST_F(Feedback, TheGateFrameGlowsGreenWhileThePoseFitsAndRedWhileItDoesNot) {
  build();
  auto* gate = e.find("AlphaBaffle")->getComponent<game::AlphaBaffle>();
  for (float v : {0.3f, 0.8f, 0.31f, 0.05f, 0.3f}) {
    SCOPED_TRACE(v);
    pose(v);
    ASSERT_EQ(gate->isRight, std::abs(v - 0.3f) < 0.03f);
    EXPECT_TRUE(gate->isRight ? greenish(frameColor()) : reddish(frameColor()));
  }
}

TEST_F(Feedback, AHitFlashesTheCharacterAndShakesTheViewThenTheSkinIsBack) {
  build();
  const engine::Color worn = body();
  pose(0.9f);  // the wrong pose: the gate ends the run
  G::isStart = true;
  auto* view = e.findComponent<engine::ViewCamera>();
  ASSERT_NE(view, nullptr);
  bool flashed = false, shook = false;
  int frame = 0;
  for (; frame < 400 && !G::isGameOver; ++frame) frames(1);
  ASSERT_TRUE(G::isGameOver);
  for (int i = 0; i < 10; ++i) {
    frames(1);
    flashed = flashed || reddish(body());
    shook = shook || view->shaking();
  }
  EXPECT_TRUE(flashed);
  EXPECT_TRUE(shook);
  frames(30);  // past the flash and the shake
  EXPECT_EQ(body(), worn);
  EXPECT_FALSE(view->shaking());
}

TEST_F(Feedback, CoinsCreditedDuringTheRunPopAndThePopsGo) {
  build();
  auto* pops = e.findComponent<content::CoinPops>();
  ASSERT_NE(pops, nullptr);
  pose(0.3f);
  G::isStart = true;
  const int before = G::coin;
  for (int i = 0; i < 400 && G::coin == before; ++i) frames(1);
  ASSERT_EQ(G::coin, before + 10);
  frames(1);
  EXPECT_EQ(pops->popsShown(), 1);
  EXPECT_NE(e.find("CoinPop"), nullptr);
  frames(60);  // 1.2 s later the pop is gone
  EXPECT_EQ(e.find("CoinPop"), nullptr);
}

// The bot plays level 2 (the first with gates) from the loading scene: the hint comes once,
// for the first gate, and while it shows the track moves at its speed and time runs.
TEST_F(Feedback, TheFirstGatedLevelTeachesItsFirstGateOnceWithoutStoppingTheTrack) {
  qo::QoUtils::resetForTesting();
  auto dir = std::filesystem::temp_directory_path() / ("pt_hint_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  play::RunOptions run;
  run.dataDir = dir.string();
  play::BotOptions options;
  options.level = 2;
  options.quiet = true;
  options.maxSeconds = 60;
  int appearances = 0, shownFrames = 0, stalls = 0;
  bool wasShown = false;
  // The gate that was nearest when the hint came, and its depth over the last frames (a frame
  // of 1/60 s may hold no physics step of 0.02 s, two always hold one).
  engine::Ref<engine::GameObject> taught;
  std::vector<float> depths;
  options.observe = [&](engine::Engine& en) {
    engine::GameObject* hint = en.find(content::GateHint::kHintName);
    bool shown = hint != nullptr;
    if (shown && !wasShown) {
      ++appearances;
      if (auto* gate = en.findComponent<game::AlphaBaffle>()) taught = &gate->gameObject();
    }
    wasShown = shown;
    if (!shown) return;
    ++shownFrames;
    if (G::itemSpeed != -0.5f || en.time().timeScale != 1.0f || !G::isStart) ++stalls;
    if (taught && taught->activeInHierarchy()) {
      depths.push_back(taught->transform().position().z);
      size_t n = depths.size();
      if (n >= 3 && !(depths[n - 1] < depths[n - 3])) ++stalls;
    }
  };
  play::BotResult r = play::runBot(run, options);
  EXPECT_EQ(r.outcome, play::BotOutcome::Win) << r.summary();
  EXPECT_EQ(appearances, 1);
  EXPECT_GT(shownFrames, 60);  // long enough to read
  EXPECT_GT(depths.size(), 10u);
  EXPECT_EQ(stalls, 0);
  std::filesystem::remove_all(dir);
  qo::QoUtils::resetForTesting();
}

// Level 3 has no gate and level 1 comes before any: neither teaches one.
TEST_F(Feedback, OnlyTheFirstGatedLevelHasTheHint) {
  content::registerAll(e);
  for (const char* scene : {"Level1", "Level2", "Level3", "Level4"}) {
    SCOPED_TRACE(scene);
    e.loadScene(scene);
    frames(2);
    EXPECT_EQ(e.findComponent<content::GateHint>() != nullptr, std::string(scene) == "Level2");
  }
}

}  // namespace
