// The win panel: opening ends the run, shows the level's money, reports the win and moves the
// banner; the pointer sweeps the bar once per second each way; the live sum follows the five
// zones (compared in double precision); the reward freezes the pointer and every watched
// video pays the frozen zone's sum; Next advances the level, wrapping after 30. Also the bot
// playing the end panels by taps: revive after each loss, then the reward and Next, heard in
// the audio recording.
#include "tests/game/panel_scene.h"

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <set>

#include "game/ui/WinPanel.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/process_state.h"
#include "play/bot.h"
#include "support/game_fixture.h"

using game::GlobalValuesManager;
using game::WinPanel;
using N = content::PanelNames;
using panel_test::PanelScene;
using panel_test::RecordingKit;

namespace {

class Win : public PanelScene {
 protected:
  void win(int level = 1, int32_t money = 40) {
    GlobalValuesManager::currentLevel = level;
    load("Level" + std::to_string(level));
    GlobalValuesManager::isStart = true;
    game::MoneyMgr::instance->moneyLevel = money;
    s.uiManager->Win();
    panel = obj("WinPanel")->getComponent<WinPanel>();
    bar = panel->moneySlider.get();
  }
  std::string text(const char* name) { return obj(name)->getComponent<engine::Text>()->text; }
  WinPanel* panel = nullptr;
  engine::Slider* bar = nullptr;
};

}  // namespace

TEST_F(Win, OpeningEndsTheRunShowsTheLevelsMoneyReportsTheWinAndMovesTheBanner) {
  GlobalValuesManager::currentLevel = 9;
  load("Level9");
  GlobalValuesManager::isStart = true;
  game::MoneyMgr::instance->moneyLevel = 40;
  takeCalls();
  s.uiManager->Win();
  EXPECT_TRUE(shown("WinPanel"));
  EXPECT_EQ(text(N::MoneyLevelTxt), "40");
  EXPECT_FALSE(shown("SliderAnimation"));
  EXPECT_FALSE(shown(N::SetBtn));
  EXPECT_TRUE(GlobalValuesManager::isGameOver);
  EXPECT_FALSE(GlobalValuesManager::isStart);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"GameWin 9", "hideBannerAd", "showBannerAd 6"}));
}

TEST_F(Win, TheMultiplierZonesCompareTheWidenedBarValueWithTheDoubleBoundaries) {
  struct Case {
    float v;
    int32_t multiplier;
  };
  // 0.123f widens to just above 0.123, 0.868f to just below 0.868.
  const float below123 = std::nextafter(0.123f, 0.0f);
  const float above868 = std::nextafter(0.868f, 1.0f);
  for (Case c : {Case{0, 2}, Case{0.1f, 2}, Case{below123, 2}, Case{0.123f, 3}, Case{0.2f, 3},
                 Case{0.331f, 3}, Case{0.332f, 3}, Case{0.333f, 5}, Case{0.5f, 5}, Case{0.668f, 5},
                 Case{0.669f, 3}, Case{0.8f, 3}, Case{0.867f, 3}, Case{0.868f, 3},
                 Case{above868, 2}, Case{0.9f, 2}, Case{1, 2}}) {
    // Reference: the zone of the widened value, each boundary a double.
    double d = c.v;
    int32_t ref = d < 0.123 ? 2 : d < 0.332 ? 3 : d < 0.669 ? 5 : d < 0.868 ? 3 : 2;
    EXPECT_EQ(ref, c.multiplier) << "case table " << c.v;
    EXPECT_EQ(WinPanel::Multiplier(c.v), c.multiplier) << c.v;
  }
}

TEST_F(Win, WithATallyOfFortyTheLiveSumIs80Or120Or200ByZone) {
  win(1, 40);
  panel->isStopSlider = true;  // hold the pointer where the test puts it
  for (auto [v, sum] : {std::pair{0.05f, "80"}, std::pair{0.2f, "120"}, std::pair{0.5f, "200"},
                        std::pair{0.75f, "120"}, std::pair{0.95f, "80"}}) {
    bar->setNormalizedValue(v);
    frame();
    EXPECT_EQ(text(N::MoneySumTxt), sum) << v;
    EXPECT_EQ(panel->moneySum, std::stoi(sum));
  }
}

TEST_F(Win, ThePointerSweepsToOneTurnsAndSweepsBackToZero) {
  win();
  bar->setNormalizedValue(0);
  panel->isBack = false;
  seconds(0.5);
  EXPECT_NEAR(bar->normalizedValue(), 0.5f, 0.03f);
  EXPECT_FALSE(panel->isBack);
  seconds(0.6);
  EXPECT_TRUE(panel->isBack);  // reached 1 exactly and turned
  EXPECT_LT(bar->normalizedValue(), 1.0f);
  seconds(1.0);
  EXPECT_FALSE(panel->isBack);  // reached 0 exactly and turned again
}

