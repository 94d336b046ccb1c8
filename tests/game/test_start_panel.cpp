// The start screen and the settings: the start step's adverts and widgets, the start gesture
// (only a drag off the controls, once, never while a menu is open, kit errors dropped), the
// settings panel's banners, widgets and interstitial switch, the sound and music toggles with
// their saved values and marks, the shop button, and the back and decoration buttons; that
// the scene set-up binds every designer reference of every panel; and that the kit's views on
// the start screen leave its controls uncovered.
#include "tests/game/panel_scene.h"

#include <set>
#include <type_traits>

#include "content/decorate_scene.h"
#include "game/ui/GameOverPanel.h"
#include "game/ui/SetPanel.h"
#include "game/ui/ShopPanel.h"
#include "game/ui/StartPanel.h"
#include "game/ui/WinPanel.h"
#include "kit/ads/QoNativeViews.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoPromotion.h"
#include "kit/tools/QoWidgets.h"
#include "platform/engine/process_state.h"
#include "support/game_fixture.h"

using game::GlobalValuesManager;
using N = content::PanelNames;
using panel_test::PanelScene;

namespace {

const engine::Vec2 kField{540, 1100};  // open screen above the steering bar, off every control

const std::vector<std::string> kWidgetsUnderSetPanel = {
    "showMoreGamesWidget parent=SetPanel left=0 top=150 right=-1 bottom=-1 scale=0.6",
    "showPrivacyWidget parent=SetPanel left=-1 top=250 right=0 bottom=-1 scale=0.6"};

}  // namespace

TEST_F(PanelScene, TheStartStepPlacesBannerWidgetsAndIconInOrder) {
  load();
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{
                "showBannerAd 1",
                "showMoreGamesWidget parent=Canvas left=0 top=150 right=-1 bottom=-1 scale=0.6",
                "showNativeIconAd parent=none left=-1 top=300 right=0 bottom=-1 scale=1",
                "showPrivacyWidget parent=Canvas left=-1 top=250 right=0 bottom=-1 scale=0.6"}));
  EXPECT_TRUE(shown(N::StartPanel));
  EXPECT_FALSE(GlobalValuesManager::isStart);
}

TEST_F(PanelScene, ATapWithoutMovementOrADragFromAButtonDoesNotStartTheRun) {
  load();
  takeCalls();
  e.input().pressTouch(kField);
  frame(3);  // held still: Began, then Stationary
  e.input().releaseTouch(kField);
  frame(2);
  drag(centerOf(N::SetBtn), {-300, -400});  // begins over the settings button
  drag(centerOf(N::ShopBtn), {300, -300});  // and over the shop button
  EXPECT_FALSE(GlobalValuesManager::isStart);
  EXPECT_TRUE(shown(N::StartPanel));
  EXPECT_TRUE(takeCalls().empty());
  EXPECT_FALSE(GlobalValuesManager::isSetting);  // neither drag was a click
}

TEST_F(PanelScene, TheStartGestureReportsTheLevelHidesTheStartPanelAndRemovesTheExtrasOnce) {
  GlobalValuesManager::currentLevel = 4;
  load("Level4");
  takeCalls();
  engine::LogCapture log;
  drag(kField, {120, 0});
  EXPECT_TRUE(GlobalValuesManager::isStart);
  EXPECT_EQ(log.count("开始游戏"), 1);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"GameStart 4", "hideMoreGamesWidget",
                                                   "hideNativeIcon", "hidePrivacyWidget"}));
  EXPECT_FALSE(shown(N::StartPanel));
  drag(kField, {-120, 0});  // the run is under way: ignored
  EXPECT_EQ(log.count("开始游戏"), 1);
  EXPECT_TRUE(takeCalls().empty());
}

