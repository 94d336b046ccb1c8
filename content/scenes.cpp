#include "content/scenes.h"

#include "content/decorate_scene.h"
#include "content/demo_scene.h"
#include "content/level_loader.h"
#include "content/level_scaffold.h"
#include "content/loading_scene.h"
#include "content/sounds.h"
#include "kit/ads/QoAdManager.h"
#include "kit/ads/QoNativeViews.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/tools/QoPlatformBackends.h"
#include "kit/tools/QoPromotion.h"
#include "platform/android/simulated_host.h"
#include "platform/settings/settings.h"
#include "platform/wechat/simulated_sdk.h"

namespace content {

std::string assetsDir() {
  return settings::getString("assets_dir", PT_ASSET_DIR);
}

void registerAll(engine::Engine& e) {
  e.resources().setFolder(assetsDir() + "/Resources");
  // The simulated Android host serves its document from the assets unless a setting says
  // otherwise, wherever the game is started from.
  if (!settings::has("android.config_file"))
    settings::setJson("android.config_file", assetsDir() + "/android/config.json");
  // The kit's ad manager for start-up, its self-drawn advert views, widgets and font.
  qo::QoAdManager::registerWithKit();
  // The platform tools, the Android and WeChat agents, the ad event task and the promotion
  // icon's custom events.
  qo::registerPlatformBackends();
  // Off a device the Android host and the WeChat SDK are the simulated ones.
  if (e.platform() == engine::Platform::Android && !android::host())
    android::installSimulatedHost();
  if (e.platform() == engine::Platform::Wechat && !wechat::sdk()) wechat::installSimulatedSdk();
  // The ad event task after a login.
  qo::QoGameAnalytics::registerWithKit();
  qo::registerNativeAdTemplates(e.resources());
  qo::registerPromotionResources(e.resources());
  registerDemoScene(e);
  registerSounds(e);
  registerLevelScaffoldScenes(e);
  registerLoadingScene(e);
  // Level scenes from the level files, each read when its scene is first asked for; an accepted
  // one replaces the bare scaffold scene.
  registerLevelScenes(e, assetsDir() + "/levels");
  registerDecorateScene(e);
}

std::string startScene() {
  return kLoadingScene;
}

}  // namespace content
