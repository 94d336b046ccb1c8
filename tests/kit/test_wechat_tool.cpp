// The WeChat platform tool: the device information it adds to the login (with or without a
// WeChat login code, one callback either way), the stored-uid rule, the OS version text,
// vibration through the SDK, and the kit's start-up on WeChat reaching the server-initialised
// event and the WeChat agent's rewarded video when the analytics login fails. Every SDK
// continuation is delivered by engine frames.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kit/ads/QoAdAgentWechat.h"
#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/core/QoConstant.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "kit/tools/QoToolFactory.h"
#include "kit/tools/QoToolWechat.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/settings/settings.h"
#include "platform/store/store.h"
#include "platform/wechat/simulated_sdk.h"
#include "support/kit_fixture.h"

using qo::QoToolWechat;
using qo::QoUtils;

namespace {

// Runs the WeChat tool against a simulated SDK that answers after half a second of engine time.
// The fixture resets the process-wide state, hands over the SDK and keeps a raw pointer to it, so
// that a test can change its options and read its recorded calls. A test asks the tool for
// something, steps frames until the answer has come, then compares the JSON object, the SDK calls
// and the captured log. The start-up test goes through the kit's own registration instead and has
// to undo it at its end.
class WechatTool : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override {
    engine::resetProcessState();
    QoUtils::commonIsInit = true;  // lets the kit's Info lines through off the editor
    QoUtils::show_log_to_console = true;
    wechat::SimulatedSdkOptions o;
    o.delaySeconds = 0.5f;
    o.loginCode = "code-123";
    o.system = "Platform 10.0.1";
    o.platform = "android";
    o.model = "Phone X";
    o.brand = "acme";
    o.benchmarkLevel = 20;
    auto s = std::make_unique<wechat::SimulatedWechatSdk>(o);
    // The raw pointer has to be taken here, because the move on the next line leaves s empty.
    sdk = s.get();
    wechat::setSdk(std::move(s));
  }
  void TearDown() override { engine::resetProcessState(); }
  void run(float seconds) {
    // The small tolerance absorbs rounding in the summed 0.1f steps, so run(2.0f) gives 20 frames
    // and not a stray 21st.
    for (float t = 0; t < seconds - 1e-4f; t += 0.1f) e.frame(0.1f);
  }

  // What getDeviceInfo's callback received.
  struct Answer {
    int calls = 0;
    bool ok = false;
    std::string text;
  };
  // The callback writes through a reference to the local a, so the answer must arrive inside this
  // function. The 2 s of frames cover the 0.5 s SDK delay several times over, which leaves room
  // for answers that follow one another. A callback delivered twice shows as calls == 2.
  Answer askDeviceInfo(QoToolWechat& tool, std::shared_ptr<pt::Json> info) {
    Answer a;
    tool.getDeviceInfo(info, [&a](bool ok, const std::string& text) {
      ++a.calls;
      a.ok = ok;
      a.text = text;
    });
    EXPECT_EQ(a.calls, 0) << "the SDK answers in a later frame";
    run(2.0f);
    return a;
  }

  // The 720 x 1280 screen given here is what the device information must report as screen_width
  // and screen_height.
  engine::Engine e{engine::EngineOptions{engine::Platform::Wechat, 720, 1280}};
  // Not owned: the object belongs to whatever setSdk was given, so it must not be used once a test
  // has replaced the SDK.
  wechat::SimulatedWechatSdk* sdk = nullptr;
};

}  // namespace

