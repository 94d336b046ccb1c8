// Analytics: the login that fetches the server's kit configuration, the common parameters of
// every request, level and custom events; a won or failed level also asks the ads module for
// its settlement advert.
// Every request is an HTTP form POST with the one field "data" holding the request object as
// compact JSON, sent to the server's base address plus an endpoint path. On Android no login is
// made and events go to the Android host; in the editor nothing is sent at all. Static,
// process-wide, main thread only; completions arrive through the facade's HTTP routines.
//
// Deployment settings read at each request:
//   "analytics.host"       host name or address of the analytics server (no default: without
//                          it every request fails, in a later frame, after an error line)
//   "analytics.port"       port, 1 to 65535 (default: the scheme's)
//   "analytics.base_path"  path prefix of the endpoints (default "/"; a missing leading or
//                          trailing "/" is added)
// The scheme is https on WeChat and http everywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "kit/analytics/QoEventAdQueue.h"
#include "kit/core/QoHttpRequest.h"
#include "kit/core/QoTool.h"
#include "platform/json/json.h"

namespace qo {

// One level event: the status text ("start", "complete", "fail", "skip"), the report time in
// UTC ms (filled when it is reported) and the level.
struct EventLevelInfo {
  EventLevelInfo(int32_t level, std::string status)
      : levelStatus(std::move(status)), levelID(level) {}

  std::string levelStatus;
  int64_t time = 0;
  int32_t levelID = 0;

  // {"level_id", "status" (1 to 4; left out for an unknown text), "time"}.
  pt::Json toJson() const;
};

class QoGameAnalytics {
 public:
  // The error text a post gets when no analytics server is set. Nothing is sent then; one
  // plain console line per run says so, and the login's failure lines leave it out.
  static constexpr const char* kNoServerAddress = "analytics server address is not set";

  // ---- addresses: the base address ends with "/"; empty when "analytics.host" is not set or
  // the settings are refused (see addressRefusal)
  static std::string MAIN_URL();
  // Why the analytics settings give no address, naming the setting, or empty when they give
  // one or name no host: the port must be 1 to 65535, the host a bare host name or address
  // and the base path a bare path, so that libcurl reads back exactly that host, port and path.
  static std::string addressRefusal();
  static std::string LOGIN_URL();
  static std::string EVENT_LEVEL_URL();
  static std::string EVENT_URL();
  static std::string EVENT_AD_URL();

  // ---- login and transport
  // Logs in (called once per launch by the platform tool's init). The editor answers (true, "")
  // at once. Otherwise the common parameters and the tool's device information are posted to
  // LOGIN_URL: a failed post calls back (false, error); any answer calls back (true, answer).
  // An answer that is a JSON object with "code" 0 and an integer "data"."uid" is a success: the
  // uid is stored under "st_key_uid", a non-null "app_data" object becomes the document in
  // force, the ad event task is started and the events waiting to be sent again go out. Any
  // other integer code is a refusal and is not logged; an answer that cannot be read (not JSON,
  // not an object, no integer code, or code 0 without an object "data" holding a 32-bit "uid")
  // is treated as a refusal after an Error line saying what is wrong with it. When device
  // information fails nothing is posted and the callback is not called.
  //
  // A failed post is tried again in the background, the request built as the first one was
  // (common parameters and the tool's device information, so a WeChat login code is fresh),
  // after 5 s of kit timer time, then 10 s, 20 s ... doubling up to 5 minutes between tries,
  // until the server answers (a refusal ends the tries too). Nothing is tried again when no server
  // address is set. The callback runs for the first try only. A later success stores the uid,
  // starts the ad event task and sends the waiting events, but leaves the configuration the
  // session started with in force: the adverts already placed keep their switches and timers
  // (its "app_data" is not taken over, and a line says so). A new login() replaces a pending
  // retry, never stacks one.
  static void login(QoResultCallBack callBack);
  // Seconds before the next login retry, 0 when none is pending.
  static float loginRetryDelay();
  // Level and custom events whose post failed wait here, oldest first, their request bodies
  // as first sent; at most kPendingEventLimit, beyond that the oldest is dropped (a Warn line
  // with the count). They go out one at a time, in order, after the next answered analytics
  // post; while none comes, the oldest is tried again in the background (5 s of kit timer time,
  // doubling to 5 minutes while it fails). Nothing is persisted.
  static constexpr size_t kPendingEventLimit = 1000;
  static size_t pendingEventCount();
  // Waiting events dropped for want of room since start-up.
  static uint64_t droppedEventCount();
  // Forgets the retry, the waiting events and the drop count (answers in flight are ignored).
  static void resetForTesting();
  // Writes the common parameters into `json` (a member already present keeps its place).
  static void getStaticParame(pt::Json& json);
  // Asks the platform tool to add its device information to `json`.
  static void getDeviceInfo(std::shared_ptr<pt::Json> json, QoResultCallBack callBack);
  // Posts `json` to `url`; (true, body) or (false, error) in a later frame. The body is not
  // examined. Any answer shows the server is back: the waiting events go out after it.
  static void connect(const std::string& url, const pt::Json& json, QoResultCallBack callBack);
  // The same post with its form body already written: `body` holds the one field "data" with
  // the text of `json` (which only the log line reads), as connect() would send it.
  static void connectBody(const std::string& url, http::FormBody body, const pt::Json& json,
                          QoResultCallBack callBack);
  // Whether reports go out: never in the editor; always on Android; elsewhere only with an
  // analytics application id ("lm_app_id").
  static bool checkSwitch();
  // The analytics log line: the kit log at Info with "[LmAnalytics] --- " + message.
  static void showLog(const std::string& message);

