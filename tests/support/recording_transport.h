// A transport for the kit's unit tests in place of a server: it keeps every request the kit
// makes and answers each one from the answers the test sets, in the next poll (so in the next
// frame, when the kit's transport pump runs). While it is held, requests wait unanswered until
// release(). installRecordingTransport() makes one the kit's transport; the kit test fixture's
// reset puts the default back.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/core/QoTransport.h"
#include "platform/http/http.h"

namespace testing_support {

// One request as the kit made it.
struct SentRequest {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::string path;  // the url from the first "/" after the host on
  http::Form form;
  int64_t frame = 0;  // the engine frame it was made in (0 outside a frame)
  // The first value of the form field `name`, or "".
  std::string field(const std::string& name) const;
};

// The answer of a server with `status` and `body` as the HTTP client reports it.
http::Response answered(int status, std::string body);
// A request that got no answer at all (a refused connection).
http::Response unanswered(std::string error = "Couldn't connect to server");

class RecordingTransport : public qo::QoTransport {
 public:
  // Decides the answer to one request; the default answers 200 {"code":0}.
  using Rule = std::function<http::Response(const SentRequest& request, int index)>;

  RecordingTransport();
  ~RecordingTransport() override;

  void rule(Rule rule);
  // The answer to requests whose path is `path` (before the rule is asked).
  void answer(const std::string& path, int status, std::string body);
  // Requests wait unanswered while held; release() lets the next poll answer them.
  void hold() { held_ = true; }
  void release() { held_ = false; }

  // The requests so far, oldest first; take() also forgets them.
  const std::vector<SentRequest>& sent() const { return sent_; }
  std::vector<SentRequest> take() { return std::exchange(sent_, {}); }
  std::vector<SentRequest> sentTo(const std::string& path) const;
  int count() const { return static_cast<int>(sent_.size()); }

  std::unique_ptr<Handle> get(const std::string& url, Completion done) override;
  std::unique_ptr<Handle> post(const std::string& url, const http::Form& form,
                               Completion done) override;
  void poll() override;
  int pending() const override;

 private:
  struct Waiting {
    SentRequest request;
    int index = 0;
    Completion done;
    std::weak_ptr<char> kept;  // expires when the kit abandons the request
  };
  std::unique_ptr<Handle> start(SentRequest request, Completion done);

  Rule rule_;
  std::map<std::string, http::Response> answers_;
  std::vector<SentRequest> sent_;
  std::vector<Waiting> waiting_;
  int index_ = 0;
  bool held_ = false;
};

// A new RecordingTransport, installed as the kit's transport.
std::shared_ptr<RecordingTransport> installRecordingTransport();

}  // namespace testing_support
