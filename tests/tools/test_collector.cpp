// The analytics collector, started in-process on a free loopback port and driven with real
// form posts, as the kit sends them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/json/json.h"
#include "tools/collector/collector.h"
#include "tools/collector/request.h"
#include "tools/collector/storage.h"

namespace {

namespace fs = std::filesystem;
using pt::Json;

// A real collector runs inside the test process on a SQLite file in a directory of the test's own,
// and the tests talk to it over HTTP on loopback. A test takes options(), adjusts them and passes
// them to start(), which replaces the collector and the client together; the post and get helpers
// use that client and so need start() first. Calling start() again with the same database path
// reopens the same file, which is how the tests check what outlives a restart. The usual path is
// to post, check the answer, then read back what was kept through /summary and /events.
class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // The process id and the test's name keep tests that run at the same time, in one process or
    // several, out of each other's files.
    dir_ =
        fs::temp_directory_path() / ("collector-" + std::to_string(getpid()) + "-" + info->name());
    // A process id can come round again, so a directory left by a run that died is emptied first;
    // an old database would add its rows to the counts.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // The collector goes before its directory, so its database is not deleted while it is still
    // running.
    server_.reset();
    fs::remove_all(dir_);
  }

  // Tests start from these options so that the database lands in dir_ and goes away with it. No
  // port is chosen here; start() asks the collector which one it serves.
  collector::Options options() const {
    collector::Options o;
    o.dbPath = (dir_ / "collector.db").string();
    return o;
  }

  // (Re)starts the collector; the client then talks to it.
  void start(collector::Options o) {
    // The old collector is destroyed before the new one is built. The assignment below alone would
    // build the new one first, and for a moment two collectors would have the same file open.
    server_.reset();
    server_ = std::make_unique<collector::Collector>(std::move(o));
    server_->start();
    // The port is known once start() has returned, so the client is made last. It is a new one
    // each time: settings made on the old client, such as keep-alive, do not carry over.
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  // Params makes httplib send a form-encoded body with the text in the one field "data". The
  // result is empty when no answer came, so test it before using ->.
  httplib::Result post(const std::string& path, const std::string& data) {
    return client_->Post(path.c_str(), httplib::Params{{"data", data}});
  }
  // Posts and answers the parsed JSON body (null when it is not JSON).
  Json postJson(const std::string& path, const Json& data) {
    // The status is not checked here, so a plain-text refusal comes back as null rather than as a
    // failure. Tests that care about the status call post() themselves.
    auto res = post(path, data.dump());
    EXPECT_TRUE(res) << path;
    if (!res) return nullptr;
    return pt::parseJson(res->body).value_or(Json(nullptr));
  }
  Json get(const std::string& path) {
    auto res = client_->Get(path.c_str());
    // Unlike postJson(), a read must answer 200. The check is not fatal, so the test goes on with
    // whatever was parsed.
    EXPECT_TRUE(res && res->status == 200) << path;
    return res ? pt::parseJson(res->body).value_or(Json(nullptr)) : Json(nullptr);
  }
  Json summary() { return get("/summary"); }
  // The rows of one page of /events with the query `query`.
  Json events(const std::string& query) {
    // This reads a single page and ignores its cursor, so a test that expects many rows has to put
    // a large enough limit in the query.
    Json page = get("/events?" + query);
    EXPECT_TRUE(page.is_object() && page.contains("events")) << page;
    return page.is_object() ? page["events"] : Json::array();
  }

  // The members that each request body here shares. The uuid is the parameter because it is what
  // tells one installation from another in the login and batch tests.
  static Json common(const std::string& uuid = "0123456789abcdef0123456789abcdef") {
    return {{"app_id", "lm-test"}, {"sdk_version", "1.0.6"}, {"app_type", 3},
            {"country", "CN"},     {"uuid", uuid},           {"uid", -1},
            {"is_aes", false},     {"channel", "wechat"}};
  }
  static Json level(int id, int status) {
    Json j = {{"level_id", id}, {"status", status}, {"time", 0}};
    // The level's own members go in first and the shared ones are added after them. No name occurs
    // in both, so update() overwrites nothing.
    j.update(common());
    return j;
  }

  fs::path dir_;
  std::unique_ptr<collector::Collector> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(CollectorTest, LoginKeepsOneUidPerUuidAcrossRestartsAndServesAppData) {
  const Json appData = {{"show_log_to_console", true}, {"auto_video_interval", 3}};
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before readAppDataFile() opens it below.
  std::ofstream(dir_ / "app.json") << appData.dump();
  collector::Options o = options();
  o.appData = collector::readAppDataFile((dir_ / "app.json").string());
  start(o);

  Json first = postJson("/as/login/v2", common("uuid-a"));
  ASSERT_EQ(first["code"], 0) << first;
  EXPECT_EQ(first["app_data"], appData);
  const Json uidA = first["data"]["uid"];
  ASSERT_TRUE(uidA.is_number_integer());
  EXPECT_GT(uidA.get<int64_t>(), 0);
  // A second login with the same uuid must find the stored uid instead of making one.
  EXPECT_EQ(postJson("/as/login/v2", common("uuid-a"))["data"]["uid"], uidA);
  const Json uidB = postJson("/as/login/v2", common("uuid-b"))["data"]["uid"];
  EXPECT_NE(uidB, uidA);
  // Three logins so far, uuid-a twice and uuid-b once, so the total is 3 but the users are 2.
  EXPECT_EQ(summary()["logins"], Json({{"total", 3}, {"users", 2}}));

  // A new process on the same file: old uuids keep their uids, a new one gets a fresh uid,
  // and without an app-data file the answer carries null.
  start(options());
  Json again = postJson("/as/login/v2", common("uuid-a"));
  EXPECT_EQ(again["data"]["uid"], uidA);
  EXPECT_TRUE(again.contains("app_data") && again["app_data"].is_null()) << again;
  const Json uidC = postJson("/as/login/v2", common("uuid-c"))["data"]["uid"];
  EXPECT_NE(uidC, uidA);
  EXPECT_NE(uidC, uidB);
  // The count comes from the file and not from the running process: three logins before the
  // restart and two after it.
  EXPECT_EQ(summary()["requests"]["as/login/v2"], 5);
}

TEST_F(CollectorTest, RefusedLoginAnswersACodeAndGivesNoUid) {
  collector::Options o = options();
  o.refuseLogins = true;
  start(o);
  Json answer = postJson("/as/login/v2", common("uuid-a"));
  EXPECT_NE(answer["code"], 0);
  EXPECT_TRUE(answer["msg"].is_string());
  EXPECT_FALSE(answer.contains("data"));
  Json s = summary();
  // A refused login is no login: it stays out of the total and shows up under not_accepted
  // instead.
  EXPECT_EQ(s["logins"]["total"], 0);
  EXPECT_EQ(s["not_accepted"]["refused"], 1);
}

TEST_F(CollectorTest, LevelAndCustomEventsAreCountedInSummary) {
  start(options());
  // The explicit std::pair in the first element gives the list its type; the bare braces after it
  // could not be deduced alone. The expectations below fix the statuses: 1 is a start, 2 a
  // completion and 3 a failure, so level 1 has two starts and one of each ending.
  for (auto [id, status] : {std::pair{1, 1}, {1, 3}, {1, 1}, {1, 2}, {2, 1}, {2, 2}}) {
    ASSERT_EQ(postJson("/ae/glevel", level(id, status))["code"], 0);
  }
  for (const char* key : {"more_games", "privacy", "more_games"}) {
    Json e = {{"event_key", key}, {"event_type", 2}, {"event_value", 2.5}, {"event_value_type", 1}};
    e.update(common());
    ASSERT_EQ(postJson("/ae/event", e)["code"], 0);
  }
  Json s = summary();
  EXPECT_EQ(s["levels"]["1"]["start"], 2);
  EXPECT_EQ(s["levels"]["1"]["complete"], 1);
  EXPECT_EQ(s["levels"]["1"]["fail"], 1);
  EXPECT_EQ(s["levels"]["2"]["start"], 1);
  EXPECT_EQ(s["levels"]["2"]["complete"], 1);
  // A status that a level has not had is still reported, as 0.
  EXPECT_EQ(s["levels"]["2"]["fail"], 0);
  EXPECT_EQ(s["events"], Json({{"more_games", 2}, {"privacy", 1}}));
  EXPECT_EQ(s["requests"]["ae/glevel"], 6);
  EXPECT_EQ(s["requests"]["ae/event"], 3);

  Json rows = events("endpoint=ae/glevel");
  ASSERT_EQ(rows.size(), 6u);
  // Row 1 is the second post, level 1 with status 3. The whole body is compared, so the shared
  // members must come back as they were sent too.
  EXPECT_EQ(rows[1]["data"], level(1, 3));
  EXPECT_LT(rows[0]["seq"], rows[1]["seq"]);
}

TEST_F(CollectorTest, AdBatchIsAcceptedOnlyAsTheTextOfAnArrayOfEvents) {
  start(options());
  const Json events = Json::array({
      {{"ad_type", 3},
       {"ad_status", 0},
       {"ad_id", "adunit-1"},
       {"ad_info", {{"adId", "adunit-1"}}},
       {"time", 1700000000000}},
      {{"ad_type", 3}, {"ad_status", 2}, {"time", 1700000000001}},
      {{"ad_type", 99}, {"ad_status", 8}, {"time", 1700000000002}},  // numbers without a name
      Json::object(),  // an event the kit could not encode
  });
  // A backlog after a long outage: far more than a small form limit would let through.
  Json backlog = Json::array();
  // 300 events with rising times, all of one type and status, so that they form a single count of
  // 300 in the summary.
  for (int i = 0; i < 300; ++i) {
    backlog.push_back({{"ad_type", 1},
                       {"ad_status", 3},
                       {"ad_id", "adunit-2"},
                       {"ad_info", {{"adId", "adunit-2"}, {"code", 1004}, {"msg", "no fill"}}},
                       {"time", 1700000000000 + i}});
  }
  struct Case {
    const char* what;
    Json adData;
    bool accepted;
  };
  const Case cases[] = {
      {"array text", events.dump(), true},
      {"large backlog", backlog.dump(), true},
      {"nested array", events, false},
      {"object text", Json({{"ad_type", 1}}).dump(), false},
      {"not JSON", "[{", false},
      {"element not an object", "[1]", false},
      {"ad_type not a number", R"([{"ad_type":"3","ad_status":0}])", false},
      {"ad_id with a NUL", R"([{"ad_type":1,"ad_status":0,"ad_id":"a\u0000b"}])", false},
  };
  for (const Case& c : cases) {
    Json body = common();
    body["ad_data"] = c.adData;
    Json answer = postJson("/ae/ad", body);
    if (c.accepted) {
      EXPECT_EQ(answer, Json({{"code", 0}})) << c.what;
    } else {
      EXPECT_NE(answer["code"], 0) << c.what;
      EXPECT_TRUE(answer["msg"].is_string()) << c.what;
    }
  }
  // The shared members alone, with ad_data missing altogether, are refused as well; this is the
  // seventh refusal counted below.
  Json noAdData = postJson("/ae/ad", common());
  EXPECT_NE(noAdData["code"], 0);

  Json s = summary();
  EXPECT_EQ(s["requests"]["ae/ad"], 2);
  // The type and status pair without a name, 99 and 8, is still counted under its numbers. The
  // empty object has no type to be counted under, so it is missing here.
  EXPECT_EQ(s["ads"], Json({{"1", {{"3", 300}}}, {"3", {{"0", 1}, {"2", 1}}}, {"99", {{"8", 1}}}}));
  EXPECT_EQ(s["ads_by_name"], Json({{"BANNER", {{"SHOW_SUCCESS", 300}}},
                                    {"REWARD_VIDEO", {{"REQUEST", 1}, {"REQUEST_FAIL", 1}}},
                                    {"99", {{"8", 1}}}}));
  // 300 from the backlog and 4 from the small batch. The empty object counts as an event here,
  // although the counts by type above add up to 303.
  EXPECT_EQ(s["ad_events"], 304);
  // Six refused cases from the table and the body without ad_data.
  EXPECT_EQ(s["not_accepted"]["refused"], 7);
}

TEST_F(CollectorTest, MalformedRequestsGet400WithAOneLineReasonAndAreNotCounted) {
  start(options());
  struct Case {
    const char* what;
    const char* path;
    httplib::Params form;
  };
  Json badUid = level(1, 1);
  badUid["uid"] = "7";
  Json noUuid = common();
  noUuid.erase("uuid");
  // The brackets are balanced and the text is valid JSON, so the depth of 100000 is the one reason
  // to refuse it.
  const std::string deep =
      R"({"level_id":1,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
  // The form is a multimap, which lets a case send "data" twice. Each case breaks one rule, so
  // that a refusal can be put down to it; the long uuid, for one, has 1025 bytes, one more than 1
  // KB.
  const Case cases[] = {
      {"no data field", "/ae/glevel", {{"payload", level(1, 1).dump()}}},
      {"data twice", "/ae/glevel", {{"data", level(1, 1).dump()}, {"data", level(2, 1).dump()}}},
      {"not JSON", "/ae/glevel", {{"data", "{\"level_id\":1,"}}},
      {"not an object", "/ae/event", {{"data", "[1,2]"}}},
      {"level_id text", "/ae/glevel", {{"data", R"({"level_id":"1","status":1})"}}},
      {"no event_key", "/ae/event", {{"data", common().dump()}}},
      {"uid text", "/ae/glevel", {{"data", badUid.dump()}}},
      {"login without uuid", "/as/login/v2", {{"data", noUuid.dump()}}},
      {"bad common member in a batch", "/ae/ad", {{"data", R"({"is_aes":"no","ad_data":"[]"})"}}},
      {"nested too deep", "/ae/glevel", {{"data", deep}}},
      // Texts with a NUL character: a database cutting them short would merge "a\0x" and
      // "a\0y" into one installation.
      {"uuid with a NUL", "/as/login/v2", {{"data", R"({"uuid":"a\u0000x"})"}}},
      {"event_key with a NUL", "/ae/event", {{"data", R"({"event_key":"k\u0000"})"}}},
      {"event_value with a NUL",
       "/ae/event",
       {{"data", R"({"event_key":"k","event_value":"\u0000"})"}}},
      {"member name with a NUL", "/ae/glevel", {{"data", R"({"level_id":1,"x\u0000":1})"}}},
      {"uuid over 1 KB", "/as/login/v2", {{"data", Json{{"uuid", std::string(1025, 'u')}}.dump()}}},
  };
  for (const Case& c : cases) {
    auto res = client_->Post(c.path, c.form);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 400) << c.what;
    // This must stand beside the next check: for an empty body size() - 1 wraps round to npos,
    // which is also what find() returns, and the comparison would hold.
    EXPECT_FALSE(res->body.empty()) << c.what;
    // The first line break is also the last character, so the reason is exactly one line and ends
    // properly.
    EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << c.what << ": " << res->body;
  }
  // A "data=" body under another content type is refused too. It is the extra one added to the
  // number of cases below.
  auto json = client_->Post("/ae/glevel", "data=" + level(1, 1).dump(), "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 400);

  Json s = summary();
  for (const char* endpoint : {"as/login/v2", "ae/glevel", "ae/event", "ae/ad"}) {
    // Endpoints with nothing accepted are still listed, with 0; a missing entry would be null and
    // fail this comparison.
    EXPECT_EQ(s["requests"][endpoint], 0) << endpoint;
  }
  EXPECT_EQ(s["not_accepted"]["bad"], std::size(cases) + 1);
  EXPECT_TRUE(s["levels"].empty());
}

// Which of `count` sequential level posts were answered 500, and which levels were stored.
struct FaultRun {
  std::vector<int> failed;
  // Every answer with a status other than 500 lands here, so an unexpected status would show up as
  // a difference from the stored rows.
  std::vector<int> answeredOk;
  Json stored;
  Json summary;
};

TEST_F(CollectorTest, InjectedFailuresHitAboutTheirShareReproduciblyAndAreNotStored) {
  constexpr int kCount = 200;
  auto run = [&](const std::string& db) {
    collector::Options o = options();
    // Each run gets a database of its own. With a shared file the second run would also read back
    // the rows of the first.
    o.dbPath = (dir_ / db).string();
    o.failShare = 0.25;
    // The same seed must pick the same posts in both runs. That can be compared because one client
    // sends the posts one after another, so they arrive in the same order each time.
    o.seed = 42;
    start(o);
    FaultRun r;
    for (int i = 1; i <= kCount; ++i) {
      auto res = post("/ae/glevel", level(i, 1).dump());
      if (!res) {
        ADD_FAILURE() << "no answer to post " << i;
        continue;
      }
      (res->status == 500 ? r.failed : r.answeredOk).push_back(i);
    }
    // The limit is above kCount, so that one page holds all the rows.
    r.stored = events("endpoint=ae/glevel&limit=1000");
    r.summary = summary();
    return r;
  };
  FaultRun first = run("first.db");
  // A quarter of 200 is 50. The bounds leave 20 on each side, a little over three standard
  // deviations (about 6.1 each), wide enough for an ordinary seed and narrow enough to notice a
  // wrong share.
  EXPECT_GE(first.failed.size(), 30u);
  EXPECT_LE(first.failed.size(), 70u);
  EXPECT_EQ(first.summary["requests"]["ae/glevel"], first.answeredOk.size());
  EXPECT_EQ(first.summary["not_accepted"]["failed"], first.failed.size());
  // Exactly the levels answered 200 are stored, in the order they were sent.
  std::vector<int> stored;
  for (const Json& row : first.stored) stored.push_back(row["data"]["level_id"].get<int>());
  EXPECT_EQ(stored, first.answeredOk);

  FaultRun second = run("second.db");
  // Level numbers are compared and not just how many failed, so the same posts must fail.
  EXPECT_EQ(second.failed, first.failed);
}

TEST_F(CollectorTest, GarbageAnswersAreNotJsonAndAreNotStored) {
  collector::Options o = options();
  o.garbageShare = 0.5;
  o.seed = 7;
  start(o);
  int json = 0;
  int garbage = 0;
  for (int i = 1; i <= 40; ++i) {
    auto res = post("/ae/glevel", level(i, 2).dump());
    ASSERT_TRUE(res);
    auto answer = pt::parseJson(res->body);
    // An answer counts as good only if it parses, is an object and has code 0. The order matters:
    // code may be looked up only once the answer is known to be an object.
    if (answer && answer->is_object() && (*answer)["code"] == 0) {
      ++json;
    } else {
      ++garbage;
    }
  }
  EXPECT_GT(garbage, 0);
  EXPECT_GT(json, 0);
  Json s = summary();
  // The client's view must match the collector's: a post answered with garbage is left out of the
  // accepted requests and counted on its own.
  EXPECT_EQ(s["requests"]["ae/glevel"], json);
  EXPECT_EQ(s["not_accepted"]["garbage"], garbage);
}

// OpenSSL would read a pipe or a device as a certificate for ever: such files are refused by
// name before anything reads them.
TEST_F(CollectorTest, ACertificateOrKeyThatIsNotAPlainFileIsRefusedNamingIt) {
  const std::string pipe = (dir_ / "cert.pem").string();
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string key = (dir_ / "key.pem").string();
  // A plain file with useless content is enough. It serves as the certificate in the last two
  // cases, and the error must still be about the key, so both files are checked for their kind
  // before the content of either matters.
  std::ofstream(key) << "not a key\n";
  struct Case {
    std::string cert, key, setting, why;
  } cases[] = {
      {pipe, key, "cert", pipe + ": is a device, a pipe or a socket, not a plain file"},
      {key, "/dev/zero", "key", "/dev/zero: is a device, a pipe or a socket, not a plain file"},
      {key, dir_.string(), "key", dir_.string() + ": is a folder, not a file"},
  };
  for (const Case& c : cases) {
    collector::Options o = options();
    o.certFile = c.cert;
    o.keyFile = c.key;
    try {
      // The refusal comes from the constructor; start() is not needed to learn of a bad setting.
      collector::Collector refused(std::move(o));
      ADD_FAILURE() << "accepted " << c.cert << " and " << c.key;
    } catch (const collector::SettingError& e) {
      EXPECT_EQ(e.setting(), c.setting);
      EXPECT_EQ(std::string(e.what()), c.why);
    }
  }
}

TEST_F(CollectorTest, AFaultShareThatIsNoShareIsRefusedNamingIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // NaN needs cases of its own because every ordered comparison with it is false, so a plain check
  // for below 0 or above 1 lets it through. In the last case each share is allowed alone, but
  // together they make 1.2, and the error names garbage-share.
  struct Case {
    double fail, garbage;
    std::string setting;
  } cases[] = {
      {nan, 0.0, "fail-share"},    {0.0, nan, "garbage-share"}, {-0.1, 0.0, "fail-share"},
      {0.0, 1.5, "garbage-share"}, {inf, 0.0, "fail-share"},    {0.6, 0.6, "garbage-share"},
  };
  for (const Case& c : cases) {
    collector::Options o = options();
    o.failShare = c.fail;
    o.garbageShare = c.garbage;
    try {
      collector::Collector refused(std::move(o));
      ADD_FAILURE() << "accepted shares " << c.fail << " and " << c.garbage;
    } catch (const collector::SettingError& e) {
      EXPECT_EQ(e.setting(), c.setting) << c.fail << " and " << c.garbage << ": " << e.what();
    }
  }
}

TEST_F(CollectorTest, ASecondCollectorCannotShareAPortThatOneAlreadyServes) {
  start(options());
  collector::Options o = options();
  // A different database leaves the port as the one thing the two collectors can clash over.
  o.dbPath = (dir_ / "other.db").string();
  o.port = server_->port();
  collector::Collector other(std::move(o));
  try {
    // Building the second collector succeeds; the port is taken in start(), so that is where the
    // error is thrown.
    other.start();
    ADD_FAILURE() << "a second collector bound port " << server_->port();
  } catch (const collector::SettingError& e) {
    EXPECT_EQ(e.setting(), "port");
    EXPECT_NE(std::string(e.what()).find(std::to_string(server_->port())), std::string::npos)
        << e.what();
  }
  // Every request still reaches the first collector's file.
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(postJson("/ae/glevel", level(i, 1))["code"], 0);
  // All 20 posts are in the first collector's count. Had the second one shared the port, some
  // connections could have gone to it.
  EXPECT_EQ(summary()["requests"]["ae/glevel"], 20);

  // Once the port is free again, a new collector takes it.
  const int port = server_->port();
  // The port is read before this line because server_ is empty after it. The reset that start()
  // does itself then has nothing left to destroy.
  server_.reset();
  collector::Options again = options();
  again.port = port;
  start(again);
  EXPECT_EQ(server_->port(), port);
}

TEST_F(CollectorTest, DelayedAnswersComeNoSoonerThanTheDelayAndAreStillStored) {
  collector::Options o = options();
  o.delayMs = 150;
  start(o);
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(postJson("/ae/glevel", level(1, 1))["code"], 0);
  // Only the lower bound is checked, since a busy machine can make an answer later but not earlier
  // than the delay.
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
  EXPECT_EQ(summary()["requests"]["ae/glevel"], 1);
}

// A stop does not wait out the delay: the request already read is stored and answered at once.
TEST_F(CollectorTest, AStopEndsTheAnswerDelayAndStillStoresWhatWasRead) {
  collector::Options o = options();
  // Ten minutes, so a quick answer can come only from the stop and not from the delay running out.
  o.delayMs = 600000;
  start(o);
  int status = 0;
  std::string body;
  // The post blocks until it is answered, so it needs a thread of its own while this one stops the
  // collector. status and body belong to that thread until the join.
  std::thread poster([&] {
    if (auto res = post("/ae/glevel", level(1, 1).dump())) {
      status = res->status;
      body = res->body;
    }
  });
  while (server_->delayedAnswers() == 0) std::this_thread::yield();
  const auto before = std::chrono::steady_clock::now();
  // The wait above ends once the collector reports a delayed answer. A stop before that could come
  // before the request had been read, and nothing would be stored.
  server_->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
  // Join before reading status and body, and before start() replaces the client this thread is
  // using.
  poster.join();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(pt::parseJson(body).value_or(Json())["code"], 0) << body;
  start(options());
  EXPECT_EQ(summary()["requests"]["ae/glevel"], 1);
}

TEST_F(CollectorTest, ABatchSentAgainByTheSameInstallationIsStoredOnceAndAnsweredAccepted) {
  start(options());
  const std::string adData = Json::array({{{"ad_type", 3}, {"ad_status", 0}, {"time", 1}},
                                          {{"ad_type", 3}, {"ad_status", 3}, {"time", 2}}})
                                 .dump();
  // The uuid and the text are the two things that vary, since a batch counts as a copy only when
  // both match one already stored.
  auto batch = [&](const std::string& uuid, const std::string& text) {
    Json body = common(uuid);
    body["ad_data"] = text;
    return postJson("/ae/ad", body);
  };
  // The first is stored and the four after it are copies. Each gets the plain accepted answer,
  // just like the first.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(batch("uuid-a", adData), Json({{"code", 0}})) << i;
  // Another installation with the same text, and the same one with a longer backlog.
  EXPECT_EQ(batch("uuid-b", adData), Json({{"code", 0}}));
  // This repeats the first two events and adds a third. The text as a whole differs, so all three
  // events are stored and the repeated two count again.
  const std::string longer = Json::array({{{"ad_type", 3}, {"ad_status", 0}, {"time", 1}},
                                          {{"ad_type", 3}, {"ad_status", 3}, {"time", 2}},
                                          {{"ad_type", 3}, {"ad_status", 6}, {"time", 3}}})
                                 .dump();
  EXPECT_EQ(batch("uuid-a", longer), Json({{"code", 0}}));

  Json s = summary();
  EXPECT_EQ(s["requests"]["ae/ad"], 3);
  // 2 events from uuid-a, 2 from uuid-b and 3 from the longer batch; the four copies add none.
  EXPECT_EQ(s["ad_events"], 7);
  EXPECT_EQ(events("endpoint=ae/ad&outcome=all").size(), 3u) << "the copies leave no rows";

  // Still recognised after a restart on the same file.
  start(options());
  EXPECT_EQ(batch("uuid-a", adData), Json({{"code", 0}}));
  EXPECT_EQ(summary()["ad_events"], 7);
}

TEST_F(CollectorTest, ARefusedRequestKeepsOnlyAShortExcerptAndItsSize) {
  start(options());
  Json big = level(1, 1);
  big["level_id"] = std::string(3u << 20, '7');  // a text: refused, 3 MB
  Json login = common("uuid-a");
  login["uid"] = "not a number";
  login["wx_code"] = "one-time-code";
  // Broken in another way: the closing brace is missing, so the login code cannot be found by
  // parsing and must still stay out of the excerpt.
  const std::string notJson =
      "{\"level_id\":1,\"wx_code\":\"one-time-code\"" + std::string(5000, ' ');
  ASSERT_EQ(post("/ae/glevel", big.dump())->status, 400);
  ASSERT_EQ(post("/as/login/v2", login.dump())->status, 400);
  ASSERT_EQ(post("/ae/glevel", notJson)->status, 400);

  Json rows = events("outcome=all");
  ASSERT_EQ(rows.size(), 3u);
  for (const Json& row : rows) {
    EXPECT_EQ(row["outcome"], "bad");
    ASSERT_TRUE(row["data"].is_string());
    EXPECT_LE(row["data"].get<std::string>().size(), collector::kExcerptBytes);
    EXPECT_EQ(row["data"].get<std::string>().find("one-time-code"), std::string::npos) << row;
  }
  // The size is that of the whole text received, not of the excerpt.
  EXPECT_EQ(rows[0]["data_bytes"], big.dump().size());
  // rfind() with position 0 tests for a prefix. The excerpt starts with level_id because level()
  // puts that member in first and the order is kept.
  EXPECT_EQ(rows[0]["data"].get<std::string>().rfind(R"({"level_id":"777)", 0), 0u);
  // The excerpt of the text that does not parse stops just before the wx_code member, so neither
  // its name nor its value is kept.
  EXPECT_EQ(rows[2]["data"], R"({"level_id":1,)");
  // Rows may still sit in the write-ahead log, so both files are added up. Together they stay
  // under 1 MiB although one post alone carried 3 MiB.
  EXPECT_LT(fs::file_size(dir_ / "collector.db") + fs::file_size(dir_ / "collector.db-wal"),
            1u << 20);
}

TEST_F(CollectorTest, TheLoginCodeIsNeverHandedOut) {
  start(options());
  Json login = common("uuid-a");
  login["wx_code"] = "one-time-code";
  ASSERT_EQ(postJson("/as/login/v2", login)["code"], 0);
  Json rows = events("endpoint=as/login/v2");
  ASSERT_EQ(rows.size(), 1u);
  // The request is accepted and its row handed out whole, with the value of wx_code masked and the
  // other members left as they were.
  EXPECT_EQ(rows[0]["data"]["wx_code"], "***");
  EXPECT_EQ(rows[0]["data"]["uuid"], "uuid-a");
  // The raw text is searched as well, which covers the code turning up in a member the test does
  // not look at.
  auto raw = client_->Get("/events?outcome=all");
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->body.find("one-time-code"), std::string::npos);
}

TEST_F(CollectorTest, EventsComeInPagesThatACursorWalksInArrivalOrder) {
  start(options());
  for (int i = 1; i <= 25; ++i) {
    ASSERT_EQ(postJson("/ae/glevel", level(i, 1))["code"], 0);
    // After every fifth level comes an array where an object is needed. The file ends up with 25
    // accepted and 5 refused rows, which explains the totals of 25 and 30 below.
    if (i % 5 == 0) {
      ASSERT_EQ(post("/ae/glevel", "[]")->status, 400);  // not accepted
    }
  }
  struct Case {
    const char* query;
    // perPage is an upper bound for each page and total is what all the pages add up to. With a
    // limit of 7 the 25 accepted rows come as 7, 7, 7 and 4.
    size_t perPage;
    size_t total;
  };
  const Case cases[] = {
      {"endpoint=ae/glevel&limit=7", 7, 25},
      {"endpoint=ae/glevel&outcome=all&limit=10", 10, 30},
      {"limit=1000", 100, 25},  // one page holds all
      {"outcome=all", 100, 30},
  };
  for (const Case& c : cases) {
    std::vector<int64_t> seqs;
    std::string after;
    // The walk ends when next_after is null. The cap of 100 pages ends it too if a cursor should
    // fail to move on.
    for (int pages = 0; pages < 100; ++pages) {
      Json page = get(std::string("/events?") + c.query + after);
      ASSERT_TRUE(page.is_object()) << c.query;
      EXPECT_LE(page["events"].size(), c.perPage) << c.query;
      for (const Json& row : page["events"]) seqs.push_back(row["seq"].get<int64_t>());
      if (page["next_after"].is_null()) break;
      // The cursor is the seq of the last row on the page, and "after" excludes that row;
      // otherwise it would appear twice and fail the check for duplicates below.
      EXPECT_EQ(page["next_after"], seqs.back()) << c.query;
      after = "&after=" + std::to_string(page["next_after"].get<int64_t>());
    }
    EXPECT_EQ(seqs.size(), c.total) << c.query;
    EXPECT_TRUE(std::is_sorted(seqs.begin(), seqs.end())) << c.query;
    // In a sorted list equal numbers stand side by side, so this finds any row that came twice.
    EXPECT_EQ(std::adjacent_find(seqs.begin(), seqs.end()), seqs.end()) << c.query;
  }
  for (const char* bad : {"limit=0", "limit=1001", "limit=ten", "after=-1", "after=3x",
                          "endpoint=ae/glevels", "endpoint="}) {
    auto res = client_->Get((std::string("/events?") + bad).c_str());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << bad;
  }
}

TEST_F(CollectorTest, AnAnswerComesOnlyAfterItsGroupIsCommittedAndGroupsShareACommit) {
  std::mutex mutex;
  std::condition_variable changed;
  bool held = true;
  std::vector<size_t> groups;
  collector::Options o = options();
  // The hook notes the size of each group and then holds up its commit while held is true. wait()
  // releases the mutex meanwhile, so the test can read groups. Once held is false, later groups
  // pass straight through.
  o.beforeCommit = [&](size_t size) {
    std::unique_lock lock(mutex);
    groups.push_back(size);
    changed.notify_all();
    changed.wait(lock, [&] { return !held; });
  };
  start(o);
  const int port = server_->port();
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 1; i <= 9; ++i) {
    clients.emplace_back([&, i] {
      // A client for each thread, so that all nine posts can be waiting for an answer at the same
      // time.
      httplib::Client c("127.0.0.1", port);
      auto res = c.Post("/ae/glevel", httplib::Params{{"data", level(i, 1).dump()}});
      if (res && res->status == 200) ++answered;
    });
    // The other posts start only after the first has reached the hook. Started together, some of
    // them could join the first group and the sizes 1 and 8 would not be certain.
    if (i == 1) {
      // The first post is alone in the first group, held before its commit.
      std::unique_lock lock(mutex);
      ASSERT_TRUE(
          changed.wait_for(lock, std::chrono::seconds(10), [&] { return !groups.empty(); }));
    }
  }
  // The other eight wait for the next group; none is answered while the first is held, and
  // nothing is in the file yet.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (server_->queuedWrites() < 8 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(server_->queuedWrites(), 8u);
  EXPECT_EQ(answered, 0);
  {
    // A second connection to the same file sees committed rows only, so an empty result shows that
    // the held group has not been written yet.
    auto reader = collector::openStorage((dir_ / "collector.db").string());
    EXPECT_TRUE(reader->requests({}).rows.empty());
  }
  {
    // held is changed under the mutex, so the hook cannot check it just before the change, start
    // waiting just after and miss the notification.
    std::lock_guard lock(mutex);
    held = false;
  }
  changed.notify_all();
  for (auto& t : clients) t.join();
  EXPECT_EQ(answered, 9);
  // The lock lasts until the end of the test, so nothing may be posted below: the commit hook
  // would block on the mutex.
  std::lock_guard lock(mutex);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0], 1u);
  EXPECT_EQ(groups[1], 8u) << "posts that came during a commit share the next one";
  EXPECT_EQ(summary()["requests"]["ae/glevel"], 9);
}