TEST_F(Win, ARewardFrozenAtTheCentrePaysTwoHundredAndEachFurtherVideoPaysAgain) {
  win(1, 40);
  GlobalValuesManager::instance->AddCoin(100);
  engine::LogCapture log;
  bar->setNormalizedValue(0.5f);
  click(N::RewardBtn);
  EXPECT_TRUE(panel->isStopSlider);
  EXPECT_TRUE(log.contains("奖励倍数:0.5"));
  EXPECT_TRUE(log.contains("奖励金钱:200"));
  EXPECT_EQ(panel->addMoney, 200);
  EXPECT_EQ(GlobalValuesManager::coin, 300);
  EXPECT_EQ(saved("Coin"), 300);
  EXPECT_TRUE(shown(N::VideoSuccessMsg));
  frame(30);
  EXPECT_FLOAT_EQ(bar->normalizedValue(), 0.5f);  // frozen
  EXPECT_TRUE(shown("WinPanel"));
  click(N::RewardBtn);  // nothing hid the button: a second video pays again
  EXPECT_EQ(GlobalValuesManager::coin, 500);
}

TEST_F(Win, AVideoAnsweredAfterNextStillPaysTheSumFrozenAtTheTap) {
  win(1, 40);
  kit->video = RecordingKit::Video::Hold;  // the video is still to come
  bar->setNormalizedValue(0.5f);
  click(N::RewardBtn);
  frame(5);
  click(N::NextBtn);  // the tally is cleared and the next level loads
  frame(2);
  ASSERT_EQ(e.activeSceneName(), "Level2");
  ASSERT_EQ(kit->held.size(), 1u);
  kit->held[0]->success();
  EXPECT_EQ(GlobalValuesManager::coin, 200);
  EXPECT_EQ(saved("Coin"), 200);
}

TEST_F(Win, AFailedVideoPaysNothingAndLeavesThePointerFrozen) {
  win(1, 40);
  kit->video = RecordingKit::Video::Fail;
  bar->setNormalizedValue(0.2f);
  click(N::RewardBtn);
  frame(10);
  EXPECT_TRUE(shown(N::VideoFailMsg));
  EXPECT_EQ(GlobalValuesManager::coin, 0);
  EXPECT_FLOAT_EQ(bar->normalizedValue(), 0.2f);
}

TEST_F(Win, WithoutMoneyEverySumIsZeroAndARewardAddsNothing) {
  win(1, 0);
  frame(20);
  EXPECT_EQ(text(N::MoneySumTxt), "0");
  click(N::RewardBtn);
  EXPECT_EQ(GlobalValuesManager::coin, 0);
  EXPECT_EQ(saved("Coin"), 0);
}

TEST_F(Win, NextSavesTheFollowingLevelWrapsAfterThirtyAndLoadsItsScene) {
  struct Case {
    int level, next;
  };
  for (Case c : {Case{30, 1}, Case{7, 8}}) {
    SCOPED_TRACE(c.level);
    win(c.level, 40);
    GlobalValuesManager::canMove = true;
    game::GuidePanel::hasStop = true;
    click(N::NextBtn);
    EXPECT_EQ(saved("CurrentLevel"), c.next);
    EXPECT_EQ(GlobalValuesManager::currentLevel, c.next);
    EXPECT_EQ(game::MoneyMgr::instance->moneyLevel, 0);
    EXPECT_FALSE(GlobalValuesManager::isGameOver);
    EXPECT_FALSE(GlobalValuesManager::isStart);
    EXPECT_FALSE(GlobalValuesManager::canMove);
    EXPECT_FALSE(game::GuidePanel::hasStop);
    frame();
    EXPECT_EQ(e.activeSceneName(), "Level" + std::to_string(c.next));
    EXPECT_TRUE(shown(N::StartPanel));
  }
}

namespace {
// Moves the names of the clips started since the last call from the audio recording to `out`.
void collectPlayedClips(engine::Engine& e, std::set<std::string>& out) {
  engine::RecordingAudioBackend* rec = engine::AudioSystem::of(e).recorder();
  ASSERT_NE(rec, nullptr);
  for (const std::string& clip : rec->playedClips()) out.insert(clip);
  rec->clear();
}
}  // namespace

