#include "tools/collector/guarded_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace collector {
namespace {

using Clock = std::chrono::steady_clock;

// One open connection.
struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;
  std::string peer;
  int peerPort = 0;
  std::string local;
  int localPort = 0;
  Clock::time_point began;     // when the request being read began (queued, for the first)
  Clock::time_point deadline;  // of the request being read
  size_t budget = 0;           // bytes the request being read may still take
  bool readFailed = false;     // a read ended early: the connection is not used again
  std::vector<char> buffer = std::vector<char>(16u << 10);
  size_t pos = 0;
  size_t end = 0;
  std::string out;  // written and not yet sent
};

// Written bytes are sent once this many wait.
constexpr size_t kSendBytes = 64u << 10;

thread_local Connection* current = nullptr;
// When the connection this worker is given was queued.
thread_local Clock::time_point queuedAt;

// The numeric address and port of a socket's peer (or its own end).
void address(int fd, bool peer, std::string& ip, int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  const int rc = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len)
                      : getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ip.clear();
  port = 0;
  if (rc != 0) return;
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  ip = text;
}

// While connections wait for a worker, a wait on the network is looked at this often.
constexpr int kPressureCheckMs = 50;
// A connection has waited this long for a worker: the workers are all taken.
constexpr auto kPressureAfter = std::chrono::milliseconds(50);
// Under that pressure a request that has taken this long and whose client is silent is cut off.
constexpr auto kPressedSilence = std::chrono::milliseconds(1000);

int remainingMs(Clock::time_point until) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

}  // namespace

struct ConnectionGuard::Impl {
  Impl(ConnectionLimits l, std::function<void(const std::string&)> lg)
      : limits(l),
        log(std::move(lg)),
        stopFd(eventfd(0, EFD_CLOEXEC)),
        abortFd(eventfd(0, EFD_CLOEXEC)) {}
  ~Impl() {
    close(stopFd);
    close(abortFd);
  }

  ConnectionLimits limits;
  std::function<void(const std::string&)> log;
  // Written once, never read: they stay readable, so every later poll sees them.
  const int stopFd;
  const int abortFd;
  std::atomic<bool> stopping{false};

  mutable std::mutex mutex;  // guards perClient and openCount
  std::condition_variable idle;
  std::map<std::string, size_t> perClient;
  size_t openCount = 0;
  std::mutex tlsMutex;  // around SSL_new and SSL_free on the shared context

  // Accepted connections waiting for a worker, by the time each was queued (oldest first).
  mutable std::mutex queueMutex;
  std::deque<Clock::time_point> waiting;

  Clock::time_point queued() {
    const auto now = Clock::now();
    std::lock_guard lock(queueMutex);
    waiting.push_back(now);
    return now;
  }
  void dequeued() {
    std::lock_guard lock(queueMutex);
    if (!waiting.empty()) waiting.pop_front();
  }
  // Every worker is taken and a connection has been waiting for one for a while.
  bool pressed() const {
    std::lock_guard lock(queueMutex);
    return !waiting.empty() && Clock::now() - waiting.front() >= kPressureAfter;
  }

  void say(const std::string& line) {
    if (log) log(line);
  }

  enum class Wait { Ready, TimedOut, Stopped };
  // What a wait is for: the start of a request (an idle connection), more of the request being
  // read, or a write.
  enum class Phase { Idle, Request, Write };

  // Waits until `fd` is ready for `events` or `until` passes. Reads end on a stop, writes only
  // on an abort. While connections wait for a worker, the workers held by the network are
  // given back: an idle connection that has been open (or, kept alive, waiting) since `since`
  // for kPressureAfter is closed at once, and a request that began `since` more than
  // kPressedSilence ago is cut off once its client is silent, so idle or trickling clients
  // from many addresses cannot keep the others out for the length of the time-outs.
  Wait wait(int fd, short events, Clock::time_point until, Phase phase,
            Clock::time_point since = {}) const {
    for (;;) {
      int timeout = remainingMs(until);
      if (phase != Phase::Write) timeout = std::min(timeout, kPressureCheckMs);
      // A connection that waited its turn in the queue and sent nothing meanwhile is looked at
      // once, not given a further wait: a burst of thousands of them would otherwise hold each
      // worker that long per connection, and a client behind them for seconds.
      if (phase == Phase::Idle && pressed()) {
        timeout = std::min(timeout, remainingMs(since + kPressureAfter));
      }
      pollfd fds[2] = {{fd, events, 0}, {phase == Phase::Write ? abortFd : stopFd, POLLIN, 0}};
      const int rc = poll(fds, 2, timeout);
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return Wait::Stopped;
      if (fds[1].revents) return Wait::Stopped;
      if (rc > 0) return Wait::Ready;
      const auto now = Clock::now();
      if (now >= until) return Wait::TimedOut;
      if (phase != Phase::Write && pressed() &&
          (phase == Phase::Idle || now - since >= kPressedSilence)) {
        return Wait::TimedOut;
      }
    }
  }

