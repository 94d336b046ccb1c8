// The whole level set: all thirty level files are read and registered without a refusal, each
// ends with a winning item that no obstacle lies beyond, and the bot wins every level from the
// loading scene without a single game over, collecting coins on the way. (That each shipped
// scene builds with every object the track expects is checked with the level files.)
#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>

#include "content/level_file.h"
#include "content/level_loader.h"
#include "game/audio/MusicManager.h"
#include "game/state/GlobalValuesManager.h"
#include "game/track/GuidePanel.h"
#include "game/track/Money.h"
#include "game/ui/LoadPanel.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/log.h"
#include "platform/store/store.h"
#include "play/bot.h"
#include "play/runner.h"
#include "support/game_fixture.h"

namespace {

constexpr int kLevels = 30;

std::string levelsDir() {
  return std::string(PT_SOURCE_DIR) + "/assets/levels";
}

class AllLevels : public testing_support::FreshGameTest {};

// The depth of the item that wins the level when reached, if the file has one.
std::optional<float> winningDepth(const content::LevelFile& lf) {
  std::optional<float> at;
  auto take = [&](float z) { at = at ? std::max(*at, z) : z; };
  for (const content::ItemRecord& it : lf.items) {
    bool wins =
        it.kind == "LevelEndPoint" ||
        (it.kind == "MoneySum" && it.fields.contains("uiManager") &&
         !it.fields["uiManager"].is_null()) ||
        ((it.kind == "AlphaBaffle" || it.kind == "Enemy") && it.fields.value("isEndPoint", false));
    if (wins) take(it.position.z);
  }
  return at;
}

TEST_F(AllLevels, ThirtyLevelFilesRegisterEachEndingInAWin) {
  engine::Engine e;
  engine::LogCapture cap;
  std::vector<int> registered = content::registerLevelScenes(e, levelsDir());
  std::vector<int> all;
  for (int n = 1; n <= kLevels; ++n) all.push_back(n);
  EXPECT_EQ(registered, all);
  // Each file is read and checked when its scene is first asked for.
  for (int n : all) EXPECT_TRUE(e.hasScene(game::LoadPanel::levelSceneName(n))) << n;
  for (const auto& line : cap.lines()) ADD_FAILURE() << line.text;

  for (int n = 1; n <= kLevels; ++n) {
    SCOPED_TRACE(n);
    std::string err;
    auto lf = content::loadLevelFile(levelsDir() + "/" + content::levelFileName(n), &err);
    ASSERT_TRUE(lf) << err;
    // Something wins the level, and nothing that asks for a pose lies beyond it unplayed.
    auto end = winningDepth(*lf);
    ASSERT_TRUE(end);
    for (const content::ItemRecord& it : lf->items)
      if (it.kind == "AlphaBaffle" || it.kind == "Enemy") {
        EXPECT_LE(it.position.z, *end) << it.id;
      }
  }
}

class EveryLevel : public AllLevels, public ::testing::WithParamInterface<int> {};

TEST_P(EveryLevel, TheBotWinsWithoutAGameOver) {
  const int level = GetParam();
  auto dir = std::filesystem::temp_directory_path() /
             ("pt_all_levels_" + std::to_string(level) + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  play::RunOptions run;
  run.dataDir = dir.string();
  play::BotOptions options;
  options.level = level;
  options.quiet = true;
  options.maxSeconds = 60;
  // Without the panels the first game over ends the run: a win means a clean run.
  options.playPanels = false;
  play::BotResult r = play::runBot(run, options);
  EXPECT_EQ(r.outcome, play::BotOutcome::Win) << r.summary();
  EXPECT_EQ(r.level, level);
  EXPECT_GE(r.coins, 30) << r.summary();
  std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryLevel, ::testing::Range(1, kLevels + 1),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return "Level" + std::to_string(p.param);
                         });

}  // namespace
