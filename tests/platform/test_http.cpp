// The asynchronous HTTP client against real servers on loopback: outcomes, time-out,
// completion order, the form body as the server decodes it and as libcurl escapes it (also
// written beforehand piece by piece, and read back into its fields), abandoning requests, and TLS
// verification of the peer and the host name.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "support/loopback_server.h"
#include "support/tls_certificate.h"

using testing_support::LoopbackServer;

namespace {

// Polls until `pred` holds or ten seconds of wall-clock time have passed.
bool pumpUntil(http::Client& client, const std::function<bool()>& pred) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > until) return false;
    client.poll();
    std::this_thread::yield();
  }
  return true;
}

http::Response fetch(http::Client& client, const std::string& url) {
  http::Request r = client.get(url);
  EXPECT_TRUE(pumpUntil(client, [&] { return r.done(); })) << url;
  return r.response();
}

// A handler that holds its answer until released (or five seconds pass).
struct Gate {
  std::mutex m;
  std::condition_variable cv;
  bool open = false;
  void release() {
    {
      std::lock_guard<std::mutex> lock(m);
      open = true;
    }
    cv.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(5), [&] { return open; });
  }
};

class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    server.server().Get("/empty",
                        [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.server().Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello 你好", "text/plain");
    });
    server.server().Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such page", "text/plain");
    });
    server.server().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate.wait();
      res.set_content("late", "text/plain");
    });
    server.server().Get("/delay", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::stoi(req.get_param_value("ms"))));
      res.set_content(req.get_param_value("ms"), "text/plain");
    });
    server.server().Post("/echo", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard<std::mutex> lock(seenMutex);
      seenContentType = req.get_header_value("Content-Type");
      seenBody = req.body;
      res.set_content("ok", "text/plain");
    });
    server.start();
  }
  void TearDown() override {
    gate.release();
    server.stop();
  }

  settings::Scoped keepSettings;
  LoopbackServer server;
  Gate gate;
  std::mutex seenMutex;
  std::string seenContentType, seenBody;
};

TEST_F(HttpClient, OutcomeCarriesBodyStatusAndErrorText) {
  http::Client client;
  struct Case {
    std::string url;
    bool ok;
    long status;
    std::string body;
    std::string error;  // a fragment of the error text; empty: no error
  };
  const std::vector<Case> cases = {
      {server.url("/empty"), true, 200, "", ""},
      {server.url("/text"), true, 200, "hello 你好", ""},
      {server.url("/missing"), false, 404, "no such page", "404"},
      {"http://127.0.0.1:" + std::to_string(testing_support::refusedPort()) + "/x", false, 0, "",
       "onnect"},
      {"ftp://127.0.0.1/file", false, 0, "", "rotocol"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    http::Response r = fetch(client, c.url);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.body);
    if (c.error.empty())
      EXPECT_EQ(r.error, "");
    else
      EXPECT_NE(r.error.find(c.error), std::string::npos) << r.error;
  }
  EXPECT_EQ(client.pending(), 0);
}

TEST_F(HttpClient, ARequestSlowerThanTheTimeOutSettingFailsWithTheClientsErrorText) {
  settings::set("http.timeout_seconds", "0.3");
  http::Client client;
  auto started = std::chrono::steady_clock::now();
  http::Response r = fetch(client, server.url("/slow"));
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.error.find("timed out"), std::string::npos) << r.error;
  EXPECT_LT(took, std::chrono::seconds(3));

  settings::set("http.timeout_seconds", "1e300");  // far beyond what curl can take: capped
  http::Response later = fetch(client, server.url("/text"));
  EXPECT_TRUE(later.ok) << later.error;
}

TEST_F(HttpClient, CompletionsAreDeliveredInCompletionOrderNotStartOrder) {
  http::Client client;
  std::vector<std::string> order;
  std::vector<http::Request> requests;
  for (const char* ms : {"600", "300", "0"})
    requests.push_back(client.get(server.url(std::string("/delay?ms=") + ms),
                                  [&order](const http::Response& r) { order.push_back(r.body); }));
  ASSERT_TRUE(pumpUntil(client, [&] { return order.size() == 3; }));
  EXPECT_EQ(order, (std::vector<std::string>{"0", "300", "600"}));
  for (auto& r : requests) EXPECT_TRUE(r.done());
}

