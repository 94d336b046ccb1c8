// The skin shop: opening shows the chosen skin's preview and frame and the saved locks;
// buying with too few or just enough coins; unlocking by videos with the counter label;
// clicking the chosen skin changes nothing; choosing skin 0 after another; buying does not
// choose; closing dresses the character, hides the previews and buttons and re-places the
// widgets under the shop (kit errors dropped); the chosen skin is worn at level start. Last,
// the scripted player's journey from the loading scene through the real kit: a lost run
// revived and won, the reward, the next level, and skin 1 bought and chosen in its shop.
#include "tests/game/panel_scene.h"

#include <unistd.h>

#include <filesystem>
#include <limits>
#include <memory>

#include "game/ui/ShopPanel.h"
#include "game/ui/WinPanel.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/process_state.h"
#include "play/runner.h"
#include "support/full_disk_store.h"
#include "support/game_fixture.h"

using game::GlobalValuesManager;
using N = content::PanelNames;
using panel_test::PanelScene;
using panel_test::RecordingKit;

namespace {

class Shop : public PanelScene {
 protected:
  // Saved progress first (read when the level loads), then the shop opened.
  void open(int32_t coins, std::initializer_list<std::pair<std::string, int32_t>> keys = {}) {
    store::current().setInt("Coin", coins);
    for (auto& [k, v] : keys) store::current().setInt(k, v);
    load();
    click(N::ShopBtn);
    frame();
    takeCalls();
    audio().clear();
  }
  std::string id(const char* prefix, int skin) { return prefix + std::to_string(skin); }
  std::string text(const char* name) { return obj(name)->getComponent<engine::Text>()->text; }
  // The skins whose object of this kind is shown.
  std::vector<int> shownOf(const char* prefix) {
    std::vector<int> out;
    for (int i = 0; i < 6; ++i)
      if (shown(id(prefix, i))) out.push_back(i);
    return out;
  }
  std::string worn() {
    auto* mesh = e.find("Character")->getComponentInChildren<engine::SkinnedMeshRenderer>();
    return mesh ? mesh->materialName() : "";
  }
  std::vector<std::pair<std::string, int32_t>> dump() {
    std::vector<std::pair<std::string, int32_t>> out;
    for (auto& k : store::current().keys()) out.emplace_back(k, store::current().getInt(k));
    return out;
  }
};

}  // namespace

TEST_F(Shop, OpeningShowsTheChosenPreviewAndFrameAndTheSavedLocks) {
  open(0, {{"ChoseSkin", 2}, {"UnlockSkin1", 0}, {"UnlockSkin2", 1}, {"UnlockSkin4", 1}});
  EXPECT_TRUE(GlobalValuesManager::isSetting);
  EXPECT_EQ(shownOf(N::SkinShow), std::vector<int>{2});
  EXPECT_EQ(shownOf(N::SkinFrame), std::vector<int>{2});
  EXPECT_EQ(shownOf(N::SkinLock), (std::vector<int>{1, 3, 5}));
  EXPECT_FALSE(shown(N::BuyBtn));
  EXPECT_FALSE(shown(N::VideoBtn));
}

TEST_F(Shop, BuyingSkinOneNeedsThreeThousandCoins) {
  open(2999);
  click(id(N::SkinCell, 1));
  EXPECT_EQ(shownOf(N::SkinShow), std::vector<int>{1});
  ASSERT_TRUE(shown(N::BuyBtn));
  EXPECT_EQ(text(N::BuyTxt), "3000");
  EXPECT_EQ(text(N::VideoTxt), "0/1");
  click(N::BuyBtn);
  EXPECT_TRUE(shown(N::NotEnoughMsg));
  EXPECT_EQ(GlobalValuesManager::coin, 2999);
  EXPECT_EQ(saved("UnlockSkin1"), 0);
  seconds(2.1);
  EXPECT_FALSE(shown(N::NotEnoughMsg));
  EXPECT_TRUE(shown(id(N::SkinLock, 1)));

  GlobalValuesManager::instance->AddCoin(1);
  engine::LogCapture log;
  click(N::BuyBtn);
  EXPECT_TRUE(log.contains("购买成功"));
  EXPECT_EQ(GlobalValuesManager::coin, 0);
  EXPECT_EQ(saved("Coin"), 0);
  EXPECT_EQ(saved("UnlockSkin1"), 1);
  EXPECT_TRUE(shown(N::BuySuccessMsg));
  frame();
  EXPECT_FALSE(shown(id(N::SkinLock, 1)));
  EXPECT_FALSE(shown(N::BuyBtn));
  EXPECT_FALSE(shown(N::VideoBtn));
  EXPECT_FALSE(GlobalValuesManager::isBuySkin);
  EXPECT_TRUE(log.contains("解锁lock框"));
  // Bought, not chosen: the frame stays on skin 0 until the cell is clicked again.
  EXPECT_EQ(saved("ChoseSkin"), 0);
  EXPECT_EQ(shownOf(N::SkinFrame), std::vector<int>{0});
  click(id(N::SkinCell, 1));
  frame();
  EXPECT_EQ(saved("ChoseSkin"), 1);
  EXPECT_EQ(GlobalValuesManager::choseSkin, 1);
  EXPECT_EQ(shownOf(N::SkinFrame), std::vector<int>{1});
  seconds(2.1);
  EXPECT_FALSE(shown(N::BuySuccessMsg));
}