  // The time a read may wait: the read time-out, within the request's deadline.
  Clock::time_point readUntil(const Connection& c) const {
    return std::min(c.deadline, Clock::now() + limits.readTimeout);
  }

  bool buffered(const Connection& c) const {
    return c.pos < c.end || (c.ssl && SSL_pending(c.ssl) > 0);
  }

  // Reads more of the request into the connection's buffer; false at its end, on a time-out, a
  // stop or when the request would exceed its budget.
  bool fill(Connection& c) const {
    c.readFailed = !fillOnce(c);
    return !c.readFailed;
  }

  bool fillOnce(Connection& c) const {
    if (c.budget == 0) return false;
    const size_t want = std::min(c.buffer.size(), c.budget);
    for (;;) {
      short events = POLLIN;
      if (c.ssl) {
        const int n = SSL_read(c.ssl, c.buffer.data(), static_cast<int>(want));
        if (n > 0) return took(c, static_cast<size_t>(n));
        const int error = SSL_get_error(c.ssl, n);
        if (error == SSL_ERROR_WANT_WRITE) {
          events = POLLOUT;
        } else if (error != SSL_ERROR_WANT_READ) {
          return false;
        }
      } else {
        const ssize_t n = recv(c.fd, c.buffer.data(), want, 0);
        if (n > 0) return took(c, static_cast<size_t>(n));
        if (n == 0) return false;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      }
      if (stopping) return false;
      if (wait(c.fd, events, readUntil(c), Phase::Request, c.began) != Wait::Ready) return false;
    }
  }