TEST_F(CollectorTest, BodiesAndBatchesOverTheLimitsAre413AndKeepAnExcerpt) {
  collector::Options o = options();
  o.maxBodyBytes = 1u << 20;
  o.maxBatchEvents = 1000;
  start(o);
  Json tooMany = common();
  // 1001 empty objects, one over the cap, and 1000 in the batch below, exactly at it. Both texts
  // are far smaller than the body limit, so only the number of events decides.
  tooMany["ad_data"] = Json(std::vector<Json>(1001, Json::object())).dump();
  Json justRight = common();
  justRight["ad_data"] = Json(std::vector<Json>(1000, Json::object())).dump();
  Json tooBig = level(1, 1);
  // The padding alone is as long as the body limit; the rest of the form takes it over.
  tooBig["pad"] = std::string(1u << 20, 'x');
  struct Case {
    const char* what;
    std::string data;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"events over the cap", tooMany.dump(), "/ae/ad", 413},
      {"events at the cap", justRight.dump(), "/ae/ad", 200},
      {"body over the cap", tooBig.dump(), "/ae/glevel", 413},
  };
  for (const Case& c : cases) {
    auto res = post(c.path, c.data);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
  }
  // A chunked body has no declared length; it is cut off at the limit all the same.
  auto chunked = client_->Post(
      "/ae/glevel",
      [&](size_t offset, httplib::DataSink& sink) {
        // The upload offers up to 3 MiB, well past the limit of 1 MiB, and then ends, so it is
        // finite even if the collector reads all of it.
        if (offset >= (3u << 20)) {
          sink.done();
          return true;
        }
        // The first piece opens the form field and the later ones fill it with 64 KiB each.
        const std::string piece = offset == 0 ? "data=" : std::string(64u << 10, 'x');
        return sink.write(piece.data(), piece.size());
      },
      "application/x-www-form-urlencoded");
  // The client may see its upload cut off instead of the answer: the collector stores the
  // refusal before it answers, so it is counted either way.
  if (chunked) {
    EXPECT_EQ(chunked->status, 413);
  }
  // It may see that before the collector has stored it.
  Json s = summary();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (s["not_accepted"]["too_large"] != 3 && std::chrono::steady_clock::now() < deadline) {
    s = summary();
  }
  // The batch of 1001 events, the padded level and the chunked body.
  EXPECT_EQ(s["not_accepted"]["too_large"], 3);
  // All from the batch exactly at the cap; the one over it is refused whole and not cut down to
  // 1000.
  EXPECT_EQ(s["ad_events"], 1000);
  for (const Json& row : events("outcome=all&limit=1000")) {
    if (row["outcome"] == "too_large") {
      EXPECT_LE(row["data"].get<std::string>().size(), collector::kExcerptBytes);
    }
  }
}