TEST_F(Shop, SkinThreeUnlocksOnItsSecondVideoAndAFailedVideoCountsNothing) {
  open(0);
  click(id(N::SkinCell, 3));
  EXPECT_EQ(text(N::VideoTxt), "0/2");
  kit->video = RecordingKit::Video::Fail;
  click(N::VideoBtn);
  EXPECT_TRUE(shown(N::ShopVideoFailMsg));
  EXPECT_EQ(saved("UnlockVideo3"), 0);
  kit->video = RecordingKit::Video::Succeed;
  click(N::VideoBtn);
  EXPECT_EQ(saved("UnlockVideo3"), 1);
  EXPECT_TRUE(shown(N::ShopVideoSuccessMsg));
  frame();
  EXPECT_EQ(text(N::VideoTxt), "1/2");
  EXPECT_FALSE(GlobalValuesManager::isRefreshVideoBtn);
  EXPECT_TRUE(shown(id(N::SkinLock, 3)));
  EXPECT_EQ(saved("UnlockSkin3"), 0);
  click(N::VideoBtn);
  EXPECT_EQ(saved("UnlockVideo3"), 2);
  EXPECT_EQ(saved("UnlockSkin3"), 1);
  frame();
  EXPECT_FALSE(shown(id(N::SkinLock, 3)));
  EXPECT_FALSE(shown(N::VideoBtn));
  EXPECT_EQ(saved("ChoseSkin"), 0);
}

// A count saved at its need with the skin still locked (a game killed between the two saves)
// unlocks the skin on the next video instead of passing the need for good.
TEST_F(Shop, AVideoCountAlreadyAtItsNeedUnlocksOnTheNextVideo) {
  open(0, {{"UnlockVideo3", 2}, {"UnlockSkin3", 0}});
  click(id(N::SkinCell, 3));
  kit->video = RecordingKit::Video::Succeed;
  click(N::VideoBtn);
  EXPECT_EQ(saved("UnlockVideo3"), 3);
  EXPECT_EQ(saved("UnlockSkin3"), 1);
  frame();
  EXPECT_FALSE(shown(id(N::SkinLock, 3)));
}

// A count the game cannot have saved (at the int limit, below zero: a file edited by hand)
// still counts the video: it stops at the limit instead of wrapping below the need, and a
// negative one counts from 0.
TEST_F(Shop, AVideoCountAtTheIntLimitOrBelowZeroStillCountsTheVideo) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  struct Case {
    int skin;
    int32_t saved;
    int32_t counted;
    bool unlocked;
  };
  const Case cases[] = {{3, kMax, kMax, true}, {4, kMax - 1, kMax, true}, {5, -5, 1, false}};
  open(0, {{"UnlockSkin3", 0},
           {"UnlockVideo3", kMax},
           {"NeedUnlockVideo3", 2},
           {"UnlockSkin4", 0},
           {"UnlockVideo4", kMax - 1},
           {"NeedUnlockVideo4", 3},
           {"UnlockSkin5", 0},
           {"UnlockVideo5", -5},
           {"NeedUnlockVideo5", 3}});
  kit->video = RecordingKit::Video::Succeed;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.saved);
    click(id(N::SkinCell, c.skin));
    click(N::VideoBtn);
    EXPECT_EQ(saved(id("UnlockVideo", c.skin)), c.counted);
    EXPECT_EQ(saved(id("UnlockSkin", c.skin)), c.unlocked ? 1 : 0);
    frame();
    EXPECT_EQ(shown(id(N::SkinLock, c.skin)), !c.unlocked);
  }
}

