// The bot: its pose search (which slider values collide with an obstacle, which free value it
// picks), whole runs from the loading scene that win the first three levels with touches only
// (the tutorial's pause released by its drag), and scripted runs that hold a wrong pose and
// lose at the expected item.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/AlphaBaffle.h"
#include "game/track/Enemy.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/track/SliderAnimation.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/figure.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "play/bot.h"
#include "play/runner.h"
#include "support/game_fixture.h"

namespace {

using game::GlobalValuesManager;

std::string tempDir(const std::string& name) {
  auto d = std::filesystem::temp_directory_path() /
           ("pt_bot_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(d);
  std::filesystem::create_directories(d);
  return d.string();
}

void resetGame() {
  engine::resetProcessState();
}

class BotTest : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { resetGame(); }
  void TearDown() override { resetGame(); }
};

std::vector<bool> pattern(const std::string& s) {
  std::vector<bool> out;
  for (char c : s) out.push_back(c == 'x');
  return out;
}

TEST_F(BotTest, TheChosenPoseIsTheNearestFreeOneWithItsMargin) {
  // Ten steps of 0.1: 'x' collides, '.' is free.
  struct Case {
    const char* colliding;
    float current;
    float margin;
    std::optional<float> expect;
  } cases[] = {
      {"...........", 0.5f, 0.1f, 0.5f},  // nothing in the way: stay
      {"xxxxxx.....", 0.2f, 0.1f, 0.7f},  // 0.6 is free but touches the collision
      {"xxxxxx.....", 0.2f, 0.0f, 0.6f},  // without a margin the edge will do
      {".....xxxxxx", 0.9f, 0.2f, 0.2f},  // to the other side, two steps clear
      {"..xxx...xx.", 0.4f, 0.1f, 0.6f},  // the nearer of two gaps
      {"xx.xxxxxxxx", 0.9f, 0.1f, 0.2f},  // no gap keeps the margin: the widest free value
      {"xxxxxxxxxxx", 0.5f, 0.1f, std::nullopt},
      {"x.........x", 0.9f, 0.35f, 0.6f},  // the clearance counts from both sides
      {"x...x......", 0.3f, 0.25f, 0.7f},  // past a gap too narrow for the margin
      {"x.x.....x.x", 0.0f, 0.25f, 0.5f},  // one value far enough from either neighbour
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.colliding);
    auto got = play::chooseFreePose(pattern(c.colliding), 0.1f, c.current, c.margin);
    ASSERT_EQ(got.has_value(), c.expect.has_value());
    if (got) {
      EXPECT_NEAR(*got, *c.expect, 1e-5f);
    }
  }
}

TEST_F(BotTest, AKeptObjectIsWhatFindingItsNameGivesAsTheSceneChanges) {
  engine::Engine e;
  engine::GameObject* hidden = e.createObject("Thing");
  hidden->setActive(false);
  engine::GameObject* shown = e.createObject("Thing");
  engine::GameObject* other = e.createObject("Other");
  play::KeptObject thing("Thing"), otherKept("Other");
  engine::GameObject* later = nullptr;
  struct Step {
    const char* what;
    std::function<void()> change;
  } steps[] = {
      {"as built", [] {}},
      {"the earlier one of the name shown", [&] { hidden->setActive(true); }},
      {"and hidden again", [&] { hidden->setActive(false); }},
      {"the kept one hidden", [&] { shown->setActive(false); }},
      {"one made later", [&] { later = e.createObject("Thing"); }},
      {"the kept one shown again", [&] { shown->setActive(true); }},
      {"the kept one renamed", [&] { shown->setName("Gone"); }},
      {"the later one destroyed", [&] { e.destroy(later); }},
      {"a frame ends", [&] { e.frame(0.02f); }},
      {"the other hidden", [&] { other->setActive(false); }},
      {"and shown", [&] { other->setActive(true); }},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.change();
    EXPECT_EQ(thing.get(e), e.find("Thing"));
    EXPECT_EQ(thing.get(e), e.find("Thing")) << "asked twice";
    EXPECT_EQ(otherKept.get(e), e.find("Other"));
  }
}