TEST_F(WechatTool, DeviceInfoCarriesTheLoginCodeOnlyAfterALoginSuccessWithOneCallbackEither) {
  for (bool loginOk : {true, false}) {
    SCOPED_TRACE(loginOk ? "login ok" : "login fails");
    sdk->options().loginOk = loginOk;
    // Both rounds share one SDK, so the calls of the first are dropped to let the login count be 1
    // in each.
    sdk->clearCalls();
    engine::LogCapture log;
    QoToolWechat tool;
    // The object starts with one key of the caller's, which shows that the tool adds to it and
    // does not replace it.
    auto info = std::make_shared<pt::Json>(pt::Json{{"app_id", "lm-test"}});
    Answer a = askDeviceInfo(tool, info);
    EXPECT_EQ(a.calls, 1);
    EXPECT_TRUE(a.ok) << "a failed WeChat login still completes the device information";
    EXPECT_EQ(a.text, "微信获取设备信息完成");

    // The keys are compared in iteration order, not sorted, so the order in which the tool adds
    // them is part of the check. A failed login gives 9 keys; a successful one gives 10, with
    // wx_code last.
    std::vector<std::string> keys;
    for (auto it = info->begin(); it != info->end(); ++it) keys.push_back(it.key());
    std::vector<std::string> expected = {
        "app_id",   "device_model", "device_manufactory", "screen_height", "screen_width",
        "language", "os",           "os_version_release", "benchmarkLevel"};
    if (loginOk) expected.push_back("wx_code");
    EXPECT_EQ(keys, expected);
    EXPECT_EQ((*info)["device_model"], "Phone X");
    EXPECT_EQ((*info)["device_manufactory"], "acme");
    EXPECT_EQ((*info)["screen_height"], 1280);
    EXPECT_EQ((*info)["screen_width"], 720);
    EXPECT_EQ((*info)["os"], "android");
    EXPECT_EQ((*info)["os_version_release"], "10.0.1");
    EXPECT_EQ((*info)["benchmarkLevel"], 20);
    if (loginOk) {
      EXPECT_EQ((*info)["wx_code"], "code-123");
    }

    EXPECT_EQ(sdk->calls().front(), "initSDK()");
    EXPECT_EQ(sdk->count("login"), 1);
    EXPECT_TRUE(log.contains("[QoCommon]:微信SDK初始化成功！"));
    EXPECT_TRUE(log.contains(loginOk ? "微信登录成功：" : "微信登录失败：login:fail"));
    EXPECT_FALSE(log.contains("code-123")) << "the login code is a credential";
    ASSERT_TRUE(tool.systemInfo());
    EXPECT_TRUE(log.contains("打印设备信息:" + tool.systemInfo()->toJson().dump()));
  }
}

TEST_F(WechatTool, StoredUidSkipsTheWechatLogin) {
  // The uid has to be stored before the request, since its presence is what makes the tool leave
  // the login out while still reporting success.
  store::current().setInt(qo::QoConstant::ST_KEY_UID, 42);
  QoToolWechat tool;
  auto info = std::make_shared<pt::Json>(pt::Json::object());
  Answer a = askDeviceInfo(tool, info);
  EXPECT_EQ(a.calls, 1);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(sdk->count("login"), 0);
  EXPECT_FALSE(info->contains("wx_code"));
  EXPECT_TRUE(info->contains("device_model"));
}

TEST_F(WechatTool, OsVersionReleaseDropsTheTextUpToItsFirstBlank) {
  struct Row {
    const char* system;
    const char* release;
  };
  // Only the first blank counts: "iOS 16.1 beta" keeps its second one and gives "16.1 beta". Text
  // without a blank comes back whole, and a blank at the very end leaves an empty string.
  for (const Row& r : std::vector<Row>{{"Platform 10.0.1", "10.0.1"},
                                       {"iOS 16.1 beta", "16.1 beta"},
                                       {"10.0.1", "10.0.1"},
                                       {"", ""},
                                       {"Android ", ""}})
    EXPECT_EQ(QoToolWechat::osVersionRelease(r.system), r.release) << r.system;
}

TEST_F(WechatTool, VibrationGoesToTheSdkAndEveryOtherKindIsLong) {
  engine::LogCapture log;
  QoToolWechat tool;
  tool.vibrate(qo::VibrateType::Short);
  tool.vibrate(qo::VibrateType::Long);
  // The value 7 stands for a kind the tool does not know. It must fall through to the long
  // vibration, which is why the long log line is expected twice.
  tool.vibrate(static_cast<qo::VibrateType>(7));
  // The whole call list is compared, so it also shows that a vibration does not bring an initSDK
  // call with it.
  EXPECT_EQ(sdk->calls(),
            (std::vector<std::string>{"vibrateShort()", "vibrateLong()", "vibrateLong()"}));
  EXPECT_EQ(log.count("调用了短震动"), 1);
  EXPECT_EQ(log.count("调用了长震动"), 2);
}

