// The analytics collector, started in-process on a free loopback port and driven with real
// form posts, as the kit sends them.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "platform/json/json.h"
#include "tools/collector/collector.h"

namespace {

namespace fs = std::filesystem;
using pt::Json;

class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ =
        fs::temp_directory_path() / ("collector-" + std::to_string(getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    server_.reset();
    fs::remove_all(dir_);
  }

  collector::Options options() const {
    collector::Options o;
    o.dbPath = (dir_ / "collector.db").string();
    return o;
  }

  // (Re)starts the collector; the client then talks to it.
  void start(collector::Options o) {
    server_.reset();
    server_ = std::make_unique<collector::Collector>(std::move(o));
    server_->start();
    client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
  }

  httplib::Result post(const std::string& path, const std::string& data) {
    return client_->Post(path.c_str(), httplib::Params{{"data", data}});
  }
  // Posts and answers the parsed JSON body (null when it is not JSON).
  Json postJson(const std::string& path, const Json& data) {
    auto res = post(path, data.dump());
    EXPECT_TRUE(res) << path;
    if (!res) return nullptr;
    return pt::parseJson(res->body).value_or(Json(nullptr));
  }
  Json get(const std::string& path) {
    auto res = client_->Get(path.c_str());
    EXPECT_TRUE(res && res->status == 200) << path;
    return res ? pt::parseJson(res->body).value_or(Json(nullptr)) : Json(nullptr);
  }
  Json summary() { return get("/summary"); }

  static Json common(const std::string& uuid = "0123456789abcdef0123456789abcdef") {
    return {{"app_id", "lm-test"}, {"sdk_version", "1.0.6"}, {"app_type", 3},
            {"country", "CN"},     {"uuid", uuid},           {"uid", -1},
            {"is_aes", false},     {"channel", "wechat"}};
  }
  static Json level(int id, int status) {
    Json j = {{"level_id", id}, {"status", status}, {"time", 0}};
    j.update(common());
    return j;
  }

  fs::path dir_;
  std::unique_ptr<collector::Collector> server_;
  std::unique_ptr<httplib::Client> client_;
};

TEST_F(CollectorTest, LoginKeepsOneUidPerUuidAcrossRestartsAndServesAppData) {
  const Json appData = {{"show_log_to_console", true}, {"auto_video_interval", 3}};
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
  EXPECT_EQ(postJson("/as/login/v2", common("uuid-a"))["data"]["uid"], uidA);
  const Json uidB = postJson("/as/login/v2", common("uuid-b"))["data"]["uid"];
  EXPECT_NE(uidB, uidA);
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
  EXPECT_EQ(s["logins"]["total"], 0);
  EXPECT_EQ(s["not_accepted"]["refused"], 1);
}

TEST_F(CollectorTest, LevelAndCustomEventsAreCountedInSummary) {
  start(options());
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
  EXPECT_EQ(s["levels"]["2"]["fail"], 0);
  EXPECT_EQ(s["events"], Json({{"more_games", 2}, {"privacy", 1}}));
  EXPECT_EQ(s["requests"]["ae/glevel"], 6);
  EXPECT_EQ(s["requests"]["ae/event"], 3);

  Json rows = get("/events?endpoint=ae/glevel");
  ASSERT_EQ(rows.size(), 6u);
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
  Json noAdData = postJson("/ae/ad", common());
  EXPECT_NE(noAdData["code"], 0);

  Json s = summary();
  EXPECT_EQ(s["requests"]["ae/ad"], 2);
  EXPECT_EQ(s["ads"], Json({{"1", {{"3", 300}}}, {"3", {{"0", 1}, {"2", 1}}}, {"99", {{"8", 1}}}}));
  EXPECT_EQ(s["ads_by_name"], Json({{"BANNER", {{"SHOW_SUCCESS", 300}}},
                                    {"REWARD_VIDEO", {{"REQUEST", 1}, {"REQUEST_FAIL", 1}}},
                                    {"99", {{"8", 1}}}}));
  EXPECT_EQ(s["ad_events"], 304);
  EXPECT_EQ(s["not_accepted"]["refused"], 6);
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
  const std::string deep =
      R"({"level_id":1,"x":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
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
  };
  for (const Case& c : cases) {
    auto res = client_->Post(c.path, c.form);
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, 400) << c.what;
    EXPECT_FALSE(res->body.empty()) << c.what;
    EXPECT_EQ(res->body.find('\n'), res->body.size() - 1) << c.what << ": " << res->body;
  }
  auto json = client_->Post("/ae/glevel", "data=" + level(1, 1).dump(), "application/json");
  ASSERT_TRUE(json);
  EXPECT_EQ(json->status, 400);

  Json s = summary();
  for (const char* endpoint : {"as/login/v2", "ae/glevel", "ae/event", "ae/ad"}) {
    EXPECT_EQ(s["requests"][endpoint], 0) << endpoint;
  }
  EXPECT_EQ(s["not_accepted"]["bad"], std::size(cases) + 1);
  EXPECT_TRUE(s["levels"].empty());
}

