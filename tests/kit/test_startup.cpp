// Kit start-up on each platform: the order of its steps, the document in force afterwards,
// when the server-initialised event fires, how failures of the local file or the host's
// document stop it without crashing, an inert second facade, and the facade's forwards (host
// results to the ad manager, tool calls, the real-name panel, HTTP requests).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/core/PlatUtils.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "support/kit_fixture.h"
#include "support/recording_transport.h"

using qo::QoUtils;
using P = engine::Platform;

namespace {

// Ordered trace shared by the factories and fakes below. Tests compare it whole, by index or by
// its last entry, so one extra push in a fake shifts what several of them expect.
std::vector<std::string> g_events;

// The show_log value is read at the moment of the call, so the entry "show_log=1" proves that the
// switch from the document was already applied when the ad configuration began.
struct FakeAdManager : qo::QoAdManagerHooks {
  void init() override { g_events.push_back("ad.init"); }
  void initAdConfig() override {
    g_events.push_back("ad.initAdConfig show_log=" + std::to_string(QoUtils::show_log_to_console));
  }
  void rewardVideoAdCallBack(const std::string& r) override {
    g_events.push_back("ad.reward " + r);
  }
};

const char* kindName(qo::QoToolKind k) {
  switch (k) {
    case qo::QoToolKind::NativeAndroid:
      return "android";
    case qo::QoToolKind::Wechat:
      return "wechat";
    case qo::QoToolKind::Debug:
      return "debug";
  }
  // Reached only by a value outside the enumerators. A new enumerator needs its own case, or its
  // trace entry reads "tool.create ?".
  return "?";
}

// Stands in for a platform tool. With emitOnInit set, the server-initialised event fires inside
// init, as for a tool that needs no network; without it, the test fires the event itself. The
// document handed to init is kept so that a test can compare it with the expected section.
struct FakeTool : testing_support::NullTool {
  bool emitOnInit = true;
  pt::Json document;
  void init(const pt::Json& doc) override {
    document = doc;
    g_events.push_back("tool.init");
    // Goes through the facade's static instance, so that must be set before the tool is
    // initialised.
    if (emitOnInit) QoUtils::instance->emitServerInit();
  }
  void exitGame() override { g_events.push_back("tool.exitGame"); }
  void vibrate(qo::VibrateType t) override {
    g_events.push_back("tool.vibrate " + std::to_string(static_cast<int>(t)));
  }
  void showQoRealNameAuthPanel() override { g_events.push_back("tool.realName"); }
};

// The kit keeps its state in statics, so it is reset on both sides of each test; otherwise an
// earlier facade, tool or document would still be in force.
class Startup : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  // Also called by hand at the top of each row in the table tests, so it must stay repeatable. By
  // then the previous row's engine is gone, because it is local to the loop body. Factories are
  // cleared too: a test that does not call useFakes runs without an ad manager and a tool.
  void SetUp() override {
    g_events.clear();
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    QoUtils::setToolFactory(nullptr);
  }
  void TearDown() override {
    engine::resetProcessState();
    QoUtils::setAdManagerFactory(nullptr);
    QoUtils::setToolFactory(nullptr);
  }

  // Registers recording factories; the tool fires the event in its init when `emitOnInit`.
  void useFakes(bool emitOnInit = true) {
    QoUtils::setAdManagerFactory([](int height) {
      g_events.push_back("ad.create " + std::to_string(height));
      return std::make_shared<FakeAdManager>();
    });
    // The flag is captured by value because the factory is stored and runs later, when the facade
    // starts and this function has already returned.
    QoUtils::setToolFactory([emitOnInit](qo::QoToolKind kind) {
      g_events.push_back(std::string("tool.create ") + kindName(kind));
      auto t = std::make_shared<FakeTool>();
      t->emitOnInit = emitOnInit;
      return t;
    });
  }

  std::unique_ptr<engine::Engine> makeEngine(P platform) {
    return testing_support::makeKitEngine(engine::EngineOptions{platform});
  }

  // The default path is the project's own host document; a test of broken documents passes its own
  // file. The half-second video delay is what the video test splits into two frames of 0.25 s. The
  // returned reference lets a test change the host's options after installation.
  android::SimulatedAndroidHost& installHost(const std::string& file = PT_SOURCE_DIR
                                             "/assets/android/config.json") {
    auto o = testing_support::projectHostOptions();
    o.configFile = file;
    o.videoDelaySeconds = 0.5f;
    return testing_support::installAndroidHost(o);
  }

