/*
 * Filters the game's advert requests and passes the accepted ones to the agent that init() picked
 * from a registry of factories. Banners go straight through, while interstitials and interstitial
 * videos become stored closures that may wait for a delay timer, for a lifted finger, or for one
 * after the other. A rewarded video is wrapped in a request object that occupies a single slot
 * until an answer or two timer periods free it. Closures handed to the timer go through guarded(),
 * so one that fires after the manager is destroyed does nothing. Banner reports return through
 * adShowListener and finish the move-button strategy that ShowMoveBtnBanner began.
 */
#include "kit/ads/QoAdManager.h"

#include <charconv>
#include <cmath>

#include "kit/ads/QoAdAgentDebug.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoConfig.h"
#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"

namespace qo {

namespace {

void info(const std::string& message) {
  QoUtils::showLog(QoLogType::Info, message);
}

const char* platformLabel(KitPlatform p) {
  switch (p) {
    case KitPlatform::Android:
      return "Android";
    case KitPlatform::Wechat:
      return "微信小游戏";
    case KitPlatform::Desktop:
      return "编辑器";
  }
  return "?";
}

}  // namespace

// ---------------------------------------------------------------- registration

std::map<KitPlatform, QoAdManager::AgentFactory>& QoAdManager::agentFactories() {
  // A function-local static is built on first use, so registrations made during static
  // initialisation find a ready map in whatever order the source files are initialised.
  static std::map<KitPlatform, AgentFactory> factories;
  return factories;
}

// An empty factory removes the platform's entry, and init() then falls back to the debug agent
// there.
void QoAdManager::setAgentFactory(KitPlatform platform, AgentFactory factory) {
  if (factory)
    agentFactories()[platform] = std::move(factory);
  else
    agentFactories().erase(platform);
}

void QoAdManager::registerWithKit() {
  QoUtils::setAdManagerFactory(
      [](int height) { return std::make_shared<QoAdManager>(static_cast<float>(height)); });
  QoGameAnalytics::setSettlementAdvert(&QoAdManager::showSettlementAd);
}

QoAdManager::QoAdManager(float bannerHeight_) : bannerHeight(bannerHeight_) {}

// The returned closure holds only a weak reference to life_, which dies with the manager. Wrapped
// functions may therefore capture a raw this: they are skipped once the manager is gone. The check
// and the call are not atomic, so this relies on everything running on the main thread.
std::function<void()> QoAdManager::guarded(std::function<void()> fn) const {
  std::weak_ptr<char> alive = life_;
  return [alive, fn = std::move(fn)] {
    if (!alive.expired()) fn();
  };
}

void QoAdManager::init() {
  info("QoAdManager init!");
  QoGameAnalytics::setSettlementAdvert(&QoAdManager::showSettlementAd);
  const KitPlatform platform = PlatUtils::platform();
  // The previous agent is destroyed before the factory builds the next one, so two agents of this
  // manager do not exist side by side.
  adAgent.reset();
  if (auto it = agentFactories().find(platform); it != agentFactories().end())
    adAgent = it->second();
  // Reached when no factory is registered and also when a factory returned null. After this block
  // adAgent is set, so the init call below needs no check. On the desktop the fallback is expected
  // and logs no error.
  if (!adAgent) {
    if (platform != KitPlatform::Desktop)
      QoUtils::showLog(QoLogType::Error, std::string("未接入") + platformLabel(platform) +
                                             "广告代理，使用调试广告代理");
    adAgent = std::make_unique<QoAdAgentDebug>();
  }
  adAgent->init();
}

void QoAdManager::initAdConfig() {
  if (adAgent) adAgent->initAdConfig();
}

// ---------------------------------------------------------------- policy checks

bool QoAdManager::ready() const {
  if (!QoUtils::checkCommonIsInit()) return false;
  if (adAgent) return true;
  QoUtils::showLog(QoLogType::Error, "广告管理器没有广告代理（未调用init），不展示广告");
  return false;
}

bool QoAdManager::checkShowAdTime() {
  if (!QoUtils::checkCommonIsInit()) return false;
  float wait = QoUtils::getConfigFloatValue("first_show_ad_time", 0);
  // Written as a negated comparison so that NaN is caught along with zero and negative values. All
  // of them mean that there is no launch wait.
  if (!(wait > 0)) wait = 0;
  // Integer division drops the started second: with a wait of 30, a request 29999 ms after launch
  // counts as 29 and is refused, and one at 30000 ms passes.
  const int64_t elapsed = (QoUtils::monotonicMs() - QoUtils::launch_monotonic_ms) / 1000;
  info("验证当前广告显示时间：#showAdTime=" + floatText(wait) +
       " #interval=" + std::to_string(elapsed));
  return wait <= static_cast<float>(elapsed);
}

bool QoAdManager::checkInsertAdTime() {
  float interval = QoUtils::getConfigFloatValue("interstitial_show_interval_time", 0);
  // Zero, negative or NaN switches the limit off: -1 is not greater than an elapsed time of zero
  // or more, so the test below lets the request through.
  if (!(interval > 0)) interval = -1;
  const int64_t now = QoUtils::monotonicMs();
  // Before the first interstitial the interval counts from the clock's start, as if the last
  // one were long ago.
  const int64_t elapsed = (now - _insertLastShowTime.value_or(0)) / 1000;
  info("验证当前插屏广告显示时间：#showAdTime=" + floatText(interval) +
       " #interval=" + std::to_string(elapsed));
  if (_insertLastShowTime && interval > static_cast<float>(elapsed)) return false;
  // The time is taken at admission, before the configured delay and the wait for the finger. A
  // refused request leaves it unchanged, so repeated asking does not push the next interstitial
  // further away.
  _insertLastShowTime = now;
  return true;
}

// ---------------------------------------------------------------- banners

void QoAdManager::showBannerAd(int32_t location) {
  info("展示Banner广告 #location=" + std::to_string(location));
  if (!ready()) return;
  if (!checkShowAdTime()) return;
  QoAdParame param(location, false);
  adAgent->showBannerAd(param);
}

void QoAdManager::hideBannerAd() {
  // Done before the ready() check, so a delayed banner is cancelled even when the hide itself goes
  // no further.
  dropDelayedMoveBtnBanner();
  if (!ready()) return;
  info("隐藏Banner广告");
  adAgent->hideBannerAd();
}

// ---------------------------------------------------------------- interstitials

void QoAdManager::handIntersititial(QoAdParame& param) {
  if (!adAgent) return;
  ++interstitialShowCount;
  adAgent->showIntersititialAd(param);
}

void QoAdManager::showIntersititialAd(int32_t location) {
  info("展示插屏广告 #location=" + std::to_string(location));
  if (!ready()) return;
  if (!checkShowAdTime()) return;
  if (!checkInsertAdTime()) return;
  // Shared because the closures below can outlive this call, while the agent takes the record by
  // reference.
  auto param = std::make_shared<QoAdParame>(location, false);
  const float delay = QoUtils::getConfigFloatValue("interstitial_delay_show_time", 0);
  if (delay > 0) {
    info("延迟：" + floatText(delay) + "秒，展示插屏广告 #location=" + std::to_string(location));
    // The timer's id is known only after SetTimeout returns, so the closure reads it through this
    // shared cell when it fires and removes its own entry from delayedFullScreen_.
    auto tag = std::make_shared<int32_t>(-1);
    *tag = QoTimer::SetTimeout(delay, guarded([this, param, tag] {
                                 std::erase(delayedFullScreen_, *tag);
                                 // The finger is tested when the delay ends, not when the advert
                                 // was requested. Launch wait and interval are not tested again.
                                 openFullScreen([this, param] { handIntersititial(*param); });
                               }));
    delayedFullScreen_.push_back(*tag);
    return;
  }
  openFullScreen([this, param] { handIntersititial(*param); });
}

namespace {

// Without a facade there is no input to ask, so the answer is false and adverts open at once.
bool fingerDown() {
  QoUtils* facade = QoUtils::instance.get();
  return facade && facade->engine().input().touchCount() > 0;
}

}  // namespace

void QoAdManager::openFullScreen(std::function<void()> open) {
  if (!fingerDown()) {
    open();
    return;
  }
  // A finger on the screen would land on the advert as a click: it opens when the finger lifts.
  info("手指按下中，全屏广告在手指抬起后展示");
  heldFullScreen_.push_back(std::move(open));
  // One poll serves all held adverts; a second one held meanwhile just joins the list.
  if (fingerPoll_ < 0)
    fingerPoll_ = QoTimer::SetInterval(kFingerPollSeconds, guarded([this] {
                                         if (!fingerDown()) openHeldFullScreen();
                                       }),
                                       -1);
}

void QoAdManager::openHeldFullScreen() {
  if (fingerPoll_ >= 0) QoTimer::ClearTimer(fingerPoll_);
  fingerPoll_ = -1;
  // The list is moved out before anything runs. An advert that asks for another while opening then
  // adds to the empty member and not to the vector being looped over, and with fingerPoll_ already
  // reset it can start a new poll.
  auto held = std::move(heldFullScreen_);
  heldFullScreen_.clear();
  for (auto& open : held) open();
}

void QoAdManager::dropPendingFullScreenAds() {
  // Counted before the lists are cleared. An advert sits in one list at a time, since a delayed
  // one leaves the first before it can enter the second.
  const size_t count = delayedFullScreen_.size() + heldFullScreen_.size();
  for (int32_t tag : delayedFullScreen_) QoTimer::ClearTimer(tag);
  delayedFullScreen_.clear();
  heldFullScreen_.clear();
  if (fingerPoll_ >= 0) QoTimer::ClearTimer(fingerPoll_);
  fingerPoll_ = -1;
  if (count > 0) info("运行恢复，丢弃尚未展示的全屏广告 #count=" + std::to_string(count));
}

void QoAdManager::showIntersitialVideoAd() {
  info("展示插屏视频广告");
  if (!ready()) return;
  if (!checkShowAdTime()) return;
  // The interstitial interval is neither tested nor restarted here, and interstitialShowCount does
  // not change.
  openFullScreen([this] {
    if (adAgent) adAgent->showIntersititialVideoAd();
  });
}

// ---------------------------------------------------------------- rewarded videos

void QoAdManager::showReardVideoAd(RewardVideoCallBackPtr callback) {
  info("展示激励视频广告");
  if (!ready()) {
    if (callback) callback->fail("激励视频加载失败！");
    return;
  }
  if (rewardInFlight_) {
    // A second tap, or the settlement video still playing: the answer on its way belongs to
    // the request that asked for it, so this one is told no at once.
    info(std::string("激励视频请求被拒绝，上一个请求尚未结束 #hasCallback=") +
         (callback ? "True" : "False"));
    if (callback) callback->fail(kRewardBusyMessage);
    return;
  }
  // The agent and a host's later answer complete the same request; a granted reward is
  // counted on the way through, and either answer ends the request in flight. Once the request
  // has timed out, its answer only frees the slot it kept.
  auto request = std::make_shared<RewardVideoCallBack>();
  request->hasRequester = callback != nullptr;
  // Shared by both answer closures and the time-out, so that setting it once turns whichever
  // answer comes later into a late one.
  auto expired = std::make_shared<bool>(false);
  std::weak_ptr<char> alive = life_;
  // A raw pointer, used only for comparing identities. A shared pointer captured in the request's
  // own closures would make the request own itself, and it would never be freed.
  const RewardVideoCallBack* self = request.get();
  request->onSuccess = [this, alive, self, callback, expired] {
    if (*expired) {
      if (!alive.expired()) lateRewardAnswer(self, "onSuccess");
      return;
    }
    // The requester is answered even if the manager is gone; only the bookkeeping is skipped. The
    // slot is freed before the callback runs, so a callback that asks for another video at once is
    // not refused as busy. The callback-less settlement video is not counted.
    if (!alive.expired()) {
      if (callback) ++rewardVideoShowCount;
      rewardSettled(self);
    }
    if (callback) callback->success();
  };
  request->onFail = [this, alive, self, callback, expired](const std::string& message) {
    if (*expired) {
      if (!alive.expired()) lateRewardAnswer(self, "onFail");
      return;
    }
    if (!alive.expired()) rewardSettled(self);
    if (callback) callback->fail(message);
  };
  // The slot and the timer are set before the agent is called because the agent may answer during
  // the call. Set afterwards, they would outlive that answer and block new requests until the
  // time-outs ran.
  rewardInFlight_ = request;
  if (callback) rewardVideoCallBackObj = request;
  clearRewardTimer();
  std::weak_ptr<RewardVideoCallBack> weak = request;
  rewardTimer_ = QoTimer::SetTimeout(kRewardAnswerSeconds, guarded([this, weak, callback, expired] {
                                       rewardTimer_ = -1;
                                       if (auto r = weak.lock())
                                         rewardTimedOut(r, callback, *expired);
                                     }));
  adAgent->showReardVideo(request);
}

void QoAdManager::clearRewardTimer() {
  if (rewardTimer_ >= 0) QoTimer::ClearTimer(rewardTimer_);
  rewardTimer_ = -1;
}

// The comparisons keep one request's answer from clearing a slot or a callback object that belongs
// to another.
void QoAdManager::rewardSettled(const RewardVideoCallBack* request) {
  // The completing holder keeps its own reference while the action runs.
  if (rewardInFlight_.get() == request) {
    rewardInFlight_.reset();
    clearRewardTimer();
  }
  if (rewardVideoCallBackObj.get() == request) rewardVideoCallBackObj.reset();
}

void QoAdManager::rewardTimedOut(const RewardVideoCallBackPtr& request,
                                 const RewardVideoCallBackPtr& callback, bool& expired) {
  // Does nothing if the slot has moved on to another request or this one already has its answer.
  if (rewardInFlight_ != request || request->completed()) return;
  expired = true;
  // Nobody hears this request's answer any more: the agents report no reward outcome for it.
  request->hasRequester = false;
  if (rewardVideoCallBackObj == request) rewardVideoCallBackObj.reset();
  QoUtils::showLog(QoLogType::Warn,
                   "激励视频" + floatText(kRewardAnswerSeconds) +
                       "秒未返回结果，请求结束 #hasCallback=" + (callback ? "True" : "False"));
  // The slot stays taken a while: a late answer arriving meanwhile must not meet a newer
  // request that it would pay.
  std::weak_ptr<RewardVideoCallBack> weak = request;
  // The second period reuses rewardTimer_, so a late answer cancels it through clearRewardTimer.
  // If nothing arrives, the slot is freed 240 seconds of timer time after the request began, 120
  // for each period.
  rewardTimer_ = QoTimer::SetTimeout(kRewardAnswerSeconds, guarded([this, weak] {
                                       rewardTimer_ = -1;
                                       auto r = weak.lock();
                                       if (!r || rewardInFlight_ != r) return;
                                       info("超时的激励视频结果未到达，不再等待");
                                       rewardInFlight_.reset();
                                     }));
  // Called last, when the request is already marked expired and the second wait is running. A
  // callback that asks for a new video from here is refused as busy.
  if (callback) callback->fail(kRewardTimeoutMessage);
}

void QoAdManager::lateRewardAnswer(const RewardVideoCallBack* request, const char* outcome) {
  info(std::string("超时的激励视频结果到达，不发放奖励 #callback=") + outcome);
  if (rewardInFlight_.get() == request) {
    rewardInFlight_.reset();
    clearRewardTimer();
  }
}

void QoAdManager::rewardVideoAdCallBack(const std::string& result) {
  int32_t code = 0;
  std::string msg;
  bool readable = false;
  if (auto doc = pt::parseJson(result); doc && doc->is_object()) {
    if (doc->contains("msg")) msg = configText((*doc)["msg"]);
    if (doc->contains("code")) {
      const std::string text = configText((*doc)["code"]);
      auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), code);
      // The whole text must be a number: "1" is accepted, while "1x" stops early and is rejected
      // although from_chars has already stored 1. That is why code is set back to 0 below.
      readable = !text.empty() && ec == std::errc() && ptr == text.data() + text.size();
    }
  }
  if (!readable) {
    // Not a result we can read: the video earned nothing.
    code = 0;
    QoUtils::showLog(QoLogType::Error, "rewardVideoAdCallBack 结果格式错误 #result=" + result);
  }
  info("rewardVideoAdCallBack #code=" + std::to_string(code) + " #msg=" + msg);
  // A local reference keeps the request alive while it completes, because its own closure clears
  // rewardInFlight_ on the way.
  RewardVideoCallBackPtr waiting = rewardInFlight_;
  if (!waiting) return;
  if (code == 1)
    waiting->success();
  else
    waiting->fail(msg);
}

