// The kit against the real analytics collector, started in-process on a free loopback port: a
// desktop run (neither Android nor WeChat nor the editor) logs in over http, takes the server's
// configuration, and its level and custom events show up in the collector's summary; the next
// launch is the same user; the login starts the ad event task; a refused login leaves the kit
// initialised on the local section.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolFactory.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "support/kit_fixture.h"
#include "tools/collector/collector.h"

namespace fs = std::filesystem;
using qo::QoGameAnalytics;
using qo::QoUtils;

namespace {

// The server's configuration: a launch wait long enough that no settlement advert is shown.
const pt::Json kAppData = {{"show_log_to_console", true},
                           {"first_show_ad_time", 3600},
                           {"auto_video_interval", 2},
                           {"auto_video_type", "reward_video"}};

// Each test gets a directory of its own, holding the collector's database and the player's saved
// progress. A test calls startCollector first, then launch, and drives the kit frame by frame
// until the answers are in. A second launch replaces the engine but keeps both the directory and
// the collector, which is what lets a test check that a returning user is recognised.
class CollectorRun : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and test name keep runs in parallel processes apart; remove_all clears what
    // an aborted run with the same id may have left.
    dir = fs::temp_directory_path() /
          ("kit-collector-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    engine::resetProcessState();
    // What the application registers before the facade starts the kit.
    qo::QoAdManager::registerWithKit();
    qo::QoToolFactory::registerWithKit();
    QoGameAnalytics::registerWithKit();
  }
  void TearDown() override {
    // The engine goes first, while the store and the collector it talks to still exist.
    kit.reset();
    engine::resetProcessState();
    // These hooks are static and would carry over into the next test in the process.
    QoUtils::setToolFactory(nullptr);
    QoUtils::setAdManagerFactory(nullptr);
    QoGameAnalytics::setAdEventTaskStarter(nullptr);
    engine::resetProcessState();
    // The store and the collector both keep database files in dir, so they are let go before the
    // directory is deleted.
    store::setCurrent(nullptr);
    collector.reset();
    fs::remove_all(dir);
  }

  // Call this before launch: the login goes out during start-up and needs the address set here.
  void startCollector(bool refuseLogins, const pt::Json& appData = kAppData) {
    collector::Options o;
    o.dbPath = (dir / "collector.db").string();
    o.appData = appData;
    o.refuseLogins = refuseLogins;
    collector = std::make_unique<collector::Collector>(std::move(o));
    collector->start();
    // The port is asked for only after start, because a free one is picked at run time.
    testing_support::pointAnalyticsAt(collector->port());
  }
  // One launch: the saved progress file, the engine on the desktop platform and the facade.
  void launch() {
    // The old engine is destroyed before the state and store under it are replaced. Opening the
    // same progress.db again is what carries the uid from one launch to the next.
    kit.reset();
    engine::resetProcessState();
    store::setCurrent(store::openSqliteStore((dir / "progress.db").string()));
    kit = testing_support::startKit(engine::Platform::Desktop);
  }

  bool frameUntil(const std::function<bool()>& pred) {
    return testing_support::frameUntil(*kit, pred);
  }
  bool settle() { return testing_support::settleHttp(*kit); }

  // Reads over a separate client, not the kit's http, so the request needs no frames. A failure is
  // recorded without stopping the test, and the caller goes on with an empty value.
  pt::Json summary() {
    httplib::Client client("127.0.0.1", collector->port());
    auto res = client.Get("/summary");
    if (!res || res->status != 200) {
      ADD_FAILURE() << "no summary";
      return pt::Json();
    }
    return pt::Json::parse(res->body);
  }

  static pt::Json localSection() { return testing_support::localConfigSection(); }

  settings::Scoped keepSettings;
  fs::path dir;
  std::unique_ptr<collector::Collector> collector;
  std::unique_ptr<engine::Engine> kit;
};

}  // namespace

TEST_F(CollectorRun, DesktopRunLogsInOverHttpAndItsEventsReachTheSummary) {
  startCollector(false);
  launch();
  // With a start position of 0, rfind can match only at the beginning, so this is a prefix test
  // that leaves the port open.
  EXPECT_EQ(QoGameAnalytics::MAIN_URL().rfind("http://127.0.0.1:", 0), 0u);
  // The login is answered in later frames, so launch alone leaves the kit uninitialised.
  EXPECT_FALSE(QoUtils::commonIsInit);
  ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
  ASSERT_TRUE(QoUtils::configJsonData);
  EXPECT_EQ(*QoUtils::configJsonData, kAppData) << "the server's app_data is in force";
  const int uid = store::current().getInt(qo::QoConstant::ST_KEY_UID, -1);
  EXPECT_GT(uid, 0);

  QoGameAnalytics::GameStart(1);
  QoGameAnalytics::GameWin(1);
  QoGameAnalytics::GameStart(2);
  QoGameAnalytics::GameFail(2);
  QoGameAnalytics::GameStart(2);
  // The summary counts events by name and not by value: 2.5 still shows up below as one "score".
  QoGameAnalytics::EventWithNameAndIntValue("score", 2.5f);
  QoGameAnalytics::EventWithName("open_shop");
  ASSERT_TRUE(settle());

  const pt::Json s = summary();
  // The five level calls above make the 5: start and win of level 1, then start, fail and start of
  // level 2.
  EXPECT_EQ(s["requests"],
            (pt::Json{{"as/login/v2", 1}, {"ae/glevel", 5}, {"ae/event", 2}, {"ae/ad", 0}}));
  EXPECT_EQ(s["not_accepted"],
            (pt::Json{{"refused", 0}, {"bad", 0}, {"too_large", 0}, {"failed", 0}, {"garbage", 0}}))
      << "every request was well formed";
  EXPECT_EQ(s["levels"]["1"],
            (pt::Json{{"start", 1}, {"complete", 1}, {"fail", 0}, {"skip", 0}, {"other", 0}}));
  EXPECT_EQ(s["levels"]["2"],
            (pt::Json{{"start", 2}, {"complete", 0}, {"fail", 1}, {"skip", 0}, {"other", 0}}));
  EXPECT_EQ(s["events"], (pt::Json{{"open_shop", 1}, {"score", 1}}));

  // The login started the ad event task: a queued event goes out with the next 10-second tick.
  ASSERT_NE(qo::QoEventAdQueue::taskTimer(), -1);
  qo::QoEventAdQueue::EventAd(qo::LmAdType::BANNER, qo::LmAdStatus::SHOW_SUCCESS);
  // 660 frames of 1/60 s are 11 s, one more than the task's period, so a tick falls within them
  // wherever the timer stood.
  for (int i = 0; i < 11 * 60; ++i) kit->frame(1.0f / 60.0f);
  ASSERT_TRUE(settle());
  EXPECT_TRUE(qo::QoEventAdQueue::eventAdList().empty());
  EXPECT_EQ(summary()["ad_events"], 1);

  // The next launch keeps the installation's uuid and sends the stored uid: the same user.
  launch();
  ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
  EXPECT_EQ(store::current().getInt(qo::QoConstant::ST_KEY_UID, -1), uid);
  EXPECT_EQ(summary()["logins"], (pt::Json{{"total", 2}, {"users", 1}}));
}

