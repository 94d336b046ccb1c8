// The service kit facade: a behaviour on the facade object that starts the kit when the object
// is first created (init), then serves the kit and the game with static operations: the
// configuration getters, the kit log, the initialised check, the clock and UUIDs, the
// server-initialised event, forwards to the platform tool and the promotion widgets, and the
// host's rewarded-video results. All state is process-wide (one set per process); everything
// runs on the main thread. The ad manager, the platform tool and the widgets come from their
// modules through the factories registered here; without one, start-up logs that the part is
// absent and goes on.
//
// Using the kit in a game, once per process, before the first scene runs:
//   qo::QoAdManager::registerWithKit();                 // ad manager (kit/ads/QoAdManager.h)
//   qo::registerPlatformBackends();                     // tools, agents (kit/tools)
//   qo::QoGameAnalytics::registerWithKit();             // ad event task after a login
//   qo::registerNativeAdTemplates(engine.resources());  // self-drawn advert views
//   qo::registerPromotionResources(engine.resources()); // widgets and the kit font
// and, on Android or WeChat off a device, install the simulated host or SDK (platform/). Then
// create the facade object (adding the component runs init at once; the Android host sends its
// messages to the object named by the setting "android.message_object", "QoUtils" unless set)
// and give its advert views and widgets their templates:
//   auto* kit = engine.createObject("QoUtils")->addComponent<qo::QoUtils>();
//   qo::useNativeAdTemplates(*kit);
//   qo::usePromotionTemplates(*kit);
// The configuration is the resource "QoConfig/configs" (sections "other" with "lm_app_id",
// "test" for the desktop, "wechat" for WeChat) or, on Android, the host's "getLocalConfig"
// document; the analytics server comes from the deployment settings named in
// kit/analytics/QoGameAnalytics.h. Adverts are asked of
// QoUtils::adManagerAs<QoAdManager>() (null when start-up failed), rewarded videos with a
// RewardVideoCallBack; levels and custom events go to QoGameAnalytics. Until the
// server-initialised event (commonIsInit) every advert request is refused and a rewarded video
// fails at once. Outside the editor only Error lines of the kit log show until then.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kit/core/QoAdManagerHooks.h"
#include "kit/core/QoConfig.h"
#include "kit/core/QoHttpRequest.h"
#include "kit/core/QoLogType.h"
#include "kit/core/QoTool.h"
#include "kit/core/QoWidgetHooks.h"
#include "platform/android/android_host.h"
#include "platform/engine/object.h"
#include "platform/json/json.h"

namespace qo {

class QoAdParame;

class QoUtils : public engine::Component, public android::HostMessageReceiver {
 public:
  // ---- seams filled by the ads and tools modules (kept by resetForTesting)
  // Builds the ad manager with the given banner height (start-up passes 315).
  using AdManagerFactory = std::function<std::shared_ptr<QoAdManagerHooks>(int bannerHeight)>;
  // Builds the platform tool of the given kind.
  using ToolFactory = std::function<std::shared_ptr<QoTool>(QoToolKind kind)>;
  // The promotion widgets of a facade, added to its object on first use.
  using WidgetsInstaller = std::function<QoWidgetHooks&(QoUtils& facade)>;
  static void setAdManagerFactory(AdManagerFactory factory);
  static void setToolFactory(ToolFactory factory);
  static void setWidgetsInstaller(WidgetsInstaller installer);

  // ---- process-wide state
  static inline engine::Ref<QoUtils> instance;  // the facade that started the kit
  static inline std::shared_ptr<QoAdManagerHooks> adManager;
  static inline std::shared_ptr<QoTool> qoTool;
  static inline const std::string version = "1.0.6";
  static inline std::optional<pt::Json> configJsonData;  // the document in force
  static inline bool show_log_to_console = false;
  static inline int64_t luanch_time = 0;  // UTC ms when a facade object was last created
  // The monotonic clock at that moment: the launch wait is measured from it.
  static inline int64_t launch_monotonic_ms = 0;
  static inline bool commonIsInit = false;
  static inline std::optional<QoCommonConfig> config;
  static inline std::vector<std::function<void()>> serverInitEvents;

  // The ad manager as its concrete type, or null.
  template <class T>
  static T* adManagerAs() {
    return dynamic_cast<T*>(adManager.get());
  }
  // The promotion widgets of `instance` (null without a facade or a widgets module), and the
  // same as their concrete type.
  static QoWidgetHooks* widgets();
  template <class T>
  static T* widgetsAs() {
    return dynamic_cast<T*>(widgets());
  }

  // Forgets the whole kit state (not the registered factories) for the next test.
  static void resetForTesting();
  // The kit's run: a number that every resetForTesting (so every process-state reset) moves
  // on. What the kit starts now and hears back from later (a request's answer, a routine, a
  // platform callback) keeps the run it began in and acts only while that run is current, so
  // that nothing of a game before a reset acts on the next one in the same process.
  static uint64_t currentRun() { return run_; }

