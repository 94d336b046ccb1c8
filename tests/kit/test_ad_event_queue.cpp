// The ad event queue on a recording transport, with time driven by engine frames: the JSON form of
// an event and its details, the batch request (common parameters, then the events as text), the
// batch-of-n rule with events appended while a batch is in flight, every event's own form
// whatever shapes share a batch, a backlog sent oldest first in batches within the limits, which
// answers accept a batch, one batch in flight at a time, the 10-second task, and the reporting
// switch.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/analytics/QoEventAdQueue.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "support/kit_fixture.h"
#include "support/recording_transport.h"

using qo::AdEventParameter;
using qo::EventAdInfo;
using qo::LmAdStatus;
using qo::LmAdType;
using qo::QoEventAdQueue;
using qo::QoUtils;

namespace {

constexpr int64_t kNow = 1700000000000;

class AdEventQueue : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    QoUtils::setToolFactory(nullptr);
    QoUtils::setAdManagerFactory(nullptr);
    server = testing_support::installRecordingTransport();
    testing_support::pointAnalyticsAt(8080);
  }
  void TearDown() override {
    engine::resetProcessState();
    kit.reset();
    store::setCurrent(nullptr);
  }

  // The kit started off the editor from the local configuration (its analytics id switches
  // reporting on), with no ad manager or tool: the facade only carries the HTTP requests.
  void startKit(engine::Platform platform = engine::Platform::Desktop) {
    kit = testing_support::startKit(platform);
    ASSERT_TRUE(QoUtils::instance);
    QoUtils::commonIsInit = true;  // lets the analytics log lines through
    QoUtils::show_log_to_console = true;
  }
  bool frameUntil(const std::function<bool()>& pred) {
    return testing_support::framesUntil(*kit, pred);
  }
  bool answered() {
    return frameUntil([] { return !QoEventAdQueue::isProcessQueue(); });
  }
  void answerWith(int s, std::string b) { server->answer("/ae/ad", s, std::move(b)); }
  // The "data" texts of the batches posted so far.
  std::vector<std::string> takePosted() {
    std::vector<std::string> out;
    for (const auto& p : server->take())
      if (p.path == "/ae/ad") out.push_back(p.field("data"));
    return out;
  }
  // The statuses of the events in one posted batch.
  static std::vector<int> batchStatuses(const std::string& data) {
    std::vector<int> out;
    auto request = pt::parseJson(data);
    EXPECT_TRUE(request && request->contains("ad_data")) << data;
    if (!request || !request->contains("ad_data")) return out;
    auto events = pt::parseJson((*request)["ad_data"].get<std::string>());
    EXPECT_TRUE(events && events->is_array());
    if (events)
      for (const auto& e : *events) out.push_back(e["ad_status"].get<int>());
    return out;
  }
  static std::vector<int> queuedStatuses() {
    std::vector<int> out;
    for (const auto& e : QoEventAdQueue::eventAdList()) out.push_back(static_cast<int>(e.adStatus));
    return out;
  }
  // Through the analytics entry point, as the WeChat agent reports.
  static void append(LmAdStatus s) {
    qo::QoGameAnalytics::EventAdWithObj(LmAdType::REWARD_VIDEO, s, AdEventParameter("adunit-1"));
  }

  settings::Scoped keepSettings;
  std::shared_ptr<testing_support::RecordingTransport> server;
  std::unique_ptr<engine::Engine> kit;
};

}  // namespace

TEST(AdEventForms, EventAndDetailsJsonKeepTheirOrderAndLeaveOutWhatIsUnset) {
  struct Row {
    const char* what;
    std::optional<AdEventParameter> details;
    const char* json;
  };
  const std::vector<Row> rows = {
      {"no details", std::nullopt, R"({"ad_type":3,"ad_status":1,"time":42})"},
      {"code -999, empty texts", AdEventParameter("u1"),
       R"({"ad_type":3,"ad_status":1,"ad_id":"u1","ad_info":{"adId":"u1"},"time":42})"},
      {"empty ad id", AdEventParameter(""),
       R"({"ad_type":3,"ad_status":1,"ad_info":{"adId":""},"time":42})"},
      {"code and message", AdEventParameter("u1", 1004, "no fill"),
       R"({"ad_type":3,"ad_status":1,"ad_id":"u1","ad_info":{"adId":"u1","code":1004,"msg":"no fill"},"time":42})"},
      {"code 0 and a tag", AdEventParameter("u1", 0, "", "t"),
       R"({"ad_type":3,"ad_status":1,"ad_id":"u1","ad_info":{"adId":"u1","code":0,"tag":"t"},"time":42})"},
  };
  for (const Row& r : rows) {
    EventAdInfo e;
    e.adType = LmAdType::REWARD_VIDEO;
    e.adStatus = LmAdStatus::REQUEST_SUCCESS;
    e.adEventParameter = r.details;
    e.time = 42;
    EXPECT_EQ(e.toJsonData().dump(), r.json) << r.what;
  }
}

