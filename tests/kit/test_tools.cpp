// The platform tools: the factory start-up uses, when each platform's kit becomes initialised
// (at once on Android and in the editor, after the login elsewhere, whatever its outcome), the
// Android tool's host calls with their log lines, the desktop tool's log-only features and the
// device information both tools give.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolDebug.h"
#include "kit/tools/QoToolFactory.h"
#include "kit/tools/QoToolNativeAndroid.h"
#include "kit/tools/QoToolWechat.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/http/http.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "support/kit_fixture.h"
#include "support/recording_transport.h"

using android::HostCall;
using qo::QoUtils;
using qo::VibrateType;
using P = engine::Platform;

namespace {

// Global because the kit builds the ad manager through a factory and a case holds no pointer to
// it. resetKit empties it, otherwise events of one loop pass would show up in the next pass's
// comparison.
std::vector<std::string> g_events;

// Records when start-up and the server-initialised event reach the ad manager.
struct RecordingAdManager : qo::QoAdManagerHooks {
  void init() override { g_events.push_back("ad.init"); }
  void initAdConfig() override { g_events.push_back("ad.initAdConfig"); }
  void rewardVideoAdCallBack(const std::string&) override {}
};

// The kit lives in process-wide state (QoUtils statics, settings, store, factories), so the
// fixture puts that state back both before and after a case. Cases that loop over platforms or
// login outcomes call resetKit again themselves at the top of each pass.
class Tools : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { resetKit(); }
  void TearDown() override {
    // The engine goes first, so it no longer exists when the factories and the process state
    // behind it are cleared.
    kit.reset();
    QoUtils::setToolFactory(nullptr);
    QoUtils::setAdManagerFactory(nullptr);
    // The factory case registers a builder that captures one of its locals by reference, so the
    // builder must not outlive that case.
    qo::QoToolFactory::setWechatToolBuilder(nullptr);
    engine::resetProcessState();
  }
  // A fresh kit, store, host and server answer for the next case.
  void resetKit() {
    // Needed inside loops, where the engine of the previous pass is still held here when the next
    // reset begins.
    kit.reset();
    g_events.clear();
    engine::resetProcessState();
    QoUtils::setAdManagerFactory([](int) { return std::make_shared<RecordingAdManager>(); });
    qo::QoToolFactory::registerWithKit();
    server = testing_support::installRecordingTransport();
    // The address is kept in the settings, which is why the "no server address" case can take it
    // away again with settings::clear().
    testing_support::pointAnalyticsAt(8080);
    // The default is an accepted login: code 0 with uid 9, the uid that the "accepted" case later
    // looks up in the store.
    answerAll(testing_support::answered(200, R"({"code":0,"data":{"uid":9},"app_data":null})"));
    // Cleared last, so lines written during the reset itself are not counted by a case.
    logs.clear();
  }

  // Hands over the unique_ptr itself, so kit points at the new engine afterwards. frameUntil
  // dereferences kit and therefore needs a startKit before it.
  void startKit(P platform) { testing_support::restartKit(kit, platform); }
  android::SimulatedAndroidHost& installHost() { return testing_support::installAndroidHost(); }
  bool frameUntil(const std::function<bool()>& pred) {
    return testing_support::framesUntil(*kit, pred);
  }
  // The answer is copied into the rule and given whatever the request or its number. Login cases
  // call this a second time after resetKit and rely on the newer rule winning over the default
  // one.
  void answerAll(http::Response r) {
    server->rule([r](const testing_support::SentRequest&, int) { return r; });
  }
  // The paths posted to so far.
  std::vector<std::string> posts() {
    std::vector<std::string> out;
    for (const auto& p : server->sent()) out.push_back(p.path);
    return out;
  }
  std::vector<std::string> kitLines() const { return testing_support::kitLines(logs); }

  // Declared before the server and the engine, so it is destroyed after them and covers every
  // settings change a case makes.
  settings::Scoped keepSettings;
  // Replaced by each resetKit, so posts() lists the requests since the last reset, not those of
  // earlier loop passes.
  std::shared_ptr<testing_support::RecordingTransport> server;
  std::unique_ptr<engine::Engine> kit;
  engine::LogCapture logs;
};

}  // namespace

