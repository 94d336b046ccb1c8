// Attacks on a running collector, as a hostile network would make them, each reporting what the
// collector did: oversized, deeply nested, slow and malformed requests, many clients at once,
// and the collector's program run as a child process (to read its memory, stop it with a
// signal or kill it). The tests run them briefly; qo-collector-attack runs them for as long as
// it is told.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace attack {

using Ms = std::chrono::milliseconds;

// One TCP connection for requests no HTTP client would send.
class RawConnection {
 public:
  // Connects, from the local address `from` when given (another loopback address stands for
  // another client); throws std::runtime_error when it cannot.
  RawConnection(const std::string& host, int port, const std::string& from = "");
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  // False once the collector has closed the connection.
  bool send(std::string_view bytes);
  // Reads until the collector closes the connection or `timeout` passes; `closed` tells which.
  std::string readUntilClosed(Ms timeout, bool* closed = nullptr);
  // Reads until an answer has come and the collector has been quiet for a moment, it closes
  // the connection, or `timeout` passes.
  std::string readAnswer(Ms timeout, bool* closed = nullptr);
  // True when the collector has closed the connection within `timeout`.
  bool closedWithin(Ms timeout);
  // Ends both directions, so that a blocked send returns.
  void shutdownBoth();

 private:
  std::string read(Ms timeout, Ms quiet, bool* closed);
  int fd_ = -1;
};

// The status of the first answer in `text` ("HTTP/1.1 413 ..."), 0 when there is none.
int statusOf(const std::string& text);

// A kit form body: "data=" and the form-encoded `json`.
std::string formBody(const std::string& json);
// A level event of the given level, with the common parameters of installation `uuid`.
std::string levelEvent(int64_t levelId, const std::string& uuid);

// What a raw request got.
struct Probe {
  std::string what;
  int status = 0;       // 0: no answer
  bool closed = false;  // the collector closed the connection
  double seconds = 0;   // until the answer or the close
};

// Sends `bytes` on a new connection and waits up to `timeout` for the answer and the close.
Probe probe(const std::string& host, int port, const std::string& what, const std::string& bytes,
            Ms timeout);

// Malformed, oversized and deeply nested requests, each on its own connection.
std::vector<Probe> hostileRequests(const std::string& host, int port, const std::string& basePath,
                                   Ms timeout);

// Slow clients: `count` connections from the address `slowFrom` (any when empty) that each
// send one header line every `interval`, while one good client posts a level event every 50 ms.
struct SlowResult {
  int slowClosedByServer = 0;  // slow connections the collector closed
  double slowestCloseSeconds = 0;
  int goodPosts = 0;
  int goodAccepted = 0;
  double goodWorstSeconds = 0;
};
SlowResult slowClients(const std::string& host, int port, const std::string& basePath, int count,
                       Ms interval, Ms duration, const std::string& slowFrom = "");

// `clients` clients post level events as fast as answers come for `duration`, each with a
// level id of its own (idBase + client * 1,000,000 + n), on kept-alive connections or a new
// one per request.
struct LoadResult {
  int64_t posted = 0;
  int64_t accepted = 0;  // answered 200 with code 0
  int64_t failed = 0;    // no answer, or another answer
  std::string firstFailure;
  std::vector<int64_t> acceptedIds;
  std::vector<double> latencies;  // seconds, of every accepted post
  double seconds = 0;
  double quantile(double q) const;
};
LoadResult load(const std::string& host, int port, const std::string& basePath, int clients,
                Ms duration, bool keepAlive, int64_t idBase = 0);

// The "ae/glevel" requests the collector counts as accepted (/summary), or nothing.
std::optional<int64_t> storedLevelEvents(const std::string& host, int port);
// The level ids of every accepted level event, read page by page from /events; nothing when a
// page cannot be read.
std::optional<std::vector<int64_t>> storedLevelIds(const std::string& host, int port);

// The collector's program as a child process.
class CollectorProcess {
 public:
  // Starts `program` with `--port 0 --db dbPath` and `extraArgs`; returns once it listens.
  // Throws std::runtime_error when it does not start.
  CollectorProcess(const std::string& program, const std::string& dbPath,
                   const std::vector<std::string>& extraArgs = {});
  ~CollectorProcess();  // kills it when still running
  CollectorProcess(const CollectorProcess&) = delete;
  CollectorProcess& operator=(const CollectorProcess&) = delete;

  int port() const { return port_; }
  pid_t pid() const { return pid_; }
  // Resident memory in KB, 0 when it has ended.
  int64_t rssKb() const;
  void signal(int sig);
  // Waits up to `timeout` for it to end; its exit status (as waitpid gives it), or nothing.
  std::optional<int> waitExit(Ms timeout);

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool reaped_ = false;
};

}  // namespace attack
