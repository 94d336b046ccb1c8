// The dashboard in a real browser: two collectors on one PostgreSQL database (plain http for
// desktop runs, TLS for WeChat runs) are filled by real bot runs of the game, then headless
// chromium opens the page with the read token and the page's own report of what it drew is
// checked against the /api documents and /summary: every chart drawn (pixels painted, one
// element per value), the numbers the same, no script error. The screenshot is kept in the
// build folder (dashboard.png), which is where the README's picture comes from.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "support/pg_cluster.h"
#include "support/tls_certificate.h"
#include "tools/collector/collector.h"

namespace {

namespace fs = std::filesystem;
using pt::Json;

// Sent in two forms: as a Bearer header on the tests' own reads and as the `token` query parameter
// in the page address. It is set on the collectors that serve reads, and the WeChat collector gets
// none.
constexpr const char* kToken = "dashboard-test-token";

// The first of the names on PATH, or empty.
std::string findOnPath(std::initializer_list<const char*> names) {
  // Without PATH the result is empty. The check has to come first, because building the
  // stringstream from a null pointer is undefined.
  const char* path = std::getenv("PATH");
  if (!path) return "";
  // The names form the outer loop, so an earlier name wins over a later one wherever they lie on
  // PATH. With chromium in the last directory and chromium-browser in the first, the result is
  // chromium.
  for (const char* name : names) {
    std::stringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
      const fs::path candidate = fs::path(dir) / name;
      // An empty PATH entry would leave the bare name, looked up in the current directory, so it
      // is skipped. X_OK passes over files this user may not execute.
      if (!dir.empty() && access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
  }
  return "";
}

// A file that cannot be opened gives an empty string and no error, so it can be used in failure
// messages for logs that may not exist yet.
std::string readFile(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs a shell command line; its exit status.
int run(const std::string& command) {
  // std::system returns a wait status, not the exit code, so it has to be unpacked. A shell ended
  // by a signal, or one that could not be started, gives -1, which no expected exit status of 0
  // can match.
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Level 1 lost: the first stroke starts the run, then small strokes until the wall hits.
const char* const kLoseScript = R"([
 {"at": 3.0, "drag": {"dx": -150, "dy": 0, "duration": 0.3, "x": 540, "y": 1100}},
 {"at": 4.0, "drag": {"dx": 4, "dy": 0, "duration": 0.05, "x": 540, "y": 1100}},
 {"at": 4.5, "drag": {"dx": -4, "dy": 0, "duration": 0.05, "x": 540, "y": 1100}},
 {"at": 5.0, "drag": {"dx": 4, "dy": 0, "duration": 0.05, "x": 540, "y": 1100}},
 {"at": 5.5, "drag": {"dx": -4, "dy": 0, "duration": 0.05, "x": 540, "y": 1100}}])";

// Each test works in one temporary folder that holds the game's data folders, the browser
// profiles, the certificate and the logs. `play` fills a collector through the game, and `browser`
// builds the command line that `run` then executes.
class DashboardBrowserPostgres : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folders. A
    // process with the same id may have left a folder behind, so it is removed before a new one is
    // made.
    dir_ = fs::temp_directory_path() / ("dashboard-browser-" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // The logs go with the folder, which is why failure messages quote their text instead of naming
  // the path. The screenshot is written outside this folder and stays.
  void TearDown() override { fs::remove_all(dir_); }

  // One game launch in a fresh data folder, reporting to `port`.
  int play(const std::string& how, int port, const std::string& platform) {
    // The counter is raised before use, so the first launch gets run1. Desktop and WeChat launches
    // share the counter, and no launch finds data left by an earlier one.
    const fs::path data = dir_ / ("run" + std::to_string(++runs_));
    std::string command = std::string(PT_BINARY_DIR "/app/posetrack") + " --headless " + how +
                          " --platform " + platform + " --data-dir " + data.string() +
                          " --set analytics.port=" + std::to_string(port);
    // WeChat runs talk TLS to a collector with a self-signed certificate, so that same certificate
    // is handed over as the CA file. cert.pem must therefore be written before the first WeChat
    // launch.
    if (platform == "wechat") {
      command +=
          " --set analytics.host=localhost --set http.ca_file=" + (dir_ / "cert.pem").string();
    } else {
      command += " --set analytics.host=127.0.0.1";
    }
    // Output is appended, so game.log collects the launches of a test in order. 2>&1 has to follow
    // the file redirection, or the error output would go to the test's own output.
    return run(command + " >>" + (dir_ / "game.log").string() + " 2>&1");
  }

  // Chromium as the test runs it: headless, no network of its own, a fresh profile.
  std::string browser(const std::string& chromium, const std::string& what) {
    const fs::path profile = dir_ / ("profile" + std::to_string(++profiles_));
    // Two clocks apply. `timeout` ends a stuck browser after 120 real seconds with status 124,
    // which fails the callers' check for 0. The virtual time budget of 15000 ms lets the page's
    // timers run ahead before the DOM or picture is taken.
    std::string command = "timeout 120 " + chromium +
                          " --headless --disable-gpu --disable-quic --no-first-run"
                          " --disable-background-networking --disable-component-update"
                          " --disable-sync --user-data-dir=" +
                          profile.string() + " --window-size=1280,1700 --virtual-time-budget=15000";
    if (geteuid() == 0) command += " --no-sandbox";  // chromium's sandbox refuses root
    // `what` goes last because it carries the quoted address and the shell redirections along with
    // the mode switch.
    return command + " " + what;
  }

  fs::path dir_;
  // googletest builds a new fixture object for each test, so both counters start at zero again, in
  // step with the emptied folder.
  int runs_ = 0;
  int profiles_ = 0;
};

// The runs fill the database first, then the API documents are read, and only then is the page
// opened, with nothing posted in between. So the page and the API describe the same rows, and most
// expected chart values can be taken from the API.
TEST_F(DashboardBrowserPostgres, TheDashboardOfBotRunsDrawsEveryChartWithTheNumbersOfTheApi) {
  const std::string chromium = findOnPath({"chromium", "chromium-browser"});
  ASSERT_FALSE(chromium.empty()) << "chromium is not on PATH (scripts/install-deps installs it)";
  const std::string game = PT_BINARY_DIR "/app/posetrack";
  ASSERT_TRUE(fs::exists(game)) << "the game is not built: " << game;
  testing_support::writeSelfSignedCertificate(dir_);
  // A fatal assertion inside a helper only returns from that helper. Without this check the test
  // would go on with no certificate on disk.
  ASSERT_FALSE(HasFatalFailure());

  // Declared before the collectors so that it is destroyed after them; both are connected to this
  // database while they run.
  testing_support::PgDatabase db;
  collector::Options web;
  web.dbPath = db.conninfo();
  web.readToken = kToken;
  // No port is chosen here. The launches and clients below ask port() for it, after start().
  collector::Collector desktop(web);
  desktop.start();
  // The second collector writes to the same database, so desktop and WeChat runs add up in one set
  // of numbers. Reads all go through the desktop collector, so this one needs no read token.
  collector::Options tls;
  tls.dbPath = db.conninfo();
  tls.certFile = (dir_ / "cert.pem").string();
  tls.keyFile = (dir_ / "key.pem").string();
  collector::Collector wechat(tls);
  wechat.start();

  // Wins of levels 1 to 3 on the desktop, two losses of level 1, and WeChat wins of levels 1
  // and 2 with their rewarded videos.
  std::ofstream(dir_ / "lose.json") << kLoseScript;
  for (int level = 1; level <= 3; ++level) {
    // EXPECT rather than ASSERT: a failed launch is reported, and the later ones still run.
    EXPECT_EQ(play("--bot --level " + std::to_string(level), desktop.port(), "desktop"), 0);
  }
  // The strokes of the script end at 5.5 s, so `--seconds 10` leaves time for the loss to happen
  // and be reported.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(
        play("--seconds 10 --input " + (dir_ / "lose.json").string(), desktop.port(), "desktop"),
        0);
  }
  for (int level = 1; level <= 2; ++level) {
    EXPECT_EQ(play("--bot --level " + std::to_string(level), wechat.port(), "wechat"), 0);
  }
  // Custom events as the kit posts them (the bot clicks no promotion icon).
  httplib::Client kit("127.0.0.1", desktop.port());
  // Two posts of open_shop and one of icon_click give the events chart its expected values, 1 for
  // icon_click and 2 for open_shop.
  for (const char* key : {"open_shop", "open_shop", "icon_click"}) {
    Json data = {{"event_key", key}, {"event_type", 2}, {"event_value_type", 0}, {"uuid", "k"}};
    // The endpoint takes a form, not a JSON body: the whole document travels as text in the one
    // field `data`.
    auto res = kit.Post("/ae/event", httplib::Params{{"data", data.dump()}});
    ASSERT_TRUE(res && res->status == 200);
  }

