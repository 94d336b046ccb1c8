// The kit's frame-driven timers: one-shot and repeating callbacks measured in seconds of scaled
// game time, advanced once per frame on the main thread by the QoTimer behaviour of the
// persistent object "TimerNode", which the first timer creates. A timer fires at most once per
// frame, however long the frame; the remainder of its period carries over. The step stops
// while the application is paused. Tags are handed out from 1001; holders keep -1 for none.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "platform/engine/object.h"

namespace qo {

// Identity of a CallerLate callback: the same function bound to the same object.
struct LateKey {
  const void* object = nullptr;
  std::string function;  // a name or the bytes of a member-function pointer
  bool operator==(const LateKey&) const = default;
};

// One registered timer.
struct TimerComponent {
  int32_t tag = 0;
  float tm = 0;       // seconds accumulated since the last firing (or registration)
  float life = 0;     // period in seconds; 0 or less fires every frame
  int32_t count = 0;  // firings left: 1 is the last; 0 or less never ends
  std::function<void()> func;
  std::optional<LateKey> late;  // set for timers registered by CallerLate
};

class QoTimer : public engine::Component {
 public:
  // Registers a timer firing every `interval` seconds, `times` times (-1: until cleared). A
  // callback that throws is logged as an Error line with its tag; a repeating timer stays.
  static int32_t SetInterval(float interval, std::function<void()> func, int32_t times);
  // SetInterval(delay, func, 1).
  static int32_t SetTimeout(float delay, std::function<void()> func);

  // A one-shot that is not registered again while an equal callback is still waiting.
  static void CallerLate(float delay, LateKey key, std::function<void()> func);
  template <class T>
  static void CallerLate(float delay, T* object, void (T::*method)()) {
    LateKey key{object, std::string(typeid(T).name()) + ":"};
    char bytes[sizeof(method)];
    std::memcpy(bytes, &method, sizeof(method));
    key.function.append(bytes, sizeof(bytes));
    CallerLate(delay, std::move(key), [object, method] { (object->*method)(); });
  }
  static void CallerLate(float delay, void (*function)());

  // Removes the timer with this tag; an unknown tag changes nothing. A pending CallerLate
  // callback of that timer is forgotten, so the same callback can be delayed again.
  static void ClearTimer(int32_t tag);
  // Removes every timer, forgetting their CallerLate callbacks.
  static void ClearTimers();
  // A copy of the timer with this tag, or none.
  static std::optional<TimerComponent> GetTimer(int32_t tag);
  // Creates the timer node "TimerNode" in the current engine.
  static void Init();

  // The per-frame walk with an explicit frame delay in seconds. The behaviour calls it once a
  // frame with the scaled frame delay; tests may call it directly.
  static void Step(float frameDelay);

  static int timerCount() { return static_cast<int>(_components.size()); }
  static bool isInited() { return _inited; }
  // Forgets every timer, the pending late callbacks and the node; tags start at 1001 again.
  static void resetForTesting();

  void start() override;
  void update() override;
  void onApplicationPause(bool paused) override;
  const char* typeName() const override { return "QoTimer"; }

 private:
  static inline std::vector<TimerComponent> _components;
  static inline int32_t _tagCount = 1000;
  static inline std::vector<LateKey> lateChannel;
  static inline bool _inited = false;
  static inline engine::Ref<QoTimer> node_;

  static void forgetLate(const TimerComponent& timer);

  bool stepping_ = false;
};

}  // namespace qo
