// pt-kill-loop: rounds of the game on one data folder, each killed with SIGKILL at a random
// moment, alternating a bot that plays from the loading scene and a scripted journey (revive,
// win, reward, buying a skin). The game runs in a child process whose store reports every
// write it starts and every write that returned (was acknowledged) through a pipe. After each
// round the folder is checked: PRAGMA integrity_check answers "ok", no file was moved aside as
// damaged, and every key holds its last acknowledged value or one whose write had begun since
// (none went back to an older value). Prints one line per failing check and, at the end,
//   kill-loop: rounds=N kills=K losses=L
// Exit status 0 when nothing was lost or damaged, 1 otherwise, 2 for a bad command line.
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/engine/log.h"
#include "platform/sqlite/statement.h"
#include "platform/store/store.h"
#include "play/bot.h"
#include "play/runner.h"

namespace fs = std::filesystem;

namespace {

// ---------------------------------------------------------------- the child: a reporting store

// Writes "B <kind> <key> <value>" before each write and "A <kind> <key> <value>" once it
// returned. Keys and values of the game are plain words and numbers; anything else is escaped.
class ReportingStore : public store::KeyValueStore {
 public:
  ReportingStore(std::unique_ptr<store::KeyValueStore> inner, int fd)
      : inner_(std::move(inner)), fd_(fd) {}
  bool hasKey(const std::string& k) const override { return inner_->hasKey(k); }
  int32_t getInt(const std::string& k, int32_t f) const override { return inner_->getInt(k, f); }
  float getFloat(const std::string& k, float f) const override { return inner_->getFloat(k, f); }
  std::string getString(const std::string& k, const std::string& f) const override {
    return inner_->getString(k, f);
  }
  std::optional<Stored> getStored(const std::string& k) const override {
    return inner_->getStored(k);
  }
  void setInt(const std::string& k, int32_t v) override {
    report('B', 'i', k, std::to_string(v));
    inner_->setInt(k, v);
    report('A', 'i', k, std::to_string(v));
  }
  void setFloat(const std::string& k, float v) override {
    char b[32];
    std::snprintf(b, sizeof b, "%.9g", static_cast<double>(v));
    report('B', 'f', k, b);
    inner_->setFloat(k, v);
    report('A', 'f', k, b);
  }
  void setString(const std::string& k, const std::string& v) override {
    report('B', 's', k, v);
    inner_->setString(k, v);
    report('A', 's', k, v);
  }
  void deleteKey(const std::string& k) override {
    report('B', 'd', k, "");
    inner_->deleteKey(k);
    report('A', 'd', k, "");
  }
  void deleteAll() override { inner_->deleteAll(); }
  void flush() override { inner_->flush(); }
  std::vector<std::string> keys() const override { return inner_->keys(); }
  int64_t failedWrites() const override { return inner_->failedWrites(); }

 private:
  static std::string escaped(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
      if (c == '%' || c <= ' ' || c >= 0x7f) {
        char b[4];
        std::snprintf(b, sizeof b, "%%%02x", c);
        out += b;
      } else {
        out += static_cast<char>(c);
      }
    }
    return out.empty() ? "%" : out;  // a lone "%" is the empty text
  }
  void report(char phase, char kind, const std::string& k, const std::string& v) {
    std::string line =
        std::string(1, phase) + ' ' + kind + ' ' + escaped(k) + ' ' + escaped(v) + '\n';
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
      ssize_t n = ::write(fd_, p, left);
      if (n <= 0) _exit(3);  // the parent is gone
      p += n;
      left -= static_cast<size_t>(n);
    }
  }
  std::unique_ptr<store::KeyValueStore> inner_;
  int fd_;
};

[[noreturn]] void runChild(const std::string& dataDir, bool bot, int fd, bool verbose) {
  engine::log::setConsoleEnabled(verbose);
  play::RunOptions run;
  run.dataDir = dataDir;
  run.seed = static_cast<uint64_t>(::getpid());
  run.prepare = [dataDir, fd](engine::Engine&) {
    // The run opened the store; reopen it behind the reporter (the folder's lock goes first).
    store::setCurrent(nullptr);
    store::setCurrent(
        std::make_unique<ReportingStore>(store::openSqliteStore(dataDir + "/progress.db"), fd));
  };
  if (bot) {
    play::BotOptions options;
    options.playPanels = true;
    options.quiet = true;
    play::runBot(run, options);
  } else {
    run.inputScript = PT_SOURCE_DIR "/tests/data/journey_revive_win_shop.json";
    play::runHeadless(run);
  }
  ::_exit(0);
}

