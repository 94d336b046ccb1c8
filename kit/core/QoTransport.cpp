/*
 * Holds the process's one transport and implements the default one on top of http::client().
 * Requests reach it through kitTransport(), which fills the empty slot on first use, while
 * setKitTransport() and the process-state reset overwrite that slot. Each started request comes
 * back wrapped in a handle that the caller must keep, and poll() passes control to the client.
 */
#include "kit/core/QoTransport.h"

#include <utility>

#include "platform/engine/process_state.h"

namespace qo {

namespace {

// A function-local static exists from its first use, whatever order static initialisers run in;
// the reference lets callers replace the pointer.
std::shared_ptr<QoTransport>& installed() {
  static std::shared_ptr<QoTransport> transport;
  return transport;
}

// Back to a fresh launch between games in one process (tests, benchmarks): the libcurl
// transport again.
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("QoTransport", [] { installed() = nullptr; });

}  // namespace

std::unique_ptr<QoTransport::Handle> QoTransport::postBody(const std::string& url,
                                                           http::FormBody body, Completion done) {
  return post(url, body.fields(), std::move(done));
}

namespace {

// Owns the client's request object, so destroying the handle destroys the request with it.
struct CurlHandle : QoTransport::Handle {
  explicit CurlHandle(http::Request r) : request(std::move(r)) {}
  http::Request request;
};

}  // namespace

std::unique_ptr<QoTransport::Handle> QoCurlTransport::get(const std::string& url, Completion done) {
  return std::make_unique<CurlHandle>(http::client().get(url, std::move(done)));
}

std::unique_ptr<QoTransport::Handle> QoCurlTransport::post(const std::string& url,
                                                           const http::Form& form,
                                                           Completion done) {
  return std::make_unique<CurlHandle>(http::client().postForm(url, form, std::move(done)));
}

std::unique_ptr<QoTransport::Handle> QoCurlTransport::postBody(const std::string& url,
                                                               http::FormBody body,
                                                               Completion done) {
  return std::make_unique<CurlHandle>(
      http::client().postBody(url, std::move(body), std::move(done)));
}

http::FormBody QoCurlTransport::newFormBody() {
  return http::client().newFormBody();
}

void QoCurlTransport::poll() {
  http::client().poll();
}

int QoCurlTransport::pending() const {
  return http::client().pending();
}

// Fetch this anew for each use: the reference dangles once the slot is replaced, unless someone
// else shares ownership.
QoTransport& kitTransport() {
  std::shared_ptr<QoTransport>& t = installed();
  if (!t) t = std::make_shared<QoCurlTransport>();
  return *t;
}

void setKitTransport(std::shared_ptr<QoTransport> transport) {
  installed() = std::move(transport);
}

}  // namespace qo
