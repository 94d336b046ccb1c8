// The analytics wire format and the login, against a real server on loopback: the whole form
// body of a login, a level event and each kind of custom event (members in order, the
// per-platform members, the kept uuid and the stored uid), the addresses from the settings, and
// every outcome of a login answer (stored uid and flush, document replaced or kept, the ad event
// task, refusals, failed posts, failed device information), and the advert batch's body: byte
// for byte the request's text written and escaped as a whole, whatever its events hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "kit/analytics/QoEventAdQueue.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoConfig.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolFactory.h"
#include "platform/android/android_host.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "support/forwarding_store.h"
#include "support/kit_fixture.h"

using qo::QoGameAnalytics;
using qo::QoUtils;
using P = engine::Platform;

namespace {

// The fixture's clock stands still at this value, so the "time" member of a level event can be
// compared as literal text: std::to_string(kNow) is exactly what the body must hold.
constexpr int64_t kNow = 1700000000123;
// SetUp makes the uuid source return this text, which lets the expected bodies name the uuid
// literally.
const char* const kUuid = "0123456789abcdef0123456789abcdef";

// The memory store, counting flushes.
class CountingStore : public testing_support::ForwardingStore {
 public:
  int flushes = 0;
  void flush() override { ++flushes; }
};

using Posted = testing_support::FormPost;

// A tool whose device information fails.
struct FailingTool : testing_support::NullTool {
  // Answers inside the call, so login() learns of the failure before it returns and no frame has
  // to run in between.
  void getDeviceInfo(std::shared_ptr<pt::Json>, qo::QoResultCallBack cb) override {
    cb(false, "no device");
  }
};

// What a login callback received.
struct LoginResult {
  // A count rather than a flag, so a test can tell a missing callback from a repeated one.
  int calls = 0;
  bool ok = false;
  std::string text;
  // The returned function keeps a pointer to this LoginResult. The object must therefore stay in
  // place until the request has been answered, which is why tests declare it before the call and
  // run the frames while it is still in scope.
  qo::QoResultCallBack callBack() {
    return [this](bool success, const std::string& t) {
      ++calls;
      ok = success;
      text = t;
    };
  }
};

// Gives each test a store that counts flushes, a fixed uuid and clock, and a loopback server, but
// starts no kit: a test calls startKit or startDesktopKit once its answers and settings are in
// place. The kit is declared after the server, clock and settings guard, so the engine is
// destroyed while those still exist.
class AnalyticsWire : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    qo::QoToolFactory::registerWithKit();
    // Replaces the task that an accepted login starts with a counter. The advert test therefore
    // sends its batch by calling processEventAdQueue itself.
    QoGameAnalytics::setAdEventTaskStarter([this] { ++adTaskStarts; });
    auto s = std::make_unique<CountingStore>();
    // Taken before the move, because setCurrent takes over ownership. From then on the pointer is
    // borrowed and is good only while this store lives.
    storage = s.get();
    store::setCurrent(std::move(s));
    engine::setUuidSourceForTesting([] { return std::string(kUuid); });

    server.start();
  }
  // Takes down the process-wide hooks before the fixture dies. The ad task starter captures
  // `this`, so leaving it installed would let a later test call into a destroyed object.
  void TearDown() override {
    QoUtils::setToolFactory(nullptr);
    QoGameAnalytics::setAdEventTaskStarter(nullptr);
    engine::setUuidSourceForTesting(nullptr);
    engine::resetProcessState();
  }

  // Creates the engine and the facade object, which starts the kit.
  void startKit(P platform) { testing_support::restartKit(kit, platform); }
  // Starts the kit on the desktop (not the editor) and lets its own login be refused, so the
  // local "test" section stays in force and the kit is initialised.
  void startDesktopKit() {
    // Code 1 is a refusal: no uid is stored, so later bodies carry uid -1, and no app_data can
    // replace the local document.
    answer("/as/login/v2", 200, R"({"code":1})");
    startKit(P::Desktop);
    // An ASSERT in a helper leaves just the helper. The calling test goes on, so a failed start
    // shows up here first and then again in the test's own checks.
    ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; }));
    ASSERT_TRUE(settle());
    // Drops the start-up login's post, so that onlyPostTo later counts just what the test itself
    // sent.
    takePosted();
  }

  void answer(const std::string& path, int status, std::string body) {
    server.answer(path, status, std::move(body));
  }
  std::vector<Posted> takePosted() { return server.take(); }

  bool frameUntil(const std::function<bool()>& pred) {
    return testing_support::frameUntil(*kit, pred);
  }
  bool settle() { return testing_support::settleHttp(*kit); }

  // The one post the last operation made, with its "data" text.
  std::string onlyPostTo(const std::string& path) {
    // Waits for the traffic to finish before taking the posts, so a second, unwanted post is
    // counted too. On a wrong count it returns an empty text, which makes the caller's comparison
    // fail instead of indexing into an empty list.
    EXPECT_TRUE(settle());
    auto got = takePosted();
    if (got.size() != 1) {
      ADD_FAILURE() << "expected one post, got " << got.size();
      return "";
    }
    EXPECT_EQ(got[0].path, path);
    // A prefix test: rfind from position 0 matches at the start or not at all, so a charset after
    // the type is allowed.
    EXPECT_EQ(got[0].contentType.rfind("application/x-www-form-urlencoded", 0), 0u)
        << got[0].contentType;
    EXPECT_EQ(got[0].fields.size(), 1u) << "exactly one form field";
    // EXPECT does not stop the function, so the empty case has to leave before fields[0] is read.
    if (got[0].fields.empty()) return "";
    EXPECT_EQ(got[0].fields[0].first, "data");
    return got[0].fields[0].second;
  }

  // The common parameters of this desktop installation, as they follow the event members.
  static std::string common(int uid) {
    // Has neither braces nor a leading comma. A login body is "{" + common(-1) + "}", while an
    // event puts its own members and a comma in front. The uid is -1 until a login has stored one.
    return std::string(R"("app_id":"pose_track_0001","sdk_version":"1.0.6","app_type":3,)") +
           R"("country":"CN","uuid":")" + kUuid + R"(","uid":)" + std::to_string(uid) +
           R"(,"is_aes":false)";
  }

  // Keeps the order of logging and cuts off the prefix, so back() is the newest analytics line.
  // Start-up lines are included unless the test has called logs.clear().
  std::vector<std::string> analyticsLines() const {
    std::vector<std::string> out;
    const std::string prefix = "[QoCommon]:[LmAnalytics] --- ";
    for (const auto& t : logs.texts())
      if (t.rfind(prefix, 0) == 0) out.push_back(t.substr(prefix.size()));
    return out;
  }

  settings::Scoped keepSettings;
  engine::ScopedClock clock{kNow};
  testing_support::PostCapture server;
  CountingStore* storage = nullptr;
  int adTaskStarts = 0;
  std::unique_ptr<engine::Engine> kit;
  engine::LogCapture logs;
};

}  // namespace