TEST(AdEventForms, TextThatIsNotUtf8GivesAnEmptyObjectAndAnErrorLine) {
  engine::QuietConsole quiet;
  engine::LogCapture log;
  EventAdInfo e;
  e.adEventParameter = AdEventParameter("u1", 1, std::string("bad \xff text"));
  EXPECT_EQ(e.toJsonData().dump(), "{}");
  EXPECT_TRUE(log.contains("[QoCommon]:EventAdInfo toJsonData erro msg ="));
}

TEST_F(AdEventQueue, AcceptedBatchRemovesOnlyTheEventsItCarried) {
  startKit();
  engine::ScopedClock clock(kNow);
  engine::LogCapture log;
  append(LmAdStatus::REQUEST);
  append(LmAdStatus::REQUEST_SUCCESS);
  append(LmAdStatus::SHOW_SUCCESS);
  EXPECT_EQ(QoEventAdQueue::eventAdList().front().time, kNow);
  EXPECT_TRUE(takePosted().empty()) << "appending never sends";

  QoEventAdQueue::processEventAdQueue();
  EXPECT_TRUE(QoEventAdQueue::isProcessQueue());
  append(LmAdStatus::REWARD_SUCCESS);
  append(LmAdStatus::CLICK);
  qo::QoGameAnalytics::processEventAdQueue();  // a tick during the flight only logs
  ASSERT_TRUE(answered());

  auto got = takePosted();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(batchStatuses(got[0]), (std::vector<int>{0, 1, 3}));
  EXPECT_EQ(queuedStatuses(), (std::vector<int>{6, 5}));
  EXPECT_TRUE(log.contains("[LmAnalytics] --- 处理广告事件队列：#length=3 #isProcessQueue=False"));
  EXPECT_TRUE(log.contains("[LmAnalytics] --- 处理广告事件队列：#length=5 #isProcessQueue=True"));
  EXPECT_TRUE(log.contains("[LmAnalytics] --- 上报广告事件队列成功!"));

  // The request: the common parameters first, then the events as one JSON text.
  auto request = pt::parseJson(got[0]);
  ASSERT_TRUE(request);
  std::vector<std::string> keys;
  for (auto it = request->begin(); it != request->end(); ++it) keys.push_back(it.key());
  ASSERT_FALSE(keys.empty());
  EXPECT_EQ(keys.front(), "app_id");
  EXPECT_EQ((*request)["app_id"], "pose_track_0001");
  EXPECT_EQ(keys.back(), "ad_data");
  EXPECT_TRUE((*request)["ad_data"].is_string());
  EXPECT_EQ((*request)["ad_data"].get<std::string>().substr(0, 2), "[{");
}

TEST_F(AdEventQueue, BatchHoldsEveryEventsOwnFormWhateverShapesFollowEachOther) {
  startKit();
  // Every shape of details, twice with other values, so that a form written for one event and
  // kept for the next of its shape must show only the next one's values.
  const std::vector<std::optional<AdEventParameter>> details = {
      std::nullopt,
      AdEventParameter("u1"),
      AdEventParameter(""),
      AdEventParameter("u2", 1004, "no fill"),
      AdEventParameter("u3", 0, "", "shop"),
      AdEventParameter("", -999, "timed out", "revive"),
      AdEventParameter("a longer advert unit id than the short ones", 7, "m", "t"),
      AdEventParameter("u4", 5, std::string("bad \xff text")),  // written as {}
      AdEventParameter("u5", -999, "\"quoted\"\n", ""),
      std::nullopt,
      AdEventParameter("u6", 8, "", "shop"),
      AdEventParameter("u1"),
      AdEventParameter("", 3, "x", "y"),
  };
  int32_t status = 0;
  for (const auto& d : details) {
    if (d)
      QoEventAdQueue::EventAdWithObj(LmAdType::INTERSTITIAL, static_cast<LmAdStatus>(status++ % 8),
                                     *d);
    else
      QoEventAdQueue::EventAd(LmAdType::BANNER, static_cast<LmAdStatus>(status++ % 8));
  }
  std::vector<pt::Json> expected;
  for (const EventAdInfo& e : QoEventAdQueue::eventAdList()) expected.push_back(e.toJsonData());
  QoEventAdQueue::processEventAdQueue();
  ASSERT_TRUE(answered());
  auto got = takePosted();
  ASSERT_EQ(got.size(), 1u);
  auto request = pt::parseJson(got[0]);
  ASSERT_TRUE(request);
  auto events = pt::parseJson((*request)["ad_data"].get<std::string>());
  ASSERT_TRUE(events && events->is_array()) << got[0];
  ASSERT_EQ(events->size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*events)[i], expected[i]) << i;
}