  httplib::Client reader("127.0.0.1", desktop.port());
  const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
  // ASSERT cannot be used in a lambda that returns a value, so a failed read is noted with EXPECT.
  // No answer, or a body that does not parse, then gives a null document.
  auto get = [&](const char* path) {
    auto res = reader.Get(path, auth);
    EXPECT_TRUE(res && res->status == 200) << path;
    return res ? pt::parseJson(res->body).value_or(Json()) : Json();
  };
  const Json levels = get("/api/levels");
  const Json days = get("/api/days");
  const Json events = get("/api/events");
  const Json ads = get("/api/ads");
  const Json summary = get("/summary");
  // Fatal because rows 0 and 2 are indexed below. Levels 1 to 3 were played, so there is one row
  // for each.
  ASSERT_EQ(levels["levels"].size(), 3u) << readFile(dir_ / "game.log");
  // The API's numbers are the database's.
  for (const Json& l : levels["levels"]) {
    // /api/levels gives the level as a number in a row, while /summary uses it as a text key,
    // hence the conversion.
    const Json& counted = summary["levels"][std::to_string(l["level"].get<int>())];
    EXPECT_EQ(l["start"], counted["start"]);
    EXPECT_EQ(l["complete"], counted["complete"]);
    EXPECT_EQ(l["fail"], counted["fail"]);
  }
  // Level 1 was lost twice by script and won twice, once on the desktop and once on WeChat, so
  // both counts are 2.
  EXPECT_EQ(levels["levels"][0]["fail"], 2);
  EXPECT_EQ(levels["levels"][0]["complete"], 2);
  // The scripted losses were all on level 1, which makes it the worst level.
  EXPECT_EQ(levels["levels"][0]["worst"], true);
  // Level 3 was won on the desktop but not played on WeChat, hence 1 and not 2.
  EXPECT_EQ(levels["levels"][2]["complete"], 1);
  EXPECT_EQ(ads["total"], summary["ad_events"]);
  ASSERT_FALSE(ads["types"].empty()) << "no advert events from the WeChat runs";
  EXPECT_EQ(ads["types"][0]["name"], "REWARD_VIDEO");
  EXPECT_GT(ads["types"][0]["reward"].get<int>(), 0);