TEST_F(BotTest, CollidingPosesFollowTheFigureSampledAgainstTheObstacle) {
  engine::Engine e;
  ASSERT_TRUE(engine::loadFigureClips(e, std::string(PT_SOURCE_DIR) + "/assets/clips"));
  auto clip = engine::figureClip(e, engine::kClipLean);
  const engine::Vec3 axes[3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  // A wall on the left far down the track: only leaning right keeps the body clear.
  std::vector<engine::Shape> wall = {
      engine::Shape::box({-1.35f, 1.2f, 60}, {1.15f, 1.2f, 1}, axes)};
  const float step = 0.01f;
  auto colliding = play::collidingPoses(*clip, engine::Mat4{}, wall, step, 0.05f);
  ASSERT_EQ(colliding.size(), 101u);
  // Reference: the sampled figure against the wall moved onto the figure's own depth.
  std::vector<engine::Shape> atBody = {
      engine::Shape::box({-1.35f, 1.2f, 0}, {1.2f, 1.25f, 1.05f}, axes)};
  for (int i = 0; i <= 100; ++i) {
    auto body = engine::sampleFigureShapes(*clip, i * step);
    EXPECT_EQ(colliding[i], engine::overlapsAny(body, atBody)) << i * step;
  }
  EXPECT_TRUE(colliding[0]);
  EXPECT_TRUE(colliding[50]);
  EXPECT_FALSE(colliding[100]);
}

// Watches a whole run: the tutorial pause and its release, hints, the run's coins.
struct RunWatch {
  bool paused = false;        // the track stood still during a live run
  bool resumedAfter = false;  // and moved again afterwards
  int hintFrames = 0;
  void operator()(engine::Engine& e) {
    if (GlobalValuesManager::isStart && !GlobalValuesManager::isGameOver) {
      if (GlobalValuesManager::itemSpeed == 0.0f) paused = true;
      if (paused && GlobalValuesManager::itemSpeed < 0) resumedAfter = true;
    }
    if (engine::GameObject* g = e.find("GuidePanel"))
      if (auto* guide = g->getComponent<game::GuidePanel>())
        if ((guide->leftHand && guide->leftHand->activeSelf()) ||
            (guide->rightHand && guide->rightHand->activeSelf()))
          ++hintFrames;
  }
};

TEST_F(BotTest, TheBotWinsTheFirstThreeLevelsFromTheLoadingScene) {
  for (int level : {1, 2, 3}) {
    SCOPED_TRACE(level);
    resetGame();
    play::RunOptions run;
    run.dataDir = tempDir("win" + std::to_string(level));
    play::BotOptions options;
    options.level = level;
    options.quiet = true;
    options.maxSeconds = 40;
    RunWatch watch;
    options.observe = [&watch](engine::Engine& e) { watch(e); };
    play::BotResult r = play::runBot(run, options);
    EXPECT_EQ(r.outcome, play::BotOutcome::Win) << r.summary();
    EXPECT_EQ(r.exitCode(), 0);
    EXPECT_EQ(r.level, level);
    EXPECT_GE(r.coins, 30);
    EXPECT_EQ(r.summary(), "bot: level=" + std::to_string(level) + " outcome=win coins=" +
                               std::to_string(r.coins) + " frames=" + std::to_string(r.frames));
    if (level == 1) {
      // The tutorial stopped the track at a checkpoint and the bot's drag released it.
      EXPECT_TRUE(watch.paused);
      EXPECT_TRUE(watch.resumedAfter);
    }
    if (level != 2) {
      EXPECT_GT(watch.hintFrames, 0);  // the shadow previewed the enemies
    }
    std::filesystem::remove_all(run.dataDir);
  }
}

// Holds the pose the start stroke leaves (about the middle) and reports the first item that
// ended the run: the gate or enemy moved aside to x = -90.
struct WrongPose {
  std::string failedAt;
  float failedDepth = 0;
  bool over = false;
  bool operator()(engine::Engine& e) {
    engine::GameObject* canvas = e.find("Canvas");
    auto* ui = canvas ? canvas->getComponent<game::UIManager>() : nullptr;
    if (!ui || !ui->gameOverPanel || !ui->gameOverPanel->activeSelf()) return true;
    over = true;
    for (const auto& o : e.objects())
      if ((o->getComponent<game::AlphaBaffle>() || o->getComponent<game::Enemy>()) &&
          o->transform().position().x == -90.0f) {
        failedAt = o->getComponent<game::AlphaBaffle>()
                       ? std::to_string(o->getComponent<game::AlphaBaffle>()->aniFloat)
                       : o->name();
        failedDepth = o->transform().position().z;
      }
    return false;
  }
};

TEST_F(BotTest, HoldingTheWrongPoseLosesAtTheFirstObstacleItDoesNotFit) {
  struct Case {
    int level;
    const char* failedAt;
  } cases[] = {{2, "0.250000"}, {3, "leftWall"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    resetGame();
    std::string dir = tempDir("wrong" + std::to_string(c.level));
    std::ofstream(dir + "/s.json")
        << R"([{"at": 1.5, "drag": {"dx": 10, "duration": 0.1, "x": 540, "y": 1100}}])";
    ASSERT_TRUE(play::openProgressStore(dir, nullptr));
    store::current().setInt("CurrentLevel", c.level);
    store::current().flush();
    play::RunOptions run;
    run.dataDir = dir;
    run.inputScript = dir + "/s.json";
    run.seconds = 20;
    WrongPose watch;
    ASSERT_EQ(play::runHeadless(run, [&watch](engine::Engine& e) { return watch(e); }), 0);
    EXPECT_TRUE(watch.over);
    EXPECT_EQ(watch.failedAt, c.failedAt);
    EXPECT_NEAR(watch.failedDepth, 0.0f, 2.0f);  // where the character stands
    std::filesystem::remove_all(dir);
  }
}

}  // namespace

namespace {

TEST_F(BotTest, ARunWithoutAWinExitsWithOne) {
  play::RunOptions run;
  run.dataDir = tempDir("timeout");
  play::BotOptions options;
  options.level = 2;
  options.quiet = true;
  options.maxSeconds = 3;  // over before the first gate arrives
  play::BotResult r = play::runBot(run, options);
  EXPECT_EQ(r.outcome, play::BotOutcome::Timeout);
  EXPECT_EQ(r.exitCode(), 1);
  EXPECT_EQ(r.summary().rfind("bot: level=2 outcome=timeout coins=", 0), 0u) << r.summary();
  std::filesystem::remove_all(run.dataDir);
}

}  // namespace