  // ---- start-up (facade object)
  // Runs the kit start-up; called once when the facade object is first created.
  void init();
  // Loads the document for the running platform; none when it is missing or unusable.
  std::optional<pt::Json> loadConfig();
  // Fires the server-initialised event: marks the kit initialised and runs the waiting
  // handlers in registration order. Called on `instance` by the platform tool.
  void emitServerInit();

  // Runs `handler` when the event fires (at once when it already has). Before start-up has
  // configured the kit the handler is dropped with a log line. A handler that throws is logged
  // (Error) and the handlers after it still run.
  static void registerServerInitEvent(std::function<void()> handler);
  // commonIsInit; when false also logs that the kit is not initialised.
  static bool checkCommonIsInit();

  // ---- the kit log
  // "[QoCommon]:" + message. Outside the editor only Error lines pass until the kit is
  // initialised; afterwards Info and Warn pass only when "show_log_to_console" is on. Info goes
  // to the console as an information line, Warn and Error as error lines.
  static void showLog(QoLogType type, const std::string& message);
  // Whether showLog would write a line of this level now: a line with a large payload (a
  // request, a document) is built only when it is.
  static bool logShown(QoLogType type);

  // ---- configuration getters (document in force; absent document: every key absent)
  static bool checkConfigHashKey(const std::string& key);
  // The value's text form; no log line when absent.
  static std::string getConfigStrValue(const std::string& key, const std::string& fallback);
  // Absent keys log "配置中没有<key>参数！"; a text that does not parse as the type (for a float
  // also "inf" and "nan") logs one error line naming the key and the value. Both return the
  // default.
  static int32_t getConfigIntValue(const std::string& key, int32_t fallback);
  static float getConfigFloatValue(const std::string& key, float fallback);
  static bool getConfigBooleanValue(const std::string& key, bool fallback);
  // The value itself; an absent key gives a null value, whose text form (configText) is empty.
  static pt::Json getConfigJsonArryValue(const std::string& key);

  // ---- helpers
  // Current UTC time in whole milliseconds since 1970: for times sent to the server only.
  static int64_t ConvertDateTimeToLong();
  // Milliseconds on a clock that never jumps (engine::monotonicMs): for every duration.
  static int64_t monotonicMs();
  // A new random UUID: 32 lower-case hex digits.
  static std::string agenerteUUID();

  // ---- forwards and host entry points
  // A rewarded-video result from the Android host (facade object).
  void rewardVideoAdCallBack(const std::string& result);
  static void vibrate(VibrateType type);
  static void exitGame();
  static void showQoRealNameAuthPanel();
  static void goMiniGame(const std::string& gameId);
  // Start an HTTP routine on `instance`; without a facade the request fails at once.
  static void sendGetRequest(const std::string& url,
                             std::optional<HttpRequestCallBack> callBack = std::nullopt);
  static void sendPostRequest(const std::string& url, HttpForm form,
                              std::optional<HttpRequestCallBack> callBack = std::nullopt);
  // The same POST with its form body already written (see http::FormBody).
  static void sendPostBody(const std::string& url, http::FormBody body,
                           std::optional<HttpRequestCallBack> callBack = std::nullopt);

  // ---- quick-game hooks: no effect
  static void showZelBannerAd(int32_t) {}
  static void showZelIntersititialAd(int32_t) {}
  static void hideZelBannerAd() {}
  static void showZelCustomAd(const std::string&) {}
  static void hideZelCustomAd(int32_t) {}
  void ZelEventAd(const std::string&) {}
  void ZelEventAdWithObj(const std::string&) {}

  // ---- promotion widgets and toasts. The widgets belong to the tools module (widgets(), a
  // behaviour on the facade object); these forward to them. Without them (no facade started, or no
  // widgets module) a show is a log line, an Error one when no engine runs, and a hide does
  // nothing.
  static void showMoreGamesWidget(QoAdParame* param);
  static void showPrivacyWidget(QoAdParame* param);
  static void hideMoreGamesWidget();
  static void hidePrivacyWidget();
  // A 3-second message over the centre of "Canvas".
  static void showMsg(const std::string& msg);

  // ---- behaviour
  void awake() override { init(); }
  // Host messages: rewardVideoAdCallBack, ZelEventAd, ZelEventAdWithObj.
  bool onHostMessage(const std::string& method, const std::string& text) override;
  const char* typeName() const override { return "QoUtils"; }

 private:
  static std::optional<pt::Json> loadLocalSection();
  static void runServerInitHandler(const std::function<void()>& handler);
  static std::optional<std::string> presentText(const std::string& key);
  static void logParseError(const std::string& key, const std::string& text, const char* type);
  // The number the whole text at `key` spells, else `fallback` (a parse error logged as `type`).
  template <class T>
  static T configNumber(const std::string& key, T fallback, const char* type);

  static inline AdManagerFactory adManagerFactory_;
  static inline ToolFactory toolFactory_;
  static inline WidgetsInstaller widgetsInstaller_;
  // Start-up got as far as creating the platform tool (with or without a tool module).
  static inline bool configured_ = false;
  static inline uint64_t run_ = 1;
};

}  // namespace qo
