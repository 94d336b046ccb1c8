// How the kit's HTTP requests reach a server: a transport starts a GET or a form POST and
// reports each one once, through its completion, from a later poll(). The kit holds one
// transport for the process (the libcurl client unless another is installed) and an engine
// system polls it once per frame, after every update() and before the routines, so a request's
// routine sees its outcome in the frame it arrived. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/engine/engine.h"
#include "platform/http/http.h"

namespace qo {

class QoTransport {
 public:
  // Receives the outcome: `error` empty on success (then `body` is the answer), otherwise the
  // error text ("HTTP status 503" for an answer of 300 or more, which keeps its body).
  using Completion = std::function<void(const http::Response&)>;
  // Keeps one request: dropping it abandons the request if it is still in flight, and its
  // completion then never runs.
  class Handle {
   public:
    virtual ~Handle() = default;
  };

  virtual ~QoTransport() = default;
  // Start one request and return at once. `done` runs exactly once, from inside a later
  // poll(), unless the handle or the transport goes away first; completions keep the order
  // requests finish in.
  [[nodiscard]] virtual std::unique_ptr<Handle> get(const std::string& url, Completion done) = 0;
  [[nodiscard]] virtual std::unique_ptr<Handle> post(const std::string& url, const http::Form& form,
                                                     Completion done) = 0;
  // The same POST with its form body already written. By default the body's fields go to
  // post(), as they were given.
  [[nodiscard]] virtual std::unique_ptr<Handle> postBody(const std::string& url,
                                                         http::FormBody body, Completion done);
  // An empty body to write a post into (by default one with no room of its own).
  virtual http::FormBody newFormBody() { return {}; }
  // Advances what is in flight and runs the completions of what finished. Cheap when idle.
  virtual void poll() = 0;
  // Requests started and neither completed nor abandoned.
  virtual int pending() const = 0;
};

// The default transport: the process-wide libcurl client (platform/http).
class QoCurlTransport : public QoTransport {
 public:
  std::unique_ptr<Handle> get(const std::string& url, Completion done) override;
  std::unique_ptr<Handle> post(const std::string& url, const http::Form& form,
                               Completion done) override;
  // The body goes to the client as it is, and a new one gets the room a finished post left.
  std::unique_ptr<Handle> postBody(const std::string& url, http::FormBody body,
                                   Completion done) override;
  http::FormBody newFormBody() override;
  void poll() override;
  int pending() const override;
};

// The kit's transport: the one installed, else a QoCurlTransport made on first use.
QoTransport& kitTransport();
// Installs `transport` for every later request (null: back to the default). The transport it
// replaces is dropped with whatever it still had in flight.
void setKitTransport(std::shared_ptr<QoTransport> transport);

// Polls the kit's transport once per frame (afterUpdate). The request routines create it on
// their engine; a program never needs to.
class QoTransportPump : public engine::EngineSystem {
 public:
  explicit QoTransportPump(engine::Engine&) {}
  void afterUpdate() override { kitTransport().poll(); }
};

}  // namespace qo
