#include "kit/tools/QoPlatformBackends.h"

#include "kit/ads/QoAdAgentNativeAndroid.h"
#include "kit/ads/QoAdAgentWechat.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/tools/QoToolFactory.h"
#include "kit/tools/QoToolWechat.h"
#include "platform/android/simulated_host.h"
#include "platform/wechat/simulated_sdk.h"

namespace qo {

void registerPlatformBackends(engine::Platform platform) {
  QoToolFactory::registerWithKit();
  QoToolWechat::registerWithFactory();
  QoAdAgentWechat::registerWithManager();
  QoAdAgentNativeAndroid::registerWithManager();
  QoEventAdQueue::registerWithAnalytics();
  if (platform == engine::Platform::Android && !android::host()) android::installSimulatedHost();
  if (platform == engine::Platform::Wechat && !wechat::sdk()) wechat::installSimulatedSdk();
}

}  // namespace qo
