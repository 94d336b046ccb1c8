// The game-over panel: opening ends the run, reports the failure and moves the banner; the
// five-second clock and the skip button; revive through a rewarded video before and after the
// countdown, resumed only by the success message's close; a revive at the final gate wins
// instead; a failed video leaves the panel up; skip clears the tally and reloads the level.
#include "tests/game/panel_scene.h"

#include "game/ui/GameOverPanel.h"
#include "game/ui/WinPanel.h"

using game::GlobalValuesManager;
using N = content::PanelNames;
using panel_test::PanelScene;
using panel_test::RecordingKit;

namespace {

class GameOver : public PanelScene {
 protected:
  // A level with a run under way that has just failed.
  void fail(int level = 1) {
    GlobalValuesManager::currentLevel = level;
    load("Level" + std::to_string(level));
    GlobalValuesManager::isStart = true;
    s.uiManager->GameOver();
    takeCalls();
    audio().clear();
  }
  std::string clock() { return obj(N::ClockTxt)->getComponent<engine::Text>()->text; }
  float face() { return obj(N::ClockImg)->getComponent<engine::Image>()->fillAmount(); }
};

}  // namespace

TEST_F(GameOver, OpeningEndsTheRunReportsTheFailureAndMovesTheBanner) {
  GlobalValuesManager::currentLevel = 3;
  load("Level3");
  GlobalValuesManager::isStart = true;
  takeCalls();
  s.uiManager->GameOver();
  EXPECT_TRUE(shown("GameOverPanel"));
  EXPECT_EQ(clock(), "5");
  EXPECT_FALSE(shown(N::SetBtn));
  EXPECT_FALSE(shown("SliderAnimation"));
  EXPECT_FALSE(shown(N::SkipBtn));
  EXPECT_TRUE(GlobalValuesManager::isGameOver);
  EXPECT_FALSE(GlobalValuesManager::isStart);
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"GameFail 3", "hideBannerAd", "showBannerAd 6"}));
}

TEST_F(GameOver, AnAnalyticsErrorWhileOpeningIsDroppedAndTheBannerStillMoves) {
  kit->throwing = {"GameFail"};
  load();
  takeCalls();
  s.uiManager->GameOver();
  EXPECT_TRUE(GlobalValuesManager::isGameOver);
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"GameFail 1", "hideBannerAd", "showBannerAd 6"}));
}

TEST_F(GameOver, TheClockCountsDownOncePerSecondThenShowsSkipAndStandsStill) {
  fail();
  engine::LogCapture log;
  std::vector<std::pair<std::string, double>> changes;
  double t = 0;
  for (int i = 0; i < 400; ++i) {  // 8 s
    std::string before = clock();
    frame();
    t += 0.02;
    if (clock() != before) changes.emplace_back(clock(), t);
    if (clock() == "0") {
      EXPECT_TRUE(shown(N::SkipBtn)) << "skip shown in the frame of the 0";
    }
  }
  ASSERT_EQ(changes.size(), 5u);
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(changes[k].first, std::to_string(4 - k));
    // The face drains in physics steps of 0.02 s, so a second may take one step more.
    EXPECT_NEAR(changes[k].second, k + 1.0, 0.021 * (k + 1)) << "step to " << 4 - k;
  }
  EXPECT_EQ(log.count("播放倒计时音效"), 5);
  EXPECT_TRUE(shown(N::SkipBtn));
  EXPECT_FLOAT_EQ(face(), 1.0f);  // stood still on a full face
  EXPECT_EQ(obj("GameOverPanel")->getComponent<game::GameOverPanel>()->timenumber, 0);
}

TEST_F(GameOver, ARevivedRunShowsSteeringAtOnceAndMovesOnlyWhenTheMessageCloses) {
  for (double waitFirst : {1.0, 6.0}) {  // during the countdown, and after it ended
    SCOPED_TRACE(waitFirst);
    fail();
    seconds(waitFirst);
    EXPECT_EQ(shown(N::SkipBtn), waitFirst > 5);
    takeCalls();
    click(N::ReviveBtn);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"showReardVideoAd"});
    EXPECT_EQ(audio().playedClips().size(), 1u);  // the click
    EXPECT_FALSE(shown("GameOverPanel"));
    EXPECT_FALSE(shown(N::SkipBtn));
    EXPECT_TRUE(shown(N::VideoSuccessMsg));
    EXPECT_TRUE(shown("SliderAnimation"));
    EXPECT_TRUE(shown(N::SetBtn));
    EXPECT_TRUE(GlobalValuesManager::isGame);
    EXPECT_FALSE(GlobalValuesManager::isStart);
    EXPECT_TRUE(GlobalValuesManager::isGameOver);
    seconds(1.9);
    EXPECT_FALSE(GlobalValuesManager::runIsLive());
    seconds(0.2);
    EXPECT_FALSE(shown(N::VideoSuccessMsg));
    EXPECT_TRUE(GlobalValuesManager::isStart);
    EXPECT_FALSE(GlobalValuesManager::isGameOver);
    EXPECT_FALSE(GlobalValuesManager::isGame);
    EXPECT_TRUE(GlobalValuesManager::runIsLive());
    audio().clear();
  }
}