// A bot that wins level 1 and plays the win panel is heard in the audio recording: the music,
// the pickups, the sparkle and the cheer of the money total, the win and the panel's clicks.
TEST(BotOnThePanels, AWinningRunIsHeardInTheAudioRecording) {
  engine::QuietConsole quiet;
  engine::resetProcessState();
  const auto dir =
      std::filesystem::temp_directory_path() / ("pt_menus_sound_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  play::RunOptions run;
  run.dataDir = dir.string();
  play::BotOptions options;
  options.level = 1;
  options.quiet = true;
  options.playPanels = true;
  std::set<std::string> played;
  options.observe = [&](engine::Engine& e) { collectPlayedClips(e, played); };
  play::BotResult r = play::runBot(run, options);
  EXPECT_EQ(r.outcome, play::BotOutcome::Win) << r.summary();
  for (const char* clip :
       {"00_music", "01_pickup", "07_sparkle_buy", "10_cheer", "05_win", "04_click"})
    EXPECT_EQ(played.count(clip), 1u) << clip;
  EXPECT_EQ(played.count("02_game_over"), 0u);
  engine::resetProcessState();
  store::setCurrent(nullptr);
  std::filesystem::remove_all(dir);
}

TEST(BotOnThePanels, ABotThatNeverSteersRevivesEachLossThenTakesTheRewardAndMovesOn) {
  engine::QuietConsole quiet;
  auto reset = &engine::resetProcessState;
  reset();
  const auto dir =
      std::filesystem::temp_directory_path() / ("pt_menus_bot_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  play::RunOptions run;
  run.dataDir = dir.string();
  play::BotOptions options;
  options.level = 2;  // no tutorial pause, which only a stroke would release
  options.quiet = true;
  options.maxSeconds = 90;
  options.reactionSeconds = 1000;  // it never gets round to steering: every obstacle hits
  options.playPanels = true;
  std::set<std::string> played;  // the clips the audio recording saw started
  options.observe = [&](engine::Engine& e) { collectPlayedClips(e, played); };
  engine::LogCapture log;
  play::BotResult r = play::runBot(run, options);
  EXPECT_EQ(r.outcome, play::BotOutcome::Win) << r.summary();
  EXPECT_EQ(r.level, 2);  // the summary names the level played; Next saved the one after
  for (const char* clip : {"00_music", "03_wrong_gate", "02_game_over", "04_click", "05_win"})
    EXPECT_EQ(played.count(clip), 1u) << clip;
  EXPECT_GE(log.count("GameFail #level=2"), 1);
  EXPECT_EQ(log.count("bot: tap ReviveBtn"), log.count("GameFail #level=2"));
  EXPECT_EQ(log.count("bot: tap RewardBtn"), 1);
  EXPECT_EQ(log.count("奖励金钱:"), 1);
  EXPECT_EQ(log.count("bot: tap NextBtn"), 1);
  EXPECT_EQ(store::current().getInt("CurrentLevel"), 3);
  reset();
  store::setCurrent(nullptr);
  std::filesystem::remove_all(dir);
}

// A level's money near the int limit times the multiplier, paid on a balance near the limit:
// the live sum and the reward stop at 2^31-1 instead of wrapping to a negative sum, the
// balance stops there too, and what the limit let in is what the panel says it credited.
TEST_F(Win, TheSumAndTheRewardStopAtTheIntLimitAndThePanelCreditsWhatFitted) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int32_t money;
    int32_t balance;
    int32_t sum;    // at the centre, x5
    int32_t added;  // what the balance took
  };
  const Case cases[] = {
      {40, kMax - 150, 200, 150},
      {kMax / 4, 0, kMax, kMax},
      {kMax / 4, kMax - 10, kMax, 10},
      {kMax, kMax, kMax, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("money " + std::to_string(c.money) + " on " + std::to_string(c.balance));
    win(1, c.money);
    GlobalValuesManager::coin = c.balance;
    bar->setNormalizedValue(0.5f);
    frame();
    EXPECT_EQ(panel->moneySum, c.sum);
    EXPECT_EQ(text(N::MoneySumTxt), std::to_string(c.sum));
    engine::LogCapture log;
    click(N::RewardBtn);
    EXPECT_TRUE(log.contains("奖励金钱:" + std::to_string(c.sum)));
    EXPECT_EQ(panel->addMoney, c.added);
    EXPECT_EQ(GlobalValuesManager::coin, kMax);
    EXPECT_EQ(saved("Coin"), kMax);
    EXPECT_EQ(log.count(std::to_string(c.added) + " of " + std::to_string(c.sum) +
                        " coins were added #balance=2147483647"),
              c.added == c.sum ? 0 : 1);
    click(N::NextBtn);
    frame(3);
  }
}
