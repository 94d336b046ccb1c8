// The Android host layer: the static methods of the Java host class, one method per call, with
// their argument types and results, plus a generic by-name call that checks arity and types.
// The kit keeps one process-wide handle (host()); calls are synchronous on the main thread and
// only getLocalConfig returns a value. The host answers through messages to a scene object by
// name (sendMessage), always delivered on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace engine {
class Engine;
}

namespace android {

// The Java class that carries the host's static methods.
inline constexpr const char* kHostClassName = "aa.b.c.a";

// One argument of a host call: Java int, float or String.
using HostArg = std::variant<int32_t, float, std::string>;

// A host call by name, as recorded or dispatched.
struct HostCall {
  std::string name;
  std::vector<HostArg> args;

  // "name(arg, ...)": numbers in decimal, strings in double quotes.
  std::string text() const;
  bool operator==(const HostCall&) const = default;
};

std::string argText(const HostArg& arg);

class AndroidHost {
 public:
  virtual ~AndroidHost() = default;

  // The JSON text of the kit configuration document (one flat object).
  virtual std::string getLocalConfig() = 0;
  // placementJson: the JSON text of an advert placement record.
  virtual void showBanner(const std::string& placementJson) = 0;
  virtual void hideBanner(const std::string& empty) = 0;
  virtual void showInterstitial() = 0;
  virtual void showFullScreenVideo() = 0;
  // Plays a rewarded video, then sends exactly one "rewardVideoAdCallBack" message whose text
  // is a JSON object {"code": 1 when the reward is earned, "msg": reason}.
  virtual void showVideo() = 0;
  virtual void showNativeIcon(const std::string& placementJson) = 0;
  virtual void hideNativeIcon() = 0;
  virtual void showNativeMoreGame() = 0;
  virtual void showPrivacyAgreement() = 0;
  virtual void vibrateShort() = 0;
  virtual void vibrateLong() = 0;
  virtual void gameExit() = 0;
  virtual void showRealNameAuthPanel(const std::string& empty) = 0;
  // status: "start", "complete" or "fail".
  virtual void eventLevel(int32_t level, const std::string& status) = 0;
  virtual void eventWithName(const std::string& name) = 0;
  virtual void eventWithNameAndstringValue(const std::string& name, const std::string& value) = 0;
  virtual void eventWithNameAndIntValue(const std::string& name, float value) = 0;
  virtual void eventWithNameAndJsonValue(const std::string& name, const std::string& jsonText) = 0;

  struct CallResult {
    bool ok = false;
    std::optional<std::string> value;  // getLocalConfig only
    std::string error;                 // when !ok: unknown method or wrong arguments
  };
  // Dispatches a call by method name to the method above. An unknown name, a wrong number of
  // arguments or an argument of the wrong type calls nothing and reports why.
  CallResult call(const HostCall& call);
};

// The process-wide host handle; null until one is installed.
AndroidHost* host();
// The host when `className` names the host class, else null (like a failed class lookup).
AndroidHost* hostClass(const std::string& className);
void setHost(std::unique_ptr<AndroidHost> host);

// A component that takes messages from the host, by method name with one text argument.
class HostMessageReceiver {
 public:
  virtual ~HostMessageReceiver() = default;
  // Returns false when the method is not one it knows.
  virtual bool onHostMessage(const std::string& method, const std::string& text) = 0;
};

// Delivers a host message now to the first active object named `objectName` in `engine`:
// every HostMessageReceiver component on it. Returns whether one took it; otherwise writes a
// warning line naming the object and the method.
bool sendMessage(engine::Engine& engine, const std::string& objectName, const std::string& method,
                 const std::string& text);

// Queues a host message for the end of the frame in which `delaySeconds` of unscaled engine
// time have passed (0: the end of the current or next frame). A process-state reset drops the
// messages still waiting: they answer calls of the run before it. Main thread only.
void postMessage(engine::Engine& engine, const std::string& objectName, const std::string& method,
                 const std::string& text, float delaySeconds);

}  // namespace android
