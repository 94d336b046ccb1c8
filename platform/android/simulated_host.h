// A stand-in for the Java host layer, used with --platform android off-device. It records every
// call (tests read calls()) and writes it as a log line "[host] name(args)"; it serves
// getLocalConfig from a document file of its own and answers showVideo after a delay of engine
// time with a chosen code and message, sent to the facade object as "rewardVideoAdCallBack".
//
// It also keeps what a real host would have on screen (visibleAds()): the banner and the icon
// from their show calls, placed by the placement record received, until their hide calls; an
// interstitial and a full-screen video until closeAd(); a rewarded video while its answer is
// pending, with the seconds left.
//
// Settings: "android.config_file" (default assets/android/config.json, relative to the working
// folder), "android.video_delay_seconds" (1), "android.video_code" (1), "android.video_msg"
// ("success"), "android.message_object" (the object addressed by messages, "QoUtils").
#pragma once

#include <string>
#include <vector>

#include "platform/android/android_host.h"
#include "platform/json/json.h"

namespace android {

struct SimulatedHostOptions {
  std::string configFile = "assets/android/config.json";
  float videoDelaySeconds = 1.0f;
  int videoCode = 1;
  std::string videoMsg = "success";
  std::string messageObject = "QoUtils";

  // The defaults above, overridden by the "android.*" settings.
  static SimulatedHostOptions fromSettings();
};

// An advert the host shows now.
struct HostAd {
  enum class Kind { Banner, Icon, Interstitial, FullScreenVideo, RewardedVideo };
  Kind kind = Kind::Banner;
  pt::Json placement;     // banner and icon: the placement record as received; else null
  double shownAt = 0;     // unscaled engine seconds
  float seconds = 0;      // rewarded video: from the show to the answer; else 0
  float secondsLeft = 0;  // rewarded video: until the answer, as of the last visibleAds()
};
const char* hostAdKindName(HostAd::Kind kind);

class SimulatedAndroidHost : public AndroidHost {
 public:
  explicit SimulatedAndroidHost(
      SimulatedHostOptions options = SimulatedHostOptions::fromSettings());

  std::string getLocalConfig() override;
  void showBanner(const std::string& placementJson) override;
  void hideBanner(const std::string& empty) override;
  void showInterstitial() override;
  void showFullScreenVideo() override;
  void showVideo() override;
  void showNativeIcon(const std::string& placementJson) override;
  void hideNativeIcon() override;
  void showNativeMoreGame() override;
  void showPrivacyAgreement() override;
  void vibrateShort() override;
  void vibrateLong() override;
  void gameExit() override;
  void showRealNameAuthPanel(const std::string& empty) override;
  void eventLevel(int32_t level, const std::string& status) override;
  void eventWithName(const std::string& name) override;
  void eventWithNameAndstringValue(const std::string& name, const std::string& value) override;
  void eventWithNameAndIntValue(const std::string& name, float value) override;
  void eventWithNameAndJsonValue(const std::string& name, const std::string& jsonText) override;

  // Every call so far, in order.
  const std::vector<HostCall>& calls() const { return calls_; }
  // How many calls had this method name.
  int count(const std::string& name) const;
  void clearCalls() { calls_.clear(); }

  SimulatedHostOptions& options() { return options_; }

  // The adverts on screen now, in the order shown (a rewarded video whose answer has gone is
  // no longer listed).
  std::vector<HostAd> visibleAds();
  // The player closes the shown advert of this kind: interstitials and full-screen videos
  // only (a banner or an icon has no close, a rewarded video closes with its answer). False
  // when none of that kind is shown or it cannot be closed. Logged as "[host] close <kind>".
  bool closeAd(HostAd::Kind kind);

 private:
  void record(HostCall call);
  void show(HostAd::Kind kind, pt::Json placement, float seconds = 0);
  void hide(HostAd::Kind kind);

  SimulatedHostOptions options_;
  std::vector<HostCall> calls_;
  std::vector<HostAd> shown_;
};

// Installs a simulated host (from the settings) as the process-wide host and returns it.
SimulatedAndroidHost& installSimulatedHost();

}  // namespace android