TEST_F(CollectorTest, KeptAliveAnswersDoNotWaitForADelayedAcknowledgement) {
  start(options());
  // A client that leaves Nagle's algorithm on, as a plain one does, and writes a request's
  // head and body apart; the collector writes its answer's head and body apart too. Either
  // would wait about 40 ms for a delayed acknowledgement without TCP_NODELAY on the
  // collector's side and a quick acknowledgement of what it reads.
  client_->set_keep_alive(true);
  std::vector<double> ms;
  for (int i = 1; i <= 30; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_EQ(postJson("/ae/glevel", level(i, 1))["code"], 0);
    ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // The median lets a few slow posts pass on a busy machine, while a wait of about 40 ms on each
  // post would put it well above 20.
  EXPECT_LT(ms[ms.size() / 2], 20.0) << "median of 30 posts on one connection, ms";
}

TEST_F(CollectorTest, AdBatchesAreReadInTimeThatGrowsLinearly) {
  // The time of the best of five runs of one batch of `count` empty events.
  auto seconds = [](size_t count) {
    Json body = common();
    body["ad_data"] = Json(std::vector<Json>(count, Json::object())).dump();
    // The form is built by hand and given to decodeRequest() directly, so neither the network nor
    // the database is part of the time.
    const std::string form = "data=" + httplib::detail::encode_query_param(body.dump());
    double best = 1e9;
    for (int run = 0; run < 5; ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      collector::Decoded d =
          collector::decodeRequest("ae/ad", "application/x-www-form-urlencoded", form, {count});
      const auto t1 = std::chrono::steady_clock::now();
      EXPECT_EQ(d.write.outcome, "accepted");
      // The shortest run is the one least disturbed by other work on the machine.
      best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
  };
  const double small = seconds(20000);
  const double large = seconds(160000);
  // Eight times the events: about eight times the time, far from the 64 of a square (which
  // took seconds for the larger batch). A loaded machine may stretch one run, so only both
  // signs together fail.
  EXPECT_FALSE(large > 32 * small && large > 1.0) << small << " s, then " << large << " s";
}

TEST_F(CollectorTest, AFileOfTheOlderLayoutIsBroughtUpToDateAndKeepsItsRows) {
  {
    sqlite3* raw = nullptr;
    // The old file is written with SQLite directly, without the collector's own code, and closed
    // before the collector opens it.
    ASSERT_EQ(sqlite3_open((dir_ / "collector.db").string().c_str(), &raw), SQLITE_OK);
    const std::string big(100000, 'x');
    const std::string sql =
        "CREATE TABLE requests(seq INTEGER PRIMARY KEY AUTOINCREMENT, endpoint TEXT NOT NULL, "
        "outcome TEXT NOT NULL, received_ms INTEGER NOT NULL, body TEXT NOT NULL);"
        "CREATE TABLE users(uid INTEGER PRIMARY KEY AUTOINCREMENT, uuid TEXT NOT NULL UNIQUE);"
        "INSERT INTO users(uuid) VALUES('uuid-a');"
        "INSERT INTO requests(endpoint, outcome, received_ms, body) VALUES"
        "('ae/glevel','accepted',1,'{\"level_id\":1}'),('ae/glevel','bad',2,'" +
        big + "');";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
  }
  start(options());
  Json rows = events("outcome=all");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["data"], Json({{"level_id", 1}}));
  // The old table had no column for the size; it comes from the 100000 characters of the stored
  // body, which is itself cut down to an excerpt.
  EXPECT_EQ(rows[1]["data_bytes"], 100000);
  EXPECT_LE(rows[1]["data"].get<std::string>().size(), collector::kExcerptBytes);
  // uuid-a was the first row of the old users table, so its uid is 1. Another number would mean
  // that the table had been filled anew.
  EXPECT_EQ(postJson("/as/login/v2", common("uuid-a"))["data"]["uid"], 1) << "uids are kept";
}

}  // namespace