TEST_F(PanelScene, KitErrorsDuringTheStartGestureAreDroppedAndTheRunStillStarts) {
  load();
  kit->throwing = {"GameStart", "hideNativeIcon"};
  takeCalls();
  drag(kField, {120, 0});
  EXPECT_TRUE(GlobalValuesManager::isStart);
  EXPECT_FALSE(shown(N::StartPanel));
  // The widget group stops at its first error; the start panel is hidden after the group.
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"GameStart 1", "hideMoreGamesWidget", "hideNativeIcon"}));
}

TEST_F(PanelScene, OpenSettingsBlockTheGestureAndTheTrackAndClosingRePlacesBannerAndWidgets) {
  load();
  takeCalls();
  click(N::SetBtn);
  EXPECT_TRUE(GlobalValuesManager::isSetting);
  EXPECT_TRUE(shown(N::SetPanel));
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"hideBannerAd", "showBannerAd 7", "hideMoreGamesWidget",
                                      "hidePrivacyWidget", "showIntersititialAd 7"}));
  EXPECT_EQ(audio().playedClips().size(), 1u);  // the click sound
  drag(kField, {150, 0});
  EXPECT_FALSE(GlobalValuesManager::isStart);
  GlobalValuesManager::isStart = true;  // opened during a run: the track stands still
  EXPECT_FALSE(GlobalValuesManager::runIsLive());
  GlobalValuesManager::isStart = false;

  click(N::SetCloseBtn);
  EXPECT_FALSE(GlobalValuesManager::isSetting);
  EXPECT_FALSE(shown(N::SetPanel));
  std::vector<std::string> expected = {"hideBannerAd", "showBannerAd 2"};
  expected.insert(expected.end(), kWidgetsUnderSetPanel.begin(), kWidgetsUnderSetPanel.end());
  EXPECT_EQ(takeCalls(), expected);

  drag(kField, {150, 0});
  EXPECT_TRUE(GlobalValuesManager::isStart);
}

TEST_F(PanelScene, TheSettingsInterstitialFollowsTheConfigurationSwitch) {
  struct Case {
    const char* name;
    std::optional<bool> value;
    bool asked;
  };
  for (const Case& c : {Case{"absent", std::nullopt, true}, Case{"true", true, true},
                        Case{"false", false, false}}) {
    SCOPED_TRACE(c.name);
    kit->config.clear();
    if (c.value) kit->config["isInterstitial_Set"] = *c.value;
    load();
    takeCalls();
    click(N::SetBtn);
    auto calls = takeCalls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "showIntersititialAd 7"), c.asked ? 1 : 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "showBannerAd 7"), 1);
    click(N::SetCloseBtn);
  }
}

TEST_F(PanelScene, TheSoundToggleSavesItsSettingAndShowsItsMark) {
  GlobalValuesManager::soundOn = false;  // as loaded from a saved "SoundOn" of 0
  load();
  GlobalValuesManager::soundOn = false;
  click(N::SetBtn);
  EXPECT_TRUE(shown(N::SoundBanned));
  EXPECT_FALSE(shown(N::MusicBanned));
  engine::LogCapture log;
  audio().clear();
  click(N::SoundBtn);
  EXPECT_TRUE(GlobalValuesManager::soundOn);
  EXPECT_EQ(saved("SoundOn"), 1);
  EXPECT_FALSE(shown(N::SoundBanned));
  EXPECT_TRUE(log.contains("开启音效"));
  click(N::SoundBtn);
  EXPECT_FALSE(GlobalValuesManager::soundOn);
  EXPECT_EQ(saved("SoundOn"), 0);
  EXPECT_TRUE(shown(N::SoundBanned));
  EXPECT_TRUE(log.contains("关闭音效"));
  EXPECT_TRUE(audio().playedClips().empty());  // the toggles make no click sound
}

