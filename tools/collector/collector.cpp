#include "tools/collector/collector.h"

#include <httplib.h>

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "tools/collector/dashboard.h"
#include "tools/collector/guarded_server.h"
#include "tools/collector/request.h"
#include "tools/collector/storage.h"
#include "tools/collector/write_queue.h"

namespace collector {
namespace {

// The largest certificate or key file read (a chain of many certificates is far smaller).
constexpr size_t kMaxPemBytes = size_t{1} << 20;

// Wall-clock time, stored with each request; it can jump when the system clock is set, so paging
// goes by sequence number instead.
int64_t nowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Text for answers and logs; never throws on odd bytes in stored bodies.
std::string dump(const pt::Json& value) {
  return value.dump(-1, ' ', false, pt::Json::error_handler_t::replace);
}

// Splitmix64 of (seed, n) as a number in [0, 1): the same seed gives the same faults.
double faultDraw(uint64_t seed, uint64_t n) {
  // The `n + 1` keeps seed 0 with request 0 from starting at zero, which these steps would leave
  // at zero and so always draw a fault.
  uint64_t z = seed + (n + 1) * 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  // Keeps the top 53 bits, as many as a double holds exactly, and scales them by 2^-53. The
  // largest result is just under 1, so a share of 0 never triggers and a share of 1 always does.
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

// The server library takes route patterns as regular expressions, so a base path such as "/v1.0/"
// becomes "/v1\.0/"; unescaped, its dot would match any character.
std::string regexEscape(const std::string& text) {
  static const std::string special = R"(.^$|()[]{}*+?\)";
  std::string out;
  for (char c : text) {
    if (special.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

pt::Json readAppDataFile(const std::string& path) {
  std::string error;
  std::optional<std::string> text = pt::readTextFile(path, &error);
  if (!text) throw std::runtime_error(error);
  auto doc = pt::parseJson(*text, &error);
  if (!doc) throw std::runtime_error(path + " is not JSON: " + error);
  if (!doc->is_object()) throw std::runtime_error(path + " does not hold a JSON object");
  return *doc;
}

struct Collector::Impl {
  explicit Impl(Options o)
      : options(std::move(o)),
        access(options.readToken),
        storage(openDatabase(options)),
        writes(std::make_unique<WriteQueue>(*storage, dbMutex, options.beforeCommit)) {}

  // Static because it runs while the members are still being built. The token rule is tested
  // before the storage is opened, so a refused host leaves the database untouched.
  static std::unique_ptr<Storage> openDatabase(const Options& options) {
    if (options.readToken.empty() && !isLoopback(options.host)) {
      throw SettingError("read-token", "listening on " + options.host +
                                           " serves other machines; the dashboard and the read "
                                           "endpoints then need a read token (--read-token or "
                                           "QO_READ_TOKEN)");
    }
    try {
      return openStorage(options.dbPath, StorageOptions{options.fullSync});
    } catch (const std::runtime_error& e) {
      throw SettingError("db", e.what());
    }
  }

  Options options;
  ReadAccess access;
  std::mutex dbMutex;  // orders the writer's groups with the readers of the same storage
  std::unique_ptr<Storage> storage;
  std::unique_ptr<WriteQueue> writes;
  std::atomic<uint64_t> requestCount{0};
  std::mutex logMutex;
  mutable std::mutex delayMutex;  // guards delayOver and delayed
  std::condition_variable delayWake;
  bool delayOver = false;
  size_t delayed = 0;  // answers waiting out the delay

  // Declared before the server, which is built on it, so that the server is destroyed first.
  std::unique_ptr<ConnectionGuard> guard;
  std::unique_ptr<httplib::Server> server;
  std::thread thread;
  // Tells start() that the accept loop has already ended; without it, a loop that fails at once
  // would leave start() waiting for ever.
  std::atomic<bool> listenReturned{false};
  int port = 0;

  // True when either file is set. The constructor rejects one without the other, so on a finished
  // collector it means both are there.
  bool tls() const { return !options.certFile.empty() || !options.keyFile.empty(); }

  // The callback runs with the mutex held, which keeps lines from different threads apart. It must
  // not cause another log line on the same thread, as the mutex is not recursive.
  void log(const std::string& line) {
    if (!options.log) return;
    std::lock_guard lock(logMutex);
    options.log(line);
  }

  // Stores what the decoding decided and turns it into the answer.
  void answer(Decoded& d, httplib::Response& res) {
    // Turned into a refusal before the write, so the request is recorded as refused and the block
    // that builds the accepted login answer is skipped.
    if (d.write.outcome == kAccepted && d.write.endpoint == kLoginPath && options.refuseLogins) {
      d.write.detail = std::monostate{};
      d.write.outcome = kRefused;
      d.note = "logins are refused";
      d.answer = dump(pt::Json{{"code", 1}, {"msg", d.note}});
    }
    // The write comes before the response is filled in: if it throws, handleKit() answers 500 and
    // the client is not told that the request was accepted. The login answer also needs the uid
    // that the write returns.
    const WriteResult stored = writes->write(d.write);
    if (d.write.outcome == kAccepted && d.write.endpoint == kLoginPath) {
      d.answer =
          dump(pt::Json{{"code", 0},
                        {"data", {{"uid", stored.uid}}},
                        {"app_data", options.appData ? *options.appData : pt::Json(nullptr)}});
    }
    // Only the log note changes; the client gets the normal answer and can stop sending the
    // request again.
    if (stored.duplicate)
      d.note = "sent again, stored once as request " + std::to_string(stored.seq);
    res.status = d.status;
    res.set_content(d.answer, d.contentType);
  }

  void handleKit(const std::string& endpoint, const httplib::Request& req, const std::string& body,
                 httplib::Response& res) {
    const int64_t now = nowMs();
    const double draw = faultDraw(options.seed, requestCount++);
    if (options.delayMs > 0) delay();

    Decoded d;
    try {
      if (draw < options.failShare) {
        d = decodeRequest(endpoint, req.get_header_value("Content-Type"), body, limits());
        d.write.detail = std::monostate{};
        d.write.outcome = kFailed;
        d.status = 500;
        d.answer = "injected failure\n";
        d.contentType = "text/plain";
        d.note.clear();
      } else if (draw < options.failShare + options.garbageShare) {
        d = decodeRequest(endpoint, req.get_header_value("Content-Type"), body, limits());
        d.write.detail = std::monostate{};
        d.write.outcome = kGarbage;
        d.status = 200;
        d.answer = "<html><body>upstream hiccup</body></html>";
        d.contentType = "text/html";
        d.note.clear();
      } else {
        d = decodeRequest(endpoint, req.get_header_value("Content-Type"), body, limits());
      }
      d.write.receivedMs = now;
      answer(d, res);
    } catch (const std::exception& e) {
      d.write.outcome = "error";
      d.note = e.what();
      res.status = 500;
      res.set_content(std::string("cannot store the request: ") + e.what() + "\n", "text/plain");
    }
    log("POST " + req.path + " " + std::to_string(res.status) + " " + d.write.outcome +
        (d.note.empty() ? "" : ": " + d.note));
  }

  // Waits out --delay-ms, or until the collector stops: a stop answers at once what was read.
  void delay() {
    std::unique_lock lock(delayMutex);
    ++delayed;
    delayWake.wait_for(lock, std::chrono::milliseconds(options.delayMs),
                       [this] { return delayOver; });
    --delayed;
  }

  RequestLimits limits() const { return {options.maxBatchEvents}; }

  // A body over the limit: answered 413, and only its first bytes are kept.
  void tooLarge(const std::string& endpoint, const httplib::Request& req, const std::string& head,
                httplib::Response& res) {
    const std::string reason =
        "the request body is over the limit of " + std::to_string(options.maxBodyBytes) + " bytes";
    Write w;
    w.endpoint = endpoint;
    w.outcome = kTooLarge;
    w.receivedMs = nowMs();
    w.body = head;
    // The answer is complete before the write is tried, so a storage failure here is only logged
    // and the client still gets its 413.
    res.status = 413;
    res.set_content(reason + "\n", "text/plain");
    try {
      writes->write(std::move(w));
    } catch (const std::exception& e) {
      log(std::string("cannot store a refused request: ") + e.what());
    }
    log("POST " + req.path + " 413 " + kTooLarge + ": " + reason);
  }

  void handleSummary(const httplib::Request&, httplib::Response& res) {
    pt::Json summary;
    {
      // The lock covers the query alone; turning the result into text happens outside it, so
      // writers wait no longer than they must.
      std::lock_guard lock(dbMutex);
      summary = storage->summary();
    }
    res.set_content(dump(summary), "application/json");
  }

  void handleEvents(const httplib::Request& req, httplib::Response& res) {
    QueryReader params(req, res);
    RequestQuery query;
    const std::optional<std::string> endpoint = params.text("endpoint");
    if (endpoint) query.endpoint = endpoint->rfind('/', 0) == 0 ? endpoint->substr(1) : *endpoint;
    // Without "endpoint" a page holds every endpoint's requests; a name of none is a mistake,
    // not an empty list.
    if (endpoint && query.endpoint != kLoginPath && query.endpoint != kLevelPath &&
        query.endpoint != kEventPath && query.endpoint != kAdPath) {
      params.refuse("endpoint", std::string("must be one of ") + kLoginPath + ", " + kLevelPath +
                                    ", " + kEventPath + " or " + kAdPath);
    }
    const std::string outcome = params.text("outcome").value_or("");
    if (!outcome.empty() && outcome != kAccepted && outcome != "all") {
      params.refuse("outcome", "must be \"accepted\" or \"all\"");
    }
    query.acceptedOnly = outcome != "all";
    query.limit =
        params.number("limit", 1, kMaxPage, "a whole number from 1 to " + std::to_string(kMaxPage))
            .value_or(kDefaultPage);
    query.afterSeq = params
                         .number("after", 0, std::numeric_limits<int64_t>::max(),
                                 "the \"next_after\" of an earlier page")
                         .value_or(0);
    if (!params.ok()) return;
    RequestPage page;
    {
      std::lock_guard lock(dbMutex);
      page = storage->requests(query);
    }
    pt::Json list = pt::Json::array();
    for (const StoredRequest& row : page.rows) {
      std::optional<pt::Json> data;
      if (row.outcome == kAccepted) data = pt::parseJson(row.body);
      list.push_back({{"seq", row.seq},
                      {"endpoint", row.endpoint},
                      {"outcome", row.outcome},
                      {"received_ms", row.receivedMs},
                      {"data", data ? masked(std::move(*data)) : pt::Json(row.body)},
                      {"data_bytes", row.bodyBytes}});
    }
    pt::Json answer = {{"events", std::move(list)},
                       {"next_after", page.nextAfter ? pt::Json(*page.nextAfter) : pt::Json()}};
    res.set_content(dump(answer), "application/json");
  }

  static constexpr int64_t kDefaultPage = 100;
  static constexpr int64_t kMaxPage = 1000;
};

Collector::Collector(Options options) : impl_(std::make_unique<Impl>(std::move(options))) {
  const std::string& base = impl_->options.basePath;
  if (base.empty() || base.front() != '/' || base.back() != '/') {
    throw SettingError("base-path", "must start and end with /");
  }
  // A share that is not a number compares false with every draw and would inject nothing.
  const double failShare = impl_->options.failShare;
  const double garbageShare = impl_->options.garbageShare;
  for (const auto& [name, share] :
       {std::pair{"fail-share", failShare}, {"garbage-share", garbageShare}}) {
    if (!(share >= 0.0 && share <= 1.0)) throw SettingError(name, "must be a number from 0 to 1");
  }
  if (!(failShare + garbageShare <= 1.0)) {
    throw SettingError("garbage-share", "--fail-share plus --garbage-share exceeds 1");
  }
  if (impl_->tls() && (impl_->options.certFile.empty() || impl_->options.keyFile.empty())) {
    throw SettingError("cert", "TLS needs both a certificate and a key");
  }
  // OpenSSL reads a PEM file until it finds its start: a pipe would keep the collector waiting
  // for ever and a device such as /dev/zero reading for ever.
  for (const auto& [name, file] :
       {std::pair<const char*, const std::string&>{"cert", impl_->options.certFile},
        {"key", impl_->options.keyFile}}) {
    if (file.empty()) continue;
    if (std::string refusal = pt::fileRefusal(file, kMaxPemBytes); !refusal.empty())
      throw SettingError(name, file + ": " + refusal);
  }
}

Collector::~Collector() {
  // Destroying a thread that is still joinable would end the process, so the accept loop is
  // stopped and joined here if the owner has not done it.
  stop();
}

int Collector::start() {
  Impl& im = *impl_;
  if (im.server) throw std::logic_error("the collector is already started");
  {
    std::lock_guard lock(im.delayMutex);
    im.delayOver = false;
  }
  // A peer that goes away while it is answered must not end the process.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, nullptr);
  ConnectionLimits limits;
  limits.workers = std::max<size_t>(im.options.workers, 1);
  limits.maxPerClient = std::max<size_t>(im.options.maxConnectionsPerClient, 1);
  limits.requestTimeout = std::chrono::milliseconds(im.options.requestTimeoutMs);
  limits.readTimeout = std::chrono::milliseconds(im.options.readTimeoutMs);
  limits.keepAliveTimeout = std::chrono::milliseconds(im.options.keepAliveTimeoutMs);
  im.guard =
      std::make_unique<ConnectionGuard>(limits, [&im](const std::string& line) { im.log(line); });
  im.server = makeGuardedServer(*im.guard, im.options.certFile, im.options.keyFile);
  if (!im.server) {
    im.guard.reset();
    throw SettingError("cert", "cannot load the certificate or key");
  }
  httplib::Server& svr = *im.server;
  svr.set_payload_max_length(im.options.maxBodyBytes);
  // The library's default also sets SO_REUSEPORT, which lets a second collector bind a port
  // that one already serves and take a share of its requests into another file. Address reuse
  // alone still allows a restart while old connections linger.
  svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  });
  for (const char* endpoint : {kLoginPath, kLevelPath, kEventPath, kAdPath}) {
    std::string name = endpoint;
    // Read through a content reader: the library's own form parsing stops at 8 KB, and a
    // backlog of ad events easily grows past that.
    svr.Post(regexEscape(im.options.basePath + name),
             [&im, name](const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& reader) {
               const size_t limit = im.options.maxBodyBytes;
               // A body declared over the limit is refused before a byte of it is read.
               if (req.has_header("Content-Length") &&
                   req.get_header_value<uint64_t>("Content-Length") > limit) {
                 ConnectionGuard::closeAfterAnswer();
                 return im.tooLarge(name, req, "", res);
               }
               ConnectionGuard::allowBody(limit);
               std::string body;
               bool over = false;
               const bool complete = reader([&](const char* data, size_t length) {
                 if (body.size() + length > limit) {
                   over = true;
                   return false;
                 }
                 body.append(data, length);
                 return true;
               });
               // The library answers 413 itself for a declared length over the limit.
               if (over || res.status == 413) return im.tooLarge(name, req, body, res);
               if (!complete) {
                 // What is left of a body cut short or of malformed chunks is no request.
                 ConnectionGuard::closeAfterAnswer();
                 res.status = 400;
                 res.set_content("the request body ended early or its chunks are malformed\n",
                                 "text/plain");
                 return;
               }
               im.handleKit(name, req, body, res);
             });
  }
  // The read endpoints: the token first, and a database that cannot be read is a 503 that
  // says so.
  auto read = [&im](void (Impl::*handler)(const httplib::Request&, httplib::Response&)) {
    return [&im, handler](const httplib::Request& req, httplib::Response& res) {
      if (!im.access.check(req, res)) return;
      try {
        (im.*handler)(req, res);
      } catch (const std::exception& e) {
        res.status = 503;
        res.set_content(std::string("cannot read the database: ") + e.what() + "\n", "text/plain");
      }
    };
  };
  svr.Get("/summary", read(&Impl::handleSummary));
  svr.Get("/events", read(&Impl::handleEvents));
  addDashboardRoutes(svr, *im.storage, im.access);

  int port = im.options.port;
  bool bound = port == 0 ? (port = svr.bind_to_any_port(im.options.host)) > 0
                         : svr.bind_to_port(im.options.host, port);
  if (!bound) {
    im.server.reset();
    im.guard.reset();
    throw SettingError(
        "port", "cannot listen on " + im.options.host + ":" + std::to_string(im.options.port));
  }
  widenBacklog(svr);
  im.port = port;
  im.listenReturned = false;
  im.thread = std::thread([&im] {
    im.server->listen_after_bind();
    im.listenReturned = true;
  });
  // The socket already accepts connections; wait until stop() can reach the accept loop.
  while (!svr.is_running() && !im.listenReturned) std::this_thread::yield();
  return port;
}

void Collector::stop() {
  Impl& im = *impl_;
  if (!im.thread.joinable()) return;
  {
    std::lock_guard lock(im.delayMutex);
    im.delayOver = true;
  }
  im.delayWake.notify_all();
  im.guard->beginStop();
  im.server->stop();
  if (!im.guard->waitIdle(std::chrono::milliseconds(1500))) im.guard->abort();
  im.thread.join();
  im.server.reset();
  im.guard.reset();
  im.writes->stop();
}

size_t Collector::openConnections() const {
  // The guard exists only between start() and stop(); outside that time the count is 0.
  return impl_->guard ? impl_->guard->open() : 0;
}

size_t Collector::delayedAnswers() const {
  std::lock_guard lock(impl_->delayMutex);
  return impl_->delayed;
}

size_t Collector::queuedWrites() const {
  return impl_->writes->queued();
}

std::string Collector::storageName() const {
  return impl_->storage->describe();
}

int Collector::port() const {
  // 0 until start() has bound a port; stop() leaves the last value in place.
  return impl_->port;
}

std::string Collector::url() const {
  // Uses the host as configured and the port actually bound, so with port 0 the address is only
  // useful after start().
  return std::string(impl_->tls() ? "https://" : "http://") + impl_->options.host + ":" +
         std::to_string(impl_->port);
}

}  // namespace collector