// A purchase on a full disk: nothing reaches the file, but the game keeps the skin and the
// charged balance as saved (the skin shows as owned, it is not offered for sale again) and
// the next save after space is made keeps both, in one write.
TEST_F(Shop, APurchaseOnAFullDiskIsKeptAndSavedWholeByTheNextSave) {
  auto owned = std::make_unique<testing_support::FullDiskStore>();
  testing_support::FullDiskStore* disk = owned.get();
  store::setCurrent(std::move(owned));
  open(5000);
  click(id(N::SkinCell, 1));
  disk->full = true;
  click(N::BuyBtn);
  EXPECT_EQ(GlobalValuesManager::coin, 2000);
  EXPECT_EQ(saved("Coin"), 5000);
  EXPECT_EQ(saved("UnlockSkin1"), 0);
  EXPECT_EQ(GlobalValuesManager::UnsavedCount(), 2u);
  frame();
  EXPECT_FALSE(shown(id(N::SkinLock, 1)));
  EXPECT_FALSE(shown(N::BuyBtn));

  disk->full = false;
  const int writesBefore = disk->writes;
  click(id(N::SkinCell, 1));  // owned: chosen, which saves
  EXPECT_EQ(disk->writes, writesBefore + 1);
  EXPECT_EQ(saved("Coin"), 2000);
  EXPECT_EQ(saved("UnlockSkin1"), 1);
  EXPECT_EQ(saved("ChoseSkin"), 1);
  EXPECT_EQ(GlobalValuesManager::UnsavedCount(), 0u);
}

// The buy and video messages show while the player may press again: none of them may lie
// over the shared buttons, the close button or a cell (the not-enough message used to cover
// the lower half of both shared buttons for its two seconds).
TEST_F(Shop, ItsMessagesLeaveEveryControlOfTheShopUncovered) {
  open(0);
  click(id(N::SkinCell, 1));
  ASSERT_TRUE(shown(N::BuyBtn));
  std::vector<std::string> controls = {N::BuyBtn, N::VideoBtn, N::ShopCloseBtn};
  for (int i = 0; i < 6; ++i) controls.push_back(id(N::SkinCell, i));
  auto rectOf = [&](const std::string& name) {
    auto r = obj(name)->getComponent<engine::RectTransform>()->screenRect();
    EXPECT_TRUE(r.has_value()) << name;
    return r.value_or(engine::Rect{});
  };
  auto overlap = [](const engine::Rect& a, const engine::Rect& b) {
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height &&
           b.y < a.y + a.height;
  };
  engine::Transform& panel = obj(N::ShopPanel)->transform();
  for (const char* msg :
       {N::NotEnoughMsg, N::BuySuccessMsg, N::ShopVideoFailMsg, N::ShopVideoSuccessMsg}) {
    SCOPED_TRACE(msg);
    engine::Transform* m = panel.find(msg);
    ASSERT_NE(m, nullptr);
    m->gameObject().setActive(true);
    for (const std::string& control : controls)
      EXPECT_FALSE(overlap(rectOf(msg), rectOf(control))) << "covers " << control;
    m->gameObject().setActive(false);
  }
}

TEST_F(Shop, ClickingTheChosenSkinOnlyHidesTheSharedButtons) {
  open(0, {{"ChoseSkin", 2}, {"UnlockSkin2", 1}});
  click(id(N::SkinCell, 4));  // a locked skin shows both buttons
  ASSERT_TRUE(shown(N::BuyBtn));
  auto before = dump();
  click(id(N::SkinCell, 2));
  frame();
  EXPECT_FALSE(shown(N::BuyBtn));
  EXPECT_FALSE(shown(N::VideoBtn));
  EXPECT_EQ(dump(), before);
  EXPECT_EQ(shownOf(N::SkinFrame), std::vector<int>{2});
  EXPECT_EQ(shownOf(N::SkinShow), std::vector<int>{2});
  EXPECT_FALSE(GlobalValuesManager::changeSkin);
}

TEST_F(Shop, SkinZeroAfterSkinFourLeavesOnlyItsFrameAndIsWornOnClosing) {
  open(0, {{"ChoseSkin", 4}, {"UnlockSkin4", 1}});
  EXPECT_EQ(worn(), "Skin4");  // worn since the level started
  EXPECT_EQ(shownOf(N::SkinFrame), std::vector<int>{4});
  click(id(N::SkinCell, 0));
  frame();
  EXPECT_EQ(shownOf(N::SkinFrame), std::vector<int>{0});
  EXPECT_EQ(saved("ChoseSkin"), 0);
  EXPECT_EQ(worn(), "Skin4");  // the look changes only when the shop closes
  click(N::ShopCloseBtn);
  EXPECT_EQ(worn(), "Skin0");
}