TEST_F(HttpClient, FormPostArrivesAsUrlEncodedFieldsInOrderAndDecodesToWhatWasSent) {
  http::Client client;
  // A long form and then a short one (the test server takes form bodies of up to 8 KB): the
  // second body is written into the room the first left, and must hold only its own fields.
  const std::vector<http::Form> forms = {
      {
          {"data", R"({"a":1,"b":"x y&z=+%/?#"})" + std::string(1000, '"')},
          {"名字", "中文 测试，完成！"},
          {"empty", ""},
          {"line", "one\r\ntwo"},
      },
      {{"b", "2"}},
  };
  for (const http::Form& form : forms) {
    http::Request r = client.postForm(server.url("/echo"), form);
    ASSERT_TRUE(pumpUntil(client, [&] { return r.done(); }));
    ASSERT_TRUE(r.response().ok) << r.response().error;

    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seenContentType, "application/x-www-form-urlencoded");
    http::Form decoded;
    size_t start = 0;
    while (start <= seenBody.size()) {
      size_t amp = seenBody.find('&', start);
      std::string pair = seenBody.substr(start, amp == std::string::npos ? amp : amp - start);
      size_t eq = pair.find('=');
      ASSERT_NE(eq, std::string::npos) << pair;
      decoded.emplace_back(httplib::detail::decode_url(pair.substr(0, eq), true),
                           httplib::detail::decode_url(pair.substr(eq + 1), true));
      if (amp == std::string::npos) break;
      start = amp + 1;
    }
    EXPECT_EQ(decoded, form);
  }
}

TEST_F(HttpClient, ABodyWrittenBeforehandArrivesAsItWasWritten) {
  http::Client client;
  // A long body, then a short one in the room the first left (the test server takes form
  // bodies of up to 8 KB).
  for (const std::string& value : {std::string(2000, '"') + " & ", std::string("short")}) {
    http::FormBody body = client.newFormBody();
    body.field("data");
    body.append(value);
    body.field("n");
    body.append(http::EscapedText("1"));
    const std::string written = body.text();
    http::Request r = client.postBody(server.url("/echo"), std::move(body));
    ASSERT_TRUE(pumpUntil(client, [&] { return r.done(); }));
    ASSERT_TRUE(r.response().ok) << r.response().error;
    std::lock_guard<std::mutex> lock(seenMutex);
    EXPECT_EQ(seenContentType, "application/x-www-form-urlencoded");
    EXPECT_EQ(seenBody, written);
  }
}

TEST_F(HttpClient, AnAbandonedRequestNeverCompletesAndAClientMayGoWithRequestsInFlight) {
  int completions = 0;
  http::Request kept;
  {
    http::Client client;
    {
      http::Request dropped = client.get(server.url("/text"), [&](auto&) { ++completions; });
    }
    http::Request cancelled = client.get(server.url("/text"), [&](auto&) { ++completions; });
    cancelled.cancel();
    http::Request witness = client.get(server.url("/empty"));
    ASSERT_TRUE(pumpUntil(client, [&] { return witness.done(); }));
    // Let the abandoned transfers' answers arrive too, had they been kept.
    http::Request later = client.get(server.url("/text"));
    ASSERT_TRUE(pumpUntil(client, [&] { return later.done(); }));
    EXPECT_EQ(completions, 0);
    EXPECT_EQ(client.pending(), 0);

    kept = client.get(server.url("/slow"), [&](auto&) { ++completions; });
    client.poll();
  }
  // The client is gone; its request handle is inert but safe.
  EXPECT_FALSE(kept.done());
  kept.cancel();
  EXPECT_EQ(completions, 0);
}

TEST_F(HttpClient, ACompletionMayStartAnotherRequest) {
  http::Client client;
  http::Request second;
  std::vector<std::string> seen;
  http::Request first = client.get(server.url("/text"), [&](const http::Response& r) {
    seen.push_back(r.body);
    client.poll();  // re-entrant poll does nothing
    second = client.get(server.url("/empty"),
                        [&](const http::Response& r2) { seen.push_back("second:" + r2.body); });
  });
  ASSERT_TRUE(pumpUntil(client, [&] { return seen.size() == 2; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"hello 你好", "second:"}));
}

