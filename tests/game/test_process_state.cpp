// The process-state reset: one call puts every module's process-wide state back to a fresh
// launch, and the console guard gives back the console as it found it.
#include <gtest/gtest.h>

#include "game/state/GlobalValuesManager.h"
#include "game/state/UIManager.h"
#include "game/track/GuidePanel.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoTransport.h"
#include "kit/core/QoUtils.h"
#include "platform/android/simulated_host.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"
#include "platform/store/store.h"
#include "platform/wechat/simulated_sdk.h"
#include "support/recording_transport.h"

namespace {

// Works in three steps: dirty one piece of state per module, reset once, then check each piece.
// State added to a module needs a line in both the first and the last step to be covered.
TEST(ProcessState, OneResetPutsEveryModuleBackToAFreshLaunch) {
  engine::QuietConsole quiet;
  game::GlobalValuesManager::coin = 120;
  game::GlobalValuesManager::isStart = true;
  game::GuidePanel::hasStop = true;
  game::UIManager::onStartScreen = [](game::UIManager&) {};
  qo::QoUtils::commonIsInit = true;
  const int32_t timer = qo::QoTimer::SetTimeout(5, [] {});
  // Proves the timer was registered; without this, the failed lookup after the reset would prove
  // nothing.
  ASSERT_TRUE(qo::QoTimer::GetTimer(timer));
  store::setCurrent(store::makeMemoryStore());
  store::current().setInt("Coin", 120);
  android::setHost(
      std::make_unique<android::SimulatedAndroidHost>(android::SimulatedHostOptions{}));
  wechat::setSdk(std::make_unique<wechat::SimulatedWechatSdk>(wechat::SimulatedSdkOptions{}));
  auto fake = testing_support::installRecordingTransport();
  // Confirms that the recording transport is the one in use, which gives the inequality after the
  // reset its meaning.
  ASSERT_EQ(&qo::kitTransport(), fake.get());

  engine::resetProcessState();

  EXPECT_EQ(game::GlobalValuesManager::coin, 0);
  EXPECT_FALSE(game::GlobalValuesManager::isStart);
  EXPECT_FALSE(game::GuidePanel::hasStop);
  EXPECT_FALSE(game::UIManager::onStartScreen);
  EXPECT_FALSE(qo::QoUtils::commonIsInit);
  EXPECT_FALSE(qo::QoTimer::GetTimer(timer));
  // The store is replaced, not removed: a current one must exist before current() is read, and it
  // no longer has the 120 saved above. The Android host and WeChat SDK, by contrast, end up empty.
  ASSERT_TRUE(store::hasCurrent());
  EXPECT_FALSE(store::current().hasKey("Coin"));
  EXPECT_FALSE(android::host());
  EXPECT_FALSE(wechat::sdk());
  EXPECT_NE(&qo::kitTransport(), fake.get()) << "the libcurl transport again";
}

TEST(ProcessState, TheConsoleGuardGivesBackTheConsoleAsItFoundIt) {
  // Precondition: the console starts enabled, otherwise the final check could not tell restoring
  // from leaving it alone.
  ASSERT_TRUE(engine::log::consoleEnabled());
  {
    engine::QuietConsole outer;
    EXPECT_FALSE(engine::log::consoleEnabled());
    {
      // The inner guard finds the console already off and so puts back "off"; a guard that simply
      // switched it on when destroyed would fail the check after this block.
      engine::QuietConsole inner;
      EXPECT_FALSE(engine::log::consoleEnabled());
    }
    EXPECT_FALSE(engine::log::consoleEnabled());  // the outer one still holds
  }
  EXPECT_TRUE(engine::log::consoleEnabled());
}

}  // namespace
