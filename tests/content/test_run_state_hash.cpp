// Determinism: the same script, seed and build give the same run. A headless run prints a hash
// of its state, sampled at each second of frame time; two runs of the same journey print the
// same hash, and the hash follows what the player did.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <string>

#include "content/run_state_hash.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "play/runner.h"
#include "support/game_fixture.h"

namespace {

struct RunResult {
  std::string hash;  // the printed line
  int status = -1;
};

// One headless run of the journey script on a fresh data folder of its own.
RunResult runJourney(const std::string& name, uint64_t seed, const std::string& script,
                     double seconds) {
  engine::resetProcessState();
  const auto dir = std::filesystem::temp_directory_path() /
                   ("pt_hash_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  play::RunOptions o;
  o.dataDir = dir.string();
  o.seed = seed;
  o.inputScript = script;
  o.seconds = seconds;
  engine::LogCapture cap;
  RunResult r;
  r.status = play::runHeadless(o);
  for (const auto& t : cap.texts())
    if (t.rfind("run: state hash ", 0) == 0) r.hash = t;
  std::filesystem::remove_all(dir);
  engine::resetProcessState();
  return r;
}

}  // namespace

TEST(RunStateHash, TheSameScriptAndSeedGiveTheSameHashAndOtherInputAnother) {
  engine::QuietConsole quiet;
  const std::string journey = PT_SOURCE_DIR "/tests/data/journey_revive_win_shop.json";
  const RunResult first = runJourney("a", 3, journey, 25);
  const RunResult second = runJourney("b", 3, journey, 25);
  const RunResult idle = runJourney("c", 3, "", 25);

  ASSERT_EQ(first.status, 0);
  ASSERT_FALSE(first.hash.empty()) << "a headless run prints its state hash at the end";
  EXPECT_NE(first.hash.find(" after 25 s"), std::string::npos) << first.hash;
  EXPECT_EQ(first.hash, second.hash);
  EXPECT_NE(first.hash, idle.hash) << "the hash does not see what the player did";
}

TEST(RunStateHash, ASampleIsTakenAtEachWholeSecondOfFrameTime) {
  engine::Engine e;
  content::RunStateHash hash;
  for (int64_t frame = 1; frame <= 150; ++frame) hash.afterFrame(e, frame, 1.0 / 60.0);
  EXPECT_EQ(hash.seconds(), 2) << "at frames 60 and 120";
  content::RunStateHash coarse;
  for (int64_t frame = 1; frame <= 5; ++frame) coarse.afterFrame(e, frame, 0.4);
  EXPECT_EQ(coarse.seconds(), 2) << "frames ending at 1.2 s and 2.0 s";

  // The state hash changes with a moved object and comes back with it.
  const uint64_t before = content::RunStateHash::stateOf(e);
  engine::GameObject* o = e.createObject("Probe");
  const uint64_t added = content::RunStateHash::stateOf(e);
  EXPECT_NE(added, before);
  o->transform().setPosition({0, 0, 1});
  EXPECT_NE(content::RunStateHash::stateOf(e), added);
  o->transform().setPosition({0, 0, 0});
  EXPECT_EQ(content::RunStateHash::stateOf(e), added);
}
