// The ad event queue against the analytics collector on loopback. With a third of the batches
// answered by injected faults over many ticks, every event still reaches the collector once,
// in order. And the WeChat build's whole road over TLS: start-up, the SDK's device information
// and login code in the analytics login, the server's document taking over, the rewarded
// video through the simulated SDK, and its reports arriving in a batch.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kit/ads/QoAdAgentWechat.h"
#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolFactory.h"
#include "kit/tools/QoToolWechat.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "platform/wechat/simulated_sdk.h"
#include "support/kit_fixture.h"
#include "support/tls_certificate.h"
#include "tools/collector/collector.h"

using qo::AdEventParameter;
using qo::LmAdStatus;
using qo::LmAdType;
using qo::QoEventAdQueue;
using qo::QoUtils;
namespace fs = std::filesystem;

namespace {

using testing_support::writeSelfSignedCertificate;

class AdQueueCollector : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("pt-ad-queue-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    QoUtils::setToolFactory(nullptr);
    qo::QoToolFactory::setWechatToolBuilder(nullptr);
    qo::QoAdManager::setAgentFactory(qo::KitPlatform::Wechat, nullptr);
    qo::QoGameAnalytics::setAdEventTaskStarter(nullptr);
    kit.reset();
    server.reset();
    store::setCurrent(nullptr);
    fs::remove_all(dir);
  }

  collector::Options options() const {
    collector::Options o;
    o.dbPath = (dir / "collector.db").string();
    return o;
  }
  void startCollector(collector::Options o, const std::string& kitHost) {
    server = std::make_unique<collector::Collector>(std::move(o));
    const int port = server->start();
    testing_support::pointAnalyticsAt(port, kitHost);
  }
  void startKit(engine::Platform platform) { kit = testing_support::startKit(platform); }
  // Frames of 1/60 s until `pred` holds; false after twenty seconds of wall-clock time.
  bool frameUntil(const std::function<bool()>& pred) {
    return testing_support::frameUntil(*kit, pred, std::chrono::seconds(20));
  }
  // The collector's stored requests of one endpoint ("all" outcomes or only accepted ones).
  pt::Json stored(const std::string& endpoint, bool all) {
    httplib::Client client(server->url());
    client.enable_server_certificate_verification(false);  // the test reads its own server
    std::string path = "/events?limit=1000&endpoint=" + endpoint + (all ? "&outcome=all" : "");
    auto res = client.Get(path.c_str());
    EXPECT_TRUE(res && res->status == 200) << path;
    if (!res) return pt::Json::array();
    auto page = pt::parseJson(res->body);
    EXPECT_TRUE(page && page->is_object() && (*page)["next_after"].is_null()) << path;
    if (!page || !page->is_object()) return pt::Json::array();
    return (*page)["events"];
  }
  // The events of every accepted batch, oldest batch first.
  std::vector<pt::Json> acceptedEvents() {
    std::vector<pt::Json> out;
    for (const auto& row : stored("ae/ad", false)) {
      auto events = pt::parseJson(row["data"]["ad_data"].get<std::string>());
      EXPECT_TRUE(events && events->is_array());
      if (events)
        for (const auto& e : *events) out.push_back(e);
    }
    return out;
  }

  settings::Scoped keepSettings;
  fs::path dir;
  std::unique_ptr<collector::Collector> server;
  std::unique_ptr<engine::Engine> kit;
};

}  // namespace

