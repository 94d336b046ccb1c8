// The kit's GET and POST routines, run on a component and driven by engine frames against a
// real server on loopback: callbacks, the kit log lines, time-out, completion order, the form
// as the server decodes it, and release of the request when its owner goes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/core/QoHttpRequest.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "support/loopback_server.h"

using qo::HttpRequestCallBack;
using qo::QoHttpRequest;
using testing_support::LoopbackServer;

namespace {

// Stands in for the facade object: the component the routines run on.
struct RequestHost : engine::Component {};

// What one request's callbacks received.
struct Outcome {
  // Texts are kept in lists because an empty body is a valid success: one call with "" gives a
  // list of one, no call gives an empty list.
  std::vector<std::string> successes, failures;
  // The callbacks hold a pointer to this object, so it must stay where it is and outlive any
  // request that may still call back.
  HttpRequestCallBack callBack() {
    return HttpRequestCallBack([this](const std::string& t) { successes.push_back(t); },
                               [this](const std::string& t) { failures.push_back(t); });
  }
  // Counting both kinds lets a wait end on either outcome, so an unexpected failure is reported by
  // the checks and not by a ten-second time-out.
  int calls() const { return static_cast<int>(successes.size() + failures.size()); }
};

// Each test starts routines on the host, advances them with engine frames, and then compares the
// callbacks and the captured lines. Route handlers run on the server's threads, so what they share
// with the test is guarded by a mutex: gateMutex for the release flag, seenMutex for what /echo
// received.
class KitHttpRequest : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    auto& s = server.server();
    s.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    s.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{\"code\":0}", "application/json");
    });
    // The body "oops" is there to show that it is not what onFail receives; the expected text is
    // "HTTP status 500".
    s.Get("/broken", [](const httplib::Request&, httplib::Response& res) {
      res.status = 500;
      res.set_content("oops", "text/plain");
    });
    s.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      std::unique_lock<std::mutex> lock(gateMutex);
      // The predicate covers a release that comes before the wait begins as well as spurious
      // wake-ups. The five-second limit is far beyond the 0.3 s time-out used against this route
      // and keeps a handler from blocking for good.
      gate.wait_for(lock, std::chrono::seconds(5), [this] { return released; });
      res.set_content("late", "text/plain");
    });
    // The reply repeats the requested delay, so the body tells which request has finished.
    s.Post("/delay", [](const httplib::Request& req, httplib::Response& res) {
      const std::string ms = req.get_param_value("ms");
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(ms)));
      res.set_content(ms, "text/plain");
    });
    // Points at /echo because that route records what it receives; a followed redirect would leave
    // a trace in seenContentType.
    s.Post("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.status = 302;
      res.set_header("Location", server.url("/echo"));
    });
    // The fields are cleared and refilled under the lock, so a test that takes the same lock sees
    // one whole request.
    s.Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(seenMutex);
      seenContentType = req.get_header_value("Content-Type");
      seenFields.clear();
      for (const auto& [name, value] : req.params) seenFields.emplace_back(name, value);
      res.set_content("", "text/plain");
    });
    // The routes are all registered before the server starts to answer.
    server.start();
    host = engine.createObject("QoUtils")->addComponent<RequestHost>();
  }
  void TearDown() override {
    {
      // The flag changes under the mutex, so a handler between testing it and going to sleep
      // cannot miss the notification. Without the release a blocked /slow handler would sit out
      // the rest of its five seconds.
      std::lock_guard<std::mutex> lock(gateMutex);
      released = true;
    }
    gate.notify_all();
  }

  // Runs frames of 1/60 s until `pred` holds; false after ten seconds of wall-clock time.
  bool frameUntil(const std::function<bool()>& pred) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > until) return false;
      engine.frame(1.0f / 60.0f);
      std::this_thread::yield();
    }
    return true;
  }
  // Frames until every request of the process-wide client is settled.
  bool settle() {
    // Useful where no callback exists to wait for, and after a callback to let the client finish
    // with the request before the log is compared.
    return frameUntil([] { return http::client().pending() == 0; });
  }
  // The kit log lines captured so far.
  std::vector<std::string> kitLines() const {
    std::vector<std::string> out;
    for (const auto& t : capture.texts())
      if (t.rfind("[QoCommon]:", 0) == 0) out.push_back(t);
    return out;
  }

  settings::Scoped keepSettings;
  LoopbackServer server;
  std::mutex gateMutex;
  std::condition_variable gate;
  bool released = false;
  std::mutex seenMutex;
  std::string seenContentType;
  std::vector<std::pair<std::string, std::string>> seenFields;

  // Declared after the server, and members are destroyed in reverse order, so the engine and the
  // routines on it go while the server still exists.
  engine::Engine engine;
  RequestHost* host = nullptr;
  engine::LogCapture capture;
};