  // ---- level events; a win or failure also requests the settlement advert
  static void GameStart(int32_t level);
  static void GameWin(int32_t level);
  static void GameFail(int32_t level);

  // ---- custom events
  static void EventWithName(const std::string& name);
  static void EventWithNameAndstringValue(const std::string& name, const std::string& value);
  // Takes a single-precision number despite its name; it is sent as a double.
  static void EventWithNameAndIntValue(const std::string& name, float value);
  // The value travels as its compact JSON text.
  static void EventWithNameAndJsonValue(const std::string& name, const pt::Json& value);

  // The settlement advert after a level ends with `levelStatus` ("complete" or "fail"), as the
  // ads module decides it (QoAdManager::showSettlementAd); without one, a Warn line.
  static void showGameOverAd(const std::string& levelStatus, int32_t level);
  using SettlementAdvert = std::function<void(const std::string& levelStatus, int32_t level)>;
  // The ads module's settlement advert; it registers it when it joins the kit.
  static void setSettlementAdvert(SettlementAdvert advert);

  // ---- the ad event queue (kept by QoEventAdQueue; these are its analytics entry points)
  // Appends an event without details when the reporting switch is on.
  static void EventAd(LmAdType type, LmAdStatus status);
  // Appends an event with these details when the reporting switch is on.
  static void EventAdWithObj(LmAdType type, LmAdStatus status, const AdEventParameter& parameter);
  // Starts the repeating 10-second task that sends the queue; a successful login calls it.
  static void startEventAdTask();
  // Sends one batch of everything queued now, unless a batch is in flight or nothing is queued.
  static void processEventAdQueue();
  static const std::deque<EventAdInfo>& eventAdList();
  static bool isProcessQueue();

  // ---- seams
  // Lets a successful login start the ad event task. The application calls it once at start-up.
  static void registerWithKit();
  // Starts the repeating ad event task; a successful login calls it (nothing when unset).
  static void setAdEventTaskStarter(std::function<void()> starter);

 private:
  // One level or custom event request, kept as it was first sent.
  struct PendingEvent {
    std::string (*url)() = nullptr;  // the endpoint, read again at each try
    pt::Json body;
    const char* sentLine = "";
    const char* failedLine = "";
    uint64_t order = 0;  // when it was reported, counted from start-up
  };

  // Without a server address: the one line per run, and the failure in a later frame.
  static bool refusedWithoutAddress(const std::string& url, QoResultCallBack& callBack);
  // A post's callback record: the outcome to `callBack`; an answer also sends what waits.
  static HttpRequestCallBack answerHandlers(QoResultCallBack callBack);
  static void sendLevelEvent(int32_t level, const std::string& status);
  static void sendCustomEvent(const std::string& name, const pt::Json* value, int valueType);
  // Posts one login try; `tries` is 0 for the first.
  static void postLogin(std::shared_ptr<pt::Json> json, uint64_t session, int tries,
                        QoResultCallBack callBack);
  static void scheduleLoginRetry(uint64_t session, int tries);
  // True for a successful login; `takeConfiguration` lets its "app_data" replace the document.
  static bool handleLoginAnswer(const std::string& text, bool takeConfiguration);
  // Posts an event; a failure keeps it waiting.
  static void postEvent(PendingEvent event);
  static void keepPending(PendingEvent event);
  // Sends the oldest waiting event; its success sends the next (see connect).
  static void sendPending();
  static void scheduleEventRetry();

  static constexpr float kFirstRetryDelay = 5.0f;
  static constexpr float kLongestRetryDelay = 300.0f;

  static inline std::function<void()> adEventTaskStarter_;
  static inline SettlementAdvert settlementAdvert_;
  static inline uint64_t loginSession_ = 0;
  static inline float loginRetryDelay_ = 0;
  static inline std::deque<PendingEvent> pendingEvents_;
  static inline bool sendingPending_ = false;
  static inline uint64_t droppedEvents_ = 0;
  static inline uint64_t eventsReported_ = 0;
  static inline uint64_t eventsSession_ = 0;
  static inline bool eventRetryScheduled_ = false;
  static inline float eventRetryDelay_ = kFirstRetryDelay;
};

}  // namespace qo
