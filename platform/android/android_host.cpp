/*
 * Keeps the process's one Android host, turns calls by name into calls of its methods, and carries
 * messages back to scene objects. A call by name is checked against a table of names and argument
 * shapes before anything on the host runs. Messages go either straight to the receivers on a named
 * object or through a per-engine queue that is emptied at the end of a frame. Each queued message
 * carries the number of the run it was posted in, and a process-state reset raises that number, so
 * leftovers are discarded when they fall due.
 */
#include "platform/android/android_host.h"

#include <algorithm>
#include <cstdint>
#include <sstream>

#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

namespace android {

namespace {

std::unique_ptr<AndroidHost>& hostSlot() {
  static std::unique_ptr<AndroidHost> slot;
  return slot;
}

// Counts the process-state resets: a message posted before the last one belongs to a run
// that is gone.
uint64_t& messageRun() {
  static uint64_t run = 0;
  return run;
}

// Host messages waiting for their frame; delivered at the end of a frame.
class HostMessagePump : public engine::EngineSystem {
 public:
  explicit HostMessagePump(engine::Engine& engine) : engine_(engine) {}

  // A negative delay counts as 0. With unscaled time at 10.0 and a delay of 0.5, the message is
  // due at 10.5.
  void post(std::string object, std::string method, std::string text, float delay) {
    double due = engine_.time().unscaledTime + std::max(0.0f, delay);
    pending_.push_back({std::move(object), std::move(method), std::move(text), due, messageRun()});
  }

  void endOfFrame() override {
    // The small tolerance keeps rounding in the summed frame times from pushing a message one
    // frame late.
    const double now = engine_.time().unscaledTime + 1e-6;
    // A delivery may post again; those wait for their own frame.
    std::vector<Pending> due;
    std::vector<Pending> later;
    // Both lists keep posting order; nothing sorts by due time. If delays of 0.2 and 0.1 fall due
    // in the same frame, the one posted first is still delivered first.
    for (auto& p : pending_) (p.dueAt <= now ? due : later).push_back(std::move(p));
    // This has to happen before the deliveries: a receiver that posts appends to pending_, and
    // assigning afterwards would lose that message.
    pending_ = std::move(later);
    for (auto& p : due) {
      // Tested for each message just before delivery, so a reset made by one receiver also drops
      // the rest of this batch.
      if (p.run != messageRun()) {
        engine::log::info("[host] message " + p.method + " of a run before the reset dropped");
        continue;
      }
      sendMessage(engine_, p.object, p.method, p.text);
    }
  }

 private:
  struct Pending {
    std::string object, method, text;
    double dueAt;
    uint64_t run;
  };
  engine::Engine& engine_;
  std::vector<Pending> pending_;
};

const std::string* asString(const HostArg& a) {
  return std::get_if<std::string>(&a);
}

}  // namespace

std::string argText(const HostArg& arg) {
  // An int32_t 1 and a float 1.0f both print as 1, since the stream drops the trailing zeros.
  // Strings are quoted but not escaped.
  if (auto* i = std::get_if<int32_t>(&arg)) return std::to_string(*i);
  if (auto* f = std::get_if<float>(&arg)) {
    std::ostringstream ss;
    ss << *f;
    return ss.str();
  }
  return "\"" + std::get<std::string>(arg) + "\"";
}

std::string HostCall::text() const {
  std::string out = name + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ", ";
    out += argText(args[i]);
  }
  return out + ")";
}

