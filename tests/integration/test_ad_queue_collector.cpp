// The ad event queue against the analytics collector on loopback. With a third of the batches
// answered by injected faults over many ticks, every event still reaches the collector once,
// in order. And the WeChat build's whole road over TLS: start-up, the SDK's device information
// and login code in the analytics login, the server's document taking over, the rewarded
// video through the simulated SDK, and its reports arriving in a batch.
#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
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
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "platform/wechat/simulated_sdk.h"
#include "tools/collector/collector.h"

using qo::AdEventParameter;
using qo::LmAdStatus;
using qo::LmAdType;
using qo::QoEventAdQueue;
using qo::QoUtils;
namespace fs = std::filesystem;

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
struct FileClose {
  void operator()(FILE* f) const { fclose(f); }
};

// Writes a self-signed certificate for "localhost" (cert.pem) and its key (key.pem).
void writeSelfSignedCertificate(const fs::path& dir) {
  std::unique_ptr<EVP_PKEY, PkeyFree> key(EVP_EC_gen("P-256"));
  ASSERT_TRUE(key);
  std::unique_ptr<X509, X509Free> cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600L * 24);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), name);
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert.get(), cert.get(), nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair{NID_subject_alt_name, "DNS:localhost"},
                            std::pair{NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    ASSERT_TRUE(ext);
    X509_add_ext(cert.get(), ext, -1);
    X509_EXTENSION_free(ext);
  }
  ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
  std::unique_ptr<FILE, FileClose> certFile(fopen((dir / "cert.pem").c_str(), "w"));
  std::unique_ptr<FILE, FileClose> keyFile(fopen((dir / "key.pem").c_str(), "w"));
  ASSERT_TRUE(certFile && keyFile);
  ASSERT_TRUE(PEM_write_X509(certFile.get(), cert.get()));
  ASSERT_TRUE(
      PEM_write_PrivateKey(keyFile.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr));
}

class AdQueueCollector : public ::testing::Test {
 protected:
  void SetUp() override {
    engine::log::setConsoleEnabled(false);
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() /
          ("pt-ad-queue-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    store::setCurrent(store::makeMemoryStore());
    QoUtils::resetForTesting();
    qo::QoTimer::resetForTesting();
    QoEventAdQueue::resetForTesting();
  }
  void TearDown() override {
    QoEventAdQueue::resetForTesting();
    qo::QoTimer::resetForTesting();
    QoUtils::resetForTesting();
    QoUtils::setAdManagerFactory(nullptr);
    QoUtils::setToolFactory(nullptr);
    qo::QoToolFactory::setWechatToolBuilder(nullptr);
    qo::QoAdManager::setAgentFactory(qo::KitPlatform::Wechat, nullptr);
    qo::QoGameAnalytics::setAdEventTaskStarter(nullptr);
    wechat::setSdk(nullptr);
    kit.reset();
    server.reset();
    store::setCurrent(nullptr);
    fs::remove_all(dir);
    engine::log::setConsoleEnabled(true);
  }

  collector::Options options() const {
    collector::Options o;
    o.dbPath = (dir / "collector.db").string();
    return o;
  }
  void startCollector(collector::Options o, const std::string& kitHost) {
    server = std::make_unique<collector::Collector>(std::move(o));
    const int port = server->start();
    settings::set("analytics.host", kitHost);
    settings::setJson("analytics.port", port);
  }
  void startKit(engine::Platform platform) {
    kit = std::make_unique<engine::Engine>(engine::EngineOptions{platform});
    kit->resources().setFolder(PT_SOURCE_DIR "/assets/Resources");
    kit->createObject("QoUtils")->addComponent<QoUtils>();
  }
  // Frames of 1/60 s until `pred` holds; false after twenty seconds of wall-clock time.
  bool frameUntil(const std::function<bool()>& pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      kit->frame(1.0f / 60.0f);
      std::this_thread::yield();
    }
    return true;
  }
  // The collector's stored requests of one endpoint ("all" outcomes or only accepted ones).
  pt::Json stored(const std::string& endpoint, bool all) {
    httplib::Client client(server->url());
    client.enable_server_certificate_verification(false);  // the test reads its own server
    std::string path = "/events?endpoint=" + endpoint + (all ? "&outcome=all" : "");
    auto res = client.Get(path.c_str());
    EXPECT_TRUE(res && res->status == 200) << path;
    if (!res) return pt::Json::array();
    return pt::parseJson(res->body).value_or(pt::Json::array());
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
  EXPECT_EQ(logins[0]["data"]["wx_code"], "wx-login-code");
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