// The login is answered with a refusal, but its body is written before that answer arrives. It
// therefore shows the state of a new installation: uid -1 and a uuid made during this very
// request, which must also end up in the store.
TEST_F(AnalyticsWire, DesktopLoginPostsTheCommonParametersOfAFreshInstallation) {
  answer("/as/login/v2", 200, R"({"code":1})");
  startKit(P::Desktop);
  EXPECT_EQ(onlyPostTo("/as/login/v2"), "{" + common(-1) + "}")
      << "no channel members off WeChat and the editor; the desktop tool adds no device members";
  EXPECT_EQ(storage->getString(qo::QoConstant::ST_KEY_UUID, ""), kUuid)
      << "the generated uuid is kept";
}

// The rows pin the value types: 0 without a value, 1 for a number, 2 for text, 3 for JSON. With
// type 0 the "event_value" member is left out altogether, not sent as null or empty.
TEST_F(AnalyticsWire, LevelAndCustomEventBodiesCarryTheirMembersFirstThenTheCommonOnes) {
  startDesktopKit();
  struct Case {
    const char* what;
    std::function<void()> report;
    std::string path;
    std::string body;
  };
  const std::string time = std::to_string(kNow);
  const std::vector<Case> cases = {
      {"start", [] { QoGameAnalytics::GameStart(7); }, "/ae/glevel",
       R"({"level_id":7,"status":1,"time":)" + time + "," + common(-1) + "}"},
      {"name only", [] { QoGameAnalytics::EventWithName("open_shop"); }, "/ae/event",
       R"({"event_key":"open_shop","event_type":2,"event_value_type":0,)" + common(-1) + "}"},
      {"text", [] { QoGameAnalytics::EventWithNameAndstringValue("skin", "red \"hot\" & co"); },
       "/ae/event",
       R"({"event_key":"skin","event_type":2,"event_value":"red \"hot\" & co",)"
       R"("event_value_type":2,)" +
           common(-1) + "}"},
      {"number", [] { QoGameAnalytics::EventWithNameAndIntValue("score", 2.5f); }, "/ae/event",
       R"({"event_key":"score","event_type":2,"event_value":2.5,"event_value_type":1,)" +
           common(-1) + "}"},
      {"json",
       [] {
         // A JSON value travels as text inside the body, so its quotes arrive escaped. "z" stands
         // before "a" to show that members keep the order of insertion and are not sorted.
         QoGameAnalytics::EventWithNameAndJsonValue("pos", pt::Json{{"z", 1}, {"a", {true, "x"}}});
       },
       "/ae/event",
       R"({"event_key":"pos","event_type":2,"event_value":"{\"z\":1,\"a\":[true,\"x\"]}",)"
       R"("event_value_type":3,)" +
           common(-1) + "}"},
  };
  // onlyPostTo empties the capture on each turn, so a row sees its own post and nothing from the
  // row before.
  for (const Case& c : cases) {
    c.report();
    EXPECT_EQ(onlyPostTo(c.path), c.body) << c.what;
  }
  // The last row is a custom event, so the newest line is the one for custom events. It is written
  // once the answer has come, which onlyPostTo has waited for.
  EXPECT_EQ(analyticsLines().back(), "上报自定义事件成功:");
}