TEST_F(PanelScene, TheMusicToggleStopsAndThenRestartsTheMusicFromItsBeginning) {
  load();
  seconds(2.0);  // the music starts one second after the first frame
  auto* music = game::MusicManager::instance->bkMusic.get();
  ASSERT_NE(music, nullptr);
  ASSERT_TRUE(music->isPlaying());
  EXPECT_GT(audio().position(music->sourceId()), 0.5);
  click(N::SetBtn);
  click(N::MusicBtn);
  EXPECT_FALSE(GlobalValuesManager::musicOn);
  EXPECT_EQ(saved("MusicOn"), 0);
  EXPECT_TRUE(shown(N::MusicBanned));
  EXPECT_FALSE(music->isPlaying());
  frame(10);
  click(N::MusicBtn);
  EXPECT_TRUE(GlobalValuesManager::musicOn);
  EXPECT_EQ(saved("MusicOn"), 1);
  EXPECT_FALSE(shown(N::MusicBanned));
  EXPECT_TRUE(music->isPlaying());
  EXPECT_LT(audio().position(music->sourceId()), 0.05);
}

TEST_F(PanelScene, TheShopButtonOpensTheShopWithItsBannerAndWithoutTheWidgets) {
  load();
  takeCalls();
  click(N::ShopBtn);
  EXPECT_TRUE(GlobalValuesManager::isSetting);
  EXPECT_TRUE(shown(N::ShopPanel));
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"showBannerAd 3", "hideMoreGamesWidget",
                                                   "hidePrivacyWidget"}));
  drag(kField, {150, 0});
  EXPECT_FALSE(GlobalValuesManager::isStart);
}

TEST_F(PanelScene, BackLoadsTheCurrentLevelsSceneReadyToPlayAndTheDecorationButtonItsScene) {
  GlobalValuesManager::currentLevel = 7;
  load("Level7");
  GlobalValuesManager::isStart = true;
  click(N::SetBtn);
  click(N::BackBtn);
  EXPECT_FALSE(GlobalValuesManager::isStart);
  frame();
  EXPECT_EQ(e.activeSceneName(), "Level7");
  EXPECT_EQ(GlobalValuesManager::currentLevel, 7);
  // The settings panel went with the scene: nothing of it holds back the next run.
  EXPECT_FALSE(GlobalValuesManager::isSetting);
  drag(kField, {120, 0});
  EXPECT_TRUE(GlobalValuesManager::isStart);

  load();  // the start screen again
  click(N::DecorateBtn);
  frame();
  ASSERT_EQ(e.activeSceneName(), "Decorate");
  frame();
  EXPECT_TRUE(shown(content::kDecorateSkinPanel));
  click(content::kDecorateSkinPanelCloseBtn);
  EXPECT_FALSE(shown(content::kDecorateSkinPanel));
  click(content::kDecorateBackBtn);
  frame();
  EXPECT_EQ(e.activeSceneName(), "Level7");
}

