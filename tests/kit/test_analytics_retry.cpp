// A server that fails on purpose, on a recording transport, with time driven by engine frames: the
// failed login is tried again with backoff in the background and a late success gives the uid and
// the ad event task but keeps the running configuration; failed level and custom events wait in a
// bounded queue and go out in order, their bodies unchanged, once the server answers again.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/analytics/QoEventAdQueue.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolFactory.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "support/kit_fixture.h"
#include "support/recording_transport.h"

using qo::QoGameAnalytics;
using qo::QoUtils;
using P = engine::Platform;

namespace {

// One post as the failing server saw it, with the kit timer time it was sent at.
struct Seen {
  double at = 0;
  std::string path;
  std::string data;
  bool accepted = false;
};

// A server whose answer to each post is decided by a rule the test sets, on a recording
// transport: a post is answered in the frame after it was made.
class FlakyServer {
 public:
  using Rule = std::function<bool(const std::string& path, int index)>;  // true: answer 200

  FlakyServer() : transport_(testing_support::installRecordingTransport()) {
    transport_->rule([this](const testing_support::SentRequest& req, int index) {
      const bool ok = rule_(req.path, index);
      Seen s;
      s.path = req.path;
      s.data = req.field("data");
      s.accepted = ok;
      fresh_.push_back(std::move(s));
      return testing_support::answered(ok ? 200 : 503, ok ? answerFor(req.path) : "busy");
    });
    testing_support::pointAnalyticsAt(8080);
  }
  void rule(Rule r) { rule_ = std::move(r); }
  void loginAnswer(std::string body) { loginAnswer_ = std::move(body); }
  // The posts answered since the last call, stamped with `now`.
  std::vector<Seen> harvest(double now) {
    for (auto& s : fresh_) s.at = now;
    return std::exchange(fresh_, {});
  }
  int pending() const { return transport_->pending(); }

 private:
  std::string answerFor(const std::string& path) const {
    return path == "/as/login/v2" ? loginAnswer_ : R"({"code":0})";
  }
  Rule rule_ = [](const std::string&, int) { return true; };
  std::string loginAnswer_ = R"({"code":0,"data":{"uid":42},"app_data":null})";
  std::vector<Seen> fresh_;
  std::shared_ptr<testing_support::RecordingTransport> transport_;
};

class AnalyticsRetry : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    qo::QoToolFactory::registerWithKit();
    QoGameAnalytics::registerWithKit();  // a successful login starts the real ad event task
    engine::setUuidSourceForTesting([] { return std::string(32, 'a'); });
    server = std::make_unique<FlakyServer>();
  }
  void TearDown() override {
    kit.reset();
    server.reset();
    QoUtils::setToolFactory(nullptr);
    QoGameAnalytics::setAdEventTaskStarter(nullptr);
    engine::setUuidSourceForTesting(nullptr);
    engine::resetProcessState();
  }

  // One frame of `dt` seconds.
  void step(float dt) {
    kit->frame(dt);
    now += dt;
    for (auto& s : server->harvest(now)) seen.push_back(std::move(s));
  }
  void run(double seconds, float dt = 0.25f) {
    const double until = now + seconds;
    while (now < until - 1e-6) step(dt);
  }
  void runUntil(const std::function<bool()>& pred, double limitSeconds = 60) {
    const double until = now + limitSeconds;
    while (!pred() && now < until) step(1.0f / 60.0f);
    ASSERT_TRUE(pred()) << "not within " << limitSeconds << " s of kit time";
  }
  // Lets every request in flight finish and be delivered.
  void settle() {
    for (int i = 0; i < 4 || server->pending() > 0; ++i) step(1.0f / 60.0f);
  }

  std::vector<Seen> postsTo(const std::string& path) const {
    std::vector<Seen> out;
    for (const auto& s : seen)
      if (s.path == path) out.push_back(s);
    return out;
  }

  settings::Scoped keepSettings;
  engine::ScopedClock clock{1'700'000'000'000};
  std::unique_ptr<FlakyServer> server;
  std::unique_ptr<engine::Engine> kit;
  engine::LogCapture logs;
  std::vector<Seen> seen;
  double now = 0;
};