TEST_F(KitHttpRequest, GetLogsTheUrlThenTheResultAndPassesTheBodyIncludingAnEmptyOne) {
  struct Case {
    std::string path, body;
  };
  for (const Case& c : {Case{"/empty", ""}, Case{"/text", "{\"code\":0}"}}) {
    SCOPED_TRACE(c.path);
    // The capture belongs to the fixture, so lines from the previous case must be dropped before
    // whole lists are compared.
    capture.clear();
    Outcome out;
    const std::string url = server.url(c.path);
    host->startRoutine(QoHttpRequest::GetRequest(url, out.callBack()));
    // No frame has run yet: startRoutine carries the routine as far as its first wait, and the URL
    // line is written on the way.
    EXPECT_EQ(kitLines(), std::vector<std::string>{"[QoCommon]:GetRequest #url=" + url});
    ASSERT_TRUE(frameUntil([&] { return out.calls() > 0; }));
    ASSERT_TRUE(settle());
    // For /empty this expects a list holding one empty string, so an empty body counts as a
    // success that was delivered.
    EXPECT_EQ(out.successes, std::vector<std::string>{c.body});
    EXPECT_TRUE(out.failures.empty());
    EXPECT_EQ(kitLines(),
              (std::vector<std::string>{"[QoCommon]:GetRequest #url=" + url,
                                        "[QoCommon]:GetRequest success result:" + c.body}));
  }
}

TEST_F(KitHttpRequest, AnUnreachableAddressFailsOnceInALaterFrameWithOneLogLineNamingTheUrl) {
  Outcome out;
  const std::string url =
      "http://127.0.0.1:" + std::to_string(testing_support::refusedPort()) + "/ae/event";
  host->startRoutine(QoHttpRequest::PostRequest(url, {{"data", "{}"}}, out.callBack()));
  EXPECT_EQ(out.calls(), 0);  // never inside the call that starts it
  // Unlike GET, a POST writes nothing when it starts; its URL appears only in the failure line.
  EXPECT_TRUE(kitLines().empty());
  ASSERT_TRUE(frameUntil([&] { return out.calls() > 0; }));
  ASSERT_TRUE(settle());
  // Further frames after the first callback, so that a second call or a second log line would be
  // caught by the exact counts below.
  for (int i = 0; i < 10; ++i) engine.frame(1.0f / 60.0f);

  EXPECT_TRUE(out.successes.empty());
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_NE(out.failures[0], "");
  // The error text is only required to be non-empty, so the expected line is built from what
  // onFail received; callback and log must carry the same text.
  EXPECT_EQ(kitLines(), std::vector<std::string>{"[QoCommon]:PostRequest #url=" + url +
                                                 " #erro:" + out.failures[0]});
  // A failed request is logged at Info level, whereas a handler that throws produces an Error
  // line.
  EXPECT_EQ(capture.lines().back().level, engine::LogLevel::Info);
}