  static QoUtils* startFacade(engine::Engine& e) { return &testing_support::addFacade(e); }

  // Reads the project's configuration at each call, so the expected values follow an edit of that
  // file instead of being repeated in the tests.
  static pt::Json fileSection(const char* name) {
    std::ifstream in(PT_SOURCE_DIR "/assets/Resources/QoConfig/configs.json");
    return pt::Json::parse(in)[name];
  }
};

}  // namespace

TEST_F(Startup, EditorRunsEveryStepInOrderAndIsInitialisedWhenTheFacadeIsCreated) {
  auto e = makeEngine(P::Editor);
  // Has to precede startFacade: the factories are used while the facade is being created, as the
  // trace below shows.
  useFakes();
  // Opened before the facade exists, since every line checked below is written during its
  // creation.
  engine::LogCapture logs;
  QoUtils* facade = startFacade(*e);

  // The last entry follows "tool.init" because the fake tool fires the event from its init, and
  // the ad configuration waits for that event.
  EXPECT_EQ(g_events, (std::vector<std::string>{"ad.create 315", "ad.init", "tool.create debug",
                                                "tool.init", "ad.initAdConfig show_log=1"}));
  EXPECT_TRUE(QoUtils::commonIsInit);
  EXPECT_EQ(QoUtils::instance.get(), facade);
  ASSERT_TRUE(QoUtils::configJsonData);
  EXPECT_EQ(*QoUtils::configJsonData, fileSection("test")) << "the section, not the whole file";
  EXPECT_EQ(QoUtils::config->otherConfig.lm_app_id, fileSection("other")["lm_app_id"]);
  EXPECT_TRUE(QoUtils::config->debugConfig.has_value());
  // The cast holds only because useFakes supplied the tool.
  EXPECT_EQ(static_cast<FakeTool&>(*QoUtils::qoTool).document, fileSection("test"));
  EXPECT_TRUE(facade->gameObject().isPersistent());

  const auto texts = logs.texts();
  // Gives the index of the first captured line that contains the text, or -1 when there is none.
  auto at = [&](const std::string& s) {
    for (size_t i = 0; i < texts.size(); ++i)
      if (texts[i].find(s) != std::string::npos) return static_cast<int>(i);
    return -1;
  };
  // This lower bound anchors the chain of comparisons below. A missing line yields -1, which would
  // pass as "earlier"; with the first index at least 0 and each next one larger, all five lines
  // must be present.
  EXPECT_GE(at("[QoCommon]:Qorin广告组件， 版本：1.0.6 init"), 0);
  EXPECT_LT(at("Qorin广告组件"), at("本地配置文件：{"));
  EXPECT_LT(at("本地配置文件："), at("当前平台为：编辑器"));
  EXPECT_LT(at("当前平台为：编辑器"), at("组件初始化成功！"));
  EXPECT_LT(at("组件初始化成功！"), at("组件配置初始化完成，执行广告配置初始化！"));
}

// Desktop shares the debug tool and the "test" section with the editor but does not count as
// initialised at once, so the two need separate rows.
TEST_F(Startup, EachPlatformChoosesItsToolDocumentAndEventTime) {
  struct Row {
    P platform;
    const char* toolKind;
    bool initialisedAtOnce;
  };
  const std::vector<Row> rows = {
      {P::Editor, "debug", true},
      {P::Android, "android", true},
      {P::Wechat, "wechat", false},
      {P::Desktop, "debug", false},
  };
  for (const Row& r : rows) {
    SetUp();
    auto e = makeEngine(r.platform);
    // Installed for every row, which also shows that the platforms other than Android keep to
    // their local section even when a host is there.
    installHost();
    // The tool fires at once where its init does so without a network round trip.
    useFakes(r.initialisedAtOnce);
    startFacade(*e);
    const char* what = engine::platformName(r.platform);
    // Index 2 comes after "ad.create" and "ad.init". If start-up stopped earlier, at() throws and
    // the test fails instead of reading past the end.
    EXPECT_EQ(g_events.at(2), std::string("tool.create ") + r.toolKind) << what;
    EXPECT_EQ(QoUtils::commonIsInit, r.initialisedAtOnce) << what;
    ASSERT_TRUE(QoUtils::configJsonData) << what;
    if (r.platform == P::Android) {
      EXPECT_EQ(QoUtils::configJsonData->value("channel", ""), "simulated");
      EXPECT_EQ(qo::PlatUtils::native_channel, "simulated");
      EXPECT_FALSE(QoUtils::configJsonData->contains("test")) << "the host's flat document";
    } else {
      EXPECT_EQ(*QoUtils::configJsonData, fileSection(r.platform == P::Wechat ? "wechat" : "test"))
          << what;
    }
  }
}

