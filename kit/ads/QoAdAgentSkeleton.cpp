/*
 * Turns server configuration into advert decisions and leaves the drawing to the derived agent's
 * hooks. initAdConfig fills the switch map, which the banner and interstitial requests consult
 * through configFor before they reach a hook. Banner, icon and timed interstitial each own one
 * timer tag, cleared before a new timer takes its place, so repeated requests do not stack up
 * ticks. Timer callbacks go through guarded, which ties them to the agent's lifetime.
 */
#include "kit/ads/QoAdAgentSkeleton.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "kit/ads/QoAdManager.h"
#include "kit/core/QoConfig.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"

namespace qo {

namespace {

void info(const std::string& message) {
  QoUtils::showLog(QoLogType::Info, message);
}

// Ignores letter case, so "TRUE" reads as true. Other spellings such as "1" or an empty text give
// no value, and the caller then keeps its default.
std::optional<bool> parseBool(const std::string& text) {
  std::string t = text;
  std::transform(t.begin(), t.end(), t.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (t == "true") return true;
  if (t == "false") return false;
  return std::nullopt;
}

// The whole text must be one number that fits 32 bits: "12" gives 12, while "", "12a", " 12" and
// "99999999999" give no value.
std::optional<int32_t> parseInt(const std::string& text) {
  int32_t v = 0;
  const char* b = text.data();
  const char* e = b + text.size();
  auto [ptr, ec] = std::from_chars(b, e, v);
  if (b == e || ec != std::errc() || ptr != e) return std::nullopt;
  return v;
}

// Reads one member of a switch entry through its text form; a missing or unreadable member
// keeps the default and says so.
template <class T, class Parse>
bool readMember(const pt::Json& entry, const char* name, T& out, Parse parse) {
  // The result tells the caller whether out was really read. loadSwitches needs that only for the
  // location, because the two switches have usable defaults.
  if (!entry.contains(name)) {
    QoUtils::showLog(QoLogType::Error,
                     std::string("ad_location_configs 条目缺少字段 #name=") + name);
    return false;
  }
  const std::string text = configText(entry[name]);
  if (auto v = parse(text)) {
    out = *v;
    return true;
  }
  QoUtils::showLog(QoLogType::Error, std::string("ad_location_configs 字段格式错误 #name=") + name +
                                         " #value=" + text);
  return false;
}

}  // namespace

QoAdAgentSkeleton::Variant QoAdAgentSkeleton::debugVariant() {
  Variant v;
  v.switchLog = Variant::SwitchLog::None;
  v.timedInterstitialWithoutEntries = false;
  v.intervalAsFloat = true;
  v.bannerRefreshLabel = "服务器Banner 配置：#refreshBannerTime:";
  v.iconRefreshLabel = "服务器原生悬浮ICON 配置：#icon_jump_native=";
  v.iconRecordTakesScreen = false;
  return v;
}

QoAdAgentSkeleton::QoAdAgentSkeleton(Variant variant) : variant_(std::move(variant)) {}

// The returned function holds only a weak reference to life_, which dies with the agent. The check
// has to come before fn, because fn may hold a bare this pointer. The wrapper does not stop the
// timer; a late tick simply returns.
std::function<void()> QoAdAgentSkeleton::guarded(std::function<void()> fn) const {
  std::weak_ptr<char> alive = life_;
  return [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  };
}

// Looks up with find rather than operator[], so asking about an unlisted location adds no entry to
// the map.
QoAdConfig QoAdAgentSkeleton::configFor(int32_t location) const {
  auto it = adConfigs.find(location);
  return it == adConfigs.end() ? QoAdConfig{} : it->second;
}

// ---------------------------------------------------------------- switches

void QoAdAgentSkeleton::loadSwitches(const pt::Json& entries) {
  if (!entries.is_array()) {
    QoUtils::showLog(QoLogType::Error, "ad_location_configs 不是数组：" + configText(entries));
    return;
  }
  for (const pt::Json& entry : entries) {
    if (!entry.is_object()) {
      QoUtils::showLog(QoLogType::Error,
                       "ad_location_configs 条目不是JSON对象，忽略 #entry=" + jsonText(entry));
      continue;
    }
    // A fresh record for each entry, so a member that cannot be read falls back to the default and
    // not to the previous entry's value.
    QoAdConfig c;
    readMember(entry, "show_banner_ad", c.show_banner_ad, parseBool);
    readMember(entry, "show_intersitial_ad", c.show_intersitial_ad, parseBool);
    // An entry that names no location applies nowhere.
    if (!readMember(entry, "location", c.location, parseInt)) continue;
    // A location named twice keeps its last entry.
    adConfigs[c.location] = c;
  }
}

void QoAdAgentSkeleton::initAdConfig() {
  // Emptied first so that a location absent from the new configuration returns to its defaults.
  adConfigs.clear();
  // Loaded again, the switches start their timed interstitial afresh: never a second one.
  if (timedInterstitialTimer >= 0) QoTimer::ClearTimer(timedInterstitialTimer);
  timedInterstitialTimer = -1;
  const pt::Json entries = QoUtils::getConfigJsonArryValue("ad_location_configs");
  const std::string text = configText(entries);
  switch (variant_.switchLog) {
    case Variant::SwitchLog::None:
      break;
    case Variant::SwitchLog::Console:
      engine::log::info("ad_location_configs:" + (text.empty() ? std::string("no value") : text));
      break;
    case Variant::SwitchLog::KitLog:
      info("ad_location_configs:" + (text.empty() ? std::string("no value") : text));
      break;
  }
  if (!text.empty()) loadSwitches(entries);
  // Leaving here also skips afterInitAdConfig, so a variant that returns early must not rely on
  // that hook for its set-up.
  if (text.empty() && !variant_.timedInterstitialWithoutEntries) return;

  const float period =
      variant_.intervalAsFloat
          ? QoUtils::getConfigFloatValue("interval_time_show_cp", -1)
          : static_cast<float>(QoUtils::getConfigIntValue("interval_time_show_cp", -1));
  // A missing setting reads as -1, and zero or less means no timed interstitial. The hook below
  // still runs in that case.
  if (period > 0) {
    timedInterstitialTimer =
        QoTimer::SetInterval(period, guarded([] {
                               info("定时调用插屏广告！");
                               // Asks the manager instead of calling presentIntersititial, so the
                               // timed advert passes the manager's global policy and then this
                               // agent's switch for its location.
                               if (auto* manager = QoUtils::adManagerAs<QoAdManager>())
                                 manager->showIntersititialAd(kTimedInterstitialLocation);
                             }),
                             -1);
  }
  afterInitAdConfig();
}

// ---------------------------------------------------------------- banner

void QoAdAgentSkeleton::showBannerAd(QoAdParame& param) {
  const QoAdConfig config = configFor(param.location);
  info("当前位置服务器Banner的配置：" + config.toString());
  if (!config.show_banner_ad) {
    info("当前位置不显示Banner！");
    // Moving to a location that forbids banners also takes down the one left by the previous
    // location, together with its refresh timer.
    hideBannerAd();
    return;
  }
  const int32_t location = param.location;
  showBannerTimerTask(location, false);
  // The old timer may carry another location, so it goes even if no new one follows. The tag is
  // not reset here because both paths below assign it.
  if (refreshBannerTimer >= 0) QoTimer::ClearTimer(refreshBannerTimer);

  const int32_t period = QoUtils::getConfigIntValue("banner_refresh_time", -1);
  info(variant_.bannerRefreshLabel + std::to_string(period));
  if (period <= 0) {
    refreshBannerTimer = -1;
    return;
  }
  // Period and location are captured by value: the caller's param is only a reference and may be
  // gone by the first tick.
  refreshBannerTimer =
      QoTimer::SetInterval(static_cast<float>(period), guarded([this, period, location] {
                             info("定时" + std::to_string(period) + "秒刷新Banner！");
                             showBannerTimerTask(location, true);
                           }),
                           -1);
}

void QoAdAgentSkeleton::hideBannerAd() {
  if (refreshBannerTimer >= 0) {
    QoTimer::ClearTimer(refreshBannerTimer);
    refreshBannerTimer = -1;
  }
  // Runs even when no timer was active, since a banner shown with refresh switched off has none.
  removeBanner();
}

// ---------------------------------------------------------------- interstitial

void QoAdAgentSkeleton::showIntersititialAd(QoAdParame& param) {
  const QoAdConfig config = configFor(param.location);
  info("当前位置服务器插屏的配置：" + config.toString());
  if (!config.show_intersitial_ad) {
    info("当前位置不显示插屏！");
    return;
  }
  presentIntersititial(param);
}

// ---------------------------------------------------------------- floating icon

engine::GameObject* QoAdAgentSkeleton::showNativeIcon(QoAdParame& param) {
  // This writes into the caller's own record, so the screen size and the cleared parent remain
  // visible to the caller afterwards.
  if (variant_.iconRecordTakesScreen) {
    if (engine::Engine::hasCurrent()) {
      param.winSizeWidth = engine::Engine::current().screenWidth();
      param.winSizeHeight = engine::Engine::current().screenHeight();
    }
    param.parent = nullptr;
  }
  presentNativeIcon(param, false);
  if (refreshIconTimer >= 0) QoTimer::ClearTimer(refreshIconTimer);

  int32_t period = QoUtils::getConfigIntValue("native_icon_refresh_time", 15);
  info(variant_.iconRefreshLabel + std::to_string(period));
  // A setting of 4 is used as it is, whereas 3, 0 or a negative number becomes 15, so unlike the
  // banner the icon cannot have its refresh switched off by configuration.
  if (period <= 3) {
    info("悬浮ICON必须大于3秒，当前默认为15秒刷新");
    period = 15;
  }
  // Ticks show the record as the first showing left it.
  auto record = std::make_shared<QoAdParame>(param);
  // The copy is shared by all ticks of this timer, so a change presentNativeIcon makes to it
  // carries over to the next tick.
  refreshIconTimer =
      QoTimer::SetInterval(static_cast<float>(period), guarded([this, period, record] {
                             info("定时" + std::to_string(period) + "秒刷新ICON！");
                             presentNativeIcon(*record, true);
                           }),
                           -1);
  return nullptr;
}

void QoAdAgentSkeleton::hideNativeIcon() {
  // Stopping the timer first matters: a tick left running would bring the icon back after it was
  // removed.
  if (refreshIconTimer >= 0) {
    QoTimer::ClearTimer(refreshIconTimer);
    refreshIconTimer = -1;
  }
  removeNativeIcon();
}

}  // namespace qo