// ---------------------------------------------------------------- icon and custom adverts

engine::GameObject* QoAdManager::showNativeIconAd(QoAdParame& param) {
  info("展示原生悬浮ICON广告");
  if (!ready()) return nullptr;
  if (!checkShowAdTime()) return nullptr;
  // A missing setting reads as -1 and therefore keeps the icon off.
  if (QoUtils::getConfigIntValue("native_icon_refresh_time", -1) <= 0) {
    info("服务器未开启原生悬浮ICON");
    return nullptr;
  }
  adAgent->showNativeIcon(param);
  return nullptr;
}

void QoAdManager::hideNativeIcon() {
  if (!ready()) return;
  info("隐藏原生悬浮ICON广告");
  adAgent->hideNativeIcon();
}

void QoAdManager::showCustomAd(QoAdParame& param) {
  if (!ready()) return;
  if (!checkShowAdTime()) return;
  info("显示原生模版广告");
  adAgent->showCustomAd(param);
}

void QoAdManager::hideCustomAd(int32_t location) {
  if (!ready()) return;
  info("隐藏原生模版广告");
  adAgent->hideCustomAd(location);
}

// ---------------------------------------------------------------- move-button banner

void QoAdManager::ShowMoveBtnBanner(int32_t location, engine::GameObject* button) {
  moveButton = button;
  if (PlatUtils::isWechat()) {
    const int32_t n = QoUtils::getConfigIntValue("move_btn_banner_show_interval", -1);
    const float delay = QoUtils::getConfigFloatValue("move_btn_banner_delay_time", -1);
    const int32_t start = QoUtils::getConfigIntValue("move_btn_banner_start_count", -1);
    const int32_t max = QoUtils::getConfigIntValue("move_btn_banner_max_count", -1);
    info("展示移动按钮的Banner广告： #bannerShowCount:" + std::to_string(bannerShowCount) +
         " #moveBtnBannerShowCount=" + std::to_string(moveBtnBannerShowCount) +
         " #move_btn_banner_show_interval=" + std::to_string(n) + " #move_btn_banner_max_count=" +
         std::to_string(max) + " #move_btn_banner_delay_time=" + floatText(delay) +
         " #move_btn_banner_start_count=" + std::to_string(start));
    // The delay defaults to -1, which leaves the strategy off. With a start count of 2, it begins
    // once three banners have been reported as shown; 0 skips that condition.
    if (delay > 0 && (start == 0 || bannerShowCount > start)) {
      const int64_t r = moveBtnBannerRequestCount++;
      // Widened: a server's n of 2147483647 must not overflow n + 1.
      const int64_t every = static_cast<int64_t>(n) + 1;
      // With n = 2 the divisor is 3, so requests 0, 3 and 6 qualify. With n = -1 it would be 0, so
      // the request number itself is used and only the first request qualifies. Requests are
      // counted even when the maximum blocks them.
      const int64_t remainder = every == 0 ? r : r % every;
      if (moveBtnBannerShowCount < max && remainder == 0) {
        hideBannerAd();
        info("触发移动Banner的按钮策略！");
        // Must follow hideBannerAd, which clears this flag when it drops an older delayed banner.
        isMoveBtnBanner = true;
        ++moveBtnBannerShowCount;
        moveBtnBannerTimer_ = QoTimer::SetTimeout(delay, guarded([this, location] {
                                                    moveBtnBannerTimer_ = -1;
                                                    info("达到延迟出发展示Banner广告");
                                                    // The flag is still set here, so the button is
                                                    // lifted by adShowListener once the banner reports
                                                    // success.
                                                    showBannerAd(location);
                                                  }));
        return;
      }
    }
  }
  dropDelayedMoveBtnBanner();
  isMoveBtnBanner = false;
  // The button is lifted without waiting for the banner; the cleared flag stops the later success
  // report from lifting it a second time.
  moveBannerAdButton();
  showBannerAd(location);
}

