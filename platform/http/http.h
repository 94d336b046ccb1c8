// Asynchronous HTTP client: GET and form POST over libcurl's multi interface. Nothing blocks:
// transfers advance only inside poll(), which its owner calls on the main thread (once per
// frame), and poll() delivers completions in the order the transfers finished.
// TLS peer and host checks are always on, only http and https are spoken, no redirect is
// followed (an answer of 300 to 399 is a failure: "HTTP status 302 (redirect to URL not
// followed)"), every request has a bounded time-out and an answer's body holds at most
// kMaxAnswerBytes (a longer one is a failure: "the answer is larger than 16 MB").
// Settings read at each request (unless the client was given its own):
//   "http.timeout_seconds"  whole-request time-out in seconds (default 30; 0 or less: default;
//                           at most one day)
//   "http.ca_file"          CA bundle to trust instead of the system's (test servers)
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// The largest answer body a request takes.
inline constexpr size_t kMaxAnswerBytes = size_t{16} << 20;

// Form fields in order; each name and value is percent-escaped when the body is built.
using Form = std::vector<std::pair<std::string, std::string>>;

// A text escaped by libcurl as a form body carries it (the unreserved characters as they are,
// every other byte as %XX). The escape of a text is the escapes of its bytes one after another,
// so the escape of texts joined is their escapes joined: a piece that recurs in many bodies, or
// many times in one, is escaped once and kept.
class EscapedText {
 public:
  EscapedText() = default;
  explicit EscapedText(std::string_view text);

  const std::string& str() const { return escaped_; }
  size_t size() const { return escaped_.size(); }
  // Whether every byte of the text stood for one byte of the escape (the escape is exactly as
  // long as the text): then bytes [pos, pos + n) of the escape are the escape of the same bytes
  // of the text.
  bool keepsOffsets() const { return keepsOffsets_; }

 private:
  std::string escaped_;
  bool keepsOffsets_ = true;
};

// An application/x-www-form-urlencoded body written in place, piece by piece: name=value pairs
// joined by '&', every byte of a name or value escaped by libcurl (now, or earlier in a kept
// EscapedText). The same fields give the same bytes as encodeForm().
class FormBody {
 public:
  FormBody() = default;
  // Writes into the room of `room` (emptied first, its capacity kept).
  explicit FormBody(std::string room);

  void reserve(size_t bytes) { text_.reserve(bytes); }
  // Starts the next field: '&' after the first field, then `name` escaped and '='.
  void field(std::string_view name);
  // Appends to the current field's value `text` escaped, a kept escape, or bytes [pos, pos + n)
  // of a kept escape that keeps offsets (std::logic_error for one that does not, or a range
  // past its end).
  void append(std::string_view text);
  void append(const EscapedText& escaped) { text_ += escaped.str(); }
  void append(const EscapedText& escaped, size_t pos, size_t n);

  const std::string& text() const { return text_; }
  size_t size() const { return text_.size(); }
  // The fields as they were given: each name and value of the body unescaped by libcurl.
  Form fields() const;
  // Hands over the body's text; the body is left empty.
  std::string release();

 private:
  std::string text_;
  std::vector<size_t> fieldStarts_;  // where each field's name begins
};

struct Response {
  bool ok = false;    // the transfer completed and the status is below 300
  std::string body;   // the body as received (also kept for an HTTP error status)
  std::string error;  // empty when ok; otherwise the client's error text
  long status = 0;    // the HTTP status; 0 when no answer arrived
};

// Runs inside poll(), on the thread that polls.
using Completion = std::function<void(const Response&)>;

namespace detail {
struct Transfer;
}

// One request. Destroying it (or cancel()) abandons the transfer if it is still in flight:
// its completion is then never delivered. Move-only.
class Request {
 public:
  Request() = default;
  ~Request();
  Request(Request&& other) noexcept;
  Request& operator=(Request&& other) noexcept;
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  bool valid() const { return static_cast<bool>(transfer_); }
  // True once poll() has delivered the completion.
  bool done() const;
  // The outcome; an empty, failed response until done().
  const Response& response() const;
  void cancel();

 private:
  friend class Client;
  explicit Request(std::shared_ptr<detail::Transfer> transfer);
  std::shared_ptr<detail::Transfer> transfer_;
};

struct ClientOptions {
  std::optional<double> timeoutSeconds;  // else the setting "http.timeout_seconds"
  std::optional<std::string> caFile;     // else the setting "http.ca_file" when present
};

class Client {
 public:
  explicit Client(ClientOptions options = {});
  // Abandons every transfer still in flight; their Request handles stay safe to use.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Both start at once and return without waiting; `done` (may be empty) runs in a later
  // poll(). Keep the returned Request: dropping it abandons the request.
  [[nodiscard]] Request get(const std::string& url, Completion done = {});
  [[nodiscard]] Request postForm(const std::string& url, const Form& form, Completion done = {});
  // The same POST with its body already written; the body's text is taken over, not copied.
  [[nodiscard]] Request postBody(const std::string& url, FormBody body, Completion done = {});
  // An empty body to write the next post into, in the room a finished post left (a large body
  // then goes into memory already in use instead of fresh pages, each faulted in on first
  // touch).
  FormBody newFormBody();

  // Advances every transfer without waiting and delivers the finished ones in completion
  // order. Cheap when idle. A poll() from inside a completion does nothing. A completion that
  // throws ends this poll() with its exception; the completions after it are delivered by the
  // next poll(), in order.
  void poll();
  // Waits up to `waitMs` of wall-clock time for network activity and advances the running
  // transfers; finished ones are kept for the next poll(), nothing is delivered here. True
  // when no transfer is running any more. A headless simulation calls it between frames so
  // that answers arrive in simulated time no matter how slow the peer is in real time.
  bool settle(int waitMs);
  // Requests started and not yet delivered or abandoned.
  int pending() const;

 private:
  friend class Request;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide client.
Client& client();

// The application/x-www-form-urlencoded body of `form`: name=value pairs joined by '&'.
std::string encodeForm(const Form& form);

// The parts of a URL as libcurl reads it.
struct UrlParts {
  std::string scheme;  // "http" or "https"
  std::string host;
  std::string port;  // empty when the URL names none
  std::string path;  // "/" at least
};

// Why `url` is not an address this client speaks to, or empty when it is one: libcurl must read
// it (no space, line break or other control character), its scheme must be http or https, it
// must name a host, and it must carry no user name or password (the URL goes to the log). The
// reason never quotes the URL. `parts` (may be null) receives what was read.
std::string urlRefusal(const std::string& url, UrlParts* parts = nullptr);

}  // namespace http
