/*
 * Runs the static registration hook of each back-end and then installs the analytics reporter; the
 * factory's hook already sets the WeChat tool's builder, so the second line only stores an
 * equivalent one.
 */
#include "kit/tools/QoPlatformBackends.h"

#include "kit/ads/QoAdAgentNativeAndroid.h"
#include "kit/ads/QoAdAgentWechat.h"
#include "kit/analytics/QoEventAdQueue.h"
#include "kit/tools/QoPromotion.h"
#include "kit/tools/QoToolFactory.h"
#include "kit/tools/QoToolWechat.h"

namespace qo {

void registerPlatformBackends() {
  QoToolFactory::registerWithKit();
  QoToolWechat::registerWithFactory();
  QoAdAgentWechat::registerWithManager();
  QoAdAgentNativeAndroid::registerWithManager();
  QoEventAdQueue::registerWithAnalytics();
  reportCustomEventsToAnalytics();
}

}  // namespace qo