void QoAdManager::dropDelayedMoveBtnBanner() {
  if (moveBtnBannerTimer_ < 0) return;
  QoTimer::ClearTimer(moveBtnBannerTimer_);
  moveBtnBannerTimer_ = -1;
  isMoveBtnBanner = false;
  info("丢弃尚未展示的延迟Banner");
}

void QoAdManager::moveBannerAdButton() {
  isMoveBtnBanner = false;
  engine::GameObject* button = moveButton.get();
  if (!button) return;
  const float offset = PlatUtils::isDebug() ? 170.0f : bannerHeight + 10.0f;
  bannerHeight = offset;
  engine::Vec3 p = button->transform().localPosition();
  p.y += offset;
  button->transform().setLocalPosition(p);
}

// ---------------------------------------------------------------- status reports

void QoAdManager::adShowListener(LmAdType type, LmAdStatus status, const pt::Json* data) {
  info("AdManager adShowListener #type=" + std::to_string(static_cast<int32_t>(type)) +
       " #status=" + std::to_string(static_cast<int32_t>(status)));
  const bool banner = type == LmAdType::BANNER || type == LmAdType::NATIVE_BANNER ||
                      type == LmAdType::NATIVE_TEMPLATE_BANNER;
  if (!banner || status != LmAdStatus::SHOW_SUCCESS) return;
  ++bannerShowCount;
  float height = 315;
  if (data && data->is_object() && data->contains("height")) {
    const std::string text = configText((*data)["height"]);
    float v = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // from_chars also accepts "inf" and "nan", which would ruin the button's position, so only
    // finite values pass. Text that fails the test is logged and the height stays 315.
    if (!text.empty() && ec == std::errc() && ptr == text.data() + text.size() && std::isfinite(v))
      height = v;
    else
      QoUtils::showLog(QoLogType::Error, "adShowListener 高度格式错误 #height=" + text);
  }
  bannerHeight = height;
  // Runs after the new height is stored, because the lift is computed from it: outside debug mode,
  // a reported height of 200 lifts the button by 210.
  if (isMoveBtnBanner) moveBannerAdButton();
}

