/*
 * Builds engines with the kit running in them, drives their frames until a condition holds, and
 * captures what the kit posts over HTTP. The frame loops run on the test's thread while the
 * capture's handler runs on the server's, so the recorded posts and the configured answers share
 * one mutex. Starting a capture registers the handler, starts the server and then redirects the
 * analytics settings to its port, so it has to come before the traffic a test wants to see.
 */
#include "support/kit_fixture.h"

#include <thread>

#include "platform/http/http.h"
#include "platform/settings/settings.h"

namespace testing_support {

std::unique_ptr<engine::Engine> makeKitEngine(engine::EngineOptions options) {
  auto e = std::make_unique<engine::Engine>(options);
  e->resources().setFolder(PT_SOURCE_DIR "/assets/Resources");
  return e;
}

qo::QoUtils& addFacade(engine::Engine& e) {
  return *e.createObject("QoUtils")->addComponent<qo::QoUtils>();
}

std::unique_ptr<engine::Engine> startKit(engine::Platform platform) {
  auto e = makeKitEngine(engine::EngineOptions{platform});
  addFacade(*e);
  return e;
}

void restartKit(std::unique_ptr<engine::Engine>& kit, engine::Platform platform) {
  // Assignment alone would build the new engine while the old one was still alive; resetting first
  // keeps the two from overlapping.
  kit.reset();
  kit = startKit(platform);
}

android::SimulatedHostOptions projectHostOptions() {
  android::SimulatedHostOptions o;
  o.configFile = PT_SOURCE_DIR "/assets/android/config.json";
  return o;
}

android::SimulatedAndroidHost& installAndroidHost(android::SimulatedHostOptions options) {
  auto host = std::make_unique<android::SimulatedAndroidHost>(options);
  // Taken before the pointer is moved away; the move hands over ownership without relocating the
  // host, so the reference still names it.
  auto& ref = *host;
  android::setHost(std::move(host));
  return ref;
}

pt::Json localConfigSection() {
  auto e = makeKitEngine({});
  return pt::parseJson(*e->resources().loadText("QoConfig/configs")).value()["test"];
}

// The condition is tested before the first frame, so one that already holds costs no frame. Time
// is checked between frames, so a slow frame can overrun the limit.
bool frameUntil(engine::Engine& e, const std::function<bool()>& pred, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    e.frame(1.0f / 60.0f);
    // Gives other threads, such as a server answering a request, a chance to run between frames.
    std::this_thread::yield();
  }
  return true;
}

// The condition gets a last test after the final frame: with maxFrames 2 it is tested up to three
// times around two frames. The default 600 frames are 10 seconds of engine time.
bool framesUntil(engine::Engine& e, const std::function<bool()>& pred, int maxFrames) {
  for (int i = 0; !pred(); ++i) {
    if (i >= maxFrames) return false;
    e.frame(1.0f / 60.0f);
  }
  return true;
}

bool settleHttp(engine::Engine& e) {
  return frameUntil(e, [] { return http::client().pending() == 0; });
}

std::vector<std::string> kitLines(const engine::LogCapture& logs) {
  std::vector<std::string> out;
  // Searching backwards from position 0 can match only at the start, which makes it a prefix test.
  // The prefix is 11 characters long, so "[QoCommon]:ready" yields "ready".
  for (const auto& t : logs.texts())
    if (t.rfind("[QoCommon]:", 0) == 0) out.push_back(t.substr(11));
  return out;
}

void pointAnalyticsAt(int port, const std::string& host) {
  settings::set("analytics.host", host);
  settings::setJson("analytics.port", port);
}

// An absent field and an empty one both give "", so a test that must tell them apart has to look
// in fields.
std::string FormPost::field(const std::string& name) const {
  for (const auto& [key, value] : fields)
    if (key == name) return value;
  return "";
}

PostCapture::PostCapture(std::string pattern) : pattern_(std::move(pattern)) {}

void PostCapture::start() {
  // The body is read whole and its fields decoded as the server library decodes a form, of any
  // size (its own form reading refuses a body over 8 KB; an advert batch is megabytes).
  server_.server().Post(pattern_, [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& read) {
    std::string received;
    read([&received](const char* data, size_t n) {
      received.append(data, n);
      return true;
    });
    httplib::Params params;
    httplib::detail::parse_query_text(received, params);
    // Locked after the body has been read and decoded, so a slow upload doesn't block a test that
    // is reading the posts.
    std::lock_guard<std::mutex> lock(mutex_);
    FormPost p{req.path, req.get_header_value("Content-Type"), {}, std::move(received)};
    for (const auto& [name, value] : params) p.fields.emplace_back(name, value);
    posted_.push_back(std::move(p));
    auto it = answers_.find(req.path);
    // Both names refer into the stored answer without copying it, so the lock must last until the
    // response has been filled.
    const auto& [status, body] = it == answers_.end() ? defaultAnswer_ : it->second;
    res.status = status;
    res.set_content(body, "application/json");
  });
  server_.start();
  // The port is known once the server has bound it, so this must follow start().
  pointAnalyticsAt(server_.port());
}

void PostCapture::answer(const std::string& path, int status, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  answers_[path] = {status, std::move(body)};
}

void PostCapture::answerAll(int status, std::string body) {
  std::lock_guard<std::mutex> lock(mutex_);
  defaultAnswer_ = {status, std::move(body)};
}

std::vector<FormPost> PostCapture::posts() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return posted_;
}

std::vector<FormPost> PostCapture::take() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Copying and emptying under one lock means a post that arrives meanwhile is kept for the next
  // call.
  return std::exchange(posted_, {});
}

int PostCapture::count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(posted_.size());
}

}  // namespace testing_support