// ---------------------------------------------------------------- the parent

struct Write {
  char kind = 'i';
  std::string value;
  bool operator==(const Write&) const = default;
};

struct KeyState {
  std::optional<Write> acknowledged;
  std::vector<Write> begun;  // writes begun since the last acknowledged one
};

std::string unescaped(const std::string& s) {
  if (s == "%") return "";
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

void takeLine(const std::string& line, std::map<std::string, KeyState>& keys) {
  if (line.size() < 4) return;
  const char phase = line[0];
  const char kind = line[2];
  const size_t sp = line.find(' ', 4);
  if (sp == std::string::npos) return;
  const std::string key = unescaped(line.substr(4, sp - 4));
  const Write w{kind, unescaped(line.substr(sp + 1))};
  KeyState& k = keys[key];
  if (phase == 'B') {
    k.begun.push_back(w);
  } else if (phase == 'A') {
    k.acknowledged = w;
    k.begun.clear();
  }
}

std::string integrityOf(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(sqlite::plainFileName(path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) !=
      SQLITE_OK) {
    std::string why = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return why;
  }
  std::string result;
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK) {
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      if (!result.empty()) result += "; ";
      result += reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    }
  } else {
    result = sqlite3_errmsg(db);
  }
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return result;
}

// What the folder's store holds for `key`, in the form the reports use; none when absent.
std::optional<Write> storedValue(store::KeyValueStore& s, const std::string& key, char kind) {
  if (!s.hasKey(key)) return std::nullopt;
  switch (kind) {
    case 'i':
      return Write{'i', std::to_string(s.getInt(key, 0))};
    case 'f': {
      char b[32];
      std::snprintf(b, sizeof b, "%.9g", static_cast<double>(s.getFloat(key, 0)));
      return Write{'f', b};
    }
    default:
      return Write{'s', s.getString(key, "")};
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"Kill the game at random moments on one data folder and check its saves"};
  int rounds = 100;
  uint64_t seed = 1;
  std::string dataDir;
  int maxDelayMs = 0;
  bool verbose = false;
  app.add_option("--rounds", rounds, "Rounds to run (default 100)")->check(CLI::Range(1, 100000));
  app.add_option("--seed", seed, "Seed of the kill moments and the journey choice (default 1)");
  app.add_option("--data-dir", dataDir,
                 "The data folder the rounds share (default: a new folder under the system's "
                 "temporary folder, removed at the end when nothing failed)");
  app.add_option("--max-delay-ms", maxDelayMs,
                 "Longest wait before a kill, in milliseconds of real time (default: the "
                 "longest journey seen to end by itself, so the kills land all along it)")
      ->check(CLI::Range(1, 600000));
  app.add_flag("--verbose", verbose, "Say how each round ended; the game's own lines too");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }

  const bool ownFolder = dataDir.empty();
  if (ownFolder)
    dataDir = (fs::temp_directory_path() / ("pt-kill-loop-" + std::to_string(::getpid()))).string();
  std::error_code ec;
  fs::create_directories(dataDir, ec);
  if (ec) {
    std::fprintf(stderr, "pt-kill-loop: cannot create %s: %s\n", dataDir.c_str(),
                 ec.message().c_str());
    return 1;
  }
  const std::string db = dataDir + "/progress.db";

  engine::log::setConsoleEnabled(false);
  std::mt19937_64 rng(seed);
  // Until a journey has been seen to end by itself, its length is guessed; one for each kind.
  // The first one seen to end replaces the guess (a guess longer than the journey would let
  // most rounds end before their kill), and later ones only lengthen it.
  std::chrono::microseconds longestOf[2] = {
      std::chrono::microseconds(maxDelayMs > 0 ? maxDelayMs * 1000 : 300'000),
      std::chrono::microseconds(maxDelayMs > 0 ? maxDelayMs * 1000 : 300'000)};
  bool seenToEnd[2] = {false, false};
  std::map<std::string, KeyState> keys;
  int kills = 0, losses = 0, faults = 0;

  for (int round = 1; round <= rounds; ++round) {
    const bool bot = round % 2 == 1;
    std::chrono::microseconds& longest = longestOf[bot ? 0 : 1];
    int fds[2];
    if (::pipe(fds) != 0) {
      std::perror("pt-kill-loop: pipe");
      return 1;
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid < 0) {
      std::perror("pt-kill-loop: fork");
      return 1;
    }
    if (pid == 0) {
      ::close(fds[0]);
      runChild(dataDir, bot, fds[1], verbose);
    }
    ::close(fds[1]);
    ::fcntl(fds[0], F_SETFL, O_NONBLOCK);

    std::string pending;
    auto drain = [&] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0) return n == 0;  // true at the end of the child's output
        pending.append(buf, static_cast<size_t>(n));
        size_t nl;
        while ((nl = pending.find('\n')) != std::string::npos) {
          takeLine(pending.substr(0, nl), keys);
          pending.erase(0, nl + 1);
        }
      }
    };
    // Kill at a random moment of real time, unless the child ends first.
    const auto started = std::chrono::steady_clock::now();
    const auto killAt = started + std::chrono::microseconds(std::uniform_int_distribution<int64_t>(
                                      0, static_cast<int64_t>(longest.count()))(rng));
    bool ended = false;
    int status = 0;
    while (std::chrono::steady_clock::now() < killAt) {
      drain();
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        ended = true;
        if (maxDelayMs <= 0) {
          const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
              std::chrono::steady_clock::now() - started);
          longest = seenToEnd[bot ? 0 : 1] ? std::max(longest, took) : took;
          seenToEnd[bot ? 0 : 1] = true;
        }
        break;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    if (ended && verbose)
      std::printf("round %d (%s): ended by itself, status %d, %zu keys known\n", round,
                  bot ? "bot" : "journey", status, keys.size());
    if (!ended) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++kills;
    }
    while (!drain()) {
    }
    ::close(fds[0]);

    // ---- the checks
    auto fault = [&](const std::string& what) {
      ++faults;
      std::printf("round %d (%s): %s\n", round, bot ? "bot" : "journey", what.c_str());
    };
    if (fs::exists(db)) {
      const std::string integrity = integrityOf(db);
      if (integrity != "ok") fault("integrity_check: " + integrity);
    }
    for (const auto& entry : fs::directory_iterator(dataDir, ec))
      if (entry.path().filename().string().find(".corrupt-") != std::string::npos)
        fault("moved aside: " + entry.path().filename().string());
    try {
      auto s = store::openSqliteStore(db);
      for (auto& [key, k] : keys) {
        if (!k.acknowledged && k.begun.empty()) continue;
        const char kind = k.acknowledged ? k.acknowledged->kind : k.begun.front().kind;
        const std::optional<Write> now = storedValue(*s, key, kind == 'd' ? 's' : kind);
        auto matches = [&](const Write& w) {
          return w.kind == 'd' ? !now.has_value() : now && now->value == w.value;
        };
        bool ok = k.acknowledged ? matches(*k.acknowledged) : true;
        for (const Write& w : k.begun) ok = ok || matches(w);
        if (!ok) {
          ++losses;
          fault("\"" + key + "\" holds " + (now ? now->value : std::string("nothing")) +
                ", acknowledged " + k.acknowledged->value);
        }
        // What the folder holds now is where the next round starts from.
        if (now) k.acknowledged = Write{kind == 'd' ? 's' : kind, now->value};
        k.begun.clear();
      }
    } catch (const std::exception& e) {
      fault(std::string("the store cannot be opened: ") + e.what());
    }
  }

  std::printf("kill-loop: rounds=%d kills=%d losses=%d\n", rounds, kills, losses);
  if (faults == 0 && ownFolder) fs::remove_all(dataDir, ec);
  return faults == 0 ? 0 : 1;
}
