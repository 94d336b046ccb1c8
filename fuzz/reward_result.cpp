// The rewarded video's result text, as the Android host hands it to the kit: the kit asks for a
// rewarded video, the host's message arrives with the text, and the reward is given or not.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_kit.h"
#include "kit/ads/QoAdManager.h"
#include "kit/core/QoUtils.h"
#include "platform/settings/settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  fuzz::resetKit();
  settings::set("android.config_file", PT_SOURCE_DIR "/assets/android/config.json");
  auto e = fuzz::startKit(engine::Platform::Android);
  fuzz::pump(*e, 30);
  if (auto* manager = qo::QoUtils::adManagerAs<qo::QoAdManager>()) {
    manager->showReardVideoAd(
        std::make_shared<qo::RewardVideoCallBack>([] {}, [](const std::string&) {}));
  }
  fuzz::pump(*e, 2);
  if (qo::QoUtils::instance) qo::QoUtils::instance->rewardVideoAdCallBack(text);
  fuzz::pump(*e, 2);
  e.reset();
  fuzz::resetKit();
  return 0;
}