// Which of `count` sequential level posts were answered 500, and which levels were stored.
struct FaultRun {
  std::vector<int> failed;
  std::vector<int> answeredOk;
  Json stored;
  Json summary;
};

TEST_F(CollectorTest, InjectedFailuresHitAboutTheirShareReproduciblyAndAreNotStored) {
  constexpr int kCount = 200;
  auto run = [&](const std::string& db) {
    collector::Options o = options();
    o.dbPath = (dir_ / db).string();
    o.failShare = 0.25;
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
    r.stored = get("/events?endpoint=ae/glevel");
    r.summary = summary();
    return r;
  };
  FaultRun first = run("first.db");
  EXPECT_GE(first.failed.size(), 30u);
  EXPECT_LE(first.failed.size(), 70u);
  EXPECT_EQ(first.summary["requests"]["ae/glevel"], first.answeredOk.size());
  EXPECT_EQ(first.summary["not_accepted"]["failed"], first.failed.size());
  // Exactly the levels answered 200 are stored, in the order they were sent.
  std::vector<int> stored;
  for (const Json& row : first.stored) stored.push_back(row["data"]["level_id"].get<int>());
  EXPECT_EQ(stored, first.answeredOk);

  FaultRun second = run("second.db");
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
    if (answer && answer->is_object() && (*answer)["code"] == 0) {
      ++json;
    } else {
      ++garbage;
    }
  }
  EXPECT_GT(garbage, 0);
  EXPECT_GT(json, 0);
  Json s = summary();
  EXPECT_EQ(s["requests"]["ae/glevel"], json);
  EXPECT_EQ(s["not_accepted"]["garbage"], garbage);
}

TEST_F(CollectorTest, ASecondCollectorCannotShareAPortThatOneAlreadyServes) {
  start(options());
  collector::Options o = options();
  o.dbPath = (dir_ / "other.db").string();
  o.port = server_->port();
  collector::Collector other(std::move(o));
  try {
    other.start();
    ADD_FAILURE() << "a second collector bound port " << server_->port();
  } catch (const collector::SettingError& e) {
    EXPECT_EQ(e.setting(), "port");
    EXPECT_NE(std::string(e.what()).find(std::to_string(server_->port())), std::string::npos)
        << e.what();
  }
  // Every request still reaches the first collector's file.
  for (int i = 1; i <= 20; ++i) ASSERT_EQ(postJson("/ae/glevel", level(i, 1))["code"], 0);
  EXPECT_EQ(summary()["requests"]["ae/glevel"], 20);

  // Once the port is free again, a new collector takes it.
  const int port = server_->port();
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
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(150));
  EXPECT_EQ(summary()["requests"]["ae/glevel"], 1);
}

}  // namespace