// Neither factory is registered here, so no tool can fire the event. In the editor and on Android
// the kit gets initialised all the same, while Desktop keeps waiting.
TEST_F(Startup, WithoutToolModuleAndroidAndEditorStillBecomeInitialised) {
  for (P platform : {P::Editor, P::Android, P::Desktop}) {
    SetUp();
    auto e = makeEngine(platform);
    installHost();
    engine::LogCapture logs;
    startFacade(*e);
    const bool atOnce = platform != P::Desktop;
    EXPECT_EQ(QoUtils::commonIsInit, atOnce) << engine::platformName(platform);
    EXPECT_FALSE(QoUtils::adManager);
    EXPECT_FALSE(QoUtils::qoTool);
    // A missing module is a set-up fault: written as error lines, so that they pass the log
    // filter outside the editor before the kit is initialised.
    for (const char* line : {"[QoCommon]:未接入广告管理模块", "[QoCommon]:未接入平台工具模块"}) {
      EXPECT_TRUE(std::any_of(logs.lines().begin(), logs.lines().end(),
                              [line](const engine::LogLine& l) {
                                // Only error lines that begin with the text count, so the same
                                // words further inside a line or at another level do not pass.
                                return l.level == engine::LogLevel::Error &&
                                       l.text.rfind(line, 0) == 0;
                              }))
          << engine::platformName(platform) << ": " << line;
    }
    if (atOnce) {
      // Compared with the document's own value and not with a constant, since the editor and
      // Android read different documents.
      EXPECT_EQ(QoUtils::show_log_to_console,
                QoUtils::getConfigBooleanValue("show_log_to_console", false))
          << "the kit's own handler ran";
    }
  }
}

TEST_F(Startup, WechatLoginReplacesTheDocumentBeforeTheHandlerRuns) {
  auto e = makeEngine(P::Wechat);
  useFakes(/*emitOnInit=*/false);
  startFacade(*e);
  EXPECT_FALSE(QoUtils::commonIsInit);
  // Before the login the getters read the local "wechat" section. The same key is looked up again
  // at the end, when it must be gone.
  EXPECT_EQ(QoUtils::getConfigStrValue("app_id", ""), fileSection("wechat")["app_id"]);
  EXPECT_TRUE(QoUtils::config->wechatConfig.has_value());

  // What a successful analytics login does: app_data becomes the document, then the event.
  QoUtils::configJsonData = pt::Json::parse(R"({"show_log_to_console": "true"})");
  // The document has to be replaced before this call, because the handler takes the log switch
  // from whatever document is in force. The value is the string "true", yet it comes out as
  // show_log=1, so the text form is accepted as a boolean.
  QoUtils::instance->emitServerInit();
  EXPECT_TRUE(QoUtils::commonIsInit);
  EXPECT_EQ(g_events.back(), "ad.initAdConfig show_log=1");
  EXPECT_FALSE(QoUtils::checkConfigHashKey("app_id")) << "local keys are no longer seen";
}