TEST_F(Shop, ClosingDressesTheCharacterHidesPreviewsAndButtonsAndPlacesTheWidgets) {
  open(0, {{"ChoseSkin", 1}, {"UnlockSkin1", 1}});
  click(id(N::SkinCell, 5));
  ASSERT_TRUE(shown(N::VideoBtn));
  takeCalls();
  audio().clear();
  click(N::ShopCloseBtn);
  EXPECT_EQ(worn(), "Skin1");
  EXPECT_FALSE(GlobalValuesManager::isSetting);
  EXPECT_FALSE(shown(N::ShopPanel));
  EXPECT_FALSE(shown(N::BuyBtn));
  EXPECT_FALSE(shown(N::VideoBtn));
  for (int i = 0; i < 6; ++i) {  // hidden themselves, not only with the shop
    engine::Transform* preview =
        s.canvas->transform().find(std::string(N::ShopPanel) + "/" + id(N::SkinShow, i));
    ASSERT_NE(preview, nullptr);
    EXPECT_FALSE(preview->gameObject().activeSelf()) << i;
  }
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{
                "hideBannerAd",
                "showMoreGamesWidget parent=ShopPanel left=0 top=150 right=-1 bottom=-1 scale=0.6",
                "showPrivacyWidget parent=ShopPanel left=-1 top=250 right=0 bottom=-1 scale=0.6"}));
  EXPECT_EQ(audio().playedClips().size(), 1u);  // the click
  // Reopened, no preview but the chosen one is left over from before.
  click(N::ShopBtn);
  EXPECT_EQ(shownOf(N::SkinShow), std::vector<int>{1});
}

TEST_F(Shop, AKitErrorWhileClosingIsDroppedAndTheShopStillCloses) {
  open(0);
  kit->throwing = {"hideBannerAd"};
  click(N::ShopCloseBtn);
  EXPECT_FALSE(shown(N::ShopPanel));
  EXPECT_FALSE(GlobalValuesManager::isSetting);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"hideBannerAd"});
}

namespace {

void resetGame() {
  engine::resetProcessState();
}

}  // namespace

TEST(Journey, ALostRunIsRevivedWonRewardedAndSkinOneIsBoughtAndChosenOnLevelTwo) {
  engine::QuietConsole quiet;
  resetGame();
  const auto dir =
      std::filesystem::temp_directory_path() / ("pt_menus_journey_" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::string why;
  ASSERT_TRUE(play::openProgressStore(dir.string(), &why)) << why;
  store::current().setInt("Coin", 5000);  // enough for skin 1

  play::RunOptions run;
  run.dataDir = dir.string();
  run.seconds = 23;
  run.inputScript = std::string(PT_SOURCE_DIR) + "/tests/data/journey_revive_win_shop.json";
  engine::LogCapture log;
  ASSERT_EQ(play::runHeadless(run), 0);
  EXPECT_EQ(log.count("GameFail #level=1"), 1);
  EXPECT_EQ(log.count("GameWin #level=1"), 1);
  EXPECT_EQ(log.count("奖励金钱:"), 1);
  EXPECT_EQ(log.count("购买成功"), 1);

  auto saved = store::openSqliteStore((dir / "progress.db").string());
  EXPECT_EQ(saved->getInt("CurrentLevel"), 2);
  EXPECT_EQ(saved->getInt("UnlockSkin1"), 1);
  EXPECT_EQ(saved->getInt("ChoseSkin"), 1);
  // The balance: the seeded coins, the level's pickups, the reward (the pickups times the
  // multiplier of the frozen zone), less the price of skin 1.
  int32_t reward = 0;
  float frozen = -1;
  const std::string rewardLabel = "奖励金钱:", valueLabel = "奖励倍数:";
  for (const auto& line : log.texts()) {
    if (line.rfind(rewardLabel, 0) == 0) reward = std::stoi(line.substr(rewardLabel.size()));
    if (line.rfind(valueLabel, 0) == 0) frozen = std::stof(line.substr(valueLabel.size()));
  }
  ASSERT_GE(frozen, 0.0f);
  const int32_t pickups = reward / game::WinPanel::Multiplier(frozen);
  EXPECT_GT(pickups, 0);
  EXPECT_EQ(saved->getInt("Coin"), 5000 + pickups + reward - 3000);
  saved.reset();
  resetGame();
  std::filesystem::remove_all(dir);
}