TEST_F(AnalyticsRetry, AFailedLoginIsTriedAgainWithBackoffAndALateSuccessKeepsTheConfiguration) {
  server->rule([](const std::string& path, int) { return path != "/as/login/v2"; });
  server->loginAnswer(
      R"({"code":0,"data":{"uid":42},"app_data":{"show_log_to_console":true,"banner_refresh_time":99}})");
  kit = testing_support::startKit(P::Desktop);
  runUntil([] { return QoUtils::commonIsInit; });
  ASSERT_TRUE(QoUtils::configJsonData.has_value());
  const pt::Json local = *QoUtils::configJsonData;
  ASSERT_NE(QoUtils::getConfigIntValue("banner_refresh_time", -1), 99);
  // Advert events of the session accumulate while no login has succeeded.
  QoGameAnalytics::EventAd(qo::LmAdType::BANNER, qo::LmAdStatus::REQUEST);
  QoGameAnalytics::EventAd(qo::LmAdType::BANNER, qo::LmAdStatus::SHOW_SUCCESS);

  run(1000);
  const auto tries = postsTo("/as/login/v2");
  ASSERT_EQ(tries.size(), 9u) << "tries at 0, 5, 15, 35, 75, 155, 315, 615 and 915 s";
  const std::vector<double> gaps = {5, 10, 20, 40, 80, 160, 300, 300};
  for (size_t i = 0; i < gaps.size(); ++i) {
    EXPECT_NEAR(tries[i + 1].at - tries[i].at, gaps[i], 0.6) << "before try " << i + 1;
    EXPECT_EQ(tries[i + 1].data, tries[0].data)
        << "every try sends the same body (the desktop tool adds no device members)";
  }
  EXPECT_TRUE(postsTo("/ae/ad").empty()) << "no ad event task before a login succeeded";
  EXPECT_EQ(store::current().getInt(qo::QoConstant::ST_KEY_UID, -1), -1);

  server->rule([](const std::string&, int) { return true; });
  const double lateAt = tries.back().at + 300;
  run(lateAt - now + 1);
  ASSERT_EQ(postsTo("/as/login/v2").size(), 10u);
  EXPECT_EQ(store::current().getInt(qo::QoConstant::ST_KEY_UID, -1), 42) << "the uid is kept";
  EXPECT_EQ(*QoUtils::configJsonData, local) << "the running configuration stays";
  EXPECT_NE(QoUtils::getConfigIntValue("banner_refresh_time", -1), 99);
  EXPECT_TRUE(logs.contains("服务器配置不在本次运行中替换"));
  EXPECT_EQ(QoGameAnalytics::loginRetryDelay(), 0.0f);

  run(700);
  EXPECT_EQ(postsTo("/as/login/v2").size(), 10u) << "no try after the success";
  const auto batches = postsTo("/ae/ad");
  ASSERT_EQ(batches.size(), 1u) << "the ad event task runs after the late login";
  EXPECT_LE(batches[0].at - lateAt, 11.0);
  const auto events =
      pt::parseJson(pt::parseJson(batches[0].data)->at("ad_data").get<std::string>());
  ASSERT_TRUE(events && events->is_array());
  EXPECT_EQ(events->size(), 2u);
  EXPECT_TRUE(QoGameAnalytics::eventAdList().empty());
}

TEST_F(AnalyticsRetry, ARefusedOrUnaddressedLoginIsNotTriedAgain) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
  };
  const std::vector<Case> cases = {
      {"refused", [this] { server->loginAnswer(R"({"code":1})"); }},
      {"no server address", [] { settings::clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    seen.clear();
    testing_support::restartKit(kit, P::Desktop);
    run(400);
    EXPECT_LE(postsTo("/as/login/v2").size(), 1u);
    EXPECT_EQ(QoGameAnalytics::loginRetryDelay(), 0.0f);
    EXPECT_TRUE(QoUtils::commonIsInit);
  }
}

TEST_F(AnalyticsRetry, FailedEventsWaitAndGoOutInOrderWithTheirBodiesUnchanged) {
  server->loginAnswer(R"({"code":1})");
  kit = testing_support::startKit(P::Desktop);
  runUntil([] { return QoUtils::commonIsInit; });
  settle();
  seen.clear();

  server->rule([](const std::string&, int) { return false; });
  QoGameAnalytics::GameStart(3);
  QoGameAnalytics::EventWithName("open_shop");
  QoGameAnalytics::EventWithNameAndstringValue("skin", "red");
  settle();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(QoGameAnalytics::pendingEventCount(), 3u);
  // The three posts were in flight together; their failures come back in any order, the
  // queue keeps the order they were reported in.
  std::vector<Seen> failed;
  for (const char* key : {R"("level_id":3)", R"("event_key":"open_shop")", R"("event_key":"skin")"})
    for (const auto& s : seen)
      if (s.data.find(key) != std::string::npos) failed.push_back(s);
  ASSERT_EQ(failed.size(), 3u);

  // The first background try fails too and waits twice as long for the next one.
  run(5.5);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[3].data, failed[0].data) << "the oldest is tried first";
  run(9);
  EXPECT_EQ(seen.size(), 4u) << "10 s before the second background try";

  server->rule([](const std::string&, int) { return true; });
  seen.clear();
  run(5);
  ASSERT_EQ(seen.size(), 3u) << "the second try succeeds and the others follow";
  for (size_t i = 0; i < failed.size(); ++i) {
    EXPECT_EQ(seen[i].path, failed[i].path) << i;
    EXPECT_EQ(seen[i].data, failed[i].data) << i << ": the body as first sent";
  }
  EXPECT_EQ(QoGameAnalytics::pendingEventCount(), 0u);

  // With events waiting, any answered report sends them after itself.
  server->rule([](const std::string& path, int) { return path != "/ae/glevel"; });
  QoGameAnalytics::GameFail(4);
  settle();
  server->rule([](const std::string&, int) { return true; });
  seen.clear();
  QoGameAnalytics::EventWithName("probe");
  settle();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, "/ae/event");
  EXPECT_EQ(seen[1].path, "/ae/glevel");
  EXPECT_NE(seen[1].data.find(R"("level_id":4,"status":3)"), std::string::npos) << seen[1].data;
}