  // The page, opened once with the token in its address.
  const std::string url = desktop.url() + "/?token=" + kToken;
  // The DOM is printed after the scripts have run, so it holds the report they wrote. Error output
  // goes to its own file, because browser messages mixed into dom.html could break the search
  // below. The quotes keep the shell from reading the ? as a file pattern.
  ASSERT_EQ(run(browser(chromium, "--dump-dom '" + url + "' >" + (dir_ / "dom.html").string() +
                                      " 2>" + (dir_ / "chromium.log").string())),
            0)
      << readFile(dir_ / "chromium.log");
  const std::string dom = readFile(dir_ / "dom.html");
  // This is matched as plain text, so it depends on how the browser writes the element out:
  // `hidden` becomes `hidden=""` and must be the last attribute before the closing bracket.
  const std::string open = "id=\"render-report\" hidden=\"\">";
  const size_t start = dom.find(open);
  ASSERT_NE(start, std::string::npos) << dom.substr(0, 2000);
  const size_t end = dom.find("</pre>", start);
  ASSERT_NE(end, std::string::npos);
  // The report is base64, whose alphabet has no &, < or >. The browser therefore escapes nothing
  // in it, and the text can be decoded just as it was cut out.
  const std::string encoded = dom.substr(start + open.size(), end - start - open.size());
  ASSERT_FALSE(encoded.empty()) << "the page wrote no report: its script did not finish";
  const crypto::Bytes bytes = crypto::base64Decode(encoded);
  const auto report = pt::parseJson(std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(report && report->is_object());
  EXPECT_EQ((*report)["ready"], true);
  EXPECT_EQ((*report)["errors"], Json::array()) << "the page logged errors";

  const Json& charts = (*report)["charts"];
  for (const char* id : {"funnel", "failrate", "days", "events", "ads"}) {
    SCOPED_TRACE(id);
    // Checked before any lookup, because operator[] on a const document requires the key to exist.
    ASSERT_TRUE(charts.contains(id));
    EXPECT_GT(charts[id]["painted"].get<int>(), 1000) << "nothing drawn on the canvas";
    for (const Json& set : charts[id]["datasets"]) {
      // Each dataset must have drawn one element per label; a value without its bar or point would
      // leave the counts unequal.
      EXPECT_EQ(set["elements"], charts[id]["labels"].size()) << set["label"];
    }
  }
  // Each chart's values against the API.
  auto values = [&](const char* chart, size_t set) {
    // Datasets are addressed by position, so their order on the page matters: the funnel has
    // starts, wins, losses and reach as 0 to 3, and the days chart has installs and logins as 0
    // and 1.
    return charts[chart]["datasets"][set]["data"];
  };
  // The arrays are built in the order of the API's rows, so the comparisons also fail if the page
  // sorts the levels differently.
  Json labels = Json::array(), starts = Json::array(), wins = Json::array(), fails = Json::array();
  for (const Json& l : levels["levels"]) {
    labels.push_back("Level " + std::to_string(l["level"].get<int>()));
    starts.push_back(l["start"].get<double>());
    wins.push_back(l["complete"].get<double>());
    fails.push_back(l["fail"].get<double>());
  }
  EXPECT_EQ(charts["funnel"]["labels"], labels);
  EXPECT_EQ(values("funnel", 0), starts);
  EXPECT_EQ(values("funnel", 1), wins);
  EXPECT_EQ(values("funnel", 2), fails);
  for (size_t i = 0; i < levels["levels"].size(); ++i) {
    const Json& l = levels["levels"][i];
    // The API gives a share and the chart a percentage. The tolerance admits rounding to one
    // decimal: that is off by at most 0.05, and the extra 0.001 covers floating point. A share of
    // 0.6667 may be drawn as 66.7.
    EXPECT_NEAR(values("funnel", 3)[i].get<double>(), l["reach"].get<double>() * 100, 0.051);
    // A level without a fail rate must stay null in the chart. A 0 there would claim that nobody
    // failed.
    if (l["fail_rate"].is_null()) {
      EXPECT_TRUE(values("failrate", 0)[i].is_null());
    } else {
      EXPECT_NEAR(values("failrate", 0)[i].get<double>(), l["fail_rate"].get<double>() * 100,
                  0.051);
    }
  }
  Json dayLabels = Json::array(), installs = Json::array(), logins = Json::array();
  int64_t installTotal = 0;
  for (const Json& d : days["days"]) {
    dayLabels.push_back(d["day"]);
    installs.push_back(d["installs"].get<double>());
    logins.push_back(d["logins"].get<double>());
    installTotal += d["installs"].get<int64_t>();
  }
  EXPECT_EQ(charts["days"]["labels"], dayLabels);
  EXPECT_EQ(values("days", 0), installs);
  EXPECT_EQ(values("days", 1), logins);
  // Installs are summed over the days and compared with the number of users, so the check also
  // holds when the runs pass midnight.
  EXPECT_EQ(installTotal, summary["logins"]["users"]);
  // The labels come in the order of their text, not by count or arrival: open_shop was posted
  // first and more often, yet stands second.
  EXPECT_EQ(charts["events"]["labels"], (Json{"icon_click", "open_shop"}));
  EXPECT_EQ(values("events", 0), (Json{1.0, 2.0}));
  const char* steps[] = {"request", "fill", "show", "reward"};
  // `s` picks the dataset, one per step of an advert's life, and `t` the advert type, whose
  // position is the same in the chart and in the API's list.
  for (size_t s = 0; s < 4; ++s) {
    for (size_t t = 0; t < ads["types"].size(); ++t) {
      EXPECT_EQ(values("ads", s)[t].get<int64_t>(), ads["types"][t][steps[s]].get<int64_t>())
          << steps[s];
    }
  }
  EXPECT_EQ((*report)["tiles"]["players"], std::to_string(levels["players"].get<int64_t>()));
  EXPECT_EQ((*report)["tiles"]["ads"], std::to_string(ads["total"].get<int64_t>()));
  // Level 1 has 2 losses among its 4 finished attempts, which is 50.0%.
  EXPECT_EQ((*report)["tiles"]["worst"], "1 (50.0%)");
  EXPECT_EQ((*report)["table"].size(), levels["levels"].size());

  // The picture: a PNG of the whole page.
  const fs::path shot = PT_BINARY_DIR "/dashboard.png";
  // The build folder outlives test runs, so an old picture could pass the checks below even if the
  // browser wrote none.
  fs::remove(shot);
  ASSERT_EQ(run(browser(chromium, "--screenshot=" + shot.string() + " '" + url + "' 2>>" +
                                      (dir_ / "chromium.log").string())),
            0)
      << readFile(dir_ / "chromium.log");
  const std::string png = readFile(shot);
  ASSERT_GT(png.size(), 20000u) << "a blank picture";
  // A PNG file starts with a byte that is not ASCII, followed by the letters PNG, so the
  // comparison begins at index 1.
  EXPECT_EQ(png.substr(1, 3), "PNG");
}

// The kit's endpoints are open to anyone, so what the page draws may be anything: texts of
// markup and script, a very long one, control characters, the extreme level ids and advert
// kinds. The page draws them as text on its charts, runs none of it and still draws; the API
// hands each text back as it was stored.
TEST_F(DashboardBrowserPostgres, HostileStoredTextsAreDrawnAsTextAndRunNothing) {
  const std::string chromium = findOnPath({"chromium", "chromium-browser"});
  ASSERT_FALSE(chromium.empty()) << "chromium is not on PATH (scripts/install-deps installs it)";
  testing_support::PgDatabase db;
  collector::Options o;
  o.dbPath = db.conninfo();
  o.readToken = kToken;
  // One plain http collector is enough here: the stored rows are posted by hand, so neither the
  // game nor a certificate is needed.
  collector::Collector server(o);
  server.start();
  httplib::Client kit("127.0.0.1", server.port());
  auto post = [&](const char* path, const Json& data) {
    auto res = kit.Post(path, httplib::Params{{"data", data.dump()}});
    EXPECT_TRUE(res && res->status == 200) << path << " " << data.dump().substr(0, 100);
  };
  // Texts that would run as script set the page title, which is what the title check below looks
  // for. U+2028 and U+2029 are line separators that JSON allows unescaped, and the entities in the
  // last text must come back undecoded. No two keys are equal, so each one counts as its own
  // event.
  const std::vector<std::string> keys = {
      "<img src=x onerror=\"document.title='pwned'\">",
      "</script><script>document.title='pwned'</script>",
      "<svg onload=document.title='pwned'>",
      "\x01\x1b[31m\n\r\t\u2028\u2029 control",
      std::string(100000, 'L'),
      "\"'`${document.title='pwned'}`&amp;&lt;",
  };
  for (const std::string& key : keys) post("/ae/event", {{"event_key", key}, {"uuid", "<b>u</b>"}});
  post("/ae/glevel", {{"level_id", std::numeric_limits<int64_t>::max()},
                      {"status", 1},
                      {"uuid", "<img src=x onerror=alert(1)>"}});
  post("/ae/glevel",
       {{"level_id", std::numeric_limits<int64_t>::min()}, {"status", 3}, {"uuid", "x"}});
  // `ad_data` is JSON text inside the JSON document, hence the inner dump(). The second entry has
  // a negative kind and status and no `ad_id`.
  post("/ae/ad", {{"uuid", "a"},
                  {"ad_data", Json::array({{{"ad_type", std::numeric_limits<int64_t>::max()},
                                            {"ad_status", 1},
                                            {"ad_id", "<script>document.title='pwned'</script>"}},
                                           {{"ad_type", -5}, {"ad_status", -9}}})
                                  .dump()}});
  // Bytes that are no UTF-8 are refused, and kept as an excerpt of what came.
  auto bad = kit.Post("/ae/event", "data=%FF%FE%3Cscript%3E", "application/x-www-form-urlencoded");
  // The body of this request is written out percent-encoded because dump() throws on text that is
  // not UTF-8. The bytes FF and FE cannot occur in UTF-8 at all.
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);

