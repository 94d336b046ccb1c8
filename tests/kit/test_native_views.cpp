// The self-drawn advert views: the scale rule, the banner flush with the canvas bottom, one view
// of each kind, the buttons by name, missing templates, and the bannerad/insterad behaviours.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kit/ads/QoAdAgentDebug.h"
#include "kit/ads/QoAdManager.h"
#include "kit/ads/QoNativeViews.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/event_system.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/engine/ui.h"
#include "support/kit_fixture.h"

using qo::QoAdParame;
using qo::QoTimer;
using qo::QoUtils;
using P = engine::Platform;

namespace {

class NativeViews : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { qo::QoAdManager::registerWithKit(); }
  void TearDown() override {
    // The engine goes first, so its components are torn down against the state they ran with. The
    // manager factory is a process-wide setting made in SetUp; it is cleared here so that later
    // tests do not inherit it.
    eng.reset();
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    engine::resetProcessState();
  }

  // A started desktop kit on a screen of w x h pixels with a canvas, the view templates and
  // the document `config` in force.
  void start(int w = 1080, int h = 1920, const std::string& config = "{}") {
    // Tests call this once per case, so the previous engine must be gone before the state is
    // reset. Pointers from the earlier call, including canvas, facade and views, are dangling from
    // here until they are assigned again.
    eng.reset();
    engine::resetProcessState();
    eng = testing_support::makeKitEngine(engine::EngineOptions{P::Editor, w, h});
    qo::registerNativeAdTemplates(eng->resources());
    canvas = eng->createObject("Canvas");
    canvas->addComponent<engine::Canvas>();
    facade = &testing_support::addFacade(*eng);
    qo::useNativeAdTemplates(*facade);
    views = &qo::QoNativeAdViews::on(*facade);
    // Timers are cleared through a static call after the facade is in place, so a test begins
    // without any left from an earlier start or from adding the facade.
    QoTimer::ClearTimers();
    // Assigned last, so it replaces any document put in force while the kit was being set up.
    QoUtils::configJsonData = pt::Json::parse(config);
  }
  // Tests that destroy or replace a view run a frame before counting, because the old object may
  // still be found until then.
  int count(const std::string& name) {
    return static_cast<int>(
        eng->findAll([&](engine::GameObject& o) { return o.name() == name; }).size());
  }
  engine::Rect canvasRectOf(engine::GameObject& o) {
    // Both pointers are used unchecked: the object must have a RectTransform with a rectangle on a
    // canvas.
    return *o.getComponent<engine::RectTransform>()->canvasRect();
  }
  void run(float seconds) {
    // Steps of 0.25 add up exactly in binary, and the small margin prevents an extra frame:
    // run(3.75f) gives 15 frames. A length that is not a multiple is rounded up, so 0.3 would give
    // two.
    for (float t = 0; t < seconds - 1e-4f; t += 0.25f) eng->frame(0.25f);
  }

  std::unique_ptr<engine::Engine> eng;
  engine::GameObject* canvas = nullptr;
  QoUtils* facade = nullptr;
  qo::QoNativeAdViews* views = nullptr;  // the facade's
};

}  // namespace

TEST_F(NativeViews, ScaleRatioTable) {
  struct Case {
    int w, h;
    float ratio, scale;
  };
  // The rows agree with counting how often 1080 fits whole into the shorter side, times 0.7 in
  // landscape: 3840x2160 gives 2 x 0.7 = 1.4, and 1079x1920 gives 0. The scale equals the ratio
  // except that 0 becomes 1, so small screens show the view at its own size.
  const Case cases[] = {{1080, 1920, 1, 1},       {2160, 3840, 2, 2}, {720, 1280, 0, 1},
                        {1920, 1080, 0.7f, 0.7f}, {1600, 900, 0, 1},  {3840, 2160, 1.4f, 1.4f},
                        {1079, 1920, 0, 1}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(qo::nativeAdScaleRatio(c.w, c.h), c.ratio) << c.w << "x" << c.h;
    EXPECT_FLOAT_EQ(qo::nativeAdScale(c.w, c.h), c.scale) << c.w << "x" << c.h;
  }
}