TEST_F(WechatTool, ContinuationsAfterTheToolIsGoneDoNothing) {
  // Declared outside the inner scope because the pending callback refers to it after the tool has
  // been destroyed. No frame runs inside that scope, so the SDK's answers are still outstanding
  // when the tool goes.
  int calls = 0;
  {
    QoToolWechat tool;
    tool.getDeviceInfo(std::make_shared<pt::Json>(pt::Json::object()),
                       [&calls](bool, const std::string&) { ++calls; });
  }
  run(2.0f);
  EXPECT_EQ(calls, 0);
}

TEST_F(WechatTool, WithoutAnSdkDeviceInfoFailsAtOnce) {
  wechat::setSdk(nullptr);
  QoToolWechat tool;
  int calls = 0;
  // Starts as true so that the final check can pass only if the callback really delivered false.
  // No frame is run, so the callback has to come within the call itself.
  bool ok = true;
  tool.getDeviceInfo(std::make_shared<pt::Json>(pt::Json::object()),
                     [&](bool success, const std::string&) {
                       ++calls;
                       ok = success;
                     });
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(ok);
}

TEST_F(WechatTool, StartUpOnWechatFiresTheEventWhenTheLoginFailsAndCreatesTheVideo) {
  // SetUp has marked the kit as initialised; that has to be undone, or the check that the event
  // waits for the login would mean nothing.
  QoUtils::resetForTesting();
  settings::Scoped keep;
  settings::set("analytics.host", "");  // no server: the login post fails at once
  // The registrations come before the QoUtils component is added, because adding it starts the kit
  // and picks the tool at once: the tool is checked below before a single frame has run.
  qo::QoAdManager::registerWithKit();
  qo::QoToolFactory::registerWithKit();
  QoToolWechat::registerWithFactory();
  qo::QoAdAgentWechat::registerWithManager();
  engine::LogCapture log;

  e.resources().setFolder(PT_SOURCE_DIR "/assets/Resources");
  e.createObject("QoUtils")->addComponent<QoUtils>();
  ASSERT_TRUE(std::dynamic_pointer_cast<QoToolWechat>(QoUtils::qoTool));
  EXPECT_FALSE(QoUtils::commonIsInit) << "the event waits for the login";
  run(2.0f);
  EXPECT_TRUE(QoUtils::commonIsInit);
  // No server is no fault: one plain line says nothing is sent, and no error line follows.
  EXPECT_EQ(log.count("分析服务器地址未配置"), 1);
  EXPECT_FALSE(log.contains("[QoCommon]:微信拉取服务器配置失败"));
  EXPECT_FALSE(log.contains("登录失败原因"));
  for (const auto& line : log.lines()) EXPECT_NE(line.level, engine::LogLevel::Error) << line.text;
  auto* manager = QoUtils::adManagerAs<qo::QoAdManager>();
  ASSERT_TRUE(manager);
  auto* agent = dynamic_cast<qo::QoAdAgentWechat*>(manager->agent());
  ASSERT_TRUE(agent);
  ASSERT_TRUE(agent->rewardedVideoAd());
  EXPECT_EQ(agent->rewardedVideoAd()->adUnitId(), "adunit-0000000000000000");
  EXPECT_EQ(sdk->count("createRewardedVideoAd"), 1);

  // These registrations are process-wide and outlive the fixture's engine, so they are removed
  // here to keep later tests from picking up the WeChat classes.
  qo::QoAdManager::setAgentFactory(qo::KitPlatform::Wechat, nullptr);
  qo::QoToolFactory::setWechatToolBuilder(nullptr);
  QoUtils::setToolFactory(nullptr);
  QoUtils::setAdManagerFactory(nullptr);
}