TEST_F(AnalyticsWire, ATextCutInsideACharacterIsSentWithAReplacementInsteadOfThrowing) {
  startDesktopKit();
  const std::string cut = "关卡\xe4\xb8";  // "关卡一" cut after two of its last three bytes
  // The two leftover bytes e4 b8 become one U+FFFD (ef bf bd), not one for each byte.
  const std::string shown = "关卡\xef\xbf\xbd";  // U+FFFD in place of the cut character
  struct Case {
    const char* what;
    std::function<void()> report;
    std::string body;
  };
  // Each body here is just the event's own part; the loop adds the common parameters and the
  // closing brace. The JSON row needs the replacement at an inner level as well, because its value
  // is first written as a text of its own and then placed in the body.
  const std::vector<Case> cases = {
      {"name", [&] { QoGameAnalytics::EventWithName(cut); },
       R"({"event_key":")" + shown + R"(","event_type":2,"event_value_type":0,)"},
      {"text value", [&] { QoGameAnalytics::EventWithNameAndstringValue("n", cut); },
       R"({"event_key":"n","event_type":2,"event_value":")" + shown + R"(","event_value_type":2,)"},
      {"JSON value",
       [&] {
         QoGameAnalytics::EventWithNameAndJsonValue("n", pt::Json{{"k", cut}});
       },
       R"({"event_key":"n","event_type":2,"event_value":"{\"k\":\")" + shown +
           R"(\"}","event_value_type":3,)"},
  };
  for (const Case& c : cases) {
    EXPECT_NO_THROW(c.report()) << c.what;
    EXPECT_EQ(onlyPostTo("/ae/event"), c.body + common(-1) + "}") << c.what;
  }
}

// Together with GameStart's status 1 in the test above, this fixes the numbering: 2 for a win, 3
// for a failure.
TEST_F(AnalyticsWire, WinAndFailLevelEventsHaveTheirStatusAndFailedPostsAreOnlyLogged) {
  startDesktopKit();
  const std::string time = std::to_string(kNow);
  QoGameAnalytics::GameWin(4);
  EXPECT_EQ(onlyPostTo("/ae/glevel"),
            R"({"level_id":4,"status":2,"time":)" + time + "," + common(-1) + "}");
  EXPECT_EQ(analyticsLines().back(), "上报关卡事件成功:");

  // Set after the win has been checked, so the same path first answers well and then with an
  // error. The body of the failed post must still be complete.
  answer("/ae/glevel", 503, "busy");
  QoGameAnalytics::GameFail(5);
  EXPECT_EQ(onlyPostTo("/ae/glevel"),
            R"({"level_id":5,"status":3,"time":)" + time + "," + common(-1) + "}");
  EXPECT_EQ(analyticsLines().back(), "上报关卡事件失败:");
  // onlyPostTo has already taken the failed post, so anything found here would be a repeat of it.
  EXPECT_TRUE(takePosted().empty()) << "no retry";
}

// getStaticParame is called directly on a prepared object, so this checks how the members are
// merged without sending a request.
TEST_F(AnalyticsWire, CommonParametersDependOnThePlatformAndKeepPresentMembersInPlace) {
  struct Row {
    P platform;
    std::string tail;  // the members after "is_aes"
  };
  const std::vector<Row> rows = {
      {P::Editor, R"(,"channel":"test","app_version":"1.0.0","zel_app_id":"test")"},
      {P::Wechat, R"(,"channel":"wechat","app_version":"1.0.0","zel_app_id":"wx0000000000000000")"},
      {P::Desktop, ""},
      {P::Android, ""},
  };
  for (const Row& r : rows) {
    // Each row starts from a reset process, because the platform and the records belong to the
    // whole process and the row before has set them.
    engine::resetProcessState();
    QoUtils::setToolFactory(nullptr);  // no login: only the records start-up fills
    startKit(r.platform);
    // On Android (no host here) start-up stops after creating the records; the common
    // parameters are still written, without the local file's application id.
    pt::Json body = {{"uid", "old"}, {"level_id", 3}};
    // The object already has "uid" and "level_id". The old uid text must give way to -1 yet keep
    // its first place, level_id must stay as it is, and the members still absent are appended
    // after both.
    QoGameAnalytics::getStaticParame(body);
    const std::string appId = r.platform == P::Android ? "" : "pose_track_0001";
    EXPECT_EQ(body.dump(), R"({"uid":-1,"level_id":3,"app_id":")" + appId +
                               R"(","sdk_version":"1.0.6","app_type":3,"country":"CN","uuid":")" +
                               kUuid + R"(","is_aes":false)" + r.tail + "}")
        << engine::platformName(r.platform);
  }
}

TEST_F(AnalyticsWire, OneInstallationKeepsOneUuidAndAStoredUuidIsUsedAsItIs) {
  startDesktopKit();
  int generated = 0;
  // The start-up login has already stored kUuid. A source that now gives a different text and
  // counts its calls would reveal a second generation in two ways.
  engine::setUuidSourceForTesting([&] {
    ++generated;
    return std::string("ffffffffffffffffffffffffffffffff");
  });
  pt::Json a = pt::Json::object(), b = pt::Json::object();
  QoGameAnalytics::getStaticParame(a);
  QoGameAnalytics::getStaticParame(b);
  EXPECT_EQ(a["uuid"], kUuid) << "kept by the start-up login";
  EXPECT_EQ(b["uuid"], kUuid);
  EXPECT_EQ(generated, 0);

  // A key that exists but holds an empty text counts as having no uuid. The new one must replace
  // the value already in `a` and be written back to the store, so that later requests agree.
  storage->setString(qo::QoConstant::ST_KEY_UUID, "");
  QoGameAnalytics::getStaticParame(a);
  EXPECT_EQ(a["uuid"], "ffffffffffffffffffffffffffffffff") << "an empty stored text is replaced";
  EXPECT_EQ(storage->getString(qo::QoConstant::ST_KEY_UUID, ""), a["uuid"]);
}

