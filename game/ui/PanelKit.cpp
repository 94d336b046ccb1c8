/*
 * Holds two process-wide slots, the kit that the panels call and the probe for full-screen
 * adverts, each in a function-local static. The kit slot starts with a forwarding default and is
 * refilled with a new one when it is set to null, so it can be dereferenced without a check. The
 * remaining helpers wrap calls to the kit: they contain its exceptions, pair up video outcomes and
 * fill in widget positions.
 */
#include "game/ui/PanelKit.h"

#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

namespace game {

namespace {

// Forwards to the kit's static facade and its ad manager. A missing ad manager (the kit did
// not start) counts as an error of the call, which the caller's guard drops or which is
// logged here for the calls the panels make without a guard.
class FacadeKit : public PanelKit {
 public:
  void showBannerAd(int32_t location) override {
    if (auto* m = manager("showBannerAd")) m->showBannerAd(location);
  }
  void hideBannerAd() override {
    if (auto* m = manager("hideBannerAd")) m->hideBannerAd();
  }
  void showIntersititialAd(int32_t location) override {
    if (auto* m = manager("showIntersititialAd")) m->showIntersititialAd(location);
  }
  // A request has to end in one of the callback's actions, so with no manager the failure runs at
  // once, before this call returns. Callers must be ready for that.
  void showReardVideoAd(qo::RewardVideoCallBackPtr callback) override {
    if (auto* m = manager("showReardVideoAd"))
      m->showReardVideoAd(std::move(callback));
    else if (callback)
      callback->fail("激励视频加载失败！");
  }
  void showNativeIconAd(qo::QoAdParame& param) override {
    if (auto* m = manager("showNativeIconAd")) m->showNativeIconAd(param);
  }
  void hideNativeIcon() override {
    if (auto* m = manager("hideNativeIcon")) m->hideNativeIcon();
  }
  // The widgets, reports and configuration go to static functions of the kit and need no manager
  // lookup.
  void showMoreGamesWidget(qo::QoAdParame& param) override {
    qo::QoUtils::showMoreGamesWidget(&param);
  }
  void showPrivacyWidget(qo::QoAdParame& param) override { qo::QoUtils::showPrivacyWidget(&param); }
  void hideMoreGamesWidget() override { qo::QoUtils::hideMoreGamesWidget(); }
  void hidePrivacyWidget() override { qo::QoUtils::hidePrivacyWidget(); }
  void GameStart(int32_t level) override { qo::QoGameAnalytics::GameStart(level); }
  void GameWin(int32_t level) override { qo::QoGameAnalytics::GameWin(level); }
  void GameFail(int32_t level) override { qo::QoGameAnalytics::GameFail(level); }
  bool getConfigBooleanValue(const std::string& key, bool fallback) override {
    return qo::QoUtils::getConfigBooleanValue(key, fallback);
  }
  void dropPendingFullScreenAds() override {
    // Quietly: with no kit there is nothing pending.
    if (auto* m = qo::QoUtils::adManagerAs<qo::QoAdManager>()) m->dropPendingFullScreenAds();
  }

 private:
  // Looked up afresh for each call, so a manager that appears later is picked up without any reset
  // here.
  static qo::QoAdManager* manager(const char* call) {
    auto* m = qo::QoUtils::adManagerAs<qo::QoAdManager>();
    if (!m) engine::log::warning(std::string("广告管理器不存在 #call=") + call);
    return m;
  }
};

std::shared_ptr<PanelKit>& slot() {
  // Built on first use, so code that runs during static initialisation can reach the kit whatever
  // the order of the source files.
  static std::shared_ptr<PanelKit> kit = std::make_shared<FacadeKit>();
  return kit;
}

}  // namespace

PanelKit& panelKit() {
  // The reference does not keep the kit alive: setPanelKit may destroy the object behind it. Hold
  // currentPanelKit() instead when it must last beyond the call.
  return *slot();
}

std::shared_ptr<PanelKit> currentPanelKit() {
  return slot();
}

void setPanelKit(std::shared_ptr<PanelKit> kit) {
  slot() = kit ? std::move(kit) : std::make_shared<FacadeKit>();
}

namespace {
std::function<bool(engine::Engine&)>& fullScreenProbe() {
  static std::function<bool(engine::Engine&)> probe;
  return probe;
}
}  // namespace

void setFullScreenAdProbe(std::function<bool(engine::Engine&)> probe) {
  fullScreenProbe() = std::move(probe);
}

bool fullScreenAdShown(engine::Engine& e) {
  // Calling an empty std::function throws, so the probe is tested first and an absent one yields
  // false.
  return fullScreenProbe() && fullScreenProbe()(e);
}

// Work done before the exception stays done, and the caller carries on after the group. In
// ShopPanel::Close a failing HideAd skips ShowAd, yet the panel is still hidden.
void guarded(const std::function<void()>& group) {
  try {
    group();
  } catch (const std::exception& e) {
    engine::log::warning(std::string("忽略服务组件异常: ") + e.what());
  } catch (...) {
    engine::log::warning("忽略服务组件异常");
  }
}

qo::RewardVideoCallBackPtr rewardCallback(std::function<void()> onSuccess,
                                          std::function<void()> onFail) {
  // The kit's failure text is dropped here. onFail is called without a check, so it must not be
  // empty, and whatever both actions capture must still be usable when the video ends.
  return std::make_shared<qo::RewardVideoCallBack>(
      std::move(onSuccess), [fail = std::move(onFail)](const std::string&) { fail(); });
}

void showMoreGamesWidgetOn(engine::GameObject& parent) {
  // The first three numbers are left, top and right. Here left is 0 and right is -1; the privacy
  // widget swaps these to sit at the other edge.
  qo::QoAdParame moreGames(&parent, 0, 150, -1, -1, 0.6f);
  panelKit().showMoreGamesWidget(moreGames);
}

void showPrivacyWidgetOn(engine::GameObject& parent) {
  qo::QoAdParame privacy(&parent, -1, 250, 0, -1, 0.6f);
  panelKit().showPrivacyWidget(privacy);
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("PanelKit", [] { setPanelKit(nullptr); });
}  // namespace

}  // namespace game
