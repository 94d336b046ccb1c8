#include "platform/http/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unordered_map>

#include "platform/json/json.h"
#include "platform/settings/settings.h"

namespace http {
namespace {

constexpr double kDefaultTimeoutSeconds = 30;
// The largest room of a finished post's body kept for the next one.
constexpr size_t kMaxSpareBody = size_t{8} << 20;
constexpr double kMaxTimeoutSeconds = 86400;
constexpr size_t kMaxCaFileBytes = size_t{16} << 20;  // a whole system bundle is under 1 MiB

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

void globalInit() {
  static const bool once = [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw std::runtime_error("the HTTP library could not be initialised");
    return true;
  }();
  (void)once;
}

// Appends `text` as libcurl escapes a form field (the unreserved characters as they are, every
// other byte as %XX). Since libcurl 7.82 the call needs no handle.
void appendEscaped(std::string_view text, std::string& out) {
  if (text.empty()) return;
  std::unique_ptr<char, decltype(&curl_free)> escaped(
      curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())), &curl_free);
  if (!escaped) throw std::runtime_error("form field could not be escaped");
  out += escaped.get();
}

// `escaped` unescaped by libcurl.
std::string unescaped(std::string_view escaped) {
  if (escaped.empty()) return {};
  int length = 0;
  std::unique_ptr<char, decltype(&curl_free)> text(
      curl_easy_unescape(nullptr, escaped.data(), static_cast<int>(escaped.size()), &length),
      &curl_free);
  if (!text) throw std::runtime_error("form field could not be unescaped");
  return std::string(text.get(), static_cast<size_t>(length));
}

// Writes the body of `form` into `body`.
void encodeInto(const Form& form, FormBody& body) {
  for (const auto& [name, value] : form) {
    body.field(name);
    body.append(value);
  }
}

}  // namespace

// ---------------------------------------------------------------- form bodies

EscapedText::EscapedText(std::string_view text) {
  appendEscaped(text, escaped_);
  keepsOffsets_ = escaped_.size() == text.size();
}

FormBody::FormBody(std::string room) : text_(std::move(room)) {
  text_.clear();
}

void FormBody::field(std::string_view name) {
  if (!fieldStarts_.empty()) text_ += '&';
  fieldStarts_.push_back(text_.size());
  appendEscaped(name, text_);
  text_ += '=';
}

void FormBody::append(std::string_view text) {
  appendEscaped(text, text_);
}

void FormBody::append(const EscapedText& escaped, size_t pos, size_t n) {
  if (!escaped.keepsOffsets())
    throw std::logic_error("a part of an escape that does not keep offsets");
  if (pos > escaped.size() || n > escaped.size() - pos)
    throw std::logic_error("a part past the end of an escape");
  text_.append(escaped.str(), pos, n);
}

Form FormBody::fields() const {
  Form form;
  for (size_t i = 0; i < fieldStarts_.size(); ++i) {
    const std::string_view field = std::string_view(text_).substr(
        fieldStarts_[i], i + 1 < fieldStarts_.size() ? fieldStarts_[i + 1] - 1 - fieldStarts_[i]
                                                     : std::string_view::npos);
    // An escaped name holds no '=': the first one ends it.
    const size_t eq = field.find('=');
    form.emplace_back(unescaped(field.substr(0, eq)), unescaped(field.substr(eq + 1)));
  }
  return form;
}

std::string FormBody::release() {
  fieldStarts_.clear();
  return std::move(text_);
}

namespace detail {

struct Transfer {
  Client* owner = nullptr;  // null once delivered, abandoned or the client is gone
  EasyHandle easy;
  bool inMulti = false;
  bool done = false;
  std::string postBody;  // curl reads the POST body from here while the transfer runs
  std::string received;
  bool tooLarge = false;  // the answer went past kMaxAnswerBytes and was cut off
  char errorBuffer[CURL_ERROR_SIZE] = {};
  Completion completion;
  Response response;
};

}  // namespace detail

using detail::Transfer;

namespace {

// Keeps what arrives, up to the answer limit: a server that sends without end fails the
// request instead of filling the memory until the time-out.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (n > kMaxAnswerBytes - t->received.size()) {
    t->tooLarge = true;
    return 0;  // ends the transfer with a write error
  }
  t->received.append(data, n);
  return n;
}

}  // namespace

struct Client::Impl {
  ClientOptions options;
  MultiHandle multi;
  std::unordered_map<CURL*, std::shared_ptr<Transfer>> running;
  std::vector<std::shared_ptr<Transfer>> finished;  // in completion order, not yet delivered
  bool polling = false;
  std::string spareBody;  // the room of the largest body of a finished post, for the next