TEST_F(NativeViews, BannerIsScaledAndSitsFlushWithTheCanvasBottom) {
  struct Case {
    int w, h;
    float scale;
  };
  for (const Case& c :
       {Case{1080, 1920, 1}, Case{2160, 3840, 2}, Case{720, 1280, 1}, Case{1920, 1080, 0.7f}}) {
    // A full restart for every screen size, since the size is an engine option.
    start(c.w, c.h);
    engine::LogCapture logs;
    qo::NativeBannerAd* banner = views->createNativeBanner();
    ASSERT_NE(banner, nullptr);
    engine::GameObject& view = banner->gameObject();
    EXPECT_EQ(view.transform().parent(), &canvas->transform());
    EXPECT_FLOAT_EQ(view.transform().localScale().x, c.scale) << c.w << "x" << c.h;
    const engine::Rect bannerRect = canvasRectOf(view);
    const engine::Rect canvasRect = canvasRectOf(*canvas);
    // Repeated at scales 0.7, 1 and 2 because an offset worked out from the unscaled height would
    // fit only at scale 1.
    EXPECT_NEAR(bannerRect.y, canvasRect.y, 1e-3) << c.w << "x" << c.h << ": flush with the bottom";
    EXPECT_NEAR(bannerRect.center().x, canvasRect.center().x, 1e-3);
    EXPECT_TRUE(logs.contains("[createNativeBanner]"));
    EXPECT_TRUE(logs.contains(" Screen.width=" + std::to_string(c.w) +
                              " Screen.height=" + std::to_string(c.h)));
  }
}

TEST_F(NativeViews, InterstitialIsCentredAtTheBannerScale) {
  // A landscape screen with scale 0.7, since a scale of 1 could not be told from one that was
  // never set.
  start(1920, 1080);
  qo::NativeIntersititialAd* ad = views->createNativeIntersitial();
  ASSERT_NE(ad, nullptr);
  EXPECT_FLOAT_EQ(ad->transform().localScale().y, 0.7f);
  EXPECT_EQ(ad->transform().localPosition(), (engine::Vec3{0, 0, 0}));
  EXPECT_EQ(ad->transform().parent(), &canvas->transform());
}

TEST_F(NativeViews, OneViewOfEachKind) {
  start();
  views->createNativeBanner();
  views->createNativeBanner();
  views->createNativeIntersitial();
  views->createNativeIntersitial();
  // The two records ask for opposite corners, so the second icon has to be a new placement.
  QoAdParame a(nullptr, 0, 0, -1, -1), b(nullptr, -1, -1, 0, 0);
  views->createNativeIcon(a);
  qo::NativeIconAd* icon = views->createNativeIcon(b);
  // Gives the replaced views a frame to disappear; only then does a count of one hold.
  eng->frame(0.01f);
  EXPECT_EQ(count("NativeBannerAd"), 1);
  EXPECT_EQ(count("NativeIntersititialAd"), 1);
  EXPECT_EQ(count("NativeIconAd"), 1);
  ASSERT_NE(icon, nullptr);
  EXPECT_EQ(views->_nativeIconAd.get(), &icon->gameObject()) << "the latest one stays";
}

TEST_F(NativeViews, DestroyOperationsRemoveTheBannerAndTheIcon) {
  start();
  views->createNativeBanner();
  QoAdParame p;
  views->createNativeIcon(p);
  views->destroyBanner();
  views->destroyNativeIcon();
  views->destroyBanner();  // nothing left: nothing happens
  eng->frame(0.01f);
  EXPECT_EQ(count("NativeBannerAd"), 0);
  EXPECT_EQ(count("NativeIconAd"), 0);
  // The stored handle tests false once the banner is gone, and the second destroyBanner above runs
  // in that state.
  EXPECT_FALSE(views->_nativeBannerAd);
}

TEST_F(NativeViews, IconIsPlacedByTheRecordUnderTheCanvas) {
  start();
  // The checks below show how the record is read: 250 is the gap to the canvas's top edge and 0
  // the gap to its right edge.
  QoAdParame p(nullptr, -1, 250, 0, -1, 0.5f);
  qo::NativeIconAd* icon = views->createNativeIcon(p);
  ASSERT_NE(icon, nullptr);
  // The record was passed with a null parent, and creating the icon fills in the canvas, so the
  // caller's record is changed.
  EXPECT_EQ(p.parent.get(), canvas);
  const engine::Rect r = canvasRectOf(icon->gameObject());
  const engine::Rect c = canvasRectOf(*canvas);
  EXPECT_NEAR(r.max().x, c.max().x, 1e-3);
  EXPECT_NEAR(c.max().y - r.max().y, 250, 1e-3);
}

