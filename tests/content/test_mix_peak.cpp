// The written mix of a whole bot run with music and every sound effect on: sounds that meet
// (coins, sparkles, cheers over the music) are limited, so no sample reaches full scale.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "kit/core/QoUtils.h"
#include "platform/engine/audio_limiter.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "play/bot.h"
#include "play/runner.h"
#include "support/game_fixture.h"

namespace {

std::vector<int16_t> readWavSamples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> out;
  for (size_t i = 44; i + 1 < bytes.size(); i += 2)
    out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) |
                                       (static_cast<uint8_t>(bytes[i + 1]) << 8)));
  return out;
}

TEST(MixPeak, ABotRunWithEverySoundOnStaysBelowFullScale) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  auto dir = std::filesystem::temp_directory_path() / ("pt_mixpeak_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  play::RunOptions run;
  run.dataDir = dir.string();
  run.audioOut = (dir / "mix.wav").string();
  play::BotOptions options;
  options.level = 2;  // gates: sparkle and cheer together, coins on the way
  options.quiet = true;
  options.playPanels = true;
  options.maxSeconds = 60;
  play::BotResult r = play::runBot(run, options);
  EXPECT_EQ(r.outcome, play::BotOutcome::Win) << r.summary();

  std::vector<int16_t> samples = readWavSamples(run.audioOut);
  ASSERT_GT(samples.size(), 44100u * 5);
  int peak = 0;
  for (int16_t s : samples) peak = std::max(peak, std::abs(static_cast<int>(s)));
  EXPECT_GT(peak, 5000) << "the run was heard";
  EXPECT_LE(peak, static_cast<int>(engine::PeakLimiter::kMixCeiling) + 1);
  EXPECT_LT(peak, 32767);
  std::filesystem::remove_all(dir);
  engine::resetProcessState();
}

}  // namespace