TEST_F(AnalyticsRetry, TheWaitingQueueIsBoundedAndDropsTheOldestCountingThem) {
  server->loginAnswer(R"({"code":1})");
  kit = testing_support::startKit(P::Desktop);
  runUntil([] { return QoUtils::commonIsInit; });
  settle();
  const int port = static_cast<int>(settings::get("analytics.port").get<int64_t>());
  settings::clear();  // every post now fails in the next frame, without a request
  const size_t limit = QoGameAnalytics::kPendingEventLimit;
  for (size_t i = 0; i < limit + 5; ++i) QoGameAnalytics::EventWithName("e" + std::to_string(i));
  run(1);
  EXPECT_EQ(QoGameAnalytics::pendingEventCount(), limit);
  EXPECT_EQ(QoGameAnalytics::droppedEventCount(), 5u);
  EXPECT_EQ(logs.count("丢弃最早的一条"), 5);
  run(400);
  EXPECT_EQ(QoGameAnalytics::pendingEventCount(), limit) << "no address: nothing to try";

  testing_support::pointAnalyticsAt(port);
  seen.clear();
  QoGameAnalytics::EventWithName("probe");
  runUntil([] { return QoGameAnalytics::pendingEventCount() == 0; }, 600);
  settle();
  ASSERT_EQ(seen.size(), limit + 1);
  for (size_t i = 1; i < seen.size(); ++i) {
    const std::string key = R"("event_key":"e)" + std::to_string(i + 4) + R"(")";
    ASSERT_NE(seen[i].data.find(key), std::string::npos) << i << ": " << seen[i].data;
  }
}

// The session the fault was found in: a server failing every other request, ten minutes of
// play with advert, level and custom events. Every event reaches the server once.
TEST_F(AnalyticsRetry, WithAServerFailingHalfTheRequestsEveryEventArrivesOnce) {
  server->rule([](const std::string&, int index) { return index % 2 == 1; });
  kit = testing_support::startKit(P::Desktop);
  runUntil([] { return QoUtils::commonIsInit; });
  struct Report {
    double at;
    std::function<void()> send;
  };
  const std::vector<Report> script = {
      {20, [] { QoGameAnalytics::GameStart(1); }},
      {30, [] { QoGameAnalytics::EventAd(qo::LmAdType::BANNER, qo::LmAdStatus::REQUEST); }},
      {45, [] { QoGameAnalytics::EventWithName("open_shop"); }},
      {50, [] { QoGameAnalytics::EventAd(qo::LmAdType::BANNER, qo::LmAdStatus::SHOW_SUCCESS); }},
      {70, [] { QoGameAnalytics::EventAd(qo::LmAdType::REWARD_VIDEO, qo::LmAdStatus::REQUEST); }},
      {85, [] { QoGameAnalytics::GameFail(1); }},
      {90, [] { QoGameAnalytics::EventAd(qo::LmAdType::INTERSTITIAL, qo::LmAdStatus::REQUEST); }},
      {110, [] { QoGameAnalytics::EventWithNameAndIntValue("score", 2.5f); }},
      {130, [] { QoGameAnalytics::EventAd(qo::LmAdType::BANNER, qo::LmAdStatus::REQUEST); }},
  };
  for (const Report& r : script) {
    run(r.at - now);
    r.send();
  }
  run(600 - now);

  int adEvents = 0, levelAndCustom = 0;
  std::vector<std::string> delivered;
  for (const auto& s : seen) {
    if (!s.accepted) continue;
    if (s.path == "/ae/ad")
      adEvents += static_cast<int>(
          pt::parseJson(pt::parseJson(s.data)->at("ad_data").get<std::string>())->size());
    if (s.path == "/ae/glevel" || s.path == "/ae/event") {
      ++levelAndCustom;
      delivered.push_back(s.data);
    }
  }
  EXPECT_EQ(adEvents, 5);
  EXPECT_EQ(levelAndCustom, 4);
  std::sort(delivered.begin(), delivered.end());
  EXPECT_EQ(std::unique(delivered.begin(), delivered.end()), delivered.end()) << "sent once";
  EXPECT_EQ(QoGameAnalytics::pendingEventCount(), 0u);
}

}  // namespace
