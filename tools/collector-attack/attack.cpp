#include "tools/collector-attack/attack.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

namespace attack {
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::ordered_json;

double since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int remainingMs(Clock::time_point until) {
  auto left = std::chrono::duration_cast<Ms>(until - Clock::now()).count();
  return static_cast<int>(std::max<int64_t>(left, 0));
}

Json common(const std::string& uuid) {
  return {{"app_id", "lm-attack"}, {"sdk_version", "1.0.6"}, {"app_type", 3},
          {"country", "CN"},       {"uuid", uuid},           {"uid", -1},
          {"is_aes", false},       {"channel", "wechat"}};
}

std::string post(const std::string& path, const std::string& body,
                 const std::string& extraHeaders = "") {
  return "POST " + path + " HTTP/1.1\r\nHost: collector\r\n" +
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n" + extraHeaders + "\r\n" + body;
}

}  // namespace

RawConnection::RawConnection(const std::string& host, int port, const std::string& from) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
    throw std::runtime_error("cannot resolve " + host);
  }
  for (addrinfo* a = found; a && fd_ < 0; a = a->ai_next) {
    fd_ = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd_ >= 0 && !from.empty() && a->ai_family == AF_INET) {
      sockaddr_in local{};
      local.sin_family = AF_INET;
      if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1 ||
          bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        close(fd_);
        fd_ = -1;
        continue;
      }
    }
    if (fd_ >= 0 && connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  freeaddrinfo(found);
  if (fd_ < 0) throw std::runtime_error("cannot connect to " + host + ":" + std::to_string(port));
}

RawConnection::~RawConnection() {
  if (fd_ >= 0) close(fd_);
}

bool RawConnection::send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::string RawConnection::readUntilClosed(Ms timeout, bool* closed) {
  return read(timeout, Ms(0), closed);
}

std::string RawConnection::readAnswer(Ms timeout, bool* closed) {
  return read(timeout, Ms(300), closed);
}

std::string RawConnection::read(Ms timeout, Ms quiet, bool* closed) {
  auto until = Clock::now() + timeout;
  std::string text;
  char buffer[16384];
  if (closed) *closed = false;
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    const int rc = poll(&p, 1, remainingMs(until));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return text;
    const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (closed) *closed = true;
      return text;
    }
    // Keep the head of a long answer only.
    if (text.size() < (1u << 20)) text.append(buffer, static_cast<size_t>(n));
    if (quiet.count() > 0) until = std::min(until, Clock::now() + quiet);
  }
}

bool RawConnection::closedWithin(Ms timeout) {
  bool closed = false;
  readUntilClosed(timeout, &closed);
  return closed;
}

void RawConnection::shutdownBoth() {
  shutdown(fd_, SHUT_RDWR);
}

int statusOf(const std::string& text) {
  if (text.rfind("HTTP/1.", 0) != 0 || text.size() < 12) return 0;
  try {
    return std::stoi(text.substr(9, 3));
  } catch (const std::exception&) {
    return 0;
  }
}

std::string formBody(const std::string& json) {
  return "data=" + httplib::detail::encode_query_param(json);
}

std::string levelEvent(int64_t levelId, const std::string& uuid) {
  Json j = {{"level_id", levelId}, {"status", 1}, {"time", 0}};
  j.update(common(uuid));
  return j.dump();
}

Probe probe(const std::string& host, int port, const std::string& what, const std::string& bytes,
            Ms timeout) {
  Probe p;
  p.what = what;
  const auto start = Clock::now();
  RawConnection c(host, port);
  // A collector that refuses early may close before everything is sent; that is an answer too.
  std::thread sender([&] { c.send(bytes); });
  const std::string answer = c.readAnswer(timeout, &p.closed);
  // Unblock a sender that the collector stopped reading from.
  c.shutdownBoth();
  sender.join();
  p.status = statusOf(answer);
  p.seconds = since(start);
  return p;
}