TEST_F(AdEventQueue, ABacklogGoesOutOldestFirstInBatchesWithinTheLimits) {
  startKit();
  struct Row {
    const char* what;
    size_t events;
    size_t messageBytes;  // of each event's message, half of it quotes
    size_t firstBatch;    // events in the first batch
  };
  const size_t most = QoEventAdQueue::kMaxBatchEvents;
  const std::vector<Row> rows = {
      {"one over the count", most + 1, 0, most},
      {"exactly the count", most, 0, most},
      {"long messages", 2000, 1000, 0},  // the text limit decides
      {"one event over the text limit alone", 2, QoEventAdQueue::kMaxBatchTextBytes, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    QoEventAdQueue::resetForTesting();
    takePosted();
    std::string message;
    for (size_t i = 0; i < r.messageBytes; ++i) message += i % 2 ? '"' : 'm';
    for (size_t i = 0; i < r.events; ++i)
      QoEventAdQueue::EventAdWithObj(LmAdType::REWARD_VIDEO, LmAdStatus::REQUEST,
                                     AdEventParameter("u", static_cast<int32_t>(i), message));
    size_t sent = 0;
    for (int batch = 0; sent < r.events && batch < 10; ++batch) {
      QoEventAdQueue::processEventAdQueue();
      ASSERT_TRUE(answered());
      auto got = takePosted();
      ASSERT_EQ(got.size(), 1u);
      auto request = pt::parseJson(got[0]);
      ASSERT_TRUE(request);
      const std::string& text = (*request)["ad_data"].get_ref<const std::string&>();
      auto events = pt::parseJson(text);
      ASSERT_TRUE(events && events->is_array());
      ASSERT_FALSE(events->empty());
      if (batch == 0 && r.firstBatch > 0) {
        EXPECT_EQ(events->size(), r.firstBatch);
      }
      EXPECT_LE(events->size(), most);
      if (events->size() > 1) {
        EXPECT_LE(text.size(), QoEventAdQueue::kMaxBatchTextBytes);
        // Within the collector's request limit as sent.
        EXPECT_LE(http::encodeForm({{"data", got[0]}}).size(), size_t{8} << 20);
      }
      for (const auto& e : *events)  // the oldest first, none twice
        EXPECT_EQ(e["ad_info"]["code"].get<size_t>(), sent++);
      EXPECT_EQ(QoEventAdQueue::eventAdList().size(), r.events - sent);
    }
    EXPECT_EQ(sent, r.events);
  }
}

TEST_F(AdEventQueue, RejectedBatchKeepsEveryEventForTheNextTick) {
  startKit();
  struct Row {
    const char* what;
    int status;
    const char* body;
  };
  const std::vector<Row> rejections = {
      {"code 1", 200, R"({"code":1})"},
      {"server error", 500, R"({"code":0})"},
      {"not JSON", 200, "ok"},
      {"not an object", 200, "[0]"},
      {"no code", 200, R"({"msg":"fine"})"},
  };
  for (const Row& r : rejections) {
    SCOPED_TRACE(r.what);
    QoEventAdQueue::resetForTesting();
    takePosted();
    answerWith(r.status, r.body);
    for (auto s : {LmAdStatus::REQUEST, LmAdStatus::REQUEST_SUCCESS, LmAdStatus::SHOW_SUCCESS})
      append(s);
    QoEventAdQueue::processEventAdQueue();
    append(LmAdStatus::REWARD_FAIL);
    append(LmAdStatus::CLICK);
    ASSERT_TRUE(answered());
    EXPECT_EQ(queuedStatuses(), (std::vector<int>{0, 1, 3, 7, 5}));

    answerWith(200, R"({"code":0})");
    QoEventAdQueue::processEventAdQueue();
    ASSERT_TRUE(answered());
    auto got = takePosted();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(batchStatuses(got[1]), (std::vector<int>{0, 1, 3, 7, 5}));
    EXPECT_TRUE(QoEventAdQueue::eventAdList().empty());
  }
}

// While the server stays away the queue keeps the newest events up to its limit, not every
// event of the outage; a batch accepted after drops removes only the events it carried, and the
// ones appended since it left go in the next.
TEST_F(AdEventQueue, ALongOutageKeepsTheNewestEventsUpToTheLimitAndTheServerGetsThemBack) {
  startKit();
  const size_t most = QoEventAdQueue::kMaxQueuedEvents;
  auto appendCode = [](size_t code) {
    QoEventAdQueue::EventAdWithObj(LmAdType::REWARD_VIDEO, LmAdStatus::REQUEST,
                                   AdEventParameter("u", static_cast<int32_t>(code), ""));
  };
  answerWith(503, "down");
  size_t next = 0;
  for (; next < most + 2500; ++next) appendCode(next);
  EXPECT_EQ(QoEventAdQueue::eventAdList().size(), most);
  EXPECT_EQ(QoEventAdQueue::droppedCount(), 2500u);
  EXPECT_EQ(QoEventAdQueue::eventAdList().front().adEventParameter->code, 2500);

  // The server is back: a batch of the oldest goes out, and 300 more events arrive (and push
  // 300 of that batch out) before its answer.
  answerWith(200, R"({"code":0})");
  QoEventAdQueue::processEventAdQueue();
  for (size_t i = 0; i < 300; ++i) appendCode(next++);
  ASSERT_TRUE(answered());
  ASSERT_FALSE(QoEventAdQueue::eventAdList().empty());
  EXPECT_EQ(QoEventAdQueue::eventAdList().front().adEventParameter->code,
            static_cast<int32_t>(2500 + QoEventAdQueue::kMaxBatchEvents))
      << "the first event the batch did not carry";
  std::vector<int32_t> received;
  auto collect = [&] {
    for (const std::string& data : takePosted()) {
      auto request = pt::parseJson(data);
      ASSERT_TRUE(request);
      auto events = pt::parseJson((*request)["ad_data"].get<std::string>());
      ASSERT_TRUE(events && events->is_array());
      for (const auto& e : *events) received.push_back(e["ad_info"]["code"].get<int32_t>());
    }
  };
  collect();
  for (int batch = 0; batch < 10 && !QoEventAdQueue::eventAdList().empty(); ++batch) {
    QoEventAdQueue::processEventAdQueue();
    ASSERT_TRUE(answered());
    collect();
  }
  EXPECT_TRUE(QoEventAdQueue::eventAdList().empty());
  // Every event kept reached the server once, in order: from the oldest kept to the last.
  std::vector<int32_t> expected;
  for (size_t code = 2500; code < next; ++code) expected.push_back(static_cast<int32_t>(code));
  EXPECT_EQ(received, expected);
}

TEST_F(AdEventQueue, CodeWrittenAsDecimalTextIsAccepted) {
  startKit();
  answerWith(200, R"({"code":"0","msg":"ok"})");
  append(LmAdStatus::REQUEST);
  QoEventAdQueue::processEventAdQueue();
  ASSERT_TRUE(answered());
  EXPECT_TRUE(QoEventAdQueue::eventAdList().empty());
}

TEST_F(AdEventQueue, TaskSendsEveryTenSecondsOfTimerTimeAndStartsOnce) {
  startKit();
  QoEventAdQueue::startEventAdTask();
  qo::QoGameAnalytics::startEventAdTask();
  EXPECT_EQ(qo::QoTimer::timerCount(), 1);
  qo::QoTimer::Step(5);
  append(LmAdStatus::REQUEST);
  qo::QoTimer::Step(4.9f);
  EXPECT_FALSE(QoEventAdQueue::isProcessQueue());
  qo::QoTimer::Step(0.1f);
  EXPECT_TRUE(QoEventAdQueue::isProcessQueue());
  ASSERT_TRUE(answered());
  EXPECT_TRUE(QoEventAdQueue::eventAdList().empty());
  qo::QoTimer::Step(10);  // an empty queue sends nothing
  EXPECT_FALSE(QoEventAdQueue::isProcessQueue());
  EXPECT_EQ(takePosted().size(), 1u);
}

TEST_F(AdEventQueue, SwitchOffAppendsNothing) {
  startKit(engine::Platform::Editor);
  append(LmAdStatus::REQUEST);
  qo::QoGameAnalytics::EventAd(LmAdType::BANNER, LmAdStatus::SHOW_SUCCESS);
  EXPECT_TRUE(qo::QoGameAnalytics::eventAdList().empty());

  // Off the editor without an analytics id the switch is off as well.
  QoUtils::config->otherConfig.lm_app_id.clear();
  kit.reset();  // engines end in the reverse order of their making
  kit = std::make_unique<engine::Engine>(engine::EngineOptions{engine::Platform::Desktop});
  append(LmAdStatus::REQUEST);
  EXPECT_TRUE(QoEventAdQueue::eventAdList().empty());
}
