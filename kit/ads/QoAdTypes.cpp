#include "kit/ads/QoAdTypes.h"

#include <charconv>

namespace qo {

std::string floatText(float value) {
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof(buf), value);
  if (ec != std::errc()) return "NaN";
  return std::string(buf, end);
}

std::string QoAdConfig::toString() const {
  return "#location=" + std::to_string(location) +
         " #show_banner_ad=" + (show_banner_ad ? "True" : "False") +
         " #show_intersitial_ad=" + (show_intersitial_ad ? "True" : "False");
}

void RewardVideoCallBack::success() {
  if (completed_) return;
  completed_ = true;
  if (onSuccess) onSuccess();
}

void RewardVideoCallBack::fail(const std::string& message) {
  if (completed_) return;
  completed_ = true;
  if (onFail) onFail(message);
}

}  // namespace qo
