/*
 * Queues answers as closures in an engine system and runs them at the end of a later frame, while
 * each SDK or advert call is logged and kept in a list. The SDK object and its adverts share one
 * State: options, call list and the advert now playing. A delay is read from the options when an
 * event is queued, an outcome when it is delivered. Queued closures hold weak pointers, so an
 * answer whose State or advert is gone is dropped. An advert goes from fetching to ready to
 * showing, then back to fetching.
 */
#include "platform/wechat/simulated_sdk.h"

#include <sys/utsname.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/engine/clock.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/json/json.h"
#include "platform/settings/settings.h"

namespace wechat {

namespace {

// SDK events waiting for their frame: delivered at the end of the frame in which their delay
// of unscaled time has passed, earliest first, in posting order among equals. An event posted
// by a delivery waits for its own frame.
class SdkScheduler : public engine::EngineSystem {
 public:
  explicit SdkScheduler(engine::Engine& engine) : engine_(engine) {}

  // A negative delay counts as zero. The due time is fixed here, so a later change of the delay
  // options does not move an event already queued.
  void post(float delay, std::function<void()> fn) {
    const double due = now() + std::max(0.0f, delay);
    pending_.push_back({due, seq_++, std::move(fn)});
  }
  double now() const { return engine_.time().unscaledTime; }

  void endOfFrame() override {
    // The small tolerance absorbs rounding in the summed frame times: an event due at 10.5 is
    // delivered in a frame at 10.4999995 rather than one frame later.
    const double limit = now() + 1e-6;
    std::vector<Pending> due;
    std::vector<Pending> later;
    for (auto& p : pending_) (p.dueAt <= limit ? due : later).push_back(std::move(p));
    // The queue is put back before any callback runs, because callbacks post new events. These go
    // into pending_, not into the list being walked, so even a zero delay waits for the next
    // endOfFrame().
    pending_ = std::move(later);
    // Queue order is posting order, not due order: an event posted at 0 with delay 0.5 and one
    // posted at 0.3 with delay 0.1 may fall due in the same frame, and the second (0.4) must run
    // first.
    std::stable_sort(due.begin(), due.end(), [](const Pending& a, const Pending& b) {
      return a.dueAt < b.dueAt || (a.dueAt == b.dueAt && a.seq < b.seq);
    });
    for (auto& p : due) p.fn();
  }

