// What the menus and panels ask of the service kit: banners, interstitials, rewarded videos,
// the floating icon, the two promotion widgets, the level reports and one configuration
// switch. The panels reach the kit only through panelKit(), so a test can put a recorder in
// its place; the installed default forwards to the kit's static facade and ad manager.
// guarded() runs a group of kit calls and drops any error it raises, as the panels do for
// every call the kit might fail in; the group stops at the first error.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "kit/ads/QoAdParame.h"
#include "kit/ads/QoAdTypes.h"

namespace game {

class PanelKit {
 public:
  virtual ~PanelKit() = default;
  // Ad manager.
  virtual void showBannerAd(int32_t location) = 0;
  virtual void hideBannerAd() = 0;
  virtual void showIntersititialAd(int32_t location) = 0;
  // One of the callback's two actions runs per request, on the main thread, now or later.
  virtual void showReardVideoAd(qo::RewardVideoCallBackPtr callback) = 0;
  virtual void showNativeIconAd(qo::QoAdParame& param) = 0;
  virtual void hideNativeIcon() = 0;
  // Promotion widgets.
  virtual void showMoreGamesWidget(qo::QoAdParame& param) = 0;
  virtual void showPrivacyWidget(qo::QoAdParame& param) = 0;
  virtual void hideMoreGamesWidget() = 0;
  virtual void hidePrivacyWidget() = 0;
  // Level reports (a win or a failure also asks for the settlement advert).
  virtual void GameStart(int32_t level) = 0;
  virtual void GameWin(int32_t level) = 0;
  virtual void GameFail(int32_t level) = 0;
  // A boolean of the kit configuration in force, `fallback` when absent.
  virtual bool getConfigBooleanValue(const std::string& key, bool fallback) = 0;
  // The run starts or resumes: full-screen adverts asked for and not yet open are dropped.
  virtual void dropPendingFullScreenAds() {}
};

// The kit the panels use now. Never null.
PanelKit& panelKit();
// The same, shared (a wrapper that forwards to it keeps it alive).
std::shared_ptr<PanelKit> currentPanelKit();
// Replaces it (null puts the kit's own facade back). For tests.
void setPanelKit(std::shared_ptr<PanelKit> kit);

// The promotion widgets where the menus place them under `parent`, at 0.6 scale: more games
// at the left edge 150 down, privacy at the right edge 250 down.
void showMoreGamesWidgetOn(engine::GameObject& parent);
void showPrivacyWidgetOn(engine::GameObject& parent);

// Whether a full-screen advert covers the game now (a self-drawn interstitial, a host's
// interstitial or video). The scene set-up installs the probe that knows the platforms; without
// one, never.
void setFullScreenAdProbe(std::function<bool(engine::Engine&)> probe);
bool fullScreenAdShown(engine::Engine& e);

// Runs `group`, catching and dropping whatever it throws.
void guarded(const std::function<void()>& group);

// A rewarded-video request whose outcome runs `onSuccess` or `onFail`.
qo::RewardVideoCallBackPtr rewardCallback(std::function<void()> onSuccess,
                                          std::function<void()> onFail);

}  // namespace game