namespace {

// The program on a file whose table lacks a column: it does not start, and says which in one
// line, with a status that is not 0.
TEST_F(CollectorTest, TheProgramRefusesAFileWhoseTableLacksAColumnInOneLine) {
  // Starting and dropping a collector leaves a file of the current layout, so that the column
  // removed below is the only difference.
  start(options());
  server_.reset();
  {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ / "collector.db").string().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(
        sqlite3_exec(raw, "ALTER TABLE users DROP COLUMN first_ms", nullptr, nullptr, nullptr),
        SQLITE_OK);
    sqlite3_close(raw);
  }
  // The error output is joined to the normal output because popen() reads just the latter. The
  // quotes keep the path one argument to the shell.
  const std::string command = std::string(PT_COLLECTOR_PROGRAM) + " --port 0 --db '" +
                              (dir_ / "collector.db").string() + "' 2>&1";
  FILE* out = popen(command.c_str(), "r");
  ASSERT_NE(out, nullptr);
  std::string said;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, out)) said += buffer;
  const int status = pclose(out);
  // pclose() gives a wait status. WIFEXITED tells an exit by the program's own choice from death
  // by a signal, which would not count as a refusal.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << said;
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_NE(said.find("table users lacks column first_ms"), std::string::npos) << said;
}

}  // namespace