 private:
  struct Pending {
    double dueAt;
    uint64_t seq;
    std::function<void()> fn;
  };
  engine::Engine& engine_;
  std::vector<Pending> pending_;
  uint64_t seq_ = 0;
};

constexpr int kInvalidAdUnitCode = 1002;
const char* const kInvalidAdUnitMsg = "invalid ad unit id";

// Posts `fn` on the current engine; without one the event is lost, with an error line.
bool post(float delay, std::function<void()> fn, const std::string& what) {
  if (!engine::Engine::hasCurrent()) {
    engine::log::error("[wechat] " + what + ": no engine to deliver through");
    return false;
  }
  engine::Engine::current().system<SdkScheduler>().post(delay, std::move(fn));
  return true;
}

// Reads the scheduler's own clock, so that times kept by an advert can be compared with the due
// times of its events. Without an engine the time is 0.
double engineNow() {
  if (!engine::Engine::hasCurrent()) return 0;
  return engine::Engine::current().system<SdkScheduler>().now();
}

std::string lowered(std::string s) {
  // The character goes in as unsigned char because std::tolower is undefined for negative values.
  std::transform(s.begin(), s.end(), s.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A two-way choice from a setting: `yes` or `no`, else the default with a warning.
bool choice(const char* key, const char* yes, const char* no, bool fallback) {
  // An unset key gives the default silently. The comparison is case-sensitive, so "OK" where "ok"
  // is expected warns and keeps the default.
  auto v = settings::getString(key);
  if (!v) return fallback;
  if (*v == yes) return true;
  if (*v == no) return false;
  engine::log::warning(std::string("[wechat] setting ") + key + " must be \"" + yes + "\" or \"" +
                       no + "\"; using \"" + (fallback ? yes : no) + "\"");
  return fallback;
}

// A number setting that must be finite and lie in [low, high]; any other value is a warning
// naming the key and the value, and `fallback` is kept.
double boundedSetting(const char* key, double fallback, double low, double high) {
  std::string problem;
  const double v = settings::getBoundedNumber(key, fallback, low, high, &problem);
  if (!problem.empty()) engine::log::warning("[wechat] " + problem);
  return v;
}

// Upper limit of every delay setting and of the video playing time: 24 hours.
constexpr double kMaxDelaySeconds = 86400;

// The bounds keep the number inside the int32_t range before the cast, as converting an
// out-of-range double to an integer is undefined.
int intSetting(const char* key, int fallback) {
  return static_cast<int>(boundedSetting(key, fallback, std::numeric_limits<int32_t>::min(),
                                         std::numeric_limits<int32_t>::max()));
}

float secondsSetting(const char* key, float fallback) {
  return static_cast<float>(boundedSetting(key, fallback, 0, kMaxDelaySeconds));
}

// A delay setting when it is given (an unusable one counts as not given).
std::optional<float> delaySetting(const char* key) {
  if (!settings::has(key)) return std::nullopt;
  // NaN serves as the "unusable" marker: accepted values are finite, so it can only be the
  // fallback coming back.
  const double v = boundedSetting(key, std::nan(""), 0, kMaxDelaySeconds);
  if (std::isnan(v)) return std::nullopt;
  return static_cast<float>(v);
}

}  // namespace

// Each fallback is the member's own default, so defaults are stated once, in the struct. The four
// separate delays stay unset when not given and are resolved by delayOf() at each use, which lets
// a later change of delaySeconds reach them.
SimulatedSdkOptions SimulatedSdkOptions::fromSettings() {
  SimulatedSdkOptions o;
  o.delaySeconds = secondsSetting("wechat.delay_seconds", o.delaySeconds);
  o.initDelaySeconds = delaySetting("wechat.init_delay_seconds");
  o.loginDelaySeconds = delaySetting("wechat.login_delay_seconds");
  o.loadDelaySeconds = delaySetting("wechat.load_delay_seconds");
  o.showDelaySeconds = delaySetting("wechat.show_delay_seconds");
  o.videoSeconds = secondsSetting("wechat.video_seconds", o.videoSeconds);
  o.videoLoadOk = choice("wechat.video_load", "ok", "error", o.videoLoadOk);
  o.videoErrorCode = intSetting("wechat.video_error_code", o.videoErrorCode);
  o.videoErrorMsg = settings::getString("wechat.video_error_msg", o.videoErrorMsg);
  o.videoShowOk = choice("wechat.video_show", "ok", "fail", o.videoShowOk);
  o.videoWatched = choice("wechat.video_close", "watched", "early", o.videoWatched);
  o.loginOk = choice("wechat.login", "ok", "fail", o.loginOk);
  o.loginCode = settings::getString("wechat.login_code", o.loginCode);
  o.loginErrorMsg = settings::getString("wechat.login_error_msg", o.loginErrorMsg);
  o.initCode = intSetting("wechat.init_code", o.initCode);
  o.model = settings::getString("wechat.model", o.model);
  o.brand = settings::getString("wechat.brand", o.brand);
  o.language = settings::getString("wechat.language", o.language);
  o.platform = settings::getString("wechat.platform", o.platform);
  o.system = settings::getString("wechat.system", o.system);
  o.benchmarkLevel = intSetting("wechat.benchmark_level", o.benchmarkLevel);
  return o;
}

// ---------------------------------------------------------------- shared state

class SimulatedAd;

// Owned jointly by the SDK object and its adverts, so an advert can outlive the SDK object and
// still record calls and read options. The playing advert is held weakly, which avoids an
// ownership cycle and does not keep a released advert alive.
struct SimulatedWechatSdk::State {
  SimulatedSdkOptions options;
  std::vector<std::string> calls;
  std::weak_ptr<SimulatedAd> showing;

  void record(std::string call) {
    engine::log::info("[wechat] " + call);
    calls.push_back(std::move(call));
  }
};

// ---------------------------------------------------------------- the rewarded video advert

class SimulatedAd : public RewardedVideoAd, public std::enable_shared_from_this<SimulatedAd> {
 public:
  SimulatedAd(std::shared_ptr<SimulatedWechatSdk::State> state, std::string id)
      : state_(std::move(state)), id_(std::move(id)) {}

  const std::string& adUnitId() const override { return id_; }
  // Listeners are appended and never removed or compared, so they stay for the life of the advert.
  void onError(ErrorHandler handler) override { errors_.push_back(std::move(handler)); }
  void onClose(std::function<void(bool)> handler) override {
    closes_.push_back(std::move(handler));
  }
  void onLoad(std::function<void()> handler) override { loads_.push_back(std::move(handler)); }

  void load() override {
    state_->record("load(\"" + id_ + "\")");
    // The call is recorded even when ignored. Fetching now would overwrite the Showing state and
    // so break the pending close; close() starts a fetch anyway.
    if (video_ == Video::Showing) {
      engine::log::info("[wechat] load ignored: a video of " + id_ + " is playing");
      return;
    }
    fetch();
  }

  void show(std::function<void()> success, ErrorHandler failure) override {
    state_->record("show(\"" + id_ + "\")");
    std::weak_ptr<SimulatedAd> self = weak_from_this();
    // Whether a video can be shown is decided at delivery, not here. With equal delays, a show()
    // made right after a fetch began still succeeds, since the fetch was posted first and is
    // delivered first.
    post(
        state_->options.delayOf(state_->options.showDelaySeconds),
        [self, success = std::move(success), failure = std::move(failure)] {
          // The locked pointer keeps the advert alive while its callbacks run, even if one of them
          // releases the last outside reference.
          if (auto ad = self.lock()) ad->showNow(success, failure);
        },
        "show");
  }

  // Starts fetching a video; its outcome reaches the listeners after the delay.
  void fetch() {
    // A video that was ready is given up at once. Fetches are not merged or cancelled: two load()
    // calls in a row queue two outcomes, each reported to the listeners.
    video_ = Video::Fetching;
    std::weak_ptr<SimulatedAd> self = weak_from_this();
    post(
        state_->options.delayOf(state_->options.loadDelaySeconds),
        [self] {
          if (auto ad = self.lock()) ad->fetched();
        },
        "fetch");
  }

  std::optional<VideoOverlay> overlay() const {
    if (video_ != Video::Showing) return std::nullopt;
    VideoOverlay o;
    o.adUnitId = id_;
    // Clamped at zero because the end time can pass before the end-of-frame event closes the
    // video.
    o.secondsLeft = static_cast<float>(std::max(0.0, endsAt_ - engineNow()));
    o.watchedToEnd = watched_;
    return o;
  }

  // Ends the playing video now.
  void closeNow() {
    if (video_ != Video::Showing) return;
    // Judged by the time left, with the scheduler's tolerance: closing a 3-second video after 2
    // seconds reports early, and with nothing left reports watched.
    close(endsAt_ - engineNow() <= 1e-6);
  }

 private:
  // Only Ready can be shown. Showing leads back to Fetching through close(), and Failed is left
  // through another fetch.
  enum class Video { Fetching, Ready, Failed, Showing };

  void fetched() {
    if (video_ == Video::Showing) return;  // a late fetch never interrupts a playing video
    const SimulatedSdkOptions& o = state_->options;
    if (id_.empty()) {
      // The platform refuses an advert without an ad unit id, whatever the settings say.
      video_ = Video::Failed;
      engine::log::info("[wechat] video failed to load: " + std::to_string(kInvalidAdUnitCode) +
                        " " + kInvalidAdUnitMsg);
      // The list is copied because a handler may register another one, which could reallocate the
      // vector during the loop. A handler added this way first hears the next event. The state is
      // set beforehand, so handlers may call load() or show().
      auto handlers = errors_;
      for (auto& h : handlers) h(kInvalidAdUnitCode, kInvalidAdUnitMsg);
      return;
    }
    if (o.videoLoadOk) {
      video_ = Video::Ready;
      engine::log::info("[wechat] video of " + id_ + " loaded");
      auto handlers = loads_;
      for (auto& h : handlers) h();
    } else {
      video_ = Video::Failed;
      engine::log::info("[wechat] video of " + id_ + " failed to load: " +
                        std::to_string(o.videoErrorCode) + " " + o.videoErrorMsg);
      auto handlers = errors_;
      for (auto& h : handlers) h(o.videoErrorCode, o.videoErrorMsg);
    }
  }

  // Decides the outcome of a show() at delivery. A forced failure comes first, then a video
  // already playing, then one not ready. A failure leaves the state alone, so a ready video can be
  // tried again.
  void showNow(const std::function<void()>& success, const ErrorHandler& failure) {
    const SimulatedSdkOptions& o = state_->options;
    std::string why;
    if (!o.videoShowOk)
      why = o.videoErrorMsg;
    else if (video_ == Video::Showing)
      why = "a video is already playing";
    else if (video_ != Video::Ready)
      why = "no video loaded";
    if (!why.empty()) {
      engine::log::info("[wechat] video of " + id_ + " failed to show: " + why);
      // The configured error code goes with each of the three reasons; the message tells them
      // apart.
      if (failure) failure(o.videoErrorCode, why);
      return;
    }
    video_ = Video::Showing;
    watched_ = o.videoWatched;
    // An early close comes at half time: 3 seconds configured gives 1.5 played. The clamp covers
    // negative values set through options(), which are not range-checked.
    const float seconds = std::max(0.0f, watched_ ? o.videoSeconds : o.videoSeconds / 2);
    endsAt_ = engineNow() + seconds;
    // Taken before success() runs. If that callback closes the video, play_ moves on and the close
    // event queued below no longer matches.
    const int play = ++play_;
    state_->showing = weak_from_this();
    engine::log::info("[wechat] video of " + id_ + " playing");
    if (success) success();
    std::weak_ptr<SimulatedAd> self = weak_from_this();
    const bool watched = watched_;
    post(
        seconds,
        [self, play, watched] {
          // Drops the timed close of a video that has already ended. The first video is play 1;
          // closing it by hand makes play_ 2 and the next video is play 3, so the old event
          // carrying 1 cannot cut that one short.
          if (auto ad = self.lock(); ad && ad->play_ == play && ad->video_ == Video::Showing)
            ad->close(watched);
        },
        "close");
  }

  void close(bool isEnded) {
    ++play_;
    // Another advert may have started since and taken the slot, so it is cleared only when it
    // still names this one.
    if (auto s = state_->showing.lock(); s.get() == this) state_->showing.reset();
    engine::log::info("[wechat] video of " + id_ + " closed " + (isEnded ? "watched" : "early"));
    // Runs before the close listeners, so they find the advert fetching instead of showing, and a
    // load() from a listener is not ignored.
    fetch();  // the platform fetches the next video by itself
    auto handlers = closes_;
    for (auto& h : handlers) h(isEnded);
  }

  std::shared_ptr<SimulatedWechatSdk::State> state_;
  std::string id_;
  std::vector<ErrorHandler> errors_;
  std::vector<std::function<void(bool)>> closes_;
  std::vector<std::function<void()>> loads_;
  Video video_ = Video::Fetching;
  int play_ = 0;
  // In unscaled engine time; meaningful only while a video is showing.
  double endsAt_ = 0;
  bool watched_ = false;
};

// ---------------------------------------------------------------- the SDK

SimulatedWechatSdk::SimulatedWechatSdk(SimulatedSdkOptions options)
    : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

SimulatedWechatSdk::~SimulatedWechatSdk() = default;

// The delay is fixed at the call, but the result code is read at delivery, so a test can still
// change it in between.
void SimulatedWechatSdk::initSDK(std::function<void(int)> done) {
  state_->record("initSDK()");
  std::weak_ptr<State> st = state_;
  post(
      state_->options.delayOf(state_->options.initDelaySeconds),
      [st, done = std::move(done)] {
        auto s = st.lock();
        if (s && done) done(s->options.initCode);
      },
      "initSDK");
}

SystemInfo SimulatedWechatSdk::getSystemInfoSync() {
  state_->record("getSystemInfoSync()");
  const SimulatedSdkOptions& o = state_->options;
  utsname u{};
  // If uname fails, the texts left empty in the options become "unknown" for model and platform
  // and "unknown 0" for system.
  const bool haveUname = ::uname(&u) == 0;
  const std::string sysname = haveUname ? u.sysname : "unknown";
  SystemInfo info;
  info.model = !o.model.empty() ? o.model : (haveUname ? u.machine : "unknown");
  info.brand = o.brand;
  // Without an engine the screen size stays 0 by 0.
  if (engine::Engine::hasCurrent()) {
    info.screenWidth = engine::Engine::current().screenWidth();
    info.screenHeight = engine::Engine::current().screenHeight();
  }
  info.language = o.language;
  info.platform = !o.platform.empty() ? o.platform : lowered(sysname);
  info.system =
      !o.system.empty() ? o.system : sysname + " " + (haveUname ? u.release : std::string("0"));
  info.benchmarkLevel = o.benchmarkLevel;
  return info;
}

void SimulatedWechatSdk::login(std::function<void(const std::string&)> success,
                               std::function<void(const std::string&)> failure) {
  state_->record("login()");
  std::weak_ptr<State> st = state_;
  post(
      state_->options.delayOf(state_->options.loginDelaySeconds),
      [st, success = std::move(success), failure = std::move(failure)] {
        auto s = st.lock();
        if (!s) return;
        // Success or failure is chosen at delivery. An empty loginCode yields a new UUID for each
        // login, a set one the same code each time.
        if (s->options.loginOk) {
          const std::string code =
              s->options.loginCode.empty() ? engine::newUuid() : s->options.loginCode;
          if (success) success(code);
        } else if (failure) {
          failure(s->options.loginErrorMsg);
        }
      },
      "login");
}

void SimulatedWechatSdk::vibrateShort() {
  state_->record("vibrateShort()");
}

void SimulatedWechatSdk::vibrateLong() {
  state_->record("vibrateLong()");
}

std::shared_ptr<RewardedVideoAd> SimulatedWechatSdk::createRewardedVideoAd(
    const std::string& adUnitId) {
  state_->record("createRewardedVideoAd(\"" + adUnitId + "\")");
  auto ad = std::make_shared<SimulatedAd>(state_, adUnitId);
  // Must follow make_shared: inside the constructor weak_from_this() would still be empty and the
  // outcome would be dropped. Delivery waits for a frame end, so the caller has time to add
  // listeners.
  ad->fetch();
  return ad;
}

// Refers to the live list, which later calls extend and clearCalls() empties.
const std::vector<std::string>& SimulatedWechatSdk::calls() const {
  return state_->calls;
}

int SimulatedWechatSdk::count(const std::string& name) const {
  int n = 0;
  // Compares the whole name before the bracket, so "log" does not count "login()". Calls on
  // adverts are included, as they record into the same list.
  for (const auto& c : state_->calls) n += c.compare(0, c.find('('), name) == 0;
  return n;
}

void SimulatedWechatSdk::clearCalls() {
  state_->calls.clear();
}

SimulatedSdkOptions& SimulatedWechatSdk::options() {
  return state_->options;
}

std::optional<VideoOverlay> SimulatedWechatSdk::videoOverlay() const {
  if (auto ad = state_->showing.lock()) return ad->overlay();
  return std::nullopt;
}

// The close listeners run inside this call, before it returns true; the local pointer keeps the
// advert alive meanwhile.
bool SimulatedWechatSdk::closeVideo() {
  auto ad = state_->showing.lock();
  if (!ad || !ad->overlay()) return false;
  ad->closeNow();
  return true;
}

// The reference is taken before ownership moves and stays valid until setSdk() replaces or clears
// the SDK.
SimulatedWechatSdk& installSimulatedSdk() {
  auto s = std::make_unique<SimulatedWechatSdk>();
  SimulatedWechatSdk& ref = *s;
  setSdk(std::move(s));
  return ref;
}

SimulatedWechatSdk* simulatedSdk() {
  return dynamic_cast<SimulatedWechatSdk*>(sdk());
}

}  // namespace wechat