TEST_F(HttpClient, ACompletionThatThrowsLeavesTheLaterOnesForTheNextPoll) {
  http::Client client;
  std::vector<std::string> seen;
  std::vector<http::Request> requests;
  for (const char* name : {"first", "second", "third"})
    requests.push_back(client.get(server.url("/text"), [&seen, name](const http::Response&) {
      seen.push_back(name);
      if (seen.size() == 1) throw std::runtime_error("completion failed");
    }));
  // All three answers arrive before any is delivered, so one poll() holds them all.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!client.settle(50)) ASSERT_LT(std::chrono::steady_clock::now(), until);

  EXPECT_THROW(client.poll(), std::runtime_error);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(client.pending(), 2) << "the other two are still owed";
  client.poll();
  EXPECT_EQ(seen.size(), 3u) << "delivered by the next poll";
  for (auto& r : requests) EXPECT_TRUE(r.done());
  EXPECT_EQ(client.pending(), 0);
}

// A server that sends without end (or declares more than the limit) fails the request once
// the limit is passed, instead of filling the memory until the time-out; an answer of just the
// limit still arrives whole.
TEST(HttpClientLimits, AnAnswerPastTheLimitIsAFailureAndIsNotKept) {
  settings::Scoped keepSettings;
  settings::set("http.timeout_seconds", "20");
  LoopbackServer server;
  const std::string piece(64u << 10, 'a');
  server.server().Get("/endless", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t, httplib::DataSink& sink) {
      return sink.write(piece.data(), piece.size());
    });
  });
  auto sized = [&](size_t total) {
    return [&piece, total](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(total, "text/plain",
                               [&piece](size_t, size_t length, httplib::DataSink& sink) {
                                 return sink.write(piece.data(), std::min(length, piece.size()));
                               });
    };
  };
  server.server().Get("/over", sized(http::kMaxAnswerBytes + 1));
  server.server().Get("/limit", sized(http::kMaxAnswerBytes));
  server.start();
  struct Case {
    const char* path;
    bool ok;
  };
  const Case cases[] = {{"/endless", false}, {"/over", false}, {"/limit", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    http::Client client;
    const auto started = std::chrono::steady_clock::now();
    http::Response r = fetch(client, server.url(c.path));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    EXPECT_EQ(r.ok, c.ok) << r.error;
    if (c.ok) {
      EXPECT_EQ(r.body.size(), http::kMaxAnswerBytes);
    } else {
      EXPECT_NE(r.error.find("larger than 16 MB"), std::string::npos) << r.error;
      EXPECT_TRUE(r.body.empty());
    }
  }
  server.stop();
}

// ---------------------------------------------------------------- TLS

using testing_support::writeSelfSignedCertificate;

TEST(HttpClientTls, PeerAndHostNameAreVerifiedAgainstTheConfiguredCaFile) {
  settings::Scoped keepSettings;
  auto dir = std::filesystem::temp_directory_path() / ("pt_http_tls_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  writeSelfSignedCertificate(dir);
  if (HasFatalFailure()) return;

  auto tls =
      std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(tls->is_valid());
  LoopbackServer server(std::move(tls));
  server.server().Get("/hello", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("secure", "text/plain");
  });
  server.start();
  {
    http::Client client;

    // Unknown issuer: refused while no CA file names it.
    http::Response untrusted = fetch(client, server.url("/hello", "https", "localhost"));
    EXPECT_FALSE(untrusted.ok);
    EXPECT_NE(untrusted.error, "");

    settings::set("http.ca_file", (dir / "cert.pem").string());
    http::Response trusted = fetch(client, server.url("/hello", "https", "localhost"));
    EXPECT_TRUE(trusted.ok) << trusted.error;
    EXPECT_EQ(trusted.body, "secure");

    // Trusted issuer, wrong name: the certificate is for "localhost", not the address.
    http::Response wrongHost = fetch(client, server.url("/hello", "https", "127.0.0.1"));
    EXPECT_FALSE(wrongHost.ok);
    EXPECT_NE(wrongHost.error, "");

    // A CA file that is a pipe or a device fails the request at once, naming it: the TLS
    // library would wait on the pipe for ever, on this thread.
    const std::string pipe = (dir / "ca.pipe").string();
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& ca : {pipe, std::string("/dev/zero")}) {
      settings::set("http.ca_file", ca);
      http::Response refused = fetch(client, server.url("/hello", "https", "localhost"));
      EXPECT_FALSE(refused.ok) << ca;
      EXPECT_EQ(refused.error,
                "the CA file " + ca + " is a device, a pipe or a socket, not a plain file");
    }
  }  // the client and its kept-alive connections go first
  server.stop();
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- redirects