TEST_F(AnalyticsWire, AddressesComeFromTheSettingsWithHttpsOnlyOnWechat) {
  struct Row {
    P platform;
    const char* port;  // null: not set
    const char* basePath;
    std::string main;
  };
  // The base path always ends up between single slashes: "/v1" gives "/v1/", "api/" gives "/api/",
  // and an unset path or "/" gives "/". A port is written whenever it is set, even 443, and
  // without one there is no colon.
  const std::vector<Row> rows = {
      {P::Desktop, "8080", nullptr, "http://stats.example:8080/"},
      {P::Editor, nullptr, "/v1", "http://stats.example/v1/"},
      {P::Android, "443", "api/", "http://stats.example:443/api/"},
      {P::Wechat, nullptr, "/", "https://stats.example/"},
      {P::Wechat, "0", "/", ""},  // a port out of range leaves no address
  };
  for (const Row& r : rows) {
    settings::clear();
    settings::set("analytics.host", "stats.example");
    if (r.port) settings::set("analytics.port", r.port);
    if (r.basePath) settings::set("analytics.base_path", r.basePath);
    // The scheme depends on the platform of the running engine, so each row creates its own, which
    // ends with the loop's turn.
    engine::Engine e(engine::EngineOptions{r.platform});
    EXPECT_EQ(QoGameAnalytics::MAIN_URL(), r.main) << engine::platformName(r.platform);
    // Without a main address there is nothing to build the four request addresses from, so they
    // are checked for usable rows only.
    if (r.main.empty()) continue;
    EXPECT_EQ(QoGameAnalytics::LOGIN_URL(), r.main + "as/login/v2");
    EXPECT_EQ(QoGameAnalytics::EVENT_LEVEL_URL(), r.main + "ae/glevel");
    EXPECT_EQ(QoGameAnalytics::EVENT_URL(), r.main + "ae/event");
    EXPECT_EQ(QoGameAnalytics::EVENT_AD_URL(), r.main + "ae/ad");
  }
  settings::clear();
  engine::Engine e(engine::EngineOptions{P::Desktop});
  EXPECT_EQ(QoGameAnalytics::MAIN_URL(), "") << "no built-in server";
}

// A host, port or base path that libcurl would read as something else (another scheme, another
// host or port, a user and password, a query) gives no address at all, and the refusal names the
// setting; a bare host name, address or path is kept.
TEST_F(AnalyticsWire, AnAddressSettingThatIsNotABareHostPortOrPathIsRefusedByName) {
  struct Row {
    std::string host;
    const char* basePath;  // null: not set
    const char* refused;   // the setting named; null: accepted
  };
  const std::vector<Row> rows = {
      {"stats.example", "/v1/x", nullptr},
      {"127.0.0.1", nullptr, nullptr},
      {"[::1]", nullptr, nullptr},
      {"file:///etc/passwd", nullptr, "analytics.host"},
      {"gopher://stats.example", nullptr, "analytics.host"},
      {"ftp://stats.example", nullptr, "analytics.host"},
      {"stats example", nullptr, "analytics.host"},
      {"127.0.0.1\nX-Forged: 1", nullptr, "analytics.host"},
      {"127.0.0.1\r", nullptr, "analytics.host"},
      {"user:s3cr3t@stats.example", nullptr, "analytics.host"},
      {"stats.example/x?y#", nullptr, "analytics.host"},
      {"stats.example:81", nullptr, "analytics.host"},
      {"stats.example", "/v1?x=1", "analytics.base_path"},
      {"stats.example", "/v1#x", "analytics.base_path"},
      {"stats.example", "/a b/", "analytics.base_path"},
      {"stats.example", "/a\nb/", "analytics.base_path"},
      {"stats.example", "/a/../b/", "analytics.base_path"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.host + (r.basePath ? std::string(" ") + r.basePath : std::string()));
    settings::clear();
    settings::set("analytics.host", r.host);
    settings::set("analytics.port", "8080");
    if (r.basePath) settings::set("analytics.base_path", r.basePath);
    engine::Engine e(engine::EngineOptions{P::Wechat});
    const std::string refusal = QoGameAnalytics::addressRefusal();
    if (!r.refused) {
      EXPECT_EQ(refusal, "");
      EXPECT_EQ(QoGameAnalytics::MAIN_URL().rfind("https://" + r.host + ":8080/", 0), 0u)
          << QoGameAnalytics::MAIN_URL();
      continue;
    }
    EXPECT_EQ(QoGameAnalytics::MAIN_URL(), "");
    EXPECT_EQ(QoGameAnalytics::LOGIN_URL(), "");
    EXPECT_EQ(refusal.rfind(std::string("setting ") + r.refused + ": ", 0), 0u) << refusal;
    EXPECT_EQ(refusal.find("s3cr3t"), std::string::npos) << "a password is never quoted";
  }
  settings::clear();
  settings::set("analytics.host", "stats.example");
  settings::set("analytics.port", "70000");
  EXPECT_EQ(QoGameAnalytics::addressRefusal().rfind("setting analytics.port: ", 0), 0u);
}