TEST_F(AdQueueCollector, FaultyBatchesLoseNothingAndKeepTheOrder) {
  collector::Options o = options();
  o.failShare = 1.0 / 3.0;
  o.garbageShare = 0.05;
  o.seed = 7;
  startCollector(o, "127.0.0.1");
  startKit(engine::Platform::Desktop);  // off the editor: plain http, reporting on
  ASSERT_TRUE(QoUtils::instance);
  kit->time().maxFrameDelay = 10.0f;  // one frame carries a whole tick of the 10 s task
  QoEventAdQueue::startEventAdTask();

  int next = 0;
  auto append = [&next] {
    QoEventAdQueue::EventAdWithObj(LmAdType::REWARD_VIDEO, LmAdStatus::REQUEST,
                                   AdEventParameter("adunit-1", next++, "event"));
  };
  const int ticks = 60;
  for (int tick = 0; tick < ticks; ++tick) {
    for (int k = 0; k < tick % 4; ++k) append();
    kit->frame(10.0f);
    ASSERT_TRUE(QoEventAdQueue::isProcessQueue() || QoEventAdQueue::eventAdList().empty())
        << "each tick with events queued sends a batch";
    append();  // while the batch is in flight
    ASSERT_TRUE(frameUntil([] { return !QoEventAdQueue::isProcessQueue(); })) << tick;
  }
  // Drain what the last faults left behind.
  for (int extra = 0; extra < 40 && !QoEventAdQueue::eventAdList().empty(); ++extra) {
    kit->frame(10.0f);
    ASSERT_TRUE(frameUntil([] { return !QoEventAdQueue::isProcessQueue(); }));
  }
  EXPECT_TRUE(QoEventAdQueue::eventAdList().empty());

  const auto events = acceptedEvents();
  ASSERT_EQ(events.size(), static_cast<size_t>(next)) << "every event once, none twice";
  for (int i = 0; i < next; ++i) EXPECT_EQ(events[i]["ad_info"]["code"], i) << "in order";
  const size_t all = stored("ae/ad", true).size();
  const size_t accepted = stored("ae/ad", false).size();
  EXPECT_GT(all, accepted) << "faults were injected";
  EXPECT_GE(all - accepted, static_cast<size_t>(ticks / 6));
}

TEST_F(AdQueueCollector, WechatStartUpLogsInOverTlsAndReportsTheRewardedVideo) {
  writeSelfSignedCertificate(dir);
  if (HasFatalFailure()) return;
  collector::Options o = options();
  o.certFile = (dir / "cert.pem").string();
  o.keyFile = (dir / "key.pem").string();
  o.appData = pt::Json{{"reward_video_pos_id", "adunit-server"}, {"show_log_to_console", false}};
  startCollector(o, "localhost");
  settings::set("http.ca_file", (dir / "cert.pem").string());

  wechat::SimulatedSdkOptions sdkOptions;
  sdkOptions.delaySeconds = 0.2f;
  sdkOptions.videoSeconds = 1.0f;
  sdkOptions.loginCode = "wx-login-code";
  wechat::SimulatedWechatSdk& sdk = [&]() -> wechat::SimulatedWechatSdk& {
    auto s = std::make_unique<wechat::SimulatedWechatSdk>(sdkOptions);
    auto& ref = *s;
    wechat::setSdk(std::move(s));
    return ref;
  }();
  qo::QoAdManager::registerWithKit();
  qo::QoToolFactory::registerWithKit();
  qo::QoToolWechat::registerWithFactory();
  qo::QoAdAgentWechat::registerWithManager();
  QoEventAdQueue::registerWithAnalytics();

  startKit(engine::Platform::Wechat);
  ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
  const auto logins = stored("as/login/v2", false);
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0]["data"]["wx_code"], "***") << "the login code is not handed out";
  EXPECT_EQ(logins[0]["data"]["channel"], "wechat");
  EXPECT_TRUE(logins[0]["data"].contains("os_version_release"));
  EXPECT_GE(QoEventAdQueue::taskTimer(), 1001) << "the login started the ad event task";
  EXPECT_EQ(sdk.count("createRewardedVideoAd"), 1);

  auto* manager = QoUtils::adManagerAs<qo::QoAdManager>();
  ASSERT_TRUE(manager);
  int successes = 0;
  ASSERT_TRUE(frameUntil([&] { return QoEventAdQueue::eventAdList().size() >= 2; }));
  manager->showReardVideoAd(
      std::make_shared<qo::RewardVideoCallBack>([&] { ++successes; }, [](const std::string&) {}));
  ASSERT_TRUE(frameUntil([&] { return successes == 1; }));

  // Up to the task's next tick in one long frame, then until the batch is answered.
  kit->time().maxFrameDelay = 10.0f;
  kit->frame(10.0f);
  ASSERT_TRUE(QoEventAdQueue::isProcessQueue()) << "the 10 s task sends the batch";
  ASSERT_TRUE(frameUntil(
      [&] { return QoEventAdQueue::eventAdList().empty() && !QoEventAdQueue::isProcessQueue(); }));
  const auto events = acceptedEvents();
  std::vector<int> statuses;
  for (const auto& e : events) {
    statuses.push_back(e["ad_status"].get<int>());
    EXPECT_EQ(e["ad_id"], "adunit-server") << "the server's document is in force";
    EXPECT_EQ(e["ad_type"], 3);
  }
  ASSERT_GE(statuses.size(), 4u);
  EXPECT_EQ(std::vector<int>(statuses.begin(), statuses.begin() + 4),
            (std::vector<int>{0, 1, 3, 6}));
}