// An https endpoint that answers with a redirect to plain http (or to another host) would carry
// a login body out in the clear: the client follows no redirect at all. The answer is a
// failure naming the status, and the other server never sees a request.
TEST(HttpClientRedirects, ARedirectIsAFailureAndItsTargetIsNeverAsked) {
  settings::Scoped keepSettings;
  auto dir =
      std::filesystem::temp_directory_path() / ("pt_http_redirect_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  writeSelfSignedCertificate(dir);
  if (HasFatalFailure()) return;
  settings::set("http.ca_file", (dir / "cert.pem").string());

  std::mutex m;
  int plainHits = 0;
  LoopbackServer plain;
  plain.server().Post(".*", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(m);
    ++plainHits;
    res.set_content(R"({"code":0})", "application/json");
  });
  plain.server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(m);
    ++plainHits;
    res.set_content("plain", "text/plain");
  });
  plain.start();

  auto tls =
      std::make_unique<httplib::SSLServer>((dir / "cert.pem").c_str(), (dir / "key.pem").c_str());
  ASSERT_TRUE(tls->is_valid());
  LoopbackServer secure(std::move(tls));
  const std::string target = plain.url("/as/login/v2");
  auto redirect = [&](const httplib::Request& req, httplib::Response& res) {
    res.status = std::stoi(req.get_param_value("status"));
    res.set_header("Location", target);
  };
  secure.server().Post("/moved", redirect);
  secure.server().Get("/moved", redirect);
  secure.start();
  {
    http::Client client;
    for (int status : {301, 302, 303, 307, 308}) {
      for (bool post : {true, false}) {
        SCOPED_TRACE(std::to_string(status) + (post ? " POST" : " GET"));
        const std::string url =
            secure.url("/moved?status=" + std::to_string(status), "https", "localhost");
        http::Request r =
            post ? client.postForm(url, {{"data", R"({"wx_code":"secret"})"}}) : client.get(url);
        ASSERT_TRUE(pumpUntil(client, [&] { return r.done(); }));
        EXPECT_FALSE(r.response().ok);
        EXPECT_EQ(r.response().status, status);
        EXPECT_EQ(r.response().error, "HTTP status " + std::to_string(status) + " (redirect to " +
                                          target + " not followed)");
      }
    }
  }
  {
    std::lock_guard<std::mutex> lock(m);
    EXPECT_EQ(plainHits, 0) << "the redirect's target was asked";
  }
  secure.stop();
  plain.stop();
  std::filesystem::remove_all(dir);
}

// ---------------------------------------------------------------- addresses