  static bool took(Connection& c, size_t n) {
    // Acknowledge at once: a client that writes a request's head and body apart (Nagle's
    // algorithm on) holds the body back until the head is acknowledged, and a delayed
    // acknowledgement would cost it some 40 ms. The kernel clears this after a while, so it
    // is set again after every read.
    int on = 1;
    setsockopt(c.fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
    c.pos = 0;
    c.end = n;
    c.budget -= n;
    return true;
  }

  // Writes all of `data`; false on a time-out, an abort or a broken connection.
  bool send(Connection& c, const char* data, size_t size) const {
    size_t done = 0;
    while (done < size) {
      short events = POLLOUT;
      const size_t chunk = std::min<size_t>(size - done, 1u << 30);
      if (c.ssl) {
        const int n = SSL_write(c.ssl, data + done, static_cast<int>(chunk));
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        const int error = SSL_get_error(c.ssl, n);
        if (error == SSL_ERROR_WANT_READ) {
          events = POLLIN;
        } else if (error != SSL_ERROR_WANT_WRITE) {
          return false;
        }
      } else {
        const ssize_t n = ::send(c.fd, data + done, chunk, MSG_NOSIGNAL);
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
      }
      if (wait(c.fd, events, Clock::now() + limits.writeTimeout, Phase::Write) != Wait::Ready) {
        return false;
      }
    }
    return true;
  }

  // Sends what was written to the connection; false when it could not be sent.
  bool flush(Connection& c) const {
    if (c.out.empty()) return true;
    const bool sent = send(c, c.out.data(), c.out.size());
    c.out.clear();
    return sent;
  }

  // The TLS handshake, within the first request's deadline.
  bool handshake(Connection& c) const {
    for (;;) {
      const int rc = SSL_accept(c.ssl);
      if (rc == 1) return true;
      const int error = SSL_get_error(c.ssl, rc);
      short events = 0;
      if (error == SSL_ERROR_WANT_READ) {
        events = POLLIN;
      } else if (error == SSL_ERROR_WANT_WRITE) {
        events = POLLOUT;
      } else {
        return false;
      }
      if (wait(c.fd, events, readUntil(c), Phase::Request, c.began) != Wait::Ready) return false;
    }
  }

  // Closing a socket with unread input resets the connection, and a client that is still
  // sending may then lose the answer already sent. So the sending side is closed first and
  // what still comes is read and dropped, for a moment and up to 1 MB.
  void linger(int fd) const {
    shutdown(fd, SHUT_WR);
    const auto began = Clock::now();
    const auto until = began + std::chrono::milliseconds(200);
    char sink[16384];
    for (size_t dropped = 0; dropped < (1u << 20);) {
      if (wait(fd, POLLIN, until, Phase::Idle, began) != Wait::Ready) return;
      const ssize_t n = recv(fd, sink, sizeof sink, 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
      if (n > 0) dropped += static_cast<size_t>(n);
    }
  }

  // Counts the connection in, unless its client already holds the most it may.
  bool admit(const std::string& peer, size_t* holding) {
    std::lock_guard lock(mutex);
    size_t& n = perClient[peer];
    *holding = n;
    if (n >= limits.maxPerClient) {
      if (n == 0) perClient.erase(peer);
      return false;
    }
    ++n;
    ++openCount;
    return true;
  }

  void leave(const std::string& peer) {
    std::lock_guard lock(mutex);
    if (auto it = perClient.find(peer); it != perClient.end() && --it->second == 0) {
      perClient.erase(it);
    }
    if (--openCount == 0) idle.notify_all();
  }
};

namespace {

// The library's view of one connection.
class GuardedStream : public httplib::Stream {
 public:
  GuardedStream(const ConnectionGuard::Impl& guard, Connection& c) : guard_(guard), c_(c) {}

  // What was written goes out before any wait for the peer (a "100 Continue" before the body).
  bool is_readable() const override {
    if (!guard_.flush(c_)) return false;
    return guard_.buffered(c_) ||
           guard_.wait(c_.fd, POLLIN, guard_.readUntil(c_), ConnectionGuard::Impl::Phase::Request,
                       c_.began) == ConnectionGuard::Impl::Wait::Ready;
  }
  bool is_writable() const override {
    return guard_.wait(c_.fd, POLLOUT, Clock::now() + guard_.limits.writeTimeout,
                       ConnectionGuard::Impl::Phase::Write) == ConnectionGuard::Impl::Wait::Ready;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (c_.pos == c_.end && (!guard_.flush(c_) || !guard_.fill(c_))) return -1;
    const size_t n = std::min(size, c_.end - c_.pos);
    std::memcpy(ptr, c_.buffer.data() + c_.pos, n);
    c_.pos += n;
    return static_cast<ssize_t>(n);
  }
  // Kept until the answer is complete (or much is written): the library writes an answer's
  // head and body apart, and sent apart each is a packet, a wake-up of the client and, for a
  // client that reads the head first, a read of its own.
  ssize_t write(const char* ptr, size_t size) override {
    c_.out.append(ptr, size);
    if (c_.out.size() >= kSendBytes && !guard_.flush(c_)) return -1;
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer;
    port = c_.peerPort;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.local;
    port = c_.localPort;
  }
  socket_t socket() const override { return c_.fd; }

 private:
  const ConnectionGuard::Impl& guard_;
  Connection& c_;
};

}  // namespace

ConnectionGuard::ConnectionGuard(ConnectionLimits limits,
                                 std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(limits, std::move(log))) {}

ConnectionGuard::~ConnectionGuard() = default;

void ConnectionGuard::serve(int sock, SSL_CTX* tls, const Process& process) {
  Impl& g = *impl_;
  Connection c;
  c.fd = sock;
  address(sock, true, c.peer, c.peerPort);
  address(sock, false, c.local, c.localPort);
  size_t holding = 0;
  if (g.stopping || !g.admit(c.peer, &holding)) {
    if (!g.stopping) {
      g.say("closed a connection from " + c.peer + ": it already holds " + std::to_string(holding) +
            " connections");
    }
    close(sock);
    return;
  }
  fcntl(sock, F_SETFL, fcntl(sock, F_GETFL) | O_NONBLOCK);
  int on = 1;
  setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);

  const ConnectionLimits& limits = g.limits;
  c.began = queuedAt;
  c.deadline = Clock::now() + limits.requestTimeout;
  bool healthy = true;
  Clock::time_point opened = c.began;
  if (tls) {
    {
      std::lock_guard lock(g.tlsMutex);
      c.ssl = SSL_new(tls);
    }
    healthy = c.ssl && SSL_set_fd(c.ssl, sock) == 1 && g.handshake(c);
    // The client sends its request once the handshake is done: its idle time starts there.
    opened = Clock::now();
  }
  GuardedStream stream(g, c);
  for (size_t served = 0; healthy;) {
    // The next request: the first within the request time-out, later ones within the
    // keep-alive time-out.
    const auto until =
        Clock::now() + (served == 0 ? limits.requestTimeout : limits.keepAliveTimeout);
    const auto since = served == 0 ? opened : Clock::now();
    if (!g.buffered(c) &&
        g.wait(sock, POLLIN, until, Impl::Phase::Idle, since) != Impl::Wait::Ready) {
      break;
    }
    if (served > 0) c.began = Clock::now();
    c.deadline = Clock::now() + limits.requestTimeout;
    c.budget = limits.maxHeadBytes;
    ++served;
    const bool closeAfter = served >= limits.keepAliveMaxCount || g.stopping;
    bool closed = false;
    current = &c;
    healthy = process(stream, closeAfter, closed, c.ssl);
    healthy = g.flush(c) && healthy && !closed && !closeAfter && !c.readFailed;
    current = nullptr;
  }
  if (c.ssl) {
    SSL_shutdown(c.ssl);
    std::lock_guard lock(g.tlsMutex);
    SSL_free(c.ssl);
  }
  if (c.readFailed && !g.stopping) g.linger(sock);
  shutdown(sock, SHUT_RDWR);
  close(sock);
  g.leave(c.peer);
}

namespace {

// The library's pool of workers, telling the guard which connections wait for one.
class CountingPool : public httplib::TaskQueue {
 public:
  CountingPool(size_t workers, ConnectionGuard::Impl& guard) : pool_(workers), guard_(guard) {}
  void enqueue(std::function<void()> fn) override {
    const Clock::time_point at = guard_.queued();
    pool_.enqueue([this, at, fn = std::move(fn)] {
      guard_.dequeued();
      queuedAt = at;
      fn();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  ConnectionGuard::Impl& guard_;
};

}  // namespace

httplib::TaskQueue* ConnectionGuard::newTaskQueue() {
  return new CountingPool(impl_->limits.workers, *impl_);
}

void ConnectionGuard::allowBody(size_t bytes) {
  // Room for the chunk framing of a body without a declared length as well.
  if (current) current->budget = bytes + (64u << 10);
}

void ConnectionGuard::closeAfterAnswer() {
  if (current) current->readFailed = true;
}

void ConnectionGuard::beginStop() {
  impl_->stopping = true;
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(impl_->stopFd, &one, sizeof one);
}

bool ConnectionGuard::waitIdle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->idle.wait_for(lock, timeout, [this] { return impl_->openCount == 0; });
}

void ConnectionGuard::abort() {
  const uint64_t one = 1;
  [[maybe_unused]] auto n = write(impl_->abortFd, &one, sizeof one);
}

size_t ConnectionGuard::open() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->openCount;
}

const ConnectionLimits& ConnectionGuard::limits() const {
  return impl_->limits;
}

namespace {

bool allDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

bool sameText(const std::string& a, const char* b) {
  return strcasecmp(a.c_str(), b) == 0;
}

}  // namespace

std::optional<FramingFault> framingFault(const httplib::Request& req) {
  const size_t lengths = req.get_header_value_count("Content-Length");
  const size_t codings = req.get_header_value_count("Transfer-Encoding");
  for (size_t i = 0; i < lengths; ++i) {
    const std::string value = req.get_header_value("Content-Length", i);
    if (!allDigits(value)) return FramingFault{400, "Content-Length must be a whole number"};
    if (value != req.get_header_value("Content-Length", 0)) {
      return FramingFault{400, "Content-Length is given twice with different values"};
    }
  }
  if (codings > 0) {
    if (lengths > 0) {
      return FramingFault{400,
                          "a request has either Content-Length or Transfer-Encoding, not both"};
    }
    if (codings > 1 || !sameText(req.get_header_value("Transfer-Encoding"), "chunked")) {
      return FramingFault{501, "Transfer-Encoding must be chunked (or give a Content-Length)"};
    }
  }
  const bool body = codings > 0 ||
                    (lengths > 0 && req.get_header_value("Content-Length").find_first_not_of('0') !=
                                        std::string::npos);
  if (req.method != "POST" && body) {
    return FramingFault{400, "a " + req.method + " request takes no body"};
  }
  if (req.method == "POST" && lengths == 0 && codings == 0) {
    return FramingFault{411, "a POST needs a Content-Length (or a chunked body)"};
  }
  return std::nullopt;
}

namespace {

// A one-line reason for the answers the library makes itself, which come with no body.
std::string libraryFault(int status) {
  switch (status) {
    case 400:
      return "the request line or a header is malformed";
    case 404:
      return "nothing is served at this path for this method";
    case 413:
      return "the request body is over the limit";
    case 414:
      return "the request line is too long";
    case 416:
      return "the range cannot be served";
    default:
      return "the request cannot be served";
  }
}

// What a guarded server adds to the library's interface.
class Backlog {
 public:
  virtual ~Backlog() = default;
  virtual void widen() = 0;
};

template <class Base>
class Guarded : public Base, public Backlog {
 public:
  template <class... Args>
  explicit Guarded(ConnectionGuard& guard, Args&&... args)
      : Base(std::forward<Args>(args)...), guard_(guard) {
    const ConnectionLimits& limits = guard.limits();
    this->new_task_queue = [&guard] { return guard.newTaskQueue(); };
    // What the answers' Keep-Alive header tells the client.
    this->set_keep_alive_max_count(limits.keepAliveMaxCount);
    this->set_keep_alive_timeout(
        std::max<time_t>(1, static_cast<time_t>(limits.keepAliveTimeout.count() / 1000)));
    // A request whose body length is unclear is refused before a byte of its body is read, and
    // its connection is closed: the library would read the rest as a further request.
    this->set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
      const std::optional<FramingFault> fault = framingFault(req);
      if (!fault) return httplib::Server::HandlerResponse::Unhandled;
      res.status = fault->status;
      res.set_content(fault->reason + "\n", "text/plain");
      ConnectionGuard::closeAfterAnswer();
      return httplib::Server::HandlerResponse::Handled;
    });
    this->set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
          if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
          res.set_content(libraryFault(res.status) + "\n", "text/plain");
          // What follows a head the library could not read is no request to trust.
          if (res.status == 400 || res.status == 414) ConnectionGuard::closeAfterAnswer();
          return httplib::Server::HandlerResponse::Handled;
        }));
  }

  // The library listens with a queue of 5 connections; a burst of clients beyond that has
  // its connections dropped and retried a second later.
  void widen() override {
    const socket_t sock = this->svr_sock_;
    if (sock != INVALID_SOCKET) ::listen(sock, SOMAXCONN);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    SSL_CTX* tls = nullptr;
    if constexpr (std::is_base_of_v<httplib::SSLServer, Base>) tls = this->ssl_context();
    guard_.serve(
        sock, tls,
        [this](httplib::Stream& stream, bool closeConnection, bool& connectionClosed, SSL* ssl) {
          return this->process_request(stream, closeConnection, connectionClosed,
                                       [ssl](httplib::Request& req) {
                                         req.ssl = ssl;
                                         // Every answer is sent whole: the library would build
                                         // one part per listed range, so a Range header of a
                                         // few KB repeating "0-" made one answer of the
                                         // dashboard's script hundreds of MB in memory.
                                         req.ranges.clear();
                                       });
        });
    return true;
  }

  ConnectionGuard& guard_;
};

}  // namespace

void widenBacklog(httplib::Server& server) {
  if (auto* backlog = dynamic_cast<Backlog*>(&server)) backlog->widen();
}

std::unique_ptr<httplib::Server> makeGuardedServer(ConnectionGuard& guard,
                                                   const std::string& certFile,
                                                   const std::string& keyFile) {
  std::unique_ptr<httplib::Server> server;
  if (!certFile.empty() || !keyFile.empty()) {
    server =
        std::make_unique<Guarded<httplib::SSLServer>>(guard, certFile.c_str(), keyFile.c_str());
  } else {
    server = std::make_unique<Guarded<httplib::Server>>(guard);
  }
  if (!server->is_valid()) return nullptr;
  return server;
}

}  // namespace collector