  httplib::Client reader("127.0.0.1", server.port());
  const httplib::Headers auth = {{"Authorization", std::string("Bearer ") + kToken}};
  auto events = reader.Get("/api/events", auth);
  ASSERT_TRUE(events && events->status == 200);
  const Json counted = pt::parseJson(events->body).value_or(Json());
  std::vector<std::string> stored;
  for (const Json& e : counted["events"]) stored.push_back(e["key"].get<std::string>());
  // std::string compares byte by byte, so the API must return the keys in byte order: the control
  // text first, then the one starting with a quote, the three markup texts, and the long run of L
  // last.
  std::vector<std::string> sorted = keys;
  std::sort(sorted.begin(), sorted.end());
  // Compared inside EXPECT_TRUE so that a failure does not print the key of 100000 characters; the
  // message cuts the body to 300.
  EXPECT_TRUE(stored == sorted) << "a key came back changed: " << events->body.substr(0, 300);
  auto page = reader.Get("/events?outcome=all&limit=1000", auth);
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  // `outcome=all` takes in the refused request too, so its excerpt has to be written as valid JSON
  // although the bytes that came were not UTF-8.
  EXPECT_TRUE(pt::parseJson(page->body)) << "/events is not JSON";

  const std::string url = server.url() + "/?token=" + kToken;
  ASSERT_EQ(run(browser(chromium, "--dump-dom '" + url + "' >" + (dir_ / "dom.html").string() +
                                      " 2>" + (dir_ / "chromium.log").string())),
            0)
      << readFile(dir_ / "chromium.log");
  const std::string dom = readFile(dir_ / "dom.html");
  EXPECT_NE(dom.find("<title>Pose Track analytics</title>"), std::string::npos)
      << "a stored text ran as script: " << dom.substr(0, 400);
  // The stored keys are in the report as chart labels, but base64 hides them from this search. A
  // match therefore means a text reached the DOM itself.
  EXPECT_EQ(dom.find("pwned"), std::string::npos) << "a stored text was added to the page";
  // The page has no img or svg element of its own, so either tag could only come from a stored
  // text.
  EXPECT_EQ(dom.find("<img"), std::string::npos);
  EXPECT_EQ(dom.find("<svg"), std::string::npos);
  const std::string open = "id=\"render-report\" hidden=\"\">";
  const size_t start = dom.find(open);
  ASSERT_NE(start, std::string::npos) << dom.substr(0, 2000);
  const size_t end = dom.find("</pre>", start);
  ASSERT_NE(end, std::string::npos);
  const crypto::Bytes bytes =
      crypto::base64Decode(dom.substr(start + open.size(), end - start - open.size()));
  const auto report = pt::parseJson(std::string(bytes.begin(), bytes.end()));
  ASSERT_TRUE(report && report->is_object()) << "the page wrote no report";
  EXPECT_EQ((*report)["ready"], true);
  EXPECT_EQ((*report)["errors"], Json::array()) << "the page logged errors";
  // `days` is not in this list: the test posts events, levels and adverts but no logins.
  for (const char* id : {"funnel", "failrate", "events", "ads"}) {
    EXPECT_GT((*report)["charts"][id]["painted"].get<int>(), 1000) << id << ": nothing drawn";
  }
  EXPECT_TRUE((*report)["charts"]["events"]["labels"] == Json(sorted))
      << "the labels are not the keys";
  // The kinds are ordered by number, with -5 first. The largest 64-bit value does not fit a
  // JavaScript number exactly, so its digits survive only if the page receives and keeps them as
  // text.
  EXPECT_EQ((*report)["charts"]["ads"]["labels"], (Json{"-5", "9223372036854775807"}));
}

}  // namespace
