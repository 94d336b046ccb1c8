// Routines: work that resumes once per frame, in the frame's routine phase, until it ends.
// Write one as a coroutine returning Routine and co_await one of:
//   nextFrame()          resume in the next frame's routine phase;
//   waitSeconds(s)       resume in the first routine phase at least s seconds of scaled time
//                        later (time scale 0 holds it);
//   waitUntil(pred)      resume in the first routine phase where pred() is true.
// A routine belongs to a component (Component::startRoutine) and stops when that component
// is destroyed or its object is hidden. The first segment runs at once, inside startRoutine.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <utility>

namespace engine {

struct RoutineWait {
  enum Kind { None, Frame, Seconds, Until } kind = None;
  float seconds = 0;    // for Seconds: the scaled time to wait
  double resumeAt = 0;  // filled in by the scheduler
  std::function<bool()> until;
};

class Routine {
 public:
  struct promise_type {
    RoutineWait wait;
    Routine get_return_object() {
      return Routine{std::coroutine_handle<promise_type>::from_promise(*this)};
    }
    std::suspend_always initial_suspend() noexcept { return {}; }
    std::suspend_always final_suspend() noexcept { return {}; }
    void return_void() {}
    void unhandled_exception() { std::terminate(); }
  };

  Routine() = default;
  explicit Routine(std::coroutine_handle<promise_type> h) : h_(h) {}
  Routine(Routine&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~Routine() { reset(); }

  bool done() const { return !h_ || h_.done(); }
  // Runs the next segment; the caller decides when by looking at wait().
  void resume() {
    if (!done()) h_.resume();
  }
  RoutineWait& wait() { return h_.promise().wait; }

 private:
  void reset() {
    if (h_) h_.destroy();
    h_ = {};
  }
  std::coroutine_handle<promise_type> h_;
};

struct RoutineAwaiter {
  RoutineWait request;
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<Routine::promise_type> h) noexcept {
    h.promise().wait = std::move(request);
  }
  void await_resume() const noexcept {}
};

inline RoutineAwaiter nextFrame() {
  return {{RoutineWait::Frame, 0, 0, {}}};
}
inline RoutineAwaiter waitSeconds(float s) {
  return {{RoutineWait::Seconds, s, 0, {}}};
}
inline RoutineAwaiter waitUntil(std::function<bool()> pred) {
  return {{RoutineWait::Until, 0, 0, std::move(pred)}};
}

}  // namespace engine