TEST_F(KitHttpRequest, AServerErrorStatusOrASlowerServerThanTheTimeOutEndsInOnFail) {
  // Set before either request starts. At 0.3 s the client gives up long before /slow answers by
  // itself.
  settings::set("http.timeout_seconds", "0.3");
  Outcome broken, slow;
  host->startRoutine(QoHttpRequest::GetRequest(server.url("/broken"), broken.callBack()));
  host->startRoutine(QoHttpRequest::GetRequest(server.url("/slow"), slow.callBack()));
  // The two failures may come in either order, so the wait is for their sum.
  ASSERT_TRUE(frameUntil([&] { return broken.calls() + slow.calls() == 2; }));
  EXPECT_TRUE(broken.successes.empty());
  EXPECT_EQ(broken.failures, std::vector<std::string>{"HTTP status 500"});
  EXPECT_TRUE(slow.successes.empty());
  ASSERT_EQ(slow.failures.size(), 1u);
  EXPECT_NE(slow.failures[0].find("timed out"), std::string::npos) << slow.failures[0];
  EXPECT_EQ(capture.count(" #erro:"), 2);
}

TEST_F(KitHttpRequest, WithoutACallbackRecordARequestOnlyLogs) {
  const std::string ok = server.url("/text");
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(testing_support::refusedPort()) + "/x";
  host->startRoutine(QoHttpRequest::GetRequest(ok));
  host->startRoutine(QoHttpRequest::PostRequest(refused, {{"data", "1"}}));
  // A record whose fields were never set behaves the same.
  host->startRoutine(QoHttpRequest::GetRequest(ok, HttpRequestCallBack{}));
  ASSERT_TRUE(settle());
  // Two successes: the request without a record and the one with an empty record log the same
  // line.
  EXPECT_EQ(capture.count("GetRequest success result:{\"code\":0}"), 2);
  EXPECT_EQ(capture.count("PostRequest #url=" + refused + " #erro:"), 1);
}

TEST_F(KitHttpRequest, CallbacksAndTheirLogLinesComeInCompletionOrder) {
  std::vector<std::string> order;
  // Started slowest first, so the start order 600, 300, 0 is the reverse of the finishing order.
  // Requests run one after another would come back as 600, 300, 0, so the test also needs them to
  // overlap.
  for (const char* ms : {"600", "300", "0"}) {
    // Failures go into the same list with a prefix; the wait for three entries still ends, and the
    // comparison then shows what went wrong.
    HttpRequestCallBack cb([&order](const std::string& body) { order.push_back(body); },
                           [&order](const std::string& e) { order.push_back("fail:" + e); });
    host->startRoutine(QoHttpRequest::PostRequest(server.url("/delay"), {{"ms", ms}}, cb));
  }
  ASSERT_TRUE(frameUntil([&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"0", "300", "600"}));
  EXPECT_EQ(kitLines(), (std::vector<std::string>{"[QoCommon]:PostRequest success result:0",
                                                  "[QoCommon]:PostRequest success result:300",
                                                  "[QoCommon]:PostRequest success result:600"}));
}

TEST_F(KitHttpRequest, AHandlerThatThrowsIsLoggedWithItsUrlAndTheOtherRequestsStillComplete) {
  const std::string good = server.url("/text");
  const std::string bad = server.url("/broken");
  int okCalls = 0, failCalls = 0;
  // A std exception from onSuccess, anything else from onFail, then a well-behaved request.
  host->startRoutine(QoHttpRequest::GetRequest(good, HttpRequestCallBack(
                                                         [&](const std::string&) {
                                                           // Counted before the throw, otherwise the wait below
                                                           // would never reach three.
                                                           ++okCalls;
                                                           throw std::runtime_error(
                                                               "bad reward state");
                                                         },
                                                         nullptr)));
  host->startRoutine(QoHttpRequest::GetRequest(bad, HttpRequestCallBack(nullptr, [&](auto&) {
                                                 ++failCalls;
                                                 // An int carries no message, so the log line has to
                                                 // fall back to "unknown exception".
                                                 throw 42;
                                               })));
  Outcome out;
  host->startRoutine(QoHttpRequest::GetRequest(good, out.callBack()));
  ASSERT_TRUE(frameUntil([&] { return okCalls + failCalls + out.calls() == 3; }));
  ASSERT_TRUE(settle());
  // A few more frames, so that a handler called again after throwing would raise its count above
  // 1.
  for (int i = 0; i < 3; ++i) engine.frame(1.0f / 60.0f);
  EXPECT_EQ(okCalls, 1);
  EXPECT_EQ(failCalls, 1);
  EXPECT_EQ(out.successes, std::vector<std::string>{"{\"code\":0}"});
  const auto lines = kitLines();
  // Compares whole lines, since the order in which the three requests finish is not fixed.
  auto has = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  EXPECT_TRUE(has("[QoCommon]:GetRequest 回调异常 #url=" + good +
                  " #callback=onSuccess #msg=bad reward state"));
  EXPECT_TRUE(has("[QoCommon]:GetRequest 回调异常 #url=" + bad +
                  " #callback=onFail #msg=unknown exception"));
  // Counts by level and text together: one line for each of the two handlers that threw.
  EXPECT_EQ(std::count_if(capture.lines().begin(), capture.lines().end(),
                          [](const engine::LogLine& l) {
                            return l.level == engine::LogLevel::Error &&
                                   l.text.find("回调异常") != std::string::npos;
                          }),
            2)
      << "the faults are error lines";
}

