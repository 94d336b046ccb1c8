// Set-up shared by the kit tests: the engine with the project's resources and the facade
// object that starts the kit, the simulated Android host, frame pumping bounded by wall-clock
// time, the kit's own log lines, and a loopback server that keeps the form posts it receives.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "kit/core/QoTool.h"
#include "kit/core/QoUtils.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "support/loopback_server.h"

namespace testing_support {

// A platform tool that does nothing (device information included: its callback never runs);
// fakes override what they record.
struct NullTool : qo::QoTool {
  void init(const pt::Json&) override {}
  void jumpMoreGame() override {}
  void jumpPravicy() override {}
  void exitGame() override {}
  void vibrate(qo::VibrateType) override {}
  void getDeviceInfo(std::shared_ptr<pt::Json>, qo::QoResultCallBack) override {}
  void showQoRealNameAuthPanel() override {}
};

// An engine reading the project's resources, with nothing in its scene.
std::unique_ptr<engine::Engine> makeKitEngine(engine::EngineOptions options);
// The facade object "QoUtils" on `e`; adding it starts the kit.
qo::QoUtils& addFacade(engine::Engine& e);
// Both: the engine for `platform` with the facade, so the kit has started.
std::unique_ptr<engine::Engine> startKit(engine::Platform platform);
// startKit() in place of `kit`, the engine before gone first.
void restartKit(std::unique_ptr<engine::Engine>& kit, engine::Platform platform);

// The simulated host's defaults, reading the project's host document.
android::SimulatedHostOptions projectHostOptions();
// The simulated Android host built from `options`, made the current host.
android::SimulatedAndroidHost& installAndroidHost(
    android::SimulatedHostOptions options = projectHostOptions());

// The "test" section of the kit's local configuration file.
pt::Json localConfigSection();

// Frames of 1/60 s on `e` until `pred` holds; false once `limit` of wall-clock time has gone.
bool frameUntil(engine::Engine& e, const std::function<bool()>& pred,
                std::chrono::seconds limit = std::chrono::seconds(10));
// Frames of 1/60 s on `e` until `pred` holds; false after `maxFrames` frames (engine time only:
// for tests whose requests go to a recording transport).
bool framesUntil(engine::Engine& e, const std::function<bool()>& pred, int maxFrames = 600);
// Frames until no HTTP request is pending.
bool settleHttp(engine::Engine& e);

// The kit's own log lines ("[QoCommon]:" ...) with that prefix taken off.
std::vector<std::string> kitLines(const engine::LogCapture& logs);

// Points the kit's analytics at a server on this machine.
void pointAnalyticsAt(int port, const std::string& host = "127.0.0.1");

// One form post as the server decoded it.
struct FormPost {
  std::string path;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> fields;
  std::string body;  // as it arrived
  // The first value of the field `name`, or "".
  std::string field(const std::string& name) const;
};

// A loopback server that keeps every post to `pattern` and answers each path with the status
// and body set for it (the default answer otherwise). start() also points the analytics at it.
class PostCapture {
 public:
  explicit PostCapture(std::string pattern = R"(/.*)");
  PostCapture(const PostCapture&) = delete;
  PostCapture& operator=(const PostCapture&) = delete;

  void start();
  int port() const { return server_.port(); }
  LoopbackServer& loopback() { return server_; }

  // The answer to posts to `path`.
  void answer(const std::string& path, int status, std::string body);
  // The answer to posts to any other path.
  void answerAll(int status, std::string body);

  // The posts so far, oldest first; take() also forgets them.
  std::vector<FormPost> posts() const;
  std::vector<FormPost> take();
  int count() const;

 private:
  std::string pattern_;
  mutable std::mutex mutex_;
  std::vector<FormPost> posted_;
  std::map<std::string, std::pair<int, std::string>> answers_;
  std::pair<int, std::string> defaultAnswer_{200, R"({"code":0})"};
  LoopbackServer server_;  // last: it stops before what its handler uses goes away
};

}  // namespace testing_support