AndroidHost::CallResult AndroidHost::call(const HostCall& c) {
  enum Shape { None, Str, StrStr, StrFloat, IntStr };
  struct Method {
    const char* name;
    Shape shape;
  };
  // A new method needs a row here and a dispatch line below; with the row alone, the call would
  // report success without reaching the host.
  static const Method methods[] = {
      {"getLocalConfig", None},
      {"showBanner", Str},
      {"hideBanner", Str},
      {"showInterstitial", None},
      {"showFullScreenVideo", None},
      {"showVideo", None},
      {"showNativeIcon", Str},
      {"hideNativeIcon", None},
      {"showNativeMoreGame", None},
      {"showPrivacyAgreement", None},
      {"vibrateShort", None},
      {"vibrateLong", None},
      {"gameExit", None},
      {"showRealNameAuthPanel", Str},
      {"eventLevel", IntStr},
      {"eventWithName", Str},
      {"eventWithNameAndstringValue", StrStr},
      {"eventWithNameAndIntValue", StrFloat},
      {"eventWithNameAndJsonValue", StrStr},
  };
  const Method* m = nullptr;
  for (const auto& candidate : methods)
    if (c.name == candidate.name) m = &candidate;
  if (!m) return {false, std::nullopt, "no host method " + c.name};

  const auto& a = c.args;
  bool fits = false;
  // Types must match exactly, with no conversion: eventWithNameAndIntValue given an int32_t 5
  // instead of a float is refused.
  switch (m->shape) {
    case None:
      fits = a.empty();
      break;
    case Str:
      fits = a.size() == 1 && asString(a[0]);
      break;
    case StrStr:
      fits = a.size() == 2 && asString(a[0]) && asString(a[1]);
      break;
    case StrFloat:
      fits = a.size() == 2 && asString(a[0]) && std::holds_alternative<float>(a[1]);
      break;
    case IntStr:
      fits = a.size() == 2 && std::holds_alternative<int32_t>(a[0]) && asString(a[1]);
      break;
  }
  if (!fits) return {false, std::nullopt, "wrong arguments for host method " + c.text()};

  const std::string& n = c.name;
  // Dereferences without a null check, relying on the shape test above having proved that the
  // argument is a string.
  auto s = [&](size_t i) -> const std::string& { return *asString(a[i]); };
  if (n == "getLocalConfig") return {true, getLocalConfig(), ""};
  if (n == "showBanner") showBanner(s(0));
  if (n == "hideBanner") hideBanner(s(0));
  if (n == "showInterstitial") showInterstitial();
  if (n == "showFullScreenVideo") showFullScreenVideo();
  if (n == "showVideo") showVideo();
  if (n == "showNativeIcon") showNativeIcon(s(0));
  if (n == "hideNativeIcon") hideNativeIcon();
  if (n == "showNativeMoreGame") showNativeMoreGame();
  if (n == "showPrivacyAgreement") showPrivacyAgreement();
  if (n == "vibrateShort") vibrateShort();
  if (n == "vibrateLong") vibrateLong();
  if (n == "gameExit") gameExit();
  if (n == "showRealNameAuthPanel") showRealNameAuthPanel(s(0));
  if (n == "eventLevel") eventLevel(std::get<int32_t>(a[0]), s(1));
  if (n == "eventWithName") eventWithName(s(0));
  if (n == "eventWithNameAndstringValue") eventWithNameAndstringValue(s(0), s(1));
  if (n == "eventWithNameAndIntValue") eventWithNameAndIntValue(s(0), std::get<float>(a[1]));
  if (n == "eventWithNameAndJsonValue") eventWithNameAndJsonValue(s(0), s(1));
  return {true, std::nullopt, ""};
}

AndroidHost* host() {
  return hostSlot().get();
}

AndroidHost* hostClass(const std::string& className) {
  return className == kHostClassName ? host() : nullptr;
}

// Destroys the previous host, so pointers obtained from host() must not be kept across this call.
void setHost(std::unique_ptr<AndroidHost> h) {
  hostSlot() = std::move(h);
}

bool sendMessage(engine::Engine& engine, const std::string& objectName, const std::string& method,
                 const std::string& text) {
  bool taken = false;
  if (engine::GameObject* o = engine.find(objectName)) {
    for (auto& c : o->components())
      if (auto* r = dynamic_cast<HostMessageReceiver*>(c.get()); r && c->isActiveAndEnabled())
        taken = r->onHostMessage(method, text) || taken;
  }
  if (!taken)
    engine::log::warning("[host] message " + method + " to \"" + objectName +
                         "\" found no receiver");
  return taken;
}

void postMessage(engine::Engine& engine, const std::string& objectName, const std::string& method,
                 const std::string& text, float delaySeconds) {
  engine.system<HostMessagePump>().post(objectName, method, text, delaySeconds);
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("android host", [] {
      // Queues are not emptied here; the raised run number makes each pump drop its old messages
      // once they are due.
      setHost(nullptr);
      ++messageRun();  // the answers still on their way belong to the run that is gone
    });
}  // namespace

}  // namespace android