namespace {

// Every read endpoint reads its query the one way: a bad value, a repeated parameter, a range
// that ends before it starts are each a 400 of one line naming the parameter, which quotes the
// value without its control bytes.
TEST_F(CollectorTest, BadQueryParametersOfTheReadEndpointsAre400NamingTheParameter) {
  start(options());
  ASSERT_EQ(postJson("/ae/glevel", level(1, 1))["code"], 0);
  struct Case {
    const char* query;
    const char* named;
  };
  // The queries are percent-encoded: %2B5 arrives as "+5", %205 as a 5 after a space, and %0a and
  // %ff as a line break and a byte outside ASCII. For the range from 5 to 4, each end is valid
  // alone and the error names "to".
  const Case cases[] = {
      {"from=abc", "from"},
      {"from=NaN", "from"},
      {"to=-1", "to"},
      {"from=%2B5", "from"},
      {"from=%205", "from"},
      {"to=0x10", "to"},
      {"from=99999999999999999999", "from"},
      {"from=1.5", "from"},
      {"from=", "from"},
      {"from=1&from=2", "from"},
      {"to=1%0aforged%20line%ff", "to"},
      {"from=5&to=4", "to"},
  };
  for (const char* path : {"/api/levels", "/api/days", "/api/events", "/api/ads"}) {
    for (const Case& c : cases) {
      const std::string target = std::string(path) + "?" + c.query;
      auto res = client_->Get(target.c_str());
      ASSERT_TRUE(res) << target;
      EXPECT_EQ(res->status, 400) << target;
      // The reason has to begin with the quoted name of the parameter, which this prefix test
      // checks.
      EXPECT_EQ(res->body.rfind(std::string("\"") + c.named + "\" ", 0), 0u) << res->body;
      EXPECT_EQ(std::count(res->body.begin(), res->body.end(), '\n'), 1) << res->body;
      // The last character is the closing line break and is left out. The byte 0xff fails one of
      // the two comparisons whether char is signed or not.
      EXPECT_TRUE(std::all_of(res->body.begin(), res->body.end() - 1, [](char ch) {
        return ch >= 0x20 && ch < 0x7f;
      })) << res->body;
    }
  }
  // 9223372036854775808 is one more than a signed 64-bit integer holds, so it must be refused and
  // not wrap round to a negative number.
  const Case pages[] = {
      {"limit=0", "limit"},
      {"limit=-1", "limit"},
      {"limit=1001", "limit"},
      {"limit=%2010", "limit"},
      {"limit=1e3", "limit"},
      {"limit=9223372036854775808", "limit"},
      {"limit=5&limit=6", "limit"},
      {"after=-1", "after"},
      {"after=NaN", "after"},
      {"after=1&after=2", "after"},
      {"endpoint=ae/glevel&endpoint=ae/ad", "endpoint"},
      {"endpoint=", "endpoint"},
      {"outcome=all&outcome=accepted", "outcome"},
  };
  for (const Case& c : pages) {
    const std::string target = std::string("/events?") + c.query;
    auto res = client_->Get(target.c_str());
    ASSERT_TRUE(res) << target;
    EXPECT_EQ(res->status, 400) << target;
    EXPECT_EQ(res->body.rfind(std::string("\"") + c.named + "\" ", 0), 0u) << res->body;
  }
  // What is right is still answered.
  for (const char* target : {"/api/levels?from=0&to=9223372036854775807", "/api/days?from=5&to=5",
                             "/events?limit=1000&after=0&endpoint=/ae/glevel&outcome=all"}) {
    auto res = client_->Get(target);
    ASSERT_TRUE(res) << target;
    // These are the edges that are still valid: the largest 64-bit value, a range that starts and
    // ends at 5, the largest limit, and an endpoint written with a leading slash.
    EXPECT_EQ(res->status, 200) << target << ": " << res->body;
  }
}

}  // namespace