  // Starts a GET, or a POST of `body` when it is given.
  Request start(Client& client, const std::string& url, std::optional<std::string> body,
                Completion done);
  // Advances every running transfer and moves the finished ones to `finished`.
  void collect();

  void detach(Transfer& t) {
    if (t.inMulti) {
      curl_multi_remove_handle(multi.get(), t.easy.get());
      t.inMulti = false;
    }
    running.erase(t.easy.get());
  }
};

// ---------------------------------------------------------------- Request

Request::Request(std::shared_ptr<detail::Transfer> transfer) : transfer_(std::move(transfer)) {}

Request::~Request() {
  cancel();
}

Request::Request(Request&& other) noexcept : transfer_(std::move(other.transfer_)) {}

Request& Request::operator=(Request&& other) noexcept {
  if (this != &other) {
    cancel();
    transfer_ = std::move(other.transfer_);
  }
  return *this;
}

bool Request::done() const {
  return transfer_ && transfer_->done;
}

const Response& Request::response() const {
  static const Response none;
  return done() ? transfer_->response : none;
}

void Request::cancel() {
  if (!transfer_) return;
  Transfer& t = *transfer_;
  if (t.owner) {
    t.owner->impl_->detach(t);
    t.owner = nullptr;  // a finished but undelivered transfer is skipped by poll()
  }
  t.completion = nullptr;
  transfer_.reset();
}

// ---------------------------------------------------------------- Client

Client::Client(ClientOptions options) : impl_(std::make_unique<Impl>()) {
  globalInit();
  impl_->options = std::move(options);
  impl_->multi.reset(curl_multi_init());
  if (!impl_->multi) throw std::runtime_error("the HTTP client could not be created");
}

Client::~Client() {
  for (auto& [easy, t] : impl_->running) {
    if (t->inMulti) curl_multi_remove_handle(impl_->multi.get(), easy);
    t->inMulti = false;
    t->owner = nullptr;
    t->completion = nullptr;
  }
  for (auto& t : impl_->finished) {
    t->owner = nullptr;
    t->completion = nullptr;
  }
}

Request Client::Impl::start(Client& client, const std::string& url, std::optional<std::string> body,
                            Completion done) {
  auto t = std::make_shared<Transfer>();
  t->owner = &client;
  t->completion = std::move(done);
  // A request that cannot be started fails in the next poll(), like any other failure.
  auto failEarly = [&](const std::string& why) {
    t->response.error = why;
    finished.push_back(t);
    return Request(t);
  };
  t->easy.reset(curl_easy_init());
  CURL* h = t->easy.get();
  if (!h) return failEarly("the HTTP request could not be created");

  double timeout = options.timeoutSeconds
                       ? *options.timeoutSeconds
                       : settings::getNumber("http.timeout_seconds", kDefaultTimeoutSeconds);
  if (!std::isfinite(timeout) || timeout <= 0) timeout = kDefaultTimeoutSeconds;
  timeout = std::min(timeout, kMaxTimeoutSeconds);  // so that the milliseconds fit a long
  std::optional<std::string> caFile =
      options.caFile ? options.caFile : settings::getString("http.ca_file");
  // The TLS library reads the CA file inside the transfer, on this thread: a pipe there would
  // stop the game for good, a device such as /dev/zero would be read for ever.
  if (caFile && !caFile->empty() && url.rfind("https:", 0) == 0) {
    if (std::string refusal = pt::fileRefusal(*caFile, kMaxCaFileBytes); !refusal.empty())
      return failEarly("the CA file " + *caFile + " " + refusal);
  }

  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  // No redirect is followed: one to plain http or to another host would carry the request
  // body (a login's device fields and code) where it was never meant to go.
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (caFile && !caFile->empty()) curl_easy_setopt(h, CURLOPT_CAINFO, caFile->c_str());
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS,
                   static_cast<long>(std::max(1.0, std::ceil(timeout * 1000))));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, t.get());
  // A declared length over the limit fails before the body is read.
  curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxAnswerBytes));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, t->errorBuffer);
  if (body) {
    t->postBody = std::move(*body);
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->postBody.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, t->postBody.data());
  }

  if (curl_multi_add_handle(multi.get(), h) != CURLM_OK)
    return failEarly("the HTTP request could not be started");
  t->inMulti = true;
  running.emplace(h, t);
  return Request(t);
}

Request Client::get(const std::string& url, Completion done) {
  return impl_->start(*this, url, std::nullopt, std::move(done));
}

Request Client::postForm(const std::string& url, const Form& form, Completion done) {
  FormBody body = newFormBody();
  encodeInto(form, body);
  return postBody(url, std::move(body), std::move(done));
}