TEST_F(Tools, TheFactoryBuildsTheToolOfEachKind) {
  // Only whether the cast gives null matters here: the tool is a temporary and is gone at the end
  // of the statement.
  EXPECT_NE(dynamic_cast<qo::QoToolNativeAndroid*>(
                qo::QoToolFactory::create(qo::QoToolKind::NativeAndroid).get()),
            nullptr);
  EXPECT_NE(dynamic_cast<qo::QoToolDebug*>(qo::QoToolFactory::create(qo::QoToolKind::Debug).get()),
            nullptr);
  EXPECT_NE(
      dynamic_cast<qo::QoToolWechat*>(qo::QoToolFactory::create(qo::QoToolKind::Wechat).get()),
      nullptr);
  // The WeChat kind goes through a replaceable builder, already in place after SetUp. Without one,
  // create logs a line and returns null instead of throwing.
  qo::QoToolFactory::setWechatToolBuilder(nullptr);
  EXPECT_EQ(qo::QoToolFactory::create(qo::QoToolKind::Wechat), nullptr)
      << "no WeChat builder registered";
  EXPECT_TRUE(logs.contains("未接入微信平台工具模块"));
  // A debug tool serves as the product, so the pointer comparison proves that create hands back
  // exactly what the builder returned.
  auto wechat = std::make_shared<qo::QoToolDebug>();
  qo::QoToolFactory::setWechatToolBuilder([&] { return wechat; });
  EXPECT_EQ(qo::QoToolFactory::create(qo::QoToolKind::Wechat), wechat);
}

TEST_F(Tools, AndroidAndTheEditorAreInitialisedDuringStartUpWithoutAnyRequest) {
  for (P platform : {P::Android, P::Editor}) {
    resetKit();
    installHost();
    startKit(platform);
    EXPECT_TRUE(QoUtils::commonIsInit) << engine::platformName(platform);
    // Checked before any frame has run: both events must already have happened, in this order,
    // within startKit.
    EXPECT_EQ(g_events, (std::vector<std::string>{"ad.init", "ad.initAdConfig"}))
        << "the ad manager loads its configuration inside start-up";
    EXPECT_EQ(server->pending(), 0);
    // A few frames give a request that was merely postponed the chance to appear before posts() is
    // read.
    for (int i = 0; i < 5; ++i) kit->frame(1.0f / 60.0f);
    EXPECT_TRUE(posts().empty()) << engine::platformName(platform);
  }
}

TEST_F(Tools, OnAnyOtherPlatformTheLoginDecidesWhenTheKitIsInitialisedNotWhether) {
  // Taken once as the reference: every outcome below must leave this configuration in force.
  const pt::Json local = testing_support::localConfigSection();
  struct Case {
    const char* what;
    // Runs after resetKit and before startKit, so it overrides the default answer or address in
    // time for the login.
    std::function<void()> arrange;
    const char* failureReason;  // in the failure line; null: no failure line
    // 0 is also the fallback passed to getInt below, so it covers a uid that was not stored at
    // all.
    int storedUid;
  };
  const std::vector<Case> cases = {
      {"accepted", [] {}, nullptr, 9},
      {"refused", [this] { answerAll(testing_support::answered(200, R"({"code":3})")); }, nullptr,
       0},
      {"nothing listening", [this] { answerAll(testing_support::unanswered()); }, "connect", 0},
      // No server is no failure: one plain line says nothing is sent (below).
      {"no server address", [] { settings::clear(); }, nullptr, 0},
  };
  for (const Case& c : cases) {
    resetKit();
    c.arrange();
    startKit(P::Desktop);
    EXPECT_FALSE(QoUtils::commonIsInit) << c.what << ": waits for the login";
    // Start-up has called init, but initAdConfig is held back until the login has ended one way or
    // another.
    EXPECT_EQ(g_events, std::vector<std::string>{"ad.init"}) << c.what;
    ASSERT_TRUE(frameUntil([] { return QoUtils::commonIsInit; })) << c.what;
    EXPECT_EQ(g_events, (std::vector<std::string>{"ad.init", "ad.initAdConfig"})) << c.what;
    // Of the four cases only "nothing listening" has a reason, so it expects one failure line. A
    // refusal with code 3 is an answer and expects none.
    EXPECT_EQ(logs.count("[QoCommon]:测试模式拉取配置失败"), c.failureReason ? 1 : 0) << c.what;
    EXPECT_EQ(logs.count("分析服务器地址未配置"),
              std::string(c.what) == "no server address" ? 1 : 0)
        << c.what;
    if (c.failureReason) {
      const auto lines = logs.texts();
      EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                              [&c](const std::string& l) {
                                // rfind with position 0 tests for a prefix; the reason may then
                                // stand anywhere in the rest of the line.
                                return l.rfind("[QoCommon]:登录失败原因 #erro:", 0) == 0 &&
                                       l.find(c.failureReason) != std::string::npos;
                              }))
          << c.what << ": the line gives the reason";
    }
    // Holds for the accepted login too, because its answer carries a null app_data.
    EXPECT_EQ(*QoUtils::configJsonData, local) << c.what << ": the local section stays in force";
    EXPECT_EQ(store::current().getInt("st_key_uid", 0), c.storedUid) << c.what;
  }
}

