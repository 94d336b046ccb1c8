// The monkey on fixed seeds, a few simulated minutes on each platform with random host
// outcomes: no invariant breaks. And every invariant it checks names itself, the seed and the
// time when a fault is planted in the running game.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "game/state/GlobalValuesManager.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "platform/android/android_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "platform/wechat/wechat_sdk.h"
#include "play/monkey.h"
#include "support/game_fixture.h"

namespace {

namespace fs = std::filesystem;
using G = game::GlobalValuesManager;

// Gives each test its own data folder and run options pointing at it, and clears the process-wide
// host, SDK, settings and store afterwards. Tests that play more than one run call TearDown and
// SetUp by hand in between, so both must stay callable repeatedly within one test.
class Monkey : public testing_support::FreshGameTest {
 protected:
  void SetUp() override {
    FreshGameTest::SetUp();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info->name();
    // A parameterized test's name has the form Test/Param. Left in, the slash would turn the
    // folder name into two path levels, so it becomes Test-Param.
    for (char& c : name)
      if (c == '/') c = '-';
    dir = fs::temp_directory_path() / ("pt-monkey-" + std::to_string(::getpid()) + "-" + name);
    // A folder left by an earlier process with the same id would bring its saved progress into
    // this run.
    fs::remove_all(dir);
    run.dataDir = dir.string();
  }
  void TearDown() override {
    android::setHost(nullptr);
    wechat::setSdk(nullptr);
    settings::clear();
    FreshGameTest::TearDown();
    store::setCurrent(nullptr);  // the run's store file goes with the folder
    fs::remove_all(dir);
  }
  fs::path dir;
  play::RunOptions run;
};

struct Seed {
  engine::Platform platform;
  uint64_t seed;
};

// Monkey is already a gtest fixture, so the parameter is mixed in through WithParamInterface
// rather than TestWithParam, which would bring in a second Test base.
class MonkeySeeds : public Monkey, public ::testing::WithParamInterface<Seed> {};

TEST_P(MonkeySeeds, ThreeSimulatedMinutesOfRandomPlayBreakNoInvariant) {
  run.platform = GetParam().platform;
  run.seed = GetParam().seed;
  play::MonkeyOptions o;
  o.seconds = 180;
  o.quiet = true;
  const play::MonkeyResult r = play::runMonkey(run, o);
  EXPECT_EQ(r.breaks, 0) << r.breakLine;
  EXPECT_EQ(r.exitCode(), 0) << r.summary();
  // A run stops at its first break, so reaching 180 seconds shows that the invariants were watched
  // for the full time.
  EXPECT_NEAR(r.seconds, 180, 0.1) << r.summary();
  // The lower bounds on taps, drags and ended runs keep the test from passing when the monkey does
  // next to nothing and so has nothing to break.
  EXPECT_GT(r.taps, 50) << r.summary();
  EXPECT_GT(r.drags, 50) << r.summary();
  EXPECT_GT(r.won + r.lost, 0) << "no run ended: " << r.summary();
}

INSTANTIATE_TEST_SUITE_P(
    Platforms, MonkeySeeds,
    ::testing::Values(Seed{engine::Platform::Editor, 11}, Seed{engine::Platform::Desktop, 12},
                      Seed{engine::Platform::Android, 21}, Seed{engine::Platform::Android, 22},
                      Seed{engine::Platform::Wechat, 31}, Seed{engine::Platform::Wechat, 32}),
    [](const auto& param) {
      // The seed is part of the name because gtest needs unique names: Android and Wechat each
      // appear twice, as with seeds 21 and 22.
      return std::string(engine::platformName(param.param.platform)) + "_" +
             std::to_string(param.param.seed);
    });

// Each case plants one fault through the after-frame hook and expects the run to end early with
// exactly that invariant named.
TEST_F(Monkey, APlantedFaultStopsTheRunWithOneLineNamingTheInvariantSeedAndTime) {
  struct Case {
    const char* fault;
    std::function<void(engine::Engine&)> plant;  // runs after every frame
    const char* invariant;
  };
  const Case cases[] = {
      {"the track never moves",
       [](engine::Engine&) {
         // Repeated after each frame once play has started, so a speed the game sets itself is
         // zeroed again at the end of the frame.
         if (G::isStart) G::itemSpeed = 0;
       },
       "the run is never stuck"},
      {"a coin from nowhere",
       [planted = std::make_shared<bool>(false)](engine::Engine& e) {
         // The coins must be added once, after 20 seconds and when the game object exists. The
         // flag sits behind a shared_ptr because the std::function is copied into the options, and
         // the copies must share it.
         if (e.time().time > 20 && G::instance && !*planted) {
           G::instance->AddCoin(7);
           *planted = true;
         }
       },
       "coins change only by pickups, rewards and purchases"},
      {"a saved level out of range",
       [](engine::Engine& e) {
         // 31 is the first value above the allowed range of 1 to 30.
         if (e.time().time > 20) store::current().setInt("CurrentLevel", 31);
       },
       "CurrentLevel stays within 1..30"},
      {"a skin saved but not shown",
       [](engine::Engine& e) {
         // Writes the store behind the game's back, so the saved skin and the one the game holds
         // differ.
         if (e.time().time > 20) store::current().setInt("ChoseSkin", 4);
       },
       "the saved progress equals what the game shows"},
      {"an error line",
       [](engine::Engine& e) {
         if (e.time().time > 20) engine::log::error("planted");
       },
       "no error line the input did not provoke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The first pass tears down what gtest set up, and the last SetUp is left for gtest to tear
    // down, so the calls stay paired.
    TearDown();
    SetUp();
    run.seed = 5;
    play::MonkeyOptions o;
    o.seconds = 120;
    o.quiet = true;
    o.afterFrame = c.plant;
    const play::MonkeyResult r = play::runMonkey(run, o);
    EXPECT_EQ(r.breaks, 1);
    EXPECT_EQ(r.exitCode(), 1);
    // The invariant's text is matched too, so a break of a different invariant does not count as
    // catching this fault.
    EXPECT_NE(r.breakLine.find(std::string("monkey: invariant broken: ") + c.invariant),
              std::string::npos)
        << r.breakLine;
    EXPECT_NE(r.breakLine.find(" seed=5 t="), std::string::npos) << r.breakLine;
    EXPECT_LT(r.seconds, 120) << "stopped at the first break";
  }
}

TEST_F(Monkey, SavedValuesTheGameCannotTakeAreTheStoresUntilTheGameWritesItsOwn) {
  // Kept as found, they are not what the game shows, and the error lines naming them are the
  // store's, not the input's; a lossless one is what the game shows.
  struct Case {
    const char* what;
    std::function<void(store::KeyValueStore&)> write;
  };
  const Case cases[] = {
      {"a text balance", [](store::KeyValueStore& s) { s.setString("Coin", "abc"); }},
      {"a balance saved as a float", [](store::KeyValueStore& s) { s.setFloat("Coin", 5000.0f); }},
      {"a level out of range", [](store::KeyValueStore& s) { s.setInt("CurrentLevel", 45); }},
      {"a text level", [](store::KeyValueStore& s) { s.setString("CurrentLevel", "x"); }},
      {"text skin keys and settings",
       [](store::KeyValueStore& s) {
         s.setString("UnlockSkin1", "zz");
         s.setString("ChoseSkin", "zz");
         s.setString("MusicOn", "zz");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TearDown();
    SetUp();
    std::string why;
    // The store is opened on the run's own folder and the odd value written and flushed before the
    // run starts, so the game meets it as saved progress.
    ASSERT_TRUE(play::openProgressStore(run.dataDir, &why)) << why;
    c.write(store::current());
    store::current().flush();
    run.seed = 9;
    play::MonkeyOptions o;
    o.seconds = 120;
    o.quiet = true;
    const play::MonkeyResult r = play::runMonkey(run, o);
    EXPECT_EQ(r.breaks, 0) << r.breakLine;
    EXPECT_NEAR(r.seconds, 120, 0.1) << r.summary();
  }
}

TEST_F(Monkey, AFullReportQueueWithoutAnAnalyticsServerIsTheDeploymentsNotAFault) {
  // Hours of play without a server: the kit's queue of reports to send again is full, and
  // each further report drops the oldest with a warning line.
  run.platform = engine::Platform::Desktop;
  run.seed = 13;
  play::MonkeyOptions o;
  o.seconds = 60;
  o.quiet = true;
  o.afterFrame = [filled = std::make_shared<bool>(false)](engine::Engine& e) {
    if (*filled || e.time().time < 20) return;
    *filled = true;
    // Counting up to and including the limit sends one report more than the queue holds, so at
    // least one is dropped even if it was empty before.
    for (size_t i = 0; i <= qo::QoGameAnalytics::kPendingEventLimit; ++i)
      qo::QoGameAnalytics::EventWithName("filler");
  };
  engine::LogCapture log;
  const play::MonkeyResult r = play::runMonkey(run, o);
  // Without this warning the queue never overflowed, and the absence of breaks below would prove
  // nothing.
  EXPECT_GE(log.count("丢弃最早的一条"), 1) << "the queue did not fill";
  EXPECT_EQ(r.breaks, 0) << r.breakLine;
  EXPECT_NEAR(r.seconds, 60, 0.1) << r.summary();
}

TEST_F(Monkey, TheSameSeedPlaysTheSameRun) {
  run.platform = engine::Platform::Android;
  run.seed = 77;
  play::MonkeyOptions o;
  o.seconds = 60;
  o.quiet = true;
  const std::string first = play::runMonkey(run, o).summary();
  // Starting over with an empty folder matters here: progress saved by the first run would
  // otherwise change how the second one plays.
  TearDown();
  SetUp();
  run.platform = engine::Platform::Android;
  run.seed = 77;
  EXPECT_EQ(play::runMonkey(run, o).summary(), first);
}

}  // namespace
