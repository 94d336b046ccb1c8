// The collector's HTTP server: cpp-httplib reads and answers each request, on connections that
// this server keeps in check itself. Every wait on a connection is bounded: the silence within a
// request (read time-out), the whole of one request (request time-out), the wait for the next
// request of a kept-alive connection and each write. A request's head may hold 64 KB and only
// the kit's endpoints take a body. One client address holds a bounded number of connections at
// a time; further ones are closed at once. While connections wait for a worker, idle connections
// are closed and requests whose client is silent for a second are cut off. A Range header is
// ignored: every answer is sent whole. A request whose body length is unclear is refused and its
// connection closed (framingFault), and the library's own refusals say why in one line. Sockets are
// set TCP_NODELAY, so an answer's head and body never wait for a delayed acknowledgement, and what
// is read is acknowledged at once, so a client's request body never waits for one either. Stopping
// is quick: beginStop() ends every wait for a request and every read; requests already read are
// still answered until abort().
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace collector {

struct ConnectionLimits {
  size_t workers = 128;                              // connections served at once
  size_t maxPerClient = 64;                          // open connections of one client address
  size_t maxHeadBytes = 64u << 10;                   // request line and headers
  size_t keepAliveMaxCount = 1000;                   // requests on one connection
  std::chrono::milliseconds readTimeout{5000};       // silence within a request
  std::chrono::milliseconds requestTimeout{20000};   // one whole request
  std::chrono::milliseconds keepAliveTimeout{5000};  // wait for the next request
  std::chrono::milliseconds writeTimeout{5000};      // one write
};

class ConnectionGuard {
 public:
  ConnectionGuard(ConnectionLimits limits, std::function<void(const std::string&)> log);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // Reads and answers the requests of one accepted socket, then closes it. `tls` is the server's
  // TLS context, null for plain HTTP. `process` hands one request to the library.
  using Process =
      std::function<bool(httplib::Stream&, bool closeConnection, bool& connectionClosed, SSL* ssl)>;
  void serve(int sock, SSL_CTX* tls, const Process& process);

  // The request being read on this thread may carry a body of up to `bytes`.
  static void allowBody(size_t bytes);
  // The connection of the request being answered on this thread is closed after the answer
  // (its body was not read).
  static void closeAfterAnswer();

  // Ends every wait for a request and every read; writes go on.
  void beginStop();
  // Waits up to `timeout` until no connection is open; false if some still are.
  bool waitIdle(std::chrono::milliseconds timeout);
  // Ends the writes too.
  void abort();

  // Connections open now.
  size_t open() const;

  // The pool of `workers` threads the server runs its connections on; it tells the guard how
  // long connections wait for a worker.
  httplib::TaskQueue* newTaskQueue();

  const ConnectionLimits& limits() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Why a request's body cannot be read as it is framed: a Content-Length that is not a whole
// number or is given twice with different values, a Transfer-Encoding other than one
// "chunked" or beside a Content-Length, a body on a request other than POST, or a POST with
// neither. The guarded server answers `status` with `reason` and closes the connection.
struct FramingFault {
  int status;
  std::string reason;
};
std::optional<FramingFault> framingFault(const httplib::Request& req);

// A plain or (with both files) TLS server whose connections `guard` serves; its task queue has
// the guard's number of workers. Null when the certificate or key cannot be loaded.
std::unique_ptr<httplib::Server> makeGuardedServer(ConnectionGuard& guard,
                                                   const std::string& certFile,
                                                   const std::string& keyFile);

// After the server is bound: its listening queue holds as many connections as the system allows.
void widenBacklog(httplib::Server& server);

}  // namespace collector