Request Client::postBody(const std::string& url, FormBody body, Completion done) {
  return impl_->start(*this, url, body.release(), std::move(done));
}

FormBody Client::newFormBody() {
  // Into the room a finished post left: the megabytes of a large batch are then written into
  // memory already in use instead of fresh pages, each faulted in on first touch.
  return FormBody(std::move(impl_->spareBody));
}

void Client::poll() {
  Impl& im = *impl_;
  if (im.polling) return;
  im.polling = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{im.polling};

  im.collect();

  // Completions may start, cancel or finish other requests; take the list first.
  std::vector<std::shared_ptr<Transfer>> batch;
  batch.swap(im.finished);
  for (size_t i = 0; i < batch.size(); ++i) {
    Transfer& t = *batch[i];
    if (t.owner != this) continue;  // abandoned meanwhile
    t.owner = nullptr;
    t.done = true;
    Completion c = std::move(t.completion);
    t.completion = nullptr;
    if (!c) continue;
    try {
      c(t.response);
    } catch (...) {
      // The completions not yet run stay ahead of anything finished since, for the next poll;
      // the caller sees the failure.
      im.finished.insert(im.finished.begin(), batch.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                         batch.end());
      throw;
    }
  }
}

bool Client::settle(int waitMs) {
  Impl& im = *impl_;
  if (im.running.empty()) return true;
  int activity = 0;
  curl_multi_poll(im.multi.get(), nullptr, 0, waitMs, &activity);
  im.collect();
  return im.running.empty();
}

void Client::Impl::collect() {
  if (running.empty()) return;
  int stillRunning = 0;
  curl_multi_perform(multi.get(), &stillRunning);
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    auto it = running.find(msg->easy_handle);
    if (it == running.end()) continue;
    std::shared_ptr<Transfer> t = it->second;
    CURLcode code = msg->data.result;
    Response& r = t->response;
    curl_easy_getinfo(t->easy.get(), CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(t->received);
    if (t->tooLarge || code == CURLE_FILESIZE_EXCEEDED) {
      r.ok = false;
      r.body.clear();
      r.error = "the answer is larger than " + std::to_string(kMaxAnswerBytes >> 20) + " MB";
    } else if (code != CURLE_OK) {
      r.ok = false;
      r.error = t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(code);
    } else if (r.status >= 400) {
      r.ok = false;
      r.error = "HTTP status " + std::to_string(r.status);
    } else if (r.status >= 300 && r.status < 400) {
      r.ok = false;
      char* location = nullptr;
      curl_easy_getinfo(t->easy.get(), CURLINFO_REDIRECT_URL, &location);
      r.error = "HTTP status " + std::to_string(r.status) + " (redirect" +
                (location ? std::string(" to ") + location : std::string()) + " not followed)";
    } else {
      r.ok = true;
    }
    detach(*t);
    if (t->postBody.capacity() > spareBody.capacity() && t->postBody.capacity() <= kMaxSpareBody)
      spareBody = std::move(t->postBody);
    finished.push_back(std::move(t));
  }
}

int Client::pending() const {
  int n = static_cast<int>(impl_->running.size());
  for (auto& t : impl_->finished)
    if (t->owner == this) ++n;
  return n;
}

Client& client() {
  static Client instance;
  return instance;
}

std::string encodeForm(const Form& form) {
  FormBody body;
  encodeInto(form, body);
  return body.release();
}

std::string urlRefusal(const std::string& url, UrlParts* parts) {
  globalInit();
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> u(curl_url(), &curl_url_cleanup);
  if (!u) return "could not be read (out of memory)";
  // Without CURLU_DEFAULT_SCHEME: a text with no scheme is refused, not taken for http.
  if (CURLUcode rc = curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK)
    return std::string("is not a web address (") + curl_url_strerror(rc) + ")";
  auto part = [&u](CURLUPart which) -> std::optional<std::string> {
    char* text = nullptr;
    if (curl_url_get(u.get(), which, &text, 0) != CURLUE_OK || !text) return std::nullopt;
    std::string value = text;
    curl_free(text);
    return value;
  };
  UrlParts read;
  read.scheme = part(CURLUPART_SCHEME).value_or("");
  if (read.scheme != "http" && read.scheme != "https") return "is not an http or https address";
  read.host = part(CURLUPART_HOST).value_or("");
  if (read.host.empty()) return "names no host";
  if (part(CURLUPART_USER) || part(CURLUPART_PASSWORD))
    return "carries a user name or password, which would be logged with it";
  read.port = part(CURLUPART_PORT).value_or("");
  read.path = part(CURLUPART_PATH).value_or("/");
  if (parts) *parts = std::move(read);
  return "";
}

}  // namespace http