TEST_F(CollectorRun, ARefusedLoginLeavesTheKitInitialisedOnTheLocalSection) {
  startCollector(true);
  launch();
  ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
  ASSERT_TRUE(QoUtils::configJsonData);
  EXPECT_EQ(*QoUtils::configJsonData, localSection());
  // A refusal must leave no uid behind at all, which hasKey shows without relying on a fallback
  // value.
  EXPECT_FALSE(store::current().hasKey(qo::QoConstant::ST_KEY_UID));
  EXPECT_EQ(qo::QoEventAdQueue::taskTimer(), -1) << "no ad event task after a refusal";
  const pt::Json s = summary();
  // "requests" counts accepted requests only; the refused login appears under "not_accepted"
  // instead.
  EXPECT_EQ(s["requests"]["as/login/v2"], 0);
  EXPECT_EQ(s["not_accepted"]["refused"], 1);

  QoGameAnalytics::GameStart(4);
  ASSERT_TRUE(settle());
  EXPECT_EQ(summary()["requests"]["ae/glevel"], 1) << "events are still reported";
}

// The strings "inf" and "nan" matter because common C++ conversions accept them as floats, and
// 1e10 because it is a number but exceeds the 32-bit int limit of 2147483647.
TEST_F(CollectorRun, ServerSwitchesOfTheWrongTypeAreNamedWithTheirValuesAndTheDefaultsApply) {
  const pt::Json appData = pt::Json::parse(R"({
    "show_log_to_console": "yes", "first_show_ad_time": "inf", "banner_refresh_time": "abc",
    "ad_location_configs": "oops", "auto_video_interval": "two",
    "interstitial_delay_show_time": "nan", "native_icon_refresh_time": 1e10
  })");
  startCollector(false, appData);
  // Capturing starts before launch, so that lines logged while the server's document is taken over
  // are included.
  engine::LogCapture logs;
  launch();
  ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
  ASSERT_TRUE(settle());
  EXPECT_EQ(*QoUtils::configJsonData, appData) << "the server's document is in force as sent";
  EXPECT_FALSE(QoUtils::show_log_to_console) << "\"yes\" is not a boolean: the default";

  auto* manager = QoUtils::adManagerAs<qo::QoAdManager>();
  ASSERT_NE(manager, nullptr);
  manager->showBannerAd(qo::QoAdLocation::Home);
  manager->showIntersititialAd(qo::QoAdLocation::Home);
  qo::QoAdParame icon;
  manager->showNativeIconAd(icon);
  // The win serves two checks: it is reported as a level event, and it brings the settlement
  // interstitial, the second one counted below.
  QoGameAnalytics::GameWin(2);
  ASSERT_TRUE(settle());
  // One more second of game time, so that work put off to later frames is done before the log and
  // the count are read.
  for (int i = 0; i < 10; ++i) kit->frame(0.1f);

  EXPECT_TRUE(logs.contains("[QoCommon]:ad_location_configs 不是数组：oops"));
  // Strings are logged without their quotes, while 1e10 is written out as 10000000000.0 because
  // JSON reads an exponent as a floating-point number.
  for (const char* line : {
           "#key=show_log_to_console #value=yes #type=bool",
           "#key=first_show_ad_time #value=inf #type=float",
           "#key=banner_refresh_time #value=abc #type=int",
           "#key=interstitial_delay_show_time #value=nan #type=float",
           "#key=native_icon_refresh_time #value=10000000000.0 #type=int",
           "#key=auto_video_interval #value=two #type=int",
       })
    EXPECT_TRUE(logs.contains(std::string("[QoCommon]:配置参数格式错误 ") + line)) << line;
  // An "inf" taken as a number would make the launch wait endless, and the count would stay below
  // 2.
  EXPECT_EQ(manager->interstitialShowCount, 2)
      << "no launch wait and no delay: both interstitials (home and the settlement) go through";
  EXPECT_EQ(summary()["requests"]["ae/glevel"], 1) << "the win is reported";
}