TEST_F(NativeViews, MissingTemplatesGiveNoView) {
  start();
  // Two ways to have no template: a cleared name, and for the interstitial a name that was never
  // registered. Both must give a null view.
  views->nativeBannerAdTemplate.clear();
  views->nativeIntersitialAdTemplate = "QoAds/NotRegistered";
  views->nativeIconAdTemplate.clear();
  engine::LogCapture logs;
  QoAdParame p;
  EXPECT_EQ(views->createNativeBanner(), nullptr);
  EXPECT_EQ(views->createNativeIntersitial(), nullptr);
  EXPECT_EQ(views->createNativeIcon(p), nullptr);
  EXPECT_TRUE(logs.contains("原生Banner预制体不存在！"));
  EXPECT_TRUE(logs.contains("原生插屏预制体不存在！"));
}

TEST_F(NativeViews, WithoutACanvasNothingIsShownAndNothingBreaks) {
  start();
  eng->destroy(canvas);
  // The canvas is gone only after a frame, so the view must be requested after it.
  eng->frame(0.01f);
  engine::LogCapture logs;
  EXPECT_EQ(views->createNativeBanner(), nullptr);
  EXPECT_TRUE(logs.contains("场景中没有Canvas"));
}

TEST_F(NativeViews, ButtonsAreRecognisedByName) {
  struct Case {
    const char* view;
    const char* button;
    const char* line;  // expected log line, empty for none
    bool closes;
  };
  // The advert buttons differ by view: a banner accepts both download names, but the icon counts
  // only BtnHideDownLoad as a click on the advert, and its BtnDownLoad gets just the general
  // button-name line.
  const Case cases[] = {
      {"banner", "BtnDownLoad", "点击了原生Banner广告", false},
      {"banner", "BtnHideDownLoad", "点击了原生Banner广告", false},
      {"banner", "BtnClose", "NativeBanner btnName >>>BtnClose", true},
      {"interstitial", "BtnDownLoad", "点击了原生插屏广告", false},
      {"interstitial", "BtnClose", "[QoCommon]:NativeIntersititialAd btnName >>>BtnClose", true},
      {"icon", "BtnHideDownLoad", "点击了原生悬浮ICON广告", false},
      {"icon", "BtnDownLoad", "NativeIcon btnName >>>BtnDownLoad", false},
      {"icon", "BtnClose", "NativeIcon btnName >>>BtnClose", true},
  };
  for (const Case& c : cases) {
    // Each case needs a new kit because the closing buttons remove the view.
    start();
    std::string root;
    if (std::string(c.view) == "banner") {
      views->createNativeBanner();
      root = "NativeBannerAd";
    } else if (std::string(c.view) == "interstitial") {
      views->createNativeIntersitial();
      root = "NativeIntersititialAd";
    } else {
      QoAdParame p;
      views->createNativeIcon(p);
      root = "NativeIconAd";
    }
    engine::LogCapture logs;
    // In its first half second a view takes no click: a finger meant for the game.
    ASSERT_TRUE(engine::clickButton(*eng, c.button)) << c.view << " " << c.button;
    eng->frame(0.01f);
    // Even BtnClose leaves the view in place during that time, although clickButton itself reports
    // success.
    EXPECT_EQ(count(root), 1) << c.view << " " << c.button;
    // 25 frames of 0.02 s and the 0.01 s frame above make 0.51 s, just past the half second.
    for (int i = 0; i < 25; ++i) eng->frame(0.02f);
    // Drops lines from the ignored click, so the expected one can only come from the second.
    logs.clear();
    ASSERT_TRUE(engine::clickButton(*eng, c.button)) << c.view << " " << c.button;
    eng->frame(0.01f);
    EXPECT_TRUE(logs.contains(c.line)) << c.view << " " << c.button;
    EXPECT_EQ(count(root), c.closes ? 0 : 1) << c.view << " " << c.button;
  }
}