TEST_F(AnalyticsWire, WithoutAServerAddressAPostFailsInALaterFrameWithoutARequest) {
  startDesktopKit();
  settings::clear();
  LoginResult r;
  QoGameAnalytics::connect(QoGameAnalytics::EVENT_URL(), pt::Json::object(), r.callBack());
  // The failure must wait for a frame. A caller can then rely on its callback not running before
  // connect() has returned, just as with a real request.
  EXPECT_EQ(r.calls, 0) << "not inside the call";
  EXPECT_EQ(http::client().pending(), 0);
  EXPECT_TRUE(logs.contains("analytics.host"));
  // A single frame is enough to deliver the failure, since no network is involved.
  kit->frame(1.0f / 60.0f);
  EXPECT_EQ(r.calls, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(takePosted().empty());
}

TEST_F(AnalyticsWire, ARefusedAddressSendsNothingAndItsOneLineNamesTheSetting) {
  startDesktopKit();
  settings::clear();
  settings::set("analytics.host", "user:s3cr3t@127.0.0.1");
  LoginResult r;
  QoGameAnalytics::connect(QoGameAnalytics::EVENT_URL(), pt::Json::object(), r.callBack());
  EXPECT_EQ(http::client().pending(), 0);
  EXPECT_TRUE(logs.contains("setting analytics.host: "));
  EXPECT_FALSE(logs.contains("s3cr3t"));
  kit->frame(1.0f / 60.0f);
  EXPECT_EQ(r.calls, 1);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(takePosted().empty());
}

// {"a":{"a":...1...}} with `depth` objects.
std::string nestedObjects(int depth) {
  // Each level adds five characters in front and one behind, so nestedObjects(2) is {"a":{"a":1}}
  // and a depth of 150,000 makes 900,001 characters.
  std::string text;
  for (int i = 0; i < depth; ++i) text += R"({"a":)";
  return text + "1" + std::string(static_cast<size_t>(depth), '}');
}

TEST_F(AnalyticsWire, LoginAnswersDecideWhatIsStoredAndTakenOver) {
  startDesktopKit();
  // A copy, not a reference: an accepted answer replaces the document in place, and each case is
  // set back to this one.
  const pt::Json local = *QoUtils::configJsonData;
  // Written in compact form with its members in order, because the new document's dump is compared
  // with this very text. It switches the log off, so a re-read of the settings is visible in
  // show_log_to_console.
  const std::string appData = R"({"show_log_to_console":false,"auto_video_interval":5})";
  struct Case {
    const char* what;
    std::string answer;
    // Accepted means that the uid is stored and flushed and the ad event task is started; the
    // three must happen together or not at all.
    bool accepted;
    // Needs an accepted answer that also carries an app_data object. A null or absent app_data
    // still logs in but leaves the document alone.
    bool replacesDocument;
    std::string fault;  // what the error line says is wrong; empty: no error line
  };
  // Several refused rows carry a usable app_data, so the uid has to be judged before anything is
  // taken over. The limits work out as follows: the long page is cut at 200 characters, "<html>"
  // plus 194 x. The nested objects begin at column 40 and, with the outer object as level 1, the
  // 65th level opens at 40 + 63 * 5 = 355. The number out of range begins at column 25.
  const std::vector<Case> cases = {
      {"success with app_data", R"({"code":0,"data":{"uid":42},"app_data":)" + appData + "}", true,
       true, ""},
      {"success, app_data null", R"({"code":0,"data":{"uid":43},"app_data":null})", true, false,
       ""},
      {"code as decimal text", R"({"code":"0","data":{"uid":"44"}})", true, false, ""},
      {"negative uid", R"({"code":0,"data":{"uid":-7}})", true, false, ""},
      {"refused code", R"({"code":1,"data":{"uid":45},"app_data":)" + appData + "}", false, false,
       ""},
      {"missing uid", R"({"code":0,"data":{},"app_data":)" + appData + "}", false, false,
       "data缺少uid"},
      {"uid not an integer", R"({"code":0,"data":{"uid":"x"}})", false, false,
       "uid不是32位整数 #uid=x"},
      {"uid beyond 32 bits", R"({"code":0,"data":{"uid":3000000000}})", false, false,
       "uid不是32位整数 #uid=3000000000"},
      {"uid as a fraction", R"({"code":0,"data":{"uid":4.5}})", false, false,
       "uid不是32位整数 #uid=4.5"},
      {"data not an object", R"({"code":0,"data":[46]})", false, false, "data不是JSON对象"},
      {"no code", R"({"data":{"uid":46}})", false, false, "缺少code"},
      {"code not an integer", R"({"code":"ok","data":{"uid":46}})", false, false,
       "code不是整数 #code=ok"},
      {"array answer", R"([{"code":0,"data":{"uid":46}}])", false, false, "不是JSON对象"},
      {"not JSON", "<html>hello</html>", false, false, "不是有效的JSON"},
      {"long error page", "<html>" + std::string(300, 'x') + "</html>", false, false,
       "#result=<html>" + std::string(194, 'x') + "…"},
      // Copying a document this deep overflows the stack; it is refused before it is built.
      {"app_data nested 150,000 deep",
       R"({"code":0,"data":{"uid":47},"app_data":)" + nestedObjects(150000) + "}", false, false,
       "不是有效的JSON（line 1, column 355: nested deeper than 64 levels）"},
      {"uid out of range", R"({"code":0,"data":{"uid":-987654321e999}})", false, false,
       "不是有效的JSON（line 1, column 25: number out of range）"},
  };
  for (const Case& c : cases) {
    // Removing the uid lets hasKey speak for this case alone, and keeps the login body at uid -1
    // for each row.
    storage->deleteKey(qo::QoConstant::ST_KEY_UID);
    QoUtils::configJsonData = local;
    // An accepted document in an earlier row may have switched the log off, and the lines checked
    // below need it on.
    QoUtils::show_log_to_console = true;
    adTaskStarts = 0;
    const int flushesBefore = storage->flushes;
    answer("/as/login/v2", 200, c.answer);

    LoginResult r;
    logs.clear();
    QoGameAnalytics::login(r.callBack());
    EXPECT_EQ(onlyPostTo("/as/login/v2"), "{" + common(-1) + "}") << c.what;
    const int faultLines = logs.count("[QoCommon]:登录返回数据无法识别，按登录被拒处理：");
    // A plain refusal such as code 1 is a readable answer and logs no fault. The fault line is for
    // answers that cannot be understood, and it must appear exactly once.
    EXPECT_EQ(faultLines, c.fault.empty() ? 0 : 1) << c.what;
    if (!c.fault.empty()) {
      EXPECT_TRUE(logs.contains(c.fault)) << c.what;
    }
    EXPECT_EQ(r.calls, 1) << c.what;
    EXPECT_TRUE(r.ok) << c.what << ": any answer calls back success";
    EXPECT_EQ(r.text, c.answer) << c.what;
    EXPECT_EQ(adTaskStarts, c.accepted ? 1 : 0) << c.what;
    EXPECT_EQ(storage->hasKey(qo::QoConstant::ST_KEY_UID), c.accepted) << c.what;
    EXPECT_EQ(storage->flushes > flushesBefore, c.accepted) << c.what << ": the uid is flushed";
    EXPECT_EQ(*QoUtils::configJsonData == local, !c.replacesDocument) << c.what;
    EXPECT_EQ(QoUtils::show_log_to_console, !c.replacesDocument)
        << c.what << ": re-read from the new document";
    if (c.replacesDocument) {
      EXPECT_EQ(QoUtils::configJsonData->dump(), appData);
    }
    if (c.accepted) {
      // The first row's document switches the log off, yet its success line must be found here, so
      // that line has to be written before the new setting takes effect.
      const auto lines = analyticsLines();
      EXPECT_NE(std::find(lines.begin(), lines.end(),
                          "登录成功! >>result:" + c.answer + " #uid=" +
                              std::to_string(storage->getInt(qo::QoConstant::ST_KEY_UID, 0))),
                lines.end())
          << c.what;
    }
  }
  EXPECT_EQ(storage->getInt(qo::QoConstant::ST_KEY_UID, 0), 0) << "last case stored nothing";
}

TEST_F(AnalyticsWire, TheStoredUidTravelsWithTheNextRequests) {
  startDesktopKit();
  answer("/as/login/v2", 200, R"({"code":0,"data":{"uid":77},"app_data":null})");
  LoginResult r;
  QoGameAnalytics::login(r.callBack());
  // Also serves as the wait: onlyPostTo runs frames until the answer has been handled, and the uid
  // is in the store only after that.
  ASSERT_FALSE(onlyPostTo("/as/login/v2").empty());
  EXPECT_EQ(storage->getInt(qo::QoConstant::ST_KEY_UID, -1), 77);
  QoGameAnalytics::EventWithName("after");
  EXPECT_EQ(onlyPostTo("/ae/event"),
            R"({"event_key":"after","event_type":2,"event_value_type":0,)" + common(77) + "}");
}

TEST_F(AnalyticsWire, AFailedLoginPostCallsBackFailureAfterItsLogLine) {
  startDesktopKit();
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::string error;  // empty: any non-empty text
  };
  // The rows change the server in turn and build on each other. The second moves the port to one
  // that refuses connections, which works because the address is read again for each post. Its
  // error text comes from the system, so it is not compared.
  const std::vector<Case> cases = {
      {"server error", [this] { answer("/as/login/v2", 500, "{}"); }, "HTTP status 500"},
      {"nothing listening",
       [] { settings::setJson("analytics.port", testing_support::refusedPort()); }, ""},
  };
  for (const Case& c : cases) {
    c.arrange();
    logs.clear();
    std::vector<std::string> linesAtCallBack;
    LoginResult r;
    // Copies the log at the moment of the callback. Looking at the log afterwards could not show
    // whether the line came before or after it.
    QoGameAnalytics::login([&](bool ok, const std::string& text) {
      linesAtCallBack = analyticsLines();
      r.callBack()(ok, text);
    });
    ASSERT_TRUE(frameUntil([&] { return r.calls > 0; })) << c.what;
    // Lets leftover traffic finish after the first callback, so that a second one would be counted
    // by the next check.
    ASSERT_TRUE(settle());
    EXPECT_EQ(r.calls, 1) << c.what;
    EXPECT_FALSE(r.ok) << c.what;
    if (c.error.empty()) {
      EXPECT_FALSE(r.text.empty()) << c.what;
    } else {
      EXPECT_EQ(r.text, c.error) << c.what;
    }
    ASSERT_FALSE(linesAtCallBack.empty()) << c.what;
    EXPECT_EQ(linesAtCallBack.back(), "登录失败!") << c.what;
    EXPECT_EQ(adTaskStarts, 0);
  }
}

