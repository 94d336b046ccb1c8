#include "kit/ads/QoAdTypes.h"

#include <exception>

#include "kit/core/QoUtils.h"

namespace qo {

std::string QoAdConfig::toString() const {
  return "#location=" + std::to_string(location) +
         " #show_banner_ad=" + (show_banner_ad ? "True" : "False") +
         " #show_intersitial_ad=" + (show_intersitial_ad ? "True" : "False");
}

namespace {

// Runs a requester's action; what it throws is logged, never passed on to the agent, the host
// message or the timer that completed the request.
template <class F>
void runGuarded(const char* which, F&& action) {
  std::string fault;
  try {
    action();
    return;
  } catch (const std::exception& e) {
    fault = e.what();
  } catch (...) {
    fault = "unknown exception";
  }
  QoUtils::showLog(QoLogType::Error,
                   std::string("激励视频回调异常 #callback=") + which + " #msg=" + fault);
}

}  // namespace

void RewardVideoCallBack::success() {
  if (completed_) return;
  completed_ = true;
  if (onSuccess) runGuarded("onSuccess", [this] { onSuccess(); });
}

void RewardVideoCallBack::fail(const std::string& message) {
  if (completed_) return;
  completed_ = true;
  if (onFail) runGuarded("onFail", [this, &message] { onFail(message); });
}

}  // namespace qo
