// The analytics collector: the server side of the kit's analytics protocol. It answers the
// login ("as/login/v2"), level events ("ae/glevel"), custom events ("ae/event") and ad event
// batches ("ae/ad"), each an HTML form POST whose one field "data" holds compact JSON, stores
// every request in arrival order in an SQLite file (a request not accepted only as a short
// excerpt), and reports counts at GET /summary and pages of the stored rows at GET /events.
// Requests are committed in groups and answered only once their group is committed. An ad
// batch sent again by the same installation is stored once and answered as accepted. Faults
// (500s, garbage answers, delays, refused logins) can be injected to test the kit's retry
// paths; a request answered with a fault is never counted as accepted. start() serves on
// background threads until stop() or destruction.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "platform/json/json.h"

namespace collector {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;  // 0 picks a free port
  // Prefix of the kit's endpoints; starts and ends with "/".
  std::string basePath = "/";
  // Where to store: an SQLite file, or a PostgreSQL connection string (postgresql://... or
  // libpq keyword=value pairs; the password only from PGPASSWORD or a password file).
  std::string dbPath;
  // Needed to read (the dashboard, /api/*, /summary, /events) when set; a collector that
  // listens on anything but loopback does not start without one.
  std::string readToken;
  // The login's "app_data": a JSON object, or none for null.
  std::optional<pt::Json> appData;
  // TLS when both are set (PEM files).
  std::string certFile;
  std::string keyFile;

  // Faults, decided per kit request in arrival order from `seed`: a share `failShare` is
  // answered 500 and a further share `garbageShare` with a non-JSON body.
  double failShare = 0.0;
  double garbageShare = 0.0;
  uint64_t seed = 1;
  int delayMs = 0;  // every kit answer waits this long (a stop ends the wait)
  bool refuseLogins = false;

  // A kit request's body may hold this many bytes (413 beyond), an ad batch this many events.
  size_t maxBodyBytes = 8u << 20;
  size_t maxBatchEvents = 50000;

  // An SQLite file is synced to disk at every group commit (survives a power cut; by default
  // a commit survives a killed process, and a power cut may lose the last groups).
  bool fullSync = false;

  // Connections: how many are served at once and held by one client address (further ones are
  // closed), and how long one request, the silence within it and the wait for the next request
  // on a kept-alive connection may last.
  size_t workers = 128;
  size_t maxConnectionsPerClient = 64;
  int requestTimeoutMs = 20000;
  int readTimeoutMs = 5000;
  int keepAliveTimeoutMs = 5000;

  // Runs on the writer thread with each group's size before the group is committed (a seam
  // for tests).
  std::function<void(size_t)> beforeCommit;

  // Receives one line per request when set.
  std::function<void(const std::string&)> log;
};

// A setting the collector cannot work with; `setting` names it ("port", "cert", "db").
class SettingError : public std::runtime_error {
 public:
  SettingError(std::string setting, const std::string& reason)
      : std::runtime_error(reason), setting_(std::move(setting)) {}
  const std::string& setting() const { return setting_; }

 private:
  std::string setting_;
};

// Reads the --app-data file: a JSON object. Throws std::runtime_error with a one-line reason.
pt::Json readAppDataFile(const std::string& path);

class Collector {
 public:
  // Opens the database. Throws SettingError with a one-line reason ("db", or "read-token"
  // for a collector that would serve other machines without a read token).
  explicit Collector(Options options);
  ~Collector();
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;

  // Binds and starts serving; returns the bound port. Throws SettingError when the address
  // cannot be bound or the certificate or key cannot be loaded.
  int start();
  // Stops serving within about two seconds: waits for the next request end at once, requests
  // still being read are dropped, requests already read are committed and answered (for at
  // most 1.5 s), then the database is closed. Safe to call twice.
  void stop();

  // Connections open now.
  size_t openConnections() const;

  int port() const;
  // Requests waiting for the next group commit.
  size_t queuedWrites() const;
  // Kit requests read and waiting out the answer delay.
  size_t delayedAnswers() const;
  // "http://HOST:PORT" (https with TLS).
  std::string url() const;
  // The storage and where it keeps its data, for the start-up line (never a password).
  std::string storageName() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace collector