TEST(HttpUrls, OnlyAnHttpOrHttpsAddressWithAHostAndNoPasswordIsTakenAndTheReasonQuotesNothing) {
  struct Case {
    std::string url;
    const char* reason;  // a fragment of the refusal; null: taken
  };
  const std::vector<Case> cases = {
      {"http://stats.example/", nullptr},
      {"https://127.0.0.1:8443/a/gss?", nullptr},
      {"", "is not a web address"},
      {"stats.example/x", "is not a web address"},
      {"file:///etc/passwd", "is not an http or https address"},
      {"ftp://stats.example/", "is not an http or https address"},
      {"gopher://stats.example/", "is not an http or https address"},
      {"http://stats example/", "is not a web address"},
      {"http://stats.example/a b", "is not a web address"},
      {"http://stats.example/\nX-Forged: 1", "is not a web address"},
      {"http://user:s3cr3t@stats.example/", "user name or password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    http::UrlParts parts;
    const std::string why = http::urlRefusal(c.url, &parts);
    if (!c.reason) {
      EXPECT_EQ(why, "");
      EXPECT_TRUE(parts.scheme == "http" || parts.scheme == "https");
      continue;
    }
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
    EXPECT_EQ(why.find("s3cr3t"), std::string::npos) << why;
    EXPECT_EQ(why.find("stats"), std::string::npos) << why;
  }
  http::UrlParts parts;
  ASSERT_EQ(http::urlRefusal("https://[::1]:8443/v1/", &parts), "");
  EXPECT_EQ(parts.host, "[::1]");
  EXPECT_EQ(parts.port, "8443");
  EXPECT_EQ(parts.path, "/v1/");
}

}  // namespace

namespace {

// libcurl's own escape of `text`.
std::string curlEscape(const std::string& text) {
  char* escaped = curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size()));
  std::string out = escaped ? escaped : "";
  curl_free(escaped);
  return out;
}

}  // namespace

TEST(FormBody, PiecesWrittenOneByOneGiveLibcurlsEscapeOfTheWholeFieldsAndDecodeToThem) {
  const char bytes[] = "\0\x01\x1f\x7f\xff";
  const http::Form form = {
      {"data", R"({"a":"x y&z=+%/?#\"\\"})" + std::string(bytes, sizeof(bytes) - 1) + "中文 ✓"},
      {"名字", "中文 测试，完成！"},
      {"empty", ""},
      {"", "no name"},
      {"plain", "AZaz09-._~"},
  };
  std::string whole;
  for (const auto& [name, value] : form)
    whole += (whole.empty() ? "" : "&") + curlEscape(name) + "=" + curlEscape(value);
  EXPECT_EQ(http::encodeForm(form), whole);

  // Each value cut in three anywhere (inside a character too): the first piece escaped as it is
  // appended, the second a kept escape, the third a part of the whole value's kept escape where
  // that keeps offsets, else a kept escape of its own.
  for (size_t first = 0; first <= 5; ++first) {
    for (size_t second = first; second <= 9; ++second) {
      http::FormBody body;
      for (const auto& [name, value] : form) {
        const size_t a = std::min(first, value.size()), b = std::min(second, value.size());
        body.field(name);
        body.append(std::string_view(value).substr(0, a));
        body.append(http::EscapedText(std::string_view(value).substr(a, b - a)));
        const http::EscapedText kept(value);
        if (kept.keepsOffsets())
          body.append(kept, b, value.size() - b);
        else
          body.append(http::EscapedText(std::string_view(value).substr(b)));
      }
      EXPECT_EQ(body.text(), whole) << "cut at " << first << " and " << second;
      EXPECT_EQ(body.fields(), form) << "cut at " << first << " and " << second;
    }
  }
}

TEST(FormBody, OnlyAnEscapeAsLongAsItsTextHandsOutPartsAndOnlyWithinItself) {
  struct Row {
    const char* text;
    bool keepsOffsets;
  };
  for (const Row& r : {Row{"AZaz09-._~", true}, Row{"", true}, Row{"a b", false}, Row{"1,2", false},
                       Row{"é", false}}) {
    const http::EscapedText e(r.text);
    EXPECT_EQ(e.str(), curlEscape(r.text)) << r.text;
    EXPECT_EQ(e.keepsOffsets(), r.keepsOffsets) << r.text;
    http::FormBody body;
    body.field("f");
    if (r.keepsOffsets) {
      body.append(e, 0, e.size());
      EXPECT_EQ(body.text(), "f=" + e.str());
      EXPECT_THROW(body.append(e, 0, e.size() + 1), std::logic_error) << r.text;
      EXPECT_THROW(body.append(e, e.size() + 1, 0), std::logic_error) << r.text;
    } else {
      EXPECT_THROW(body.append(e, 0, 1), std::logic_error) << r.text;
    }
  }
}