// Covers the three moments of registration: before a facade exists the handler is dropped, before
// the event it is queued, and after the event it runs within the call.
TEST_F(Startup, ServerInitHandlersRunInOrderOnceAndAtOnceAfterTheEvent) {
  auto e = makeEngine(P::Editor);
  std::vector<std::string> order;
  QoUtils::registerServerInitEvent([&] { order.push_back("too early"); });
  useFakes(/*emitOnInit=*/false);
  startFacade(*e);
  // The same callable is registered twice on purpose. Both registrations run, so handlers are not
  // de-duplicated.
  auto h = [&] { order.push_back("h"); };
  QoUtils::registerServerInitEvent(h);
  QoUtils::registerServerInitEvent([] { throw std::runtime_error("handler broke"); });
  QoUtils::registerServerInitEvent(h);
  QoUtils::registerServerInitEvent([&] { order.push_back("g"); });
  EXPECT_TRUE(order.empty());
  engine::LogCapture logs;
  QoUtils::instance->emitServerInit();
  EXPECT_EQ(order, (std::vector<std::string>{"h", "h", "g"}))
      << "a handler that throws does not stop the ones after it";
  EXPECT_EQ(logs.count("[QoCommon]:服务器初始化回调异常 #msg=handler broke"), 1);
  QoUtils::registerServerInitEvent([&] { order.push_back("late"); });
  EXPECT_EQ(order.back(), "late");
  QoUtils::instance->emitServerInit();
  // The four entries are h, h, g and late. Neither the queued handlers nor the late one is run
  // again.
  EXPECT_EQ(order.size(), 4u) << "a second event runs nothing that already ran";
}

// Each row breaks one document and must end in the same state: a specific line, the general
// failure line, no modules created and no event.
TEST_F(Startup, BrokenDocumentsFailValidationWithALineAndNoCrash) {
  struct Row {
    const char* what;
    P platform;
    const char* localFile;     // replaces the local resource when set
    const char* hostDocument;  // written to the host's document file when set
    const char* line;
    // Whether a document is still set after the failure. It is when the section was found but
    // lacks a key, or when the host's text parsed to something other than an object; it is not
    // when parsing failed or the section is missing.
    bool documentKept;
  };
  const std::string hostFile = std::string(PT_BINARY_DIR) + "/startup_host_config.json";
  // A copy of a document this deep overflows the stack; it is refused before it is built.
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  // The number starts at column 25, which is the position the expected message names. In the deep
  // document the 65th bracket is the first beyond 64 levels, hence column 65 there. The rows keep
  // pointers into both strings, so these must outlive the table.
  const std::string outOfRange = R"({"other": {"lm_app_id": 1e400}})";
  const std::vector<Row> rows = {
      {"local file not JSON", P::Editor, "{\"other\": ", nullptr, "不是有效的JSON", false},
      {"local file not an object", P::Editor, "[1]", nullptr, "不是JSON对象", false},
      {"no other section", P::Editor, R"({"test": {}})", nullptr,
       "lm_app_id 未配置！组件不执行初始化！", false},
      {"no lm_app_id", P::Wechat, R"({"other": {}, "wechat": {}})", nullptr, "lm_app_id 未配置！",
       false},
      {"no test section", P::Editor, R"({"other": {"lm_app_id": "a"}, "wechat": {}})", nullptr,
       "缺少配置段“test”", false},
      {"wechat key missing", P::Wechat,
       R"({"other": {"lm_app_id": "a"}, "wechat": {"app_id": "x"}})", nullptr, "‘banner_configs’",
       true},
      {"host document not JSON", P::Android, nullptr, "{channel: x", "原生端配置不是有效的JSON",
       false},
      {"host document not an object", P::Android, nullptr, "\"text\"", "不是JSON对象", true},
      {"host document missing", P::Android, nullptr, nullptr, "原生端配置不是有效的JSON", false},
      {"local file nested 150,000 deep", P::Editor, deep.c_str(), nullptr,
       "不是有效的JSON：line 1, column 65: nested deeper than 64 levels", false},
      {"local file with a number out of range", P::Wechat, outOfRange.c_str(), nullptr,
       "不是有效的JSON：line 1, column 25: number out of range", false},
      {"host document nested 150,000 deep", P::Android, nullptr, deep.c_str(),
       "原生端配置不是有效的JSON：line 1, column 65: nested deeper than 64 levels", false},
      {"host document with a number out of range", P::Android, nullptr, outOfRange.c_str(),
       "原生端配置不是有效的JSON：line 1, column 25: number out of range", false},
  };
  for (const Row& r : rows) {
    SetUp();
    auto e = makeEngine(r.platform);
    // The replacement must be in place before the facade starts, because the local file is read
    // during its creation.
    if (r.localFile) e->resources().addText("QoConfig/configs", r.localFile);
    // Removes what the previous row wrote. The "host document missing" row depends on this, as it
    // writes nothing itself.
    std::filesystem::remove(hostFile);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the host is given its path.
    if (r.hostDocument) std::ofstream(hostFile) << r.hostDocument;
    installHost(hostFile);
    useFakes();
    engine::LogCapture logs;
    startFacade(*e);
    EXPECT_TRUE(logs.contains(r.line)) << r.what;
    EXPECT_TRUE(logs.contains("[QoCommon]:本地配置验证失败，请先检查本地配置！")) << r.what;
    // Validation comes ahead of both factories, so a bad document leaves the trace empty although
    // the fakes are registered.
    EXPECT_TRUE(g_events.empty()) << r.what << ": no ad manager and no tool";
    EXPECT_FALSE(QoUtils::commonIsInit) << r.what;
    EXPECT_EQ(QoUtils::configJsonData.has_value(), r.documentKept) << r.what;
    EXPECT_FALSE(QoUtils::checkCommonIsInit());
    int ran = 0;
    // After a failed start the event will not come, so the handler must be neither run nor queued.
    QoUtils::registerServerInitEvent([&] { ++ran; });
    EXPECT_EQ(ran, 0) << r.what;
    EXPECT_TRUE(QoUtils::serverInitEvents.empty()) << r.what << ": the handler is dropped";
    if (r.platform == P::Editor) {
      EXPECT_TRUE(logs.contains("组件未完成基础初始化，不执行回调监听")) << r.what;
    }
    // The caller's default must come back whether no document is set or the one kept is not even
    // an object.
    EXPECT_EQ(QoUtils::getConfigIntValue("banner_refresh_time", -1), -1) << r.what;
  }
  std::filesystem::remove(hostFile);
}