TEST_F(AnalyticsWire, FailedDeviceInformationStopsTheLoginWithoutACallback) {
  startDesktopKit();
  // A tool that reports failure and no tool at all must end the same way.
  for (bool withTool : {true, false}) {
    logs.clear();
    if (withTool)
      QoUtils::qoTool = std::make_shared<FailingTool>();
    else
      QoUtils::qoTool.reset();
    LoginResult r;
    QoGameAnalytics::login(r.callBack());
    EXPECT_EQ(http::client().pending(), 0) << "nothing posted";
    // Gives deferred work ten frames to appear, because an absent callback cannot be waited for.
    for (int i = 0; i < 10; ++i) kit->frame(1.0f / 60.0f);
    EXPECT_EQ(r.calls, 0);
    EXPECT_TRUE(takePosted().empty());
    // The whole list is compared, so a "connect" line would fail it: the login must stop before it
    // reaches connect().
    EXPECT_EQ(analyticsLines(), (std::vector<std::string>{"调用登录接口", "获取设备信息失败"}))
        << (withTool ? "tool answers failure" : "no tool");
  }
}

TEST_F(AnalyticsWire, TheConnectLineShowsTheRequestButMasksAWechatLoginCode) {
  startDesktopKit();
  logs.clear();
  // Passing nullptr shows that a post may go without a callback.
  QoGameAnalytics::connect(QoGameAnalytics::EVENT_URL(),
                           pt::Json{{"event_key", "k"}, {"wx_code", "one-time-code"}}, nullptr);
  const std::string body = onlyPostTo("/ae/event");
  EXPECT_EQ(body, R"({"event_key":"k","wx_code":"one-time-code"})") << "sent unchanged";
  // Masking is done on what is logged, not on what is sent: the members and their order stay the
  // same and just the code's value becomes "***". It is the first line because the log was cleared
  // just before.
  EXPECT_EQ(analyticsLines().front(), "connect: #url" + QoGameAnalytics::EVENT_URL() +
                                          R"( #paramer:{"event_key":"k","wx_code":"***"})");
  EXPECT_FALSE(logs.contains("one-time-code"));
}