TEST_F(PanelScene, EveryLevelSceneBindsEveryPanelReferenceAndTheCellsMatchTheShopsPrices) {
  load();
  auto nulls = [](const pt::Json& dump) {
    std::vector<std::string> out;
    for (auto& [k, v] : dump.items()) {
      if (v.is_null()) out.push_back(k);
      if (v.is_array())
        for (auto& x : v)
          if (x.is_null()) out.push_back(k + "[]");
    }
    return out;
  };
  int cells = 0;
  std::set<std::string> checked;
  for (const auto& o : e.objects()) {
    auto check = [&](auto* c) {
      if (!c) return;
      using T = std::remove_pointer_t<decltype(c)>;
      checked.insert(c->typeName());
      pt::Json dump = T::fields().dump(*c);
      std::vector<std::string> missing = nulls(dump);
      if constexpr (std::is_same_v<T, game::SkinGrid>) {
        ++cells;
        EXPECT_EQ(c->price, game::ShopPanel::kPrices.at(c->skinId));
        EXPECT_EQ(c->needWatchVideoNumber,
                  c->skinId == 0 ? 0 : game::SaveKeys::kNeedUnlockVideo[c->skinId]);
        if (c->skinId == 0) std::erase(missing, std::string("lockSkinGo"));  // always owned
      }
      EXPECT_TRUE(missing.empty())
          << c->typeName() << " on " << o->name() << ": " << ::testing::PrintToString(missing);
    };
    check(o->getComponent<game::StartPanel>());
    check(o->getComponent<game::SetBtn>());
    check(o->getComponent<game::SetPanel>());
    check(o->getComponent<game::GameOverPanel>());
    check(o->getComponent<game::WinPanel>());
    check(o->getComponent<game::ShopPanel>());
    check(o->getComponent<game::SkinGrid>());
    check(o->getComponent<game::SkinManager>());
  }
  EXPECT_EQ(checked.size(), 8u);
  EXPECT_EQ(cells, 6);

  // The video result messages close themselves; the revive's success message is not inside
  // the game-over panel, which hides while it is up.
  auto* over = s.gameOverPanel->getComponent<game::GameOverPanel>();
  auto* win = s.winPanel->getComponent<game::WinPanel>();
  auto* shop = s.canvas->transform().find(N::ShopPanel);  // hidden: not found by name
  ASSERT_NE(shop, nullptr);
  auto* shopPanel = shop->gameObject().getComponent<game::ShopPanel>();
  for (auto* m :
       {over->videoSuccessMsg.get(), over->videoFailMsg.get(), win->videoSuccessMsg.get(),
        win->videoFailMsg.get(), shopPanel->videoSuccessMsg.get(), shopPanel->videoFailMsg.get()})
    EXPECT_NE(m->getComponent<game::VideoMsg>(), nullptr) << m->name();
  EXPECT_FALSE(over->videoSuccessMsg->transform().isChildOf(&s.gameOverPanel->transform()));
}

// The whole game with the kit, from the Loading scene to the first level's start screen.
class StartScreenWithTheKit : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { engine::resetProcessState(); }
  void TearDown() override { engine::resetProcessState(); }
  // Loads the game into `e` and runs it until the first level's start screen is up.
  static void reachStartScreen(engine::Engine& e) {
    content::registerAll(e);
    e.loadScene("Loading");
    for (int i = 0; i < 600 && e.activeSceneName() != "Level1"; ++i) e.frame(0.02f);
    ASSERT_EQ(e.activeSceneName(), "Level1");
    e.frame(0.02f);
  }
};

// Through the kit itself (desktop editor: initialised at once, widgets switched on by the local
// configuration): the widgets re-created on closing the settings sit under the hidden panel,
// and opening the settings again destroys them.
TEST_F(StartScreenWithTheKit, SettingsWidgetsLiveUnderTheHiddenPanelUntilItOpensAgain) {
  {
    engine::Engine e;
    ASSERT_NO_FATAL_FAILURE(reachStartScreen(e));
    ASSERT_TRUE(qo::QoUtils::commonIsInit);
    qo::usePromotionTemplates(*qo::QoUtils::instance);

    ASSERT_TRUE(engine::clickButton(e, N::SetBtn));
    ASSERT_TRUE(engine::clickButton(e, N::SetCloseBtn));
    e.frame(0.02f);
    engine::Transform* panelTransform = e.find("Canvas")->transform().find(N::SetPanel);
    ASSERT_NE(panelTransform, nullptr);
    engine::GameObject* setPanel = &panelTransform->gameObject();
    ASSERT_NE(setPanel, nullptr);
    engine::Ref<engine::GameObject> moreGames =
        qo::QoUtils::widgetsAs<qo::QoPromotionWidgets>()->_moreGamesWidget;
    engine::Ref<engine::GameObject> privacy =
        qo::QoUtils::widgetsAs<qo::QoPromotionWidgets>()->_privacyWidget;
    ASSERT_TRUE(moreGames && privacy);
    EXPECT_TRUE(moreGames->transform().isChildOf(&setPanel->transform()));
    EXPECT_TRUE(privacy->transform().isChildOf(&setPanel->transform()));
    EXPECT_FALSE(moreGames->activeInHierarchy());  // not seen on the start screen

    ASSERT_TRUE(engine::clickButton(e, N::SetBtn));
    e.frame(0.02f);
    EXPECT_FALSE(moreGames);
    EXPECT_FALSE(privacy);
  }
}