// ---------------------------------------------------------------- settlement advert

void QoAdManager::showSettlementAd(const std::string& levelStatus, int32_t level) {
  const int32_t interval = QoUtils::getConfigIntValue("auto_video_interval", -1);
  const std::string showType = QoUtils::getConfigStrValue("auto_video_show_type", "all");
  const std::string videoType = QoUtils::getConfigStrValue("auto_video_type", "full_video");
  const bool typeMatches = showType == "all" ||
                           (showType == "success" && levelStatus == "complete") ||
                           (showType == "fail" && levelStatus == "fail");
  // The interval test comes first and protects the modulo from a zero divisor; the default of -1
  // means no videos. With an interval of 3, levels 3, 6 and 9 are due. A show type other than the
  // three known ones matches nothing, so the interstitial is used.
  const bool videoDue = interval >= 1 && level % interval == 0 && typeMatches;
  QoAdManager* manager = QoUtils::adManagerAs<QoAdManager>();
  auto noManager = [] { QoUtils::showLog(QoLogType::Warn, "未创建广告管理器，不展示结算广告"); };
  if (videoDue && videoType == "reward_video") {
    info("结算显示激励视频广告！");
    if (manager)
      manager->showReardVideoAd(nullptr);
    else
      noManager();
  } else if (videoDue) {
    info("结算显示插屏视频广告！");
    if (manager)
      manager->showIntersitialVideoAd();
    else
      noManager();
  } else {
    info("结算显示插屏广告！");
    if (manager)
      manager->showIntersititialAd(QoAdLocation::Over);
    else
      noManager();
  }
}

}  // namespace qo
