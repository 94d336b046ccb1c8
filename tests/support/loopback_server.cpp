/*
 * Runs an HTTP server on a background thread and hands out loopback ports, either served or
 * refusing. Starting binds on the caller's thread, then listens on the new one and waits until the
 * server reports that it is running. Stopping ends the listener and joins its thread, and the
 * destructor does this too.
 */
#include "support/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace testing_support {

LoopbackServer::LoopbackServer(std::unique_ptr<httplib::Server> server)
    : server_(server ? std::move(server) : std::make_unique<httplib::Server>()) {
  // One request per connection, so stopping never waits for an idle kept-alive client.
  server_->set_keep_alive_max_count(1);
}

LoopbackServer::~LoopbackServer() {
  stop();
}

void LoopbackServer::start() {
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("loopback server could not bind a port");
  // listen_after_bind blocks while it serves, hence the thread; binding beforehand means port_ is
  // already set when the thread starts.
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server_->is_running()) {
    if (std::chrono::steady_clock::now() > until)
      throw std::runtime_error("loopback server did not start");
    std::this_thread::yield();
  }
}

void LoopbackServer::stop() {
  // Joinable only between a start and its stop, so stopping twice or without starting does
  // nothing.
  if (thread_.joinable()) {
    server_->stop();
    thread_.join();
  }
}

std::string LoopbackServer::url(const std::string& path, const std::string& scheme,
                                const std::string& host) const {
  return scheme + "://" + host + ":" + std::to_string(port_) + path;
}

int refusedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) throw std::runtime_error("socket() failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname then writes back into addr.
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    throw std::runtime_error("could not find a free port");
  }
  ::close(fd);  // bound but never listening, and now closed: nothing answers there
  return ntohs(addr.sin_port);
}

}  // namespace testing_support
