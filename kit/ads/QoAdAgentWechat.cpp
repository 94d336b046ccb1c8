/*
 * Matches the answers of one reusable WeChat rewarded video object to the requests that caused
 * them, and forwards the other adverts to QoUtils. afterInitAdConfig must have created the video
 * object before a request can play. rewardVideoCallBack_ holds the request still waiting and
 * playing_ the one whose video is on screen; they differ when a new request arrives during an
 * older video. Each SDK callback checks a weak lifetime token before it touches the agent.
 */
#include "kit/ads/QoAdAgentWechat.h"

#include "kit/ads/QoAdManager.h"
#include "kit/analytics/QoGameAnalytics.h"
#include "kit/core/QoUtils.h"

namespace qo {

namespace {

const char* const kPosIdKey = "reward_video_pos_id";
const char* const kLoadFailed = "激励视频加载失败！";

void info(const std::string& message) {
  QoUtils::showLog(QoLogType::Info, message);
}

void report(LmAdStatus status, const AdEventParameter& parameter) {
  QoGameAnalytics::EventAdWithObj(LmAdType::REWARD_VIDEO, status, parameter);
}

// Read from the configuration at each call, so show reports carry the current id, while the load,
// error and close reports keep the id captured when the video object was created.
std::string currentPosId() {
  return QoUtils::getConfigStrValue(kPosIdKey, "");
}

}  // namespace

QoAdAgentSkeleton::Variant QoAdAgentWechat::wechatVariant() {
  Variant v;
  v.switchLog = Variant::SwitchLog::KitLog;
  v.timedInterstitialWithoutEntries = true;
  v.intervalAsFloat = false;
  v.iconRecordTakesScreen = true;
  return v;
}

QoAdAgentWechat::QoAdAgentWechat() : QoAdAgentSkeleton(wechatVariant()) {}

void QoAdAgentWechat::registerWithManager() {
  QoAdManager::setAgentFactory(KitPlatform::Wechat,
                               [] { return std::make_unique<QoAdAgentWechat>(); });
}

// Empties the slot before the caller answers the request. An answer that starts another video at
// once can therefore store its callback without having it wiped, and a second event finds nothing
// to answer twice.
RewardVideoCallBackPtr QoAdAgentWechat::takeWaiting() {
  RewardVideoCallBackPtr waiting = std::move(rewardVideoCallBack_);
  rewardVideoCallBack_.reset();
  return waiting;
}

// ---------------------------------------------------------------- rewarded video

void QoAdAgentWechat::afterInitAdConfig() {
  const std::string id = currentPosId();
  info("Wechat initRewardVideoAd id=" + id);
  wechat::WechatSdk* sdk = wechat::sdk();
  if (!sdk) {
    QoUtils::showLog(QoLogType::Error, "微信SDK不可用，无法创建激励视频广告");
    return;
  }
  // A repeated set-up while a request waits parks the old video object in retired_, so its close
  // can still arrive. With nobody waiting, the parked objects are dropped.
  if (!rewardVideoCallBack_) retired_.clear();
  if (rewardedVideoAd_ && rewardVideoCallBack_) retired_.push_back(std::move(rewardedVideoAd_));
  rewardedVideoAd_ = sdk->createRewardedVideoAd(id);
  std::weak_ptr<char> alive = alive_;

  rewardedVideoAd_->onError([this, alive, id](int code, const std::string& message) {
    if (alive.expired()) return;
    report(LmAdStatus::REQUEST_FAIL, AdEventParameter(id, code, message));
    info("reward videoAd error:" + message);
    // An error may come from loading alone, with no request pending; then it is only reported.
    if (auto waiting = takeWaiting()) waiting->fail("激励视频加载异常！");
  });
  rewardedVideoAd_->onClose([this, alive, id](bool isEnded) {
    if (alive.expired()) return;
    info(std::string("reward videoAd close:") + (isEnded ? "True" : "False"));
    // Taken out at once, so a later close cannot be credited to this showing again. If request A
    // is playing and B has been stored since, A differs from B: A gets the result and B stays
    // waiting. If both are the same request, the code below answers it.
    RewardVideoCallBackPtr played = std::move(playing_);
    playing_.reset();
    if (played && played != rewardVideoCallBack_) {
      // The close of a video shown for an earlier request (one that has timed out, say) while a
      // later one waits for its own show: it ends the earlier request, never the waiting one.
      info("激励视频关闭属于之前的请求，不作用于当前请求");
      if (isEnded)
        played->success();
      else
        played->fail("播放完整激励视频才能获取到奖励！");
      return;
    }
    auto waiting = takeWaiting();
    // Nothing waits when the request was already answered, for instance by an error during
    // playback; the close then changes nothing.
    if (!waiting) return;
    // The kit's own settlement video has no requester: it ends without a reward report.
    if (isEnded) {
      if (waiting->hasRequester) report(LmAdStatus::REWARD_SUCCESS, AdEventParameter(id));
      waiting->success();
    } else {
      if (waiting->hasRequester) report(LmAdStatus::REWARD_FAIL, AdEventParameter(id));
      waiting->fail("播放完整激励视频才能获取到奖励！");
    }
  });
  rewardedVideoAd_->onLoad([alive, id] {
    if (alive.expired()) return;
    report(LmAdStatus::REQUEST_SUCCESS, AdEventParameter(id));
    info("reward video OnLoad");
  });

  // Creating the object counts as a request, which the load or error handler above later reports
  // as succeeded or failed.
  report(LmAdStatus::REQUEST, AdEventParameter(id));
}

void QoAdAgentWechat::showReardVideo(RewardVideoCallBackPtr callback) {
  // Stored before show is called, because the show callbacks compare against it to tell whether
  // their request is still the current one. A request that was still waiting is replaced.
  rewardVideoCallBack_ = callback;
  // There is no video object until the set-up has run with the SDK available, so the request is
  // answered here with a failure.
  if (!rewardedVideoAd_) {
    report(LmAdStatus::REQUEST_FAIL,
           AdEventParameter(currentPosId(), -1, "创建激励视频对象失败！"));
    if (auto waiting = takeWaiting()) waiting->fail(kLoadFailed);
    return;
  }
  std::weak_ptr<char> alive = alive_;
  rewardedVideoAd_->show(
      [this, alive, callback] {
        if (alive.expired()) return;
        // The video now on screen is this request's; its close answers it.
        if (callback && rewardVideoCallBack_ == callback) playing_ = callback;
        report(LmAdStatus::SHOW_SUCCESS, AdEventParameter(currentPosId()));
        info("激励视频展示成功！");
      },
      [this, alive, callback](int code, const std::string& message) {
        if (alive.expired()) return;
        report(LmAdStatus::SHOW_FAIL, AdEventParameter(currentPosId(), code, message));
        info("激励视频展示失败！");
        // Loads again so that a later request has a video to show; the failed request itself is
        // not retried. The reload is reported as a new request.
        if (rewardedVideoAd_) rewardedVideoAd_->load();
        report(LmAdStatus::REQUEST, AdEventParameter(currentPosId()));
        // This show's failure ends this show's request, never a later one.
        if (rewardVideoCallBack_ == callback) rewardVideoCallBack_.reset();
        // Answered after the slot is released, so a callback that asks for another video here
        // keeps its new request. The captured callback is used because the slot may already belong
        // to a later one.
        if (callback) callback->fail(kLoadFailed);
      });
}

// ---------------------------------------------------------------- the quick-game hooks

void QoAdAgentWechat::showBannerTimerTask(int32_t location, bool isTimeRefresh) {
  QoAdParame param(location, isTimeRefresh);
  // The refresh flag is not passed on, so a refresh tick makes the same call as the first showing.
  QoUtils::showZelBannerAd(param.location);
}

void QoAdAgentWechat::removeBanner() {
  QoUtils::hideZelBannerAd();
}

void QoAdAgentWechat::presentIntersititial(QoAdParame& param) {
  QoUtils::showZelIntersititialAd(param.location);
}

void QoAdAgentWechat::showCustomAd(QoAdParame& param) {
  QoUtils::showZelCustomAd(jsonText(param.toJson()));
}

void QoAdAgentWechat::hideCustomAd(int32_t location) {
  QoUtils::hideZelCustomAd(location);
}

}  // namespace qo
