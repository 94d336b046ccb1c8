// The part of an advert agent that every platform shares: loading the per-location switches and
// the timed interstitial (initAdConfig), the banner request with its refresh timer, the
// interstitial request, the floating icon with its refresh timer, and the matching hides. A
// platform agent derives from it, picks its Variant and supplies the means of showing and
// removing each advert; everything else is decided here. Timers run on QoTimer (main thread);
// a timer that outlives its agent does nothing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "kit/ads/AdAgent.h"

namespace qo {

class QoAdAgentSkeleton : public AdAgent {
 public:
  // Where the platforms differ in the shared steps.
  struct Variant {
    // Where the raw "ad_location_configs" text goes when the switches are loaded.
    enum class SwitchLog { None, Console, KitLog };
    SwitchLog switchLog = SwitchLog::None;
    // Without "ad_location_configs" entries the timed interstitial is still set up.
    bool timedInterstitialWithoutEntries = true;
    // "interval_time_show_cp" is read as a float (else as an integer).
    bool intervalAsFloat = false;
    // Label before the banner refresh period in its log line.
    std::string bannerRefreshLabel = "服务器Banner 配置：#refreshBannerTime";
    // Label before the icon refresh period in its log line.
    std::string iconRefreshLabel = "服务器原生悬浮ICON 配置：#native_icon_refresh_time=";
    // Before the icon is shown its record takes the current screen size and loses its parent.
    bool iconRecordTakesScreen = true;
  };
  // The desktop agent's variant; the default Variant is the one the host platforms share.
  static Variant debugVariant();

  explicit QoAdAgentSkeleton(Variant variant);

  // Replaces the switches from "ad_location_configs", then starts the timed interstitial from
  // "interval_time_show_cp" (each tick asks the ad manager for an interstitial at 99999) in
  // place of the one a call before started. An
  // unreadable member keeps its default; an entry that is not an object or has no readable
  // "location" is skipped; each fault is an error line naming the member and value.
  void initAdConfig() override;
  // Applies the location's banner switch, shows the banner and (re)starts the refresh timer
  // from "banner_refresh_time"; a tick shows it again with the refresh flag set.
  void showBannerAd(QoAdParame& param) override;
  // Stops the banner refresh and removes the banner.
  void hideBannerAd() override;
  // Applies the location's interstitial switch, then shows the interstitial.
  void showIntersititialAd(QoAdParame& param) override;
  // Shows the icon and (re)starts its refresh timer from "native_icon_refresh_time" (3 s or
  // less becomes 15 s); each tick shows it again with the same record. Returns null.
  engine::GameObject* showNativeIcon(QoAdParame& param) override;
  // Stops the icon refresh and removes the icon.
  void hideNativeIcon() override;

  // The switches of a location: its entry, or the defaults (everything allowed).
  QoAdConfig configFor(int32_t location) const;
  const Variant& variant() const { return variant_; }

  std::map<int32_t, QoAdConfig> adConfigs;
  int32_t refreshBannerTimer = -1;      // QoTimer tag, -1 for none
  int32_t refreshIconTimer = -1;        // QoTimer tag, -1 for none
  int32_t timedInterstitialTimer = -1;  // QoTimer tag of the timed interstitial, -1 for none

 protected:
  // ---- the platform's means
  // Shows the banner of a location (at the request and at each refresh tick).
  virtual void showBannerTimerTask(int32_t location, bool isTimeRefresh) = 0;
  // Removes the banner (after the refresh timer has been stopped).
  virtual void removeBanner() = 0;
  // Shows an interstitial that the location allows.
  virtual void presentIntersititial(QoAdParame& param) = 0;
  // Shows the icon: at the request (isTimeRefresh false) and at each tick (true).
  virtual void presentNativeIcon(QoAdParame& param, bool isTimeRefresh) = 0;
  // Removes the icon (after its refresh timer has been stopped).
  virtual void removeNativeIcon() = 0;
  // Runs at the end of initAdConfig when the timed interstitial step was reached.
  virtual void afterInitAdConfig() {}

  // A callback for a timer that does nothing once this agent is gone.
  std::function<void()> guarded(std::function<void()> fn) const;

 private:
  void loadSwitches(const pt::Json& entries);

  Variant variant_;
  std::shared_ptr<char> life_ = std::make_shared<char>(0);
};

}  // namespace qo
