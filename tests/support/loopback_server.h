// A real HTTP server on 127.0.0.1 for tests: register handlers on server(), then start();
// it listens on a free port on its own thread and stops when the object goes away. Each
// connection serves one request (no keep-alive), so a stop never waits on an idle client.
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

namespace testing_support {

class LoopbackServer {
 public:
  // Any httplib server kind (plain or TLS); a plain one by default.
  explicit LoopbackServer(std::unique_ptr<httplib::Server> server = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  httplib::Server& server() { return *server_; }
  // Binds a free port and starts serving; returns once connections are accepted.
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" + path (scheme and host may be replaced).
  std::string url(const std::string& path, const std::string& scheme = "http",
                  const std::string& host = "127.0.0.1") const;

 private:
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
};

// A loopback port with nothing listening on it: connections to it are refused.
int refusedPort();

}  // namespace testing_support