TEST_F(Tools, TheAndroidToolLogsEachFeatureThenCallsTheHost) {
  auto& host = installHost();
  startKit(P::Android);
  ASSERT_TRUE(QoUtils::commonIsInit);
  auto* tool = dynamic_cast<qo::QoToolNativeAndroid*>(QoUtils::qoTool.get());
  ASSERT_NE(tool, nullptr);
  struct Case {
    std::function<void()> use;
    std::string line;
    HostCall call;
  };
  // Any value other than Short ends in the long vibration, as the row with 7 shows. ReportLevel
  // takes status then level, but the host receives level first: ("fail", 5) becomes {5, "fail"}.
  // The last two rows enter through QoUtils and must reach the same tool.
  const std::vector<Case> cases = {
      {[&] { tool->jumpMoreGame(); }, "点击了更多游戏挂件", {"showNativeMoreGame", {}}},
      {[&] { tool->jumpPravicy(); }, "点击了隐私协议挂件", {"showPrivacyAgreement", {}}},
      {[&] { tool->exitGame(); }, "调用退出游戏功能", {"gameExit", {}}},
      {[&] { tool->vibrate(VibrateType::Short); }, "调用了短震动", {"vibrateShort", {}}},
      {[&] { tool->vibrate(VibrateType::Long); }, "调用了长震动", {"vibrateLong", {}}},
      {[&] { tool->vibrate(static_cast<VibrateType>(7)); }, "调用了长震动", {"vibrateLong", {}}},
      {[&] { tool->showQoRealNameAuthPanel(); },
       "调用原生实名制认证弹窗",
       {"showRealNameAuthPanel", {std::string("")}}},
      {[&] { tool->ReportLevel("fail", 5); },
       "关卡上报：#levelStatus=fail #level=5",
       {"eventLevel", {5, std::string("fail")}}},
      {[&] { QoUtils::vibrate(VibrateType::Long); }, "调用了长震动", {"vibrateLong", {}}},
      {[&] { QoUtils::showQoRealNameAuthPanel(); },
       "调用原生实名制认证弹窗",
       {"showRealNameAuthPanel", {std::string("")}}},
  };
  for (const Case& c : cases) {
    // Host calls from start-up or the previous row would break the exact comparisons below, so
    // both records are emptied before each use.
    host.clearCalls();
    logs.clear();
    c.use();
    EXPECT_EQ(kitLines(), std::vector<std::string>{c.line}) << c.line;
    EXPECT_EQ(host.calls(), std::vector<HostCall>{c.call}) << c.line;
  }
  host.clearCalls();
  // The one feature without a row in the table: it makes no host call.
  tool->sendEvent("anything");
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(Tools, TheDesktopToolOnlyLogsItsFeatures) {
  // A host is installed although the editor does not need one, so that a stray call from the
  // desktop tool would be recorded and fail the last check.
  auto& host = installHost();
  startKit(P::Editor);
  auto* tool = dynamic_cast<qo::QoToolDebug*>(QoUtils::qoTool.get());
  ASSERT_NE(tool, nullptr);
  host.clearCalls();
  logs.clear();
  tool->jumpMoreGame();
  tool->jumpPravicy();
  tool->exitGame();
  tool->vibrate(VibrateType::Short);
  tool->vibrate(VibrateType::Long);
  tool->showQoRealNameAuthPanel();
  tool->ReportLevel("complete", 12);
  tool->sendEvent("anything");
  // Eight calls give six lines: the real-name panel and sendEvent add nothing to the kit's log
  // here.
  EXPECT_EQ(kitLines(),
            (std::vector<std::string>{"点击了更多游戏挂件", "点击了隐私协议挂件",
                                      "调用退出游戏功能", "调用了短震动", "调用了长震动",
                                      "关卡上报：#levelStatus=complete #level=12，成功！"}));
  EXPECT_TRUE(host.calls().empty());
}

TEST_F(Tools, DeviceInformationIsImmediateOnTheDesktopAndNeverAnsweredOnAndroid) {
  engine::Engine e(engine::EngineOptions{P::Editor});
  auto info = std::make_shared<pt::Json>(pt::Json{{"uid", 1}});
  int calls = 0;
  // The callback runs inside the call, so the count is already 1 without a single frame.
  qo::QoToolDebug().getDeviceInfo(info, [&](bool ok, const std::string& text) {
    ++calls;
    EXPECT_TRUE(ok);
    EXPECT_FALSE(text.empty());
  });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(info->dump(), R"({"uid":1})") << "untouched";

  // The same counter is reused: had the Android tool answered, it would read 2.
  qo::QoToolNativeAndroid().getDeviceInfo(info, [&](bool, const std::string&) { ++calls; });
  EXPECT_EQ(calls, 1);
}

TEST_F(Tools, AnAndroidStartUpFailureIsCaughtAndLogged) {
  engine::Engine e(engine::EngineOptions{P::Android});
  QoUtils::commonIsInit = true;  // so the Info line is shown
  QoUtils::show_log_to_console = true;
  // No host was installed in this case, unlike the other Android ones, so init fails inside. An
  // exception that escaped it would fail the test before the log is checked.
  qo::QoToolNativeAndroid().init(pt::Json::object());
  EXPECT_TRUE(logs.contains("[QoCommon]:erro 初始化安卓端工具类异常！ #msg="));
}