// Through the kit, whose start-screen adverts and widgets are views under the canvas: none of
// them covers a control of the start screen, so a press on each control reaches it.
TEST_F(StartScreenWithTheKit, TheIconAdvertAndTheWidgetsLeaveTheStartScreensControlsUncovered) {
  {
    engine::Engine e;
    ASSERT_NO_FATAL_FAILURE(reachStartScreen(e));
    for (const char* view : {"NativeIconAd", "MoreGameWidget", "PrivacyWidget"})
      ASSERT_NE(e.find(view), nullptr) << view << " is not on the start screen";
    auto& events = engine::EventSystem::of(e);
    for (const char* control : {N::ShopBtn, N::DecorateBtn, N::SetBtn}) {
      SCOPED_TRACE(control);
      auto centre = events.screenCenterOf(control);
      ASSERT_TRUE(centre);
      engine::GameObject* hit = events.raycast(*centre);
      ASSERT_NE(hit, nullptr);
      engine::GameObject* target = e.find(control);
      EXPECT_TRUE(hit == target || hit->transform().isChildOf(&target->transform()))
          << "covered by " << hit->name();
    }
  }
}

// The kit's adverts stay over the game: an interstitial left open when a panel opens (the shop
// here, the game-over or win panel in a run), and when the icon advert is re-created by its
// refresh while the interstitial is up, still shows its close button to a real press.
TEST_F(StartScreenWithTheKit, AnOpenInterstitialStaysInFrontOfPanelsAndOfARefreshedIcon) {
  {
    engine::Engine e;
    ASSERT_NO_FATAL_FAILURE(reachStartScreen(e));
    ASSERT_NE(e.find("NativeIconAd"), nullptr);
    qo::NativeIntersititialAd* ad =
        qo::QoNativeAdViews::on(*qo::QoUtils::instance).createNativeIntersitial();
    ASSERT_NE(ad, nullptr);
    engine::Ref<engine::GameObject> view = &ad->gameObject();
    auto& events = engine::EventSystem::of(e);
    auto closeReached = [&]() -> std::string {
      engine::Transform* close = view->transform().find("BtnClose");
      if (!close) return "no close button";
      auto r = close->gameObject().getComponent<engine::RectTransform>()->screenRect();
      if (!r) return "close button off screen";
      engine::GameObject* hit = events.raycast(r->center());
      if (hit == &close->gameObject() || (hit && hit->transform().isChildOf(close))) return "";
      return hit ? "covered by " + hit->name() : "nothing hit";
    };
    e.frame(0.02f);
    EXPECT_EQ(closeReached(), "");

    ASSERT_TRUE(engine::clickButton(e, N::ShopBtn));  // the shop comes to the front
    e.frame(0.02f);
    ASSERT_TRUE(view);
    EXPECT_EQ(closeReached(), "") << "after opening the shop";

    qo::QoAdParame param(nullptr, -1, 300, 0, -1, 1);  // the start screen's icon place
    ASSERT_NE(qo::QoNativeAdViews::on(*qo::QoUtils::instance).createNativeIcon(param), nullptr);
    e.frame(0.02f);
    ASSERT_TRUE(view);
    EXPECT_EQ(closeReached(), "") << "after the icon was re-created";

    // A real tap there, once the icon has been up for half a second, closes it.
    for (int i = 0; i < 25; ++i) e.frame(0.02f);
    auto r = view->transform()
                 .find("BtnClose")
                 ->gameObject()
                 .getComponent<engine::RectTransform>()
                 ->screenRect();
    ASSERT_TRUE(r);
    e.input().pressTouch(r->center());
    e.frame(0.02f);
    e.input().releaseTouch(r->center());
    e.frame(0.02f);
    EXPECT_FALSE(view);
  }
}