namespace {

// Where `a` and `b` first differ, with a little of each from there.
std::string firstDifference(const std::string& a, const std::string& b) {
  // With both ends given, mismatch stops at the end of the shorter text. If one is the beginning
  // of the other, `at` equals the shorter size, and substr there gives an empty text rather than
  // throwing.
  const auto [ia, ib] = std::mismatch(a.begin(), a.end(), b.begin(), b.end());
  const auto at = static_cast<size_t>(ia - a.begin());
  return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
         ", first difference at byte " + std::to_string(at) + ": \"" + a.substr(at, 40) +
         "\" against \"" + b.substr(static_cast<size_t>(ib - b.begin()), 40) + "\"";
}

}  // namespace

// A field passes through three layers: it is escaped in its event, again because "ad_data" is a
// string holding the array's text, and then form-encoded. A quote in a message thus becomes \" in
// the event, \\\" in the request and %5C%5C%5C%22 in the body. The test builds that result the
// plain way and compares bytes.
TEST_F(AnalyticsWire, AdBatchBodyIsTheRequestsTextEscapedAsAWholeAndDecodesToTheSameEvents) {
  startDesktopKit();
  using qo::AdEventParameter;
  using qo::LmAdStatus;
  using qo::LmAdType;
  using qo::QoEventAdQueue;
  // Holds a nul in the middle, so the length must come from sizeof less the closing terminator;
  // building a string from the pointer alone would stop at "nul".
  const char controls[] = "tab\t nl\n cr\r nul\0 bel\x07 del\x7f";
  const std::string longText = std::string(150, 'x') + "\"长\\ +&=%\n" + std::string(20, '"');
  // Twelve rows used in turn. The nullopt row stands for an event reported without details, and
  // the others put quotes, backslashes, control characters, form separators, non-ASCII text and
  // the int32 limits into the fields.
  const std::vector<std::optional<AdEventParameter>> details = {
      std::nullopt,
      AdEventParameter(""),
      AdEventParameter("adunit-reward-1", 0, "", "shop"),
      AdEventParameter("广告位 ✓ 😀", 1, "ünïcödé — 中文", "标签"),
      AdEventParameter("q\"uo\"te", -1, "back\\slash \\\" and \\\\", ""),
      AdEventParameter("ctl", 2, std::string(controls, sizeof(controls) - 1), "\x1f"),
      AdEventParameter("+&=%", std::numeric_limits<int32_t>::max(), "a+b&c=d%20e%", "%%"),
      AdEventParameter(" ~-._", std::numeric_limits<int32_t>::min(), " ", "="),
      AdEventParameter("", 0, "", "only a tag"),
      AdEventParameter("u1", -999, "1.5e+10", "-0.25"),
      AdEventParameter("bad", 5, std::string("not \xff UTF-8")),  // written as {}
      AdEventParameter("<>[]{}:,", 3, "?#/@!$'()*;", "`^|"),
  };
  struct Round {
    const char* what;
    bool logged;
  };
  // The body must be the same whether or not the request is logged, so both settings go through
  // the full comparison.
  for (const Round& round : {Round{"log off", false}, Round{"log on", true}}) {
    SCOPED_TRACE(round.what);
    QoEventAdQueue::resetForTesting();
    QoUtils::show_log_to_console = round.logged;
    // Enough events for many runs of the body's writer; in the second half more distinct codes
    // and messages than a batch keeps written once, and messages too long to be kept.
    for (int i = 0; i < 3000; ++i) {
      // The times jump back and forth instead of rising: event 3 is 3,000,000,021 after kNow and
      // event 4 just 31,676. The queue must keep the order of reporting, not of time.
      clock.set(kNow + static_cast<int64_t>(i) * (i % 3 ? 7919 : 1'000'000'007));
      // Types run from 1 to 14 and statuses from 0 to 7. With twelve details, a combination
      // returns after 168 events, so 3000 events go through the whole cycle many times.
      const auto type = static_cast<LmAdType>(1 + i % 14);
      const auto status = static_cast<LmAdStatus>(i % 8);
      const std::optional<AdEventParameter>& d = details[static_cast<size_t>(i) % details.size()];
      if (!d) {
        QoEventAdQueue::EventAd(type, status);
        continue;
      }
      // Changes a copy, so the shared rows stay as they are for later events and for the second
      // round.
      AdEventParameter p = *d;
      if (i >= 1500) {
        if (i % 3 == 0) p.code = i;
        // Only multiples of 8 also get a closing quote: event 1500 adds #1500, event 1504 adds
        // #1504 and a quote. Messages that must be escaped and ones that need not be are thus
        // mixed.
        if (i % 4 == 0) p.msg += "#" + std::to_string(i) + (i % 8 ? "" : "\"");
        if (i % 10 == 0) p.tag = longText;
      }
      QoEventAdQueue::EventAdWithObj(type, status, p);
    }
    // The request as the whole text of the array and of the request were written before.
    std::string events = "[";
    std::vector<pt::Json> expected;
    // Has to be read before the queue is processed, since sending the batch empties the list.
    for (const qo::EventAdInfo& e : QoEventAdQueue::eventAdList()) {
      // The opening bracket alone has size 1, so the first event gets no comma in front.
      if (events.size() > 1) events += ',';
      events += e.toJsonText();
      expected.push_back(e.toJsonData());
    }
    events += ']';
    pt::Json request = pt::Json::object();
    QoGameAnalytics::getStaticParame(request);
    // Assigned as a string, not as an array, which causes the second round of escaping. It comes
    // after the common parameters because members keep the order in which they were added.
    request["ad_data"] = events;
    const std::string text = qo::jsonText(request);

    logs.clear();
    ASSERT_EQ(expected.size(), 3000u) << "the reporting switch is on";
    QoEventAdQueue::processEventAdQueue();
    // The flag stays up until the batch has been dealt with, so waiting for it covers the post and
    // its answer.
    ASSERT_TRUE(frameUntil([] { return !QoEventAdQueue::isProcessQueue(); }));
    auto got = takePosted();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].path, "/ae/ad");
    const std::string sent = http::encodeForm({{"data", text}});
    // Compared as a bool with a short report, because printing two whole bodies of 3000 events
    // would bury the difference.
    EXPECT_TRUE(got[0].body == sent) << firstDifference(got[0].body, sent);
    EXPECT_TRUE(QoEventAdQueue::eventAdList().empty()) << "the batch carried every event";

    ASSERT_EQ(got[0].fields.size(), 1u);
    // Decoding takes two parses, first the form field and then the text in "ad_data". This checks
    // that the events survive, apart from the byte comparison above.
    auto decoded = pt::parseJson(got[0].field("data"));
    ASSERT_TRUE(decoded && decoded->is_object());
    auto batch = pt::parseJson((*decoded)["ad_data"].get<std::string>());
    ASSERT_TRUE(batch && batch->is_array());
    ASSERT_EQ(batch->size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ((*batch)[i], expected[i]) << i;

    EXPECT_EQ(
        logs.contains("connect: #url" + QoGameAnalytics::EVENT_AD_URL() + " #paramer:" + text),
        round.logged)
        << "the log line shows the request's text as sent";
  }
}
