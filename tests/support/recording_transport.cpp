/*
 * Stands in for the network: requests handed to get() or post() are logged and queued, and poll()
 * hands the completions their answers. Both entry points go through start(), which keeps one copy
 * of the request for the test to inspect and another in the waiting queue. The returned handle is
 * the caller's hold on the request, and destroying it before the answer cancels the completion.
 * poll() looks for an answer set for the path first, then asks the rule, then falls back to a
 * plain success.
 */
#include "support/recording_transport.h"

#include "platform/engine/engine.h"

namespace testing_support {

namespace {

std::string pathOf(const std::string& url) {
  const auto scheme = url.find("://");
  const auto slash = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return slash == std::string::npos ? "/" : url.substr(slash);
}

int64_t frameNow() {
  return engine::Engine::hasCurrent() ? engine::Engine::current().time().frameCount : 0;
}

}  // namespace

std::string SentRequest::field(const std::string& name) const {
  for (const auto& [key, value] : form)
    if (key == name) return value;
  return "";
}

http::Response answered(int status, std::string body) {
  http::Response r;
  r.status = status;
  r.body = std::move(body);
  r.ok = status < 300;
  if (!r.ok) r.error = "HTTP status " + std::to_string(status);
  return r;
}

http::Response unanswered(std::string error) {
  http::Response r;
  r.error = std::move(error);
  return r;
}

RecordingTransport::RecordingTransport() = default;
RecordingTransport::~RecordingTransport() = default;

void RecordingTransport::rule(Rule rule) {
  rule_ = std::move(rule);
}

void RecordingTransport::answer(const std::string& path, int status, std::string body) {
  answers_[path] = answered(status, std::move(body));
}

std::vector<SentRequest> RecordingTransport::sentTo(const std::string& path) const {
  std::vector<SentRequest> out;
  for (const auto& r : sent_)
    if (r.path == path) out.push_back(r);
  return out;
}

namespace {

// The queue holds a weak reference to `alive`, so destroying this handle is what marks the request
// as abandoned.
struct KeptRequest : qo::QoTransport::Handle {
  std::shared_ptr<char> alive = std::make_shared<char>(0);
};

}  // namespace

std::unique_ptr<qo::QoTransport::Handle> RecordingTransport::start(SentRequest request,
                                                                   Completion done) {
  request.path = pathOf(request.url);
  request.frame = frameNow();
  sent_.push_back(request);
  auto handle = std::make_unique<KeptRequest>();
  // The index runs on across take(), so a rule sees the position since the transport was made, not
  // the position in sent().
  waiting_.push_back(Waiting{std::move(request), index_++, std::move(done), handle->alive});
  return handle;
}

std::unique_ptr<qo::QoTransport::Handle> RecordingTransport::get(const std::string& url,
                                                                 Completion done) {
  return start(SentRequest{"GET", url, "", {}, 0}, std::move(done));
}

std::unique_ptr<qo::QoTransport::Handle> RecordingTransport::post(const std::string& url,
                                                                  const http::Form& form,
                                                                  Completion done) {
  return start(SentRequest{"POST", url, "", form, 0}, std::move(done));
}

int RecordingTransport::pending() const {
  int n = 0;
  // An abandoned request stays queued until the next poll that isn't held, so it has to be skipped
  // here.
  for (const Waiting& w : waiting_)
    if (!w.kept.expired()) ++n;
  return n;
}

void RecordingTransport::poll() {
  if (held_) return;
  // What a completion starts waits for the next poll, as with a real client.
  std::vector<Waiting> due = std::exchange(waiting_, {});
  for (Waiting& w : due) {
    // Checked just before the answer, so a completion can still cancel a later request of the same
    // batch by dropping its handle.
    if (w.kept.expired()) continue;
    auto it = answers_.find(w.request.path);
    http::Response r = it != answers_.end() ? it->second
                       : rule_              ? rule_(w.request, w.index)
                                            : answered(200, R"({"code":0})");
    if (w.done) w.done(r);
  }
}

std::shared_ptr<RecordingTransport> installRecordingTransport() {
  auto transport = std::make_shared<RecordingTransport>();
  qo::setKitTransport(transport);
  return transport;
}

}  // namespace testing_support