TEST_F(NativeViews, AnotherSelectedElementDoesNothing) {
  start();
  qo::NativeBannerAd* banner = views->createNativeBanner();
  engine::GameObject* other = eng->createObject("BtnSomethingElse");
  // The listener takes no argument and goes by the object selected in the event system, so a
  // foreign button is presented by selecting it.
  engine::EventSystem::of(*eng).setSelectedGameObject(other);
  engine::LogCapture logs;
  banner->OnBtnClickListener();
  eng->frame(0.01f);
  EXPECT_EQ(count("NativeBannerAd"), 1);
  EXPECT_FALSE(logs.contains("点击了"));
}

TEST_F(NativeViews, ClosedBannerComesBackAtTheNextRefreshTick) {
  start(1080, 1920, R"({"banner_refresh_time": 5})");
  qo::QoAdAgentDebug agent;
  QoAdParame p(2, false);
  agent.showBannerAd(p);
  // One second carries the view past the half second in which clicks are ignored; the close click
  // would otherwise have no effect.
  run(1);
  ASSERT_TRUE(engine::clickButton(*eng, "BtnClose"));
  eng->frame(0.01f);
  EXPECT_EQ(count("NativeBannerAd"), 0);
  // The total is now 1 + 0.01 + 3.75 = 4.76 s, short of the 5 s refresh. The next quarter second
  // brings it to 5.01 s, and the banner returns.
  run(3.75f);
  EXPECT_EQ(count("NativeBannerAd"), 0);
  run(0.25f);
  EXPECT_EQ(count("NativeBannerAd"), 1);
}

TEST_F(NativeViews, BanneradKeepsABannerOfItsLocationWhileEnabled) {
  start();
  engine::LogCapture logs;
  engine::GameObject* holder = nullptr;
  // The location is set inside the build callback so that it is in place when the component is
  // first enabled; the log line below must already say 6.
  eng->build([&] {
    holder = eng->createObject("BannerHolder");
    holder->addComponent<qo::bannerad>()->pos = 6;
  });
  eng->frame(0.01f);
  EXPECT_TRUE(logs.contains("展示Banner广告 #location=6"));
  EXPECT_EQ(count("NativeBannerAd"), 1);

  holder->setActive(false);
  eng->frame(0.01f);
  EXPECT_TRUE(logs.contains("隐藏Banner广告"));
  EXPECT_EQ(count("NativeBannerAd"), 0);

  holder->setActive(true);
  eng->frame(0.01f);
  // Counted since the test began: one line for the first enabling and one for this.
  EXPECT_EQ(logs.count("展示Banner广告 #location=6"), 2);
  EXPECT_EQ(count("NativeBannerAd"), 1);
}

TEST_F(NativeViews, InsteradAsksForAnInterstitialEachTimeItIsEnabled) {
  start();
  engine::LogCapture logs;
  engine::GameObject* holder = nullptr;
  eng->build([&] {
    holder = eng->createObject("InterstitialHolder");
    holder->addComponent<qo::insterad>()->pos = 3;
  });
  holder->setActive(false);
  holder->setActive(true);
  // One request from the build and one from the re-enabling, both logged without a frame in
  // between.
  EXPECT_EQ(logs.count("展示插屏广告 #location=3"), 2);
  EXPECT_FALSE(logs.contains("隐藏插屏")) << "nothing when disabled";
  eng->frame(0.01f);
  // Two requests but a single view, because a new interstitial takes the place of the previous
  // one.
  EXPECT_EQ(count("NativeIntersititialAd"), 1);
}

// The project's own desktop document, as start-up leaves it in force: the start screen's banner
// (location 1) and icon, asked for the moment the kit is up, are drawn at once.
TEST_F(NativeViews, TheDesktopDocumentDrawsTheStartScreenAdvertsAtLaunch) {
  engine::ScopedClock clock(1'700'000'000'000);
  start(1080, 1920, testing_support::localConfigSection().dump());
  // The manager is asked for adverts directly below, so the kit must already be initialised by
  // start.
  ASSERT_TRUE(QoUtils::commonIsInit);
  auto* manager = QoUtils::adManagerAs<qo::QoAdManager>();
  ASSERT_NE(manager, nullptr);
  manager->showBannerAd(qo::QoAdLocation::Home);
  QoAdParame icon(nullptr, -1, 300, 0, -1);
  manager->showNativeIconAd(icon);
  // No frame runs before the counts, so both views must exist as soon as the calls return.
  EXPECT_EQ(count("NativeBannerAd"), 1);
  EXPECT_EQ(count("NativeIconAd"), 1);
}
