// The kit across a process-state reset on one engine, against a real server on loopback: an
// answer to a request of the run before the reset (the first login try, a login retry, a level
// or custom event, an advert batch) that arrives after it is dropped, so that it neither
// replaces the new run's document, stores a uid, starts its ad event task, initialises it, nor
// sends the events the new run keeps waiting.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolFactory.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "support/kit_fixture.h"
#include "support/loopback_server.h"

using qo::QoGameAnalytics;
using qo::QoUtils;
using P = engine::Platform;

namespace {

// A server that holds every post to a held path until the test lets it go, and answers the
// others at once; it counts what arrived per path.
class HoldingServer {
 public:
  HoldingServer() {
    server_.server().Post(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(mutex_);
      arrived_.push_back(req.path);
      const bool held = req.path == heldPath_;
      const int ticket = held ? heldSeen_++ : 0;
      if (held)
        gate_.wait_for(lock, std::chrono::seconds(10),
                       [this, ticket] { return released_ > ticket || closing_; });
      res.status = req.path == failingPath_ ? 503 : 200;
      res.set_content(held && ticket == 0 ? firstAnswer_ : otherAnswer_, "application/json");
    });
    server_.start();
    testing_support::pointAnalyticsAt(server_.port());
  }
  ~HoldingServer() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closing_ = true;
    }
    gate_.notify_all();
  }

  // Posts to `path` wait; the first gets `first`, later ones and other paths `other`.
  void hold(std::string path, std::string first, std::string other) {
    std::lock_guard<std::mutex> lock(mutex_);
    heldPath_ = std::move(path);
    firstAnswer_ = std::move(first);
    otherAnswer_ = std::move(other);
  }
  // Posts to `path` are answered 503.
  void fail(std::string path) {
    std::lock_guard<std::mutex> lock(mutex_);
    failingPath_ = std::move(path);
  }
  // Lets the next held post be answered.
  void releaseOne() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++released_;
    }
    gate_.notify_all();
  }
  int arrivedAt(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& p : arrived_) n += p == path ? 1 : 0;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable gate_;
  std::vector<std::string> arrived_;
  std::string heldPath_, failingPath_, firstAnswer_, otherAnswer_ = R"({"code":0})";
  int heldSeen_ = 0;
  int released_ = 0;
  bool closing_ = false;
  testing_support::LoopbackServer server_;  // last: it stops before what its handler uses goes
};

constexpr const char* kLogin = "/as/login/v2";
// The old run's login answer: a uid and a document of its own.
constexpr const char* kOldRunLogin =
    R"({"code":0,"data":{"uid":42},"app_data":{"old_run":1,"show_log_to_console":true}})";

class KitReset : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    qo::QoToolFactory::registerWithKit();
    QoGameAnalytics::setAdEventTaskStarter([this] { ++adTaskStarts; });
    server = std::make_unique<HoldingServer>();
  }
  void TearDown() override {
    server.reset();
    kit.reset();
    QoUtils::setToolFactory(nullptr);
    QoGameAnalytics::setAdEventTaskStarter(nullptr);
    engine::resetProcessState();
  }

  bool frameUntil(const std::function<bool()>& pred) {
    return testing_support::frameUntil(*kit, pred);
  }
  // The reset between two games, then the next game's facade on the same engine.
  void resetAndStartAgain() {
    engine::resetProcessState();
    testing_support::addFacade(*kit);
  }

  settings::Scoped keepSettings;
  engine::ScopedClock clock{1'700'000'000'000};
  std::unique_ptr<HoldingServer> server;
  std::unique_ptr<engine::Engine> kit;
  engine::LogCapture logs;
  int adTaskStarts = 0;
};

TEST_F(KitReset, TheOldRunsFirstLoginAnswerIsDroppedAfterTheReset) {
  server->hold(kLogin, kOldRunLogin, R"({"code":1})");
  kit = testing_support::startKit(P::Desktop);
  ASSERT_TRUE(frameUntil([this] { return server->arrivedAt(kLogin) == 1; }));
  resetAndStartAgain();
  ASSERT_TRUE(frameUntil([this] { return server->arrivedAt(kLogin) == 2; }));
  ASSERT_FALSE(QoUtils::commonIsInit);
  const pt::Json newRunDocument = QoUtils::configJsonData.value();

  server->releaseOne();  // the old run's answer: a success with its own document
  ASSERT_TRUE(frameUntil([] { return http::client().pending() <= 1; }));
  for (int i = 0; i < 10; ++i) kit->frame(1.0f / 60.0f);
  EXPECT_FALSE(QoUtils::commonIsInit) << "the new run is initialised by its own login only";
  EXPECT_EQ(*QoUtils::configJsonData, newRunDocument);
  EXPECT_EQ(store::current().getInt(qo::QoConstant::ST_KEY_UID, -1), -1);
  EXPECT_EQ(adTaskStarts, 0);

  server->releaseOne();  // the new run's own answer: a refusal
  ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
  EXPECT_EQ(*QoUtils::configJsonData, newRunDocument);
  EXPECT_FALSE(QoUtils::checkConfigHashKey("old_run"));
  EXPECT_EQ(store::current().getInt(qo::QoConstant::ST_KEY_UID, -1), -1);
  EXPECT_EQ(adTaskStarts, 0);
}

TEST_F(KitReset, AnAnswerToAnEventOrBatchOfTheOldRunSendsNothingOfTheNewRun) {
  struct Case {
    const char* what;
    const char* heldPath;  // the old run's post, answered after the reset
    std::function<void()> oldRunPost;
    const char* failingPath;  // the new run's post that fails and waits to be sent again
    std::function<void()> newRunPost;
  };
  const auto levelEvent = [] { QoGameAnalytics::GameStart(3); };
  const auto customEvent = [] { QoGameAnalytics::EventWithName("reset_probe"); };
  const std::vector<Case> cases = {
      {"level event", "/ae/glevel", levelEvent, "/ae/event", customEvent},
      {"custom event", "/ae/event", customEvent, "/ae/glevel", levelEvent},
      {"advert batch", "/ae/ad",
       [] {
         QoGameAnalytics::EventAd(qo::LmAdType::BANNER, qo::LmAdStatus::REQUEST);
         QoGameAnalytics::processEventAdQueue();
       },
       "/ae/event", customEvent},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    kit.reset();
    engine::resetProcessState();
    server = std::make_unique<HoldingServer>();
    server->hold(c.heldPath, R"({"code":0})", R"({"code":0})");
    kit = testing_support::startKit(P::Desktop);
    ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
    c.oldRunPost();
    ASSERT_TRUE(frameUntil([&] { return server->arrivedAt(c.heldPath) == 1; }));

    resetAndStartAgain();
    ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
    server->fail(c.failingPath);
    c.newRunPost();
    ASSERT_TRUE(frameUntil([] { return QoGameAnalytics::pendingEventCount() == 1; }));
    ASSERT_EQ(server->arrivedAt(c.failingPath), 1);
    server->fail("");

    server->releaseOne();
    ASSERT_TRUE(frameUntil([] { return http::client().pending() == 0; }));
    for (int i = 0; i < 10; ++i) kit->frame(1.0f / 60.0f);
    ASSERT_TRUE(frameUntil([] { return http::client().pending() == 0; }));  // what it sent
    EXPECT_EQ(server->arrivedAt(c.failingPath), 1)
        << "the new run's waiting event waits for its own retry, not for the old run's answer";
    EXPECT_EQ(QoGameAnalytics::pendingEventCount(), 1u);
    EXPECT_GT(qo::QoTimer::timerCount(), 0) << "its retry is still set";
  }
}

}  // namespace