// No host is installed, so there is nothing to ask for the document. This has to end in the
// ordinary validation failure, not in a crash.
TEST_F(Startup, AndroidWithoutAHostFailsValidation) {
  auto e = makeEngine(P::Android);
  engine::LogCapture logs;
  startFacade(*e);
  EXPECT_TRUE(logs.contains("aa.b.c.a"));
  EXPECT_TRUE(logs.contains("本地配置验证失败"));
  EXPECT_FALSE(QoUtils::commonIsInit);
}

TEST_F(Startup, ASecondFacadeOnlyMovesTheLaunchTime) {
  auto e = makeEngine(P::Editor);
  useFakes();
  engine::ScopedClock clock(1'000);
  QoUtils* first = startFacade(*e);
  EXPECT_EQ(QoUtils::luanch_time, 1'000);
  // Copies taken before the second facade, so that the checks below can tell an untouched object
  // from one that was created anew.
  const auto manager = QoUtils::adManager;
  const auto tool = QoUtils::qoTool;
  const auto document = *QoUtils::configJsonData;
  const size_t events = g_events.size();

  clock.set(5'000);
  // Opened after the first facade started, so an empty capture means that the second one logged
  // nothing.
  engine::LogCapture logs;
  QoUtils* second = startFacade(*e);
  EXPECT_EQ(QoUtils::luanch_time, 5'000);
  EXPECT_EQ(QoUtils::instance.get(), first);
  EXPECT_EQ(QoUtils::adManager, manager);
  EXPECT_EQ(QoUtils::qoTool, tool);
  EXPECT_EQ(*QoUtils::configJsonData, document);
  // An unchanged count shows that no factory ran and neither fake was called again.
  EXPECT_EQ(g_events.size(), events);
  EXPECT_TRUE(logs.lines().empty());
  EXPECT_FALSE(second->gameObject().isPersistent()) << "it stays inert and is not removed";
  EXPECT_FALSE(second->gameObject().isDestroyPending());
}

TEST_F(Startup, HostVideoResultReachesTheAdManagerThroughTheFacadeObject) {
  auto e = makeEngine(P::Android);
  auto& host = installHost();
  host.options().videoCode = 0;
  host.options().videoMsg = "closed early";
  useFakes();
  startFacade(*e);
  engine::LogCapture logs;
  host.showVideo();
  // The delay is 0.5 s: after this frame 0.25 s have passed and nothing may arrive, and the next
  // frame completes it.
  e->frame(0.25f);
  EXPECT_EQ(g_events.back(), "ad.initAdConfig show_log=1") << "not before the delay";
  e->frame(0.25f);
  EXPECT_EQ(g_events.back(), R"(ad.reward {"code":0,"msg":"closed early"})");
  EXPECT_TRUE(
      logs.contains(R"([QoCommon]:rewardVideoAdCallBack result：{"code":0,"msg":"closed early"})"));
}

// The tool is asked only on Android, and there only if the switch is not -1. A missing switch
// counts as permission.
TEST_F(Startup, ForwardsReachTheToolAndTheRealNamePanelFollowsTheSwitch) {
  struct Row {
    P platform;
    const char* realName;  // value of "qo_game_real_name", or null to leave it out
    bool toolAsked;
    const char* line;
  };
  const std::vector<Row> rows = {
      {P::Android, "-1", false, "服务器配置不显示实名弹窗！"},
      {P::Android, "0", true, nullptr},
      {P::Android, nullptr, true, nullptr},
      {P::Editor, "0", false, "当前平台不显示实名弹窗！"},
  };
  for (const Row& r : rows) {
    SetUp();
    auto e = makeEngine(r.platform);
    installHost();
    useFakes();
    startFacade(*e);
    // The document is edited after start-up, so the switch has to be read when the panel is
    // requested, not remembered from initialisation.
    if (r.realName)
      (*QoUtils::configJsonData)["qo_game_real_name"] = std::stoi(r.realName);
    else
      QoUtils::configJsonData->erase("qo_game_real_name");
    g_events.clear();
    engine::LogCapture logs;
    QoUtils::showQoRealNameAuthPanel();
    // Comparing the whole trace also checks that the tool is asked exactly once.
    EXPECT_EQ(g_events == std::vector<std::string>{"tool.realName"}, r.toolAsked);
    if (r.line) {
      EXPECT_TRUE(logs.contains(r.line));
    }
    EXPECT_FALSE(r.toolAsked && logs.contains("当前平台不显示实名弹窗！"));
  }
  // These calls reach the tool left by the last row. Its engine has been destroyed, but the static
  // pointer keeps the tool until the reset below.
  g_events.clear();
  QoUtils::vibrate(qo::VibrateType::Long);
  QoUtils::exitGame();
  EXPECT_EQ(g_events, (std::vector<std::string>{"tool.vibrate 2", "tool.exitGame"}));

  engine::resetProcessState();
  g_events.clear();
  QoUtils::vibrate(qo::VibrateType::Short);
  QoUtils::exitGame();
  EXPECT_TRUE(g_events.empty()) << "without a tool the forwards do nothing";
}

// Without a facade there is nothing to run the request on, so the failure callback is called
// before sendPostRequest returns. With one, the result is delivered by later frames.
TEST_F(Startup, HttpRequestsRunOnTheFacadeAndFailAtOnceWithoutOne) {
  std::vector<std::string> results;
  qo::HttpRequestCallBack cb([&](const std::string& body) { results.push_back("ok " + body); },
                             [&](const std::string& err) { results.push_back("fail " + err); });
  QoUtils::sendPostRequest("http://127.0.0.1:1/x", {{"data", "{}"}}, cb);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].rfind("fail ", 0), 0u);

  auto transport = testing_support::installRecordingTransport();
  // "/ping" gets a fixed answer and any other path gets its own "data" field back, so the body in
  // the POST result proves that the field was sent unchanged.
  transport->rule([](const testing_support::SentRequest& r, int) {
    return testing_support::answered(200, r.path == "/ping" ? "pong" : r.field("data"));
  });
  auto e = makeEngine(P::Editor);
  startFacade(*e);
  results.clear();
  QoUtils::sendPostRequest("http://analytics.test/echo", {{"data", R"({"a":1})"}}, cb);
  QoUtils::sendGetRequest("http://analytics.test/ping", cb);
  EXPECT_TRUE(results.empty()) << "the answers come in a later frame";
  ASSERT_TRUE(testing_support::framesUntil(
      *e, [&] { return results.size() == 2; }, 3));
  ASSERT_EQ(transport->count(), 2);
  EXPECT_EQ(transport->sent()[0].method, "POST");
  EXPECT_EQ(transport->sent()[1].method, "GET");
  // Sorted because the order in which the two answers arrive is not part of the check; "ok pong"
  // sorts before "ok {".
  std::sort(results.begin(), results.end());
  EXPECT_EQ(results, (std::vector<std::string>{R"(ok pong)", R"(ok {"a":1})"}));
}