std::vector<Probe> hostileRequests(const std::string& host, int port, const std::string& base,
                                   Ms timeout) {
  struct Case {
    std::string what;
    std::string bytes;
  };
  std::vector<Case> cases;
  const std::string level = base + "ae/glevel";
  const std::string ad = base + "ae/ad";
  cases.push_back(
      {"request line of 20 KB", "GET /" + std::string(20000, 'a') + " HTTP/1.1\r\n\r\n"});
  cases.push_back({"header line of 20 KB", "POST " + level + " HTTP/1.1\r\nX-Long: " +
                                               std::string(20000, 'b') + "\r\n\r\n"});
  {
    std::string many = "GET /summary HTTP/1.1\r\n";
    for (int i = 0; i < 5000; ++i) many += "X-Header-" + std::to_string(i) + ": value\r\n";
    cases.push_back({"5,000 headers (100 KB of head)", many + "\r\n"});
  }
  cases.push_back(
      {"a head that never ends (4 MB)", "GET /summary HTTP/1.1\r\n" + std::string(4u << 20, 'x')});
  cases.push_back({"declared body of 10 GB",
                   "POST " + level +
                       " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 10737418240\r\n\r\n" +
                       std::string(1u << 20, 'x')});
  {
    std::string chunked = "POST " + level +
                          " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                          "Transfer-Encoding: chunked\r\n\r\n";
    const std::string piece(1u << 20, 'x');
    for (int i = 0; i < 12; ++i) chunked += "100000\r\n" + piece + "\r\n";
    cases.push_back({"chunked body of 12 MB", chunked + "0\r\n\r\n"});
  }
  cases.push_back({"chunk size that is not hex",
                   "POST " + level +
                       " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Transfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n"});
  cases.push_back({"negative Content-Length",
                   "POST " + level +
                       " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: -5\r\n\r\ndata="});
  cases.push_back({"Content-Length not a number",
                   "POST " + level +
                       " HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                       "Content-Length: 12abc\r\n\r\ndata={}"});
  {
    const std::string deep =
        "{\"level_id\":1,\"x\":" + std::string(150000, '[') + std::string(150000, ']') + "}";
    cases.push_back({"data nested 150,000 deep", post(level, formBody(deep))});
    Json batch = common("attack-nested");
    batch["ad_data"] = std::string(150000, '[') + std::string(150000, ']');
    cases.push_back({"ad_data nested 150,000 deep", post(ad, formBody(batch.dump()))});
  }
  {
    std::string events = "[";
    for (int i = 0; i < 160000; ++i) events += i ? ",{}" : "{}";
    Json batch = common("attack-wide");
    batch["ad_data"] = events + "]";
    cases.push_back({"ad batch of 160,000 events", post(ad, formBody(batch.dump()))});
  }
  {
    std::string wide = "{\"level_id\":1";
    for (int i = 0; i < 200000; ++i) wide += ",\"k" + std::to_string(i) + "\":0";
    cases.push_back({"data object of 200,000 members", post(level, formBody(wide + "}"))});
  }
  {
    std::string fields = "data=%7B%7D";
    for (int i = 0; i < 100000; ++i) fields += "&f=1";
    cases.push_back({"form of 100,000 fields", post(level, fields)});
  }
  cases.push_back({"number out of range", post(level, formBody(R"({"level_id":1e400})"))});
  cases.push_back(
      {"broken UTF-8", post(level, "data=%7B%22level_id%22%3A1%2C%22x%22%3A%22%FF%FE%22%7D")});
  cases.push_back(
      {"NUL bytes in the request line", std::string("GET /sum\0mary HTTP/1.1\r\n\r\n", 27)});
  {
    std::string noise;
    uint32_t x = 12345;
    for (int i = 0; i < 65536; ++i) {
      x = x * 1103515245u + 12345u;
      noise += static_cast<char>(x >> 24);
    }
    cases.push_back({"64 KB of binary noise", noise});
  }
  cases.push_back({"unknown method", "BREW /ae/glevel HTTP/1.1\r\n\r\n"});
  cases.push_back(
      {"body on an unknown path (2 MB)", post(base + "nowhere", std::string(2u << 20, 'x'))});

  std::vector<Probe> probes;
  for (const Case& c : cases) probes.push_back(probe(host, port, c.what, c.bytes, timeout));
  return probes;
}

SlowResult slowClients(const std::string& host, int port, const std::string& base, int count,
                       Ms interval, Ms duration, const std::string& slowFrom) {
  SlowResult result;
  std::mutex mutex;
  const auto start = Clock::now();
  const auto until = start + duration;
  std::vector<std::thread> slow;
  for (int i = 0; i < count; ++i) {
    slow.emplace_back([&, i] {
      try {
        RawConnection c(host, port, slowFrom);
        c.send("POST " + base + "ae/glevel HTTP/1.1\r\n");
        for (int line = 0; Clock::now() < until; ++line) {
          if (c.closedWithin(interval)) {
            std::lock_guard lock(mutex);
            ++result.slowClosedByServer;
            result.slowestCloseSeconds = std::max(result.slowestCloseSeconds, since(start));
            return;
          }
          if (!c.send("X-Slow-" + std::to_string(i) + ": " + std::to_string(line) + "\r\n")) {
            std::lock_guard lock(mutex);
            ++result.slowClosedByServer;
            result.slowestCloseSeconds = std::max(result.slowestCloseSeconds, since(start));
            return;
          }
        }
      } catch (const std::exception&) {
        std::lock_guard lock(mutex);
        ++result.slowClosedByServer;  // not even let in
      }
    });
  }
  httplib::Client good(host, port);
  good.set_connection_timeout(5);
  good.set_read_timeout(10);
  for (int64_t n = 1; Clock::now() < until; ++n) {
    const auto t0 = Clock::now();
    auto res = good.Post((base + "ae/glevel").c_str(), formBody(levelEvent(n, "attack-good")),
                         "application/x-www-form-urlencoded");
    ++result.goodPosts;
    if (res && res->status == 200 && res->body == R"({"code":0})") ++result.goodAccepted;
    result.goodWorstSeconds = std::max(result.goodWorstSeconds, since(t0));
    std::this_thread::sleep_for(Ms(50));
  }
  for (auto& t : slow) t.join();
  return result;
}

double LoadResult::quantile(double q) const {
  if (latencies.empty()) return 0;
  std::vector<double> sorted = latencies;
  std::sort(sorted.begin(), sorted.end());
  const auto at = static_cast<size_t>(q * static_cast<double>(sorted.size() - 1));
  return sorted[at];
}

LoadResult load(const std::string& host, int port, const std::string& base, int clients,
                Ms duration, bool keepAlive, int64_t idBase) {
  LoadResult total;
  std::mutex mutex;
  const auto start = Clock::now();
  const auto until = start + duration;
  std::vector<std::thread> threads;
  const std::string path = base + "ae/glevel";
  for (int client = 0; client < clients; ++client) {
    threads.emplace_back([&, client] {
      LoadResult mine;
      const std::string uuid = "attack-load-" + std::to_string(client);
      auto connect = [&] {
        auto c = std::make_unique<httplib::Client>(host, port);
        c->set_keep_alive(keepAlive);
        c->set_tcp_nodelay(true);
        c->set_connection_timeout(5);
        c->set_read_timeout(10);
        return c;
      };
      auto c = connect();
      for (int64_t n = 0; Clock::now() < until; ++n) {
        const int64_t id = idBase + static_cast<int64_t>(client) * 1000000 + n;
        const auto t0 = Clock::now();
        auto res = c->Post(path.c_str(), formBody(levelEvent(id, uuid)),
                           "application/x-www-form-urlencoded");
        const double took = since(t0);
        ++mine.posted;
        if (res && res->status == 200 && res->body == R"({"code":0})") {
          ++mine.accepted;
          mine.acceptedIds.push_back(id);
          mine.latencies.push_back(took);
        } else {
          ++mine.failed;
          mine.firstFailure = mine.firstFailure.empty()
                                  ? (res ? "answer " + std::to_string(res->status) + " " + res->body
                                         : "no answer: " + httplib::to_string(res.error()))
                                  : mine.firstFailure;
          if (!res) c = connect();
        }
      }
      std::lock_guard lock(mutex);
      total.posted += mine.posted;
      total.accepted += mine.accepted;
      total.failed += mine.failed;
      if (total.firstFailure.empty()) total.firstFailure = mine.firstFailure;
      total.acceptedIds.insert(total.acceptedIds.end(), mine.acceptedIds.begin(),
                               mine.acceptedIds.end());
      total.latencies.insert(total.latencies.end(), mine.latencies.begin(), mine.latencies.end());
    });
  }
  for (auto& t : threads) t.join();
  total.seconds = since(start);
  return total;
}

std::optional<int64_t> storedLevelEvents(const std::string& host, int port) {
  httplib::Client c(host, port);
  c.set_read_timeout(30);
  auto res = c.Get("/summary");
  if (!res || res->status != 200) return std::nullopt;
  try {
    // An answer is read into a map-backed document: the summary of a long load holds a member per
    // level, and an ordered document places each member by a walk of those before it.
    return nlohmann::json::parse(res->body).at("requests").at("ae/glevel").get<int64_t>();
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<int64_t>> storedLevelIds(const std::string& host, int port) {
  httplib::Client c(host, port);
  c.set_read_timeout(30);
  std::vector<int64_t> ids;
  std::string after;
  for (;;) {
    auto res = c.Get(("/events?endpoint=ae/glevel&limit=1000" + after).c_str());
    if (!res || res->status != 200) return std::nullopt;
    try {
      const nlohmann::json page = nlohmann::json::parse(res->body);
      for (const nlohmann::json& row : page.at("events")) {
        ids.push_back(row.at("data").at("level_id").get<int64_t>());
      }
      if (page.at("next_after").is_null()) return ids;
      after = "&after=" + std::to_string(page.at("next_after").get<int64_t>());
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
}

CollectorProcess::CollectorProcess(const std::string& program, const std::string& dbPath,
                                   const std::vector<std::string>& extraArgs) {
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("cannot make a pipe");
  std::vector<std::string> args = {program, "--port", "0", "--db", dbPath};
  args.insert(args.end(), extraArgs.begin(), extraArgs.end());
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("cannot fork");
  if (pid_ == 0) {
    dup2(out[1], STDOUT_FILENO);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(out[1]);
  // Lines until "listening on http://HOST:PORT".
  std::string line;
  std::string said;
  const auto until = Clock::now() + std::chrono::seconds(30);
  char ch = 0;
  while (line.rfind("listening on ", 0) != 0 || line.back() != '\n') {
    if (!line.empty() && line.back() == '\n') {
      said += line;
      line.clear();
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, remainingMs(until)) <= 0 || read(out[0], &ch, 1) != 1) break;
    line += ch;
  }
  close(out[0]);
  const size_t colon = line.rfind(':');
  if (line.rfind("listening on ", 0) != 0 || colon == std::string::npos) {
    signal(SIGKILL);
    waitExit(Ms(5000));
    throw std::runtime_error(program + " did not start: \"" + said + line + "\"");
  }
  port_ = std::stoi(line.substr(colon + 1));
}

CollectorProcess::~CollectorProcess() {
  if (!reaped_) {
    signal(SIGKILL);
    waitExit(Ms(10000));
  }
}

int64_t CollectorProcess::rssKb() const {
  std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
  std::string key;
  while (status >> key) {
    if (key == "VmRSS:") {
      int64_t kb = 0;
      status >> kb;
      return kb;
    }
  }
  return 0;
}

void CollectorProcess::signal(int sig) {
  if (!reaped_) kill(pid_, sig);
}

std::optional<int> CollectorProcess::waitExit(Ms timeout) {
  const auto until = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return status;
    }
    if (r < 0 || Clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(Ms(5));
  }
}

}  // namespace attack