TEST_F(GameOver, ASecondFailureAfterAnEarlyReviveStartsAtFiveFromTheFaceLeftBehind) {
  fail();
  seconds(0.5);
  click(N::ReviveBtn);
  seconds(2.1);
  ASSERT_TRUE(GlobalValuesManager::isStart);
  s.uiManager->GameOver();
  EXPECT_EQ(clock(), "5");
  seconds(0.6);  // the face was about half drained: the first step comes early
  EXPECT_EQ(clock(), "4");
}

TEST_F(GameOver, AReviveAfterAFailureAtTheFinalGateWinsWithoutAPendingRevive) {
  fail();
  GlobalValuesManager::isLastPoint = true;
  click(N::ReviveBtn);
  EXPECT_TRUE(shown("WinPanel"));
  EXPECT_FALSE(shown("GameOverPanel"));
  EXPECT_TRUE(shown(N::VideoSuccessMsg));
  EXPECT_FALSE(GlobalValuesManager::isGame);
  EXPECT_FALSE(GlobalValuesManager::isLastPoint);
  seconds(2.1);
  EXPECT_FALSE(shown(N::VideoSuccessMsg));
  EXPECT_FALSE(GlobalValuesManager::isStart);  // the message's close changed no flag
  EXPECT_TRUE(GlobalValuesManager::isGameOver);
  EXPECT_TRUE(shown("WinPanel"));
}

TEST_F(GameOver, AFailedVideoLeavesThePanelUpAndASecondAttemptCanRevive) {
  fail();
  kit->video = RecordingKit::Video::Fail;
  click(N::ReviveBtn);
  EXPECT_TRUE(shown(N::VideoFailMsg));
  EXPECT_TRUE(shown("GameOverPanel"));
  EXPECT_FALSE(GlobalValuesManager::isGame);
  seconds(2.1);
  EXPECT_FALSE(shown(N::VideoFailMsg));
  EXPECT_NE(clock(), "5");  // the countdown went on
  EXPECT_TRUE(GlobalValuesManager::isGameOver);
  kit->video = RecordingKit::Video::Succeed;
  click(N::ReviveBtn);
  EXPECT_FALSE(shown("GameOverPanel"));
  EXPECT_TRUE(GlobalValuesManager::isGame);
}

TEST_F(GameOver, SkipClearsTheTallyKeepsTheCoinsAndReloadsTheLevel) {
  fail(5);
  game::MoneyMgr::instance->moneyLevel = 40;
  GlobalValuesManager::instance->AddCoin(120);
  GlobalValuesManager::isLastPoint = true;
  seconds(5.1);
  int loads = e.sceneLoadCount();
  click(N::SkipBtn);
  EXPECT_EQ(game::MoneyMgr::instance->moneyLevel, 0);
  EXPECT_FALSE(GlobalValuesManager::isStart);
  EXPECT_FALSE(GlobalValuesManager::isLastPoint);
  EXPECT_FALSE(GlobalValuesManager::isGameOver);
  frame();
  EXPECT_EQ(e.sceneLoadCount(), loads + 1);
  EXPECT_EQ(e.activeSceneName(), "Level5");
  EXPECT_EQ(saved("Coin"), 120);
  EXPECT_TRUE(shown(N::StartPanel));
  EXPECT_FALSE(shown("GameOverPanel"));
}

TEST_F(GameOver, AVideoAnsweredAfterTheSceneWasLeftChangesNothing) {
  fail();
  kit->video = RecordingKit::Video::Hold;
  click(N::ReviveBtn);
  seconds(5.1);
  click(N::SkipBtn);
  frame(2);
  ASSERT_EQ(kit->held.size(), 1u);
  kit->held[0]->success();
  EXPECT_FALSE(GlobalValuesManager::isGame);
  EXPECT_FALSE(shown(N::VideoSuccessMsg));
}
