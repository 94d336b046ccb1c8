// qo-collector: runs the analytics collector until SIGINT or SIGTERM.
#include <pthread.h>
#include <CLI/CLI.hpp>
#include <csignal>
#include <iostream>

#include "tools/collector/collector.h"

namespace {

// Turns command-line flags into one collector::Options, then runs a Collector built from it until
// a stop signal arrives. CLI11 checks each flag on its own; rules that span flags or need a file
// read are checked after parsing. A failed check is printed and ends the program with the code
// below, before or during start-up. The stop signals are blocked before the Collector is created,
// and the main thread then sleeps in sigwait until it can call stop().
constexpr int kBadFlags = 2;

// Prints the reason and returns the exit code, so a caller can end main with one `return
// badFlag(...)`.
int badFlag(const std::string& flag, const std::string& reason) {
  std::cerr << flag << ": " << reason << "\n";
  return kBadFlags;
}

}  // namespace

int main(int argc, char** argv) {
  // The flags below write straight into this object, so a field whose flag is not given keeps its
  // default from Options. capture_default_str copies that default into the help text and therefore
  // needs the field set beforehand.
  collector::Options options;
  std::string appDataFile;
  bool verbose = false;

  CLI::App app(
      "Collects the game kit's analytics: POST <base-path>as/login/v2, ae/glevel, ae/event and "
      "ae/ad (a form with one field \"data\" holding JSON), stored in an SQLite file or a "
      "PostgreSQL database (see --db).\n"
      "GET / is a dashboard of the stored events over a chosen time range, drawn from GET "
      "/api/levels, /api/days, /api/events and /api/ads (?from=MS&to=MS).\n"
      "GET /summary gives counts of accepted requests (logins and users; per level the start, "
      "complete, fail and skip counts; custom events by key; advert events by kind and state, "
      "as numbers under \"ads\" and as names under \"ads_by_name\") and of the requests not "
      "accepted; GET /events?endpoint=ae/ad[&outcome=all][&limit=N][&after=SEQ] gives a page "
      "of the stored requests in arrival order ({\"events\": [...], \"next_after\": SEQ or "
      "null}; a request not accepted keeps only a short excerpt; \"wx_code\" is masked). An ad "
      "batch sent again by the same installation with the same \"ad_data\" is stored once and "
      "answered as accepted. Each request is answered once it is committed.",
      "qo-collector");
  app.add_option("--port", options.port, "Port to listen on; 0 picks a free one")
      ->required()
      ->check(CLI::Range(0, 65535));
  app.add_option("--db", options.dbPath,
                 "Where to store requests and uids: an SQLite file (created if missing), or a "
                 "PostgreSQL database that several collectors may share, as a libpq connection "
                 "string (postgresql://USER@HOST:PORT/DB or host=... dbname=...); its password "
                 "comes from PGPASSWORD or ~/.pgpass, never from this flag")
      ->required();
  app.add_option("--host", options.host,
                 "Address to listen on; on anything but loopback a read token is required")
      ->capture_default_str();
  // The environment variable is read only when the flag is absent. It keeps the token out of the
  // process list.
  app.add_option("--read-token", options.readToken,
                 "Token the dashboard (GET /), /api/*, /summary and /events require, sent as "
                 "\"Authorization: Bearer TOKEN\" or opened once as /?token=TOKEN; the kit's "
                 "endpoints never need it")
      ->envname("QO_READ_TOKEN");
  app.add_option("--base-path", options.basePath,
                 "Prefix of the kit's endpoints, starting and ending with /")
      ->capture_default_str();
  // Only the path is taken here; the file is read after parsing, so a bad content is reported
  // under this flag's name.
  app.add_option("--app-data", appDataFile,
                 "JSON object file served as the login's \"app_data\" (null without it)")
      ->check(CLI::ExistingFile);
  auto* cert = app.add_option("--cert", options.certFile, "PEM certificate: serve over TLS")
                   ->check(CLI::ExistingFile);
  auto* key = app.add_option("--key", options.keyFile, "PEM private key for --cert")
                  ->check(CLI::ExistingFile);
  // Each needs the other, so giving only one of the two is a parse error.
  cert->needs(key);
  key->needs(cert);
  // Each share is limited to 0..1 here; their sum can only be checked once both are known.
  app.add_option("--fail-share", options.failShare,
                 "Share of kit requests answered 500 and not stored as accepted")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--garbage-share", options.garbageShare,
                 "Share of kit requests answered with a non-JSON body and not stored as accepted")
      ->check(CLI::Range(0.0, 1.0));
  app.add_option("--seed", options.seed, "Seed of the fault choice (same seed, same faults)")
      ->capture_default_str();
  app.add_option("--delay-ms", options.delayMs, "Delay every kit answer by this many ms")
      ->check(CLI::NonNegativeNumber);
  // The bounds are written as size_t so that Range compares in the field's own type. They run from
  // 1024 bytes to 1073741824.
  app.add_option("--max-body-bytes", options.maxBodyBytes,
                 "Largest body of a kit request; larger ones are answered 413")
      ->check(CLI::Range(size_t{1024}, size_t{1} << 30))
      ->capture_default_str();
  app.add_option("--max-batch-events", options.maxBatchEvents,
                 "Most events in one ad batch; more are answered 413")
      ->check(CLI::Range(size_t{1}, size_t{10000000}))
      ->capture_default_str();
  app.add_flag("--full-sync", options.fullSync,
               "Sync an SQLite file to disk at every group commit: an accepted event then "
               "survives a power cut too (by default it survives a killed collector)");
  app.add_option("--workers", options.workers, "Connections served at once")
      ->check(CLI::Range(size_t{1}, size_t{4096}))
      ->capture_default_str();
  app.add_option("--max-connections-per-client", options.maxConnectionsPerClient,
                 "Open connections one client address may hold; further ones are closed")
      ->check(CLI::Range(size_t{1}, size_t{100000}))
      ->capture_default_str();
  // The three time-outs take 1 ms to one hour; zero is refused, so it cannot be used to mean "no
  // limit".
  app.add_option("--request-timeout-ms", options.requestTimeoutMs,
                 "Longest time to receive one whole request")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
  app.add_option("--read-timeout-ms", options.readTimeoutMs,
                 "Longest silence of a client within a request")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
  app.add_option("--keep-alive-timeout-ms", options.keepAliveTimeoutMs,
                 "Longest wait for the next request on a kept-alive connection")
      ->check(CLI::Range(1, 3600000))
      ->capture_default_str();
  app.add_flag("--refuse-logins", options.refuseLogins, "Answer every login with a refusal code");
  app.add_flag("--verbose", verbose, "Print one line per request");

  try {
    // CallForHelp is itself a ParseError, so its handler has to come first; otherwise --help would
    // end as a bad flag.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << e.what() << "\n";
    return kBadFlags;
  }

  // Shares of 0.5 and 0.5 pass, as they add up to exactly 1; 0.7 and 0.5 give 1.2 and are refused.
  if (options.failShare + options.garbageShare > 1.0) {
    return badFlag("--garbage-share", "--fail-share plus --garbage-share exceeds 1");
  }
  // The empty test comes first because front() and back() need at least one character. A lone "/"
  // passes, being both first and last.
  if (options.basePath.empty() || options.basePath.front() != '/' ||
      options.basePath.back() != '/') {
    return badFlag("--base-path", "must start and end with /");
  }
  if (!appDataFile.empty()) {
    try {
      options.appData = collector::readAppDataFile(appDataFile);
    } catch (const std::exception& e) {
      return badFlag("--app-data", e.what());
    }
  }
  // Without --verbose the log function stays empty. It has to be set before the Collector is built
  // from these options.
  if (verbose) {
    options.log = [](const std::string& line) { std::cout << line << std::endl; };
  }

  // Signals are taken by sigwait below; block them before any server thread exists.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads inherit the mask of the thread that creates them, so the server's threads block these
  // signals too. One that arrives during start-up stays pending until sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  std::unique_ptr<collector::Collector> server;
  try {
    // Settings that only the Collector can judge come back as a SettingError naming the flag
    // without its dashes; a setting "port" is printed as "--port: ...".
    server = std::make_unique<collector::Collector>(options);
    server->start();
  } catch (const collector::SettingError& e) {
    return badFlag("--" + e.setting(), e.what());
  }
  // Printed only after start() has returned, and flushed by endl, so a script reading the output
  // through a pipe sees both lines at once.
  std::cout << "storing in " << server->storageName() << std::endl;
  std::cout << "listening on " << server->url() << std::endl;

  int signal = 0;
  sigwait(&stopSignals, &signal);
  // Both signals lead here and the number is not used. They stay blocked, so a second Ctrl-C does
  // not cut stop() short.
  server->stop();
  return 0;
}