TEST_F(KitHttpRequest, TheFormArrivesUrlEncodedAndDecodesToTheFieldsAsSent) {
  // The value contains the characters that have a meaning in an encoded form: an unescaped & would
  // split the field, and a bare + would decode to a space. The Chinese text and the emoji take
  // several bytes per character, and the second field has such a name as well.
  const qo::HttpForm form = {
      {"data", R"({"event":"关卡开始","name":"a b&c=d+e%f/?#","emoji":"🙂"})"},
      {"备注", "中文，标点！"},
  };
  Outcome out;
  host->startRoutine(QoHttpRequest::PostRequest(server.url("/echo"), form, out.callBack()));
  ASSERT_TRUE(frameUntil([&] { return out.calls() > 0; }));
  EXPECT_EQ(out.successes, std::vector<std::string>{""});
  // The handler filled these fields on a server thread, so they are read under the same mutex.
  std::lock_guard<std::mutex> lock(seenMutex);
  EXPECT_EQ(seenContentType, "application/x-www-form-urlencoded");
  auto sorted = form;  // the server's field list is sorted by name
  // Strings compare by unsigned byte, so "data" sorts before the Chinese name, whose first byte is
  // above 0x7F.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seenFields, sorted);
}

TEST_F(KitHttpRequest, ARequestWhoseOwnerIsDestroyedIsReleasedAndNeverCallsBack) {
  Outcome out;
  host->startRoutine(QoHttpRequest::GetRequest(server.url("/slow"), out.callBack()));
  engine.frame(1.0f / 60.0f);
  // The request is still open because /slow is held at the gate, which this test does not release
  // before TearDown.
  EXPECT_EQ(http::client().pending(), 1);
  engine.destroy(&host->gameObject());
  // The release is checked after two frames, not straight after destroy, which leaves the engine
  // and the client frames in which to let go of the request.
  engine.frame(1.0f / 60.0f);
  engine.frame(1.0f / 60.0f);
  EXPECT_EQ(http::client().pending(), 0);
  EXPECT_EQ(out.calls(), 0);
}

TEST_F(KitHttpRequest, ARedirectEndsInOneOnFailAndItsTargetIsNeverPosted) {
  Outcome out;
  const std::string url = server.url("/moved");
  host->startRoutine(QoHttpRequest::PostRequest(url, {{"data", "{}"}}, out.callBack()));
  ASSERT_TRUE(frameUntil([&] { return out.calls() > 0; }));
  ASSERT_TRUE(settle());
  // Leaves time for a second callback to show up before the count of failures is checked.
  for (int i = 0; i < 10; ++i) engine.frame(1.0f / 60.0f);
  EXPECT_TRUE(out.successes.empty());
  ASSERT_EQ(out.failures.size(), 1u);
  EXPECT_EQ(out.failures[0].rfind("HTTP status 302", 0), 0u) << out.failures[0];
  EXPECT_EQ(capture.count("PostRequest #url=" + url + " #erro:HTTP status 302"), 1);
  std::lock_guard<std::mutex> lock(seenMutex);
  // Only /echo writes this field and each test has its own fixture, so an empty string means the
  // redirect's target was never reached.
  EXPECT_EQ(seenContentType, "") << "the redirect was followed";
}

}  // namespace
