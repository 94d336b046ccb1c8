#include "kit/core/QoTimer.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/process_state.h"

namespace qo {

int32_t QoTimer::SetInterval(float interval, std::function<void()> func, int32_t times) {
  TimerComponent t;
  t.tag = ++_tagCount;
  t.life = interval;
  t.count = times;
  t.func = std::move(func);
  _components.push_back(std::move(t));
  if (!_inited || !node_) Init();
  return _tagCount;
}

int32_t QoTimer::SetTimeout(float delay, std::function<void()> func) {
  return SetInterval(delay, std::move(func), 1);
}

void QoTimer::CallerLate(float delay, LateKey key, std::function<void()> func) {
  if (std::find(lateChannel.begin(), lateChannel.end(), key) != lateChannel.end()) return;
  lateChannel.push_back(key);
  SetTimeout(delay, std::move(func));
  _components.back().late = std::move(key);
}

void QoTimer::CallerLate(float delay, void (*function)()) {
  LateKey key{nullptr, "fn:"};
  char bytes[sizeof(function)];
  std::memcpy(bytes, &function, sizeof(function));
  key.function.append(bytes, sizeof(bytes));
  CallerLate(delay, std::move(key), function);
}

void QoTimer::forgetLate(const TimerComponent& timer) {
  if (timer.late) std::erase(lateChannel, *timer.late);
}

void QoTimer::ClearTimer(int32_t tag) {
  auto it = std::find_if(_components.begin(), _components.end(),
                         [tag](const TimerComponent& t) { return t.tag == tag; });
  if (it == _components.end()) return;
  forgetLate(*it);
  _components.erase(it);
}

void QoTimer::ClearTimers() {
  for (const auto& t : _components) forgetLate(t);
  _components.clear();
}

std::optional<TimerComponent> QoTimer::GetTimer(int32_t tag) {
  for (const auto& t : _components)
    if (t.tag == tag) return t;
  return std::nullopt;
}

void QoTimer::Init() {
  if (!engine::Engine::hasCurrent()) return;
  engine::Engine& e = engine::Engine::current();
  engine::GameObject* node = e.createObject("TimerNode");
  // Persistent from the moment it exists: a node made late in a frame that leaves the scene
  // would otherwise go with that scene before its start step, taking every timer's clock.
  e.dontDestroyOnLoad(node);
  node_ = node->addComponent<QoTimer>();
  _inited = true;
}

void QoTimer::Step(float frameDelay) {
  if (_components.empty()) return;
  // The list is in registration order, so tags rise along it. Walking "the next timer after
  // the last tag visited" stays correct whatever a callback adds or removes: timers added
  // during the walk are visited in it, removed ones are skipped.
  int32_t lastTag = 0;
  for (;;) {
    auto it = std::upper_bound(_components.begin(), _components.end(), lastTag,
                               [](int32_t tag, const TimerComponent& t) { return tag < t.tag; });
    if (it == _components.end()) break;
    TimerComponent& t = *it;
    lastTag = t.tag;
    t.tm += frameDelay;
    if (t.tm < t.life) continue;
    t.tm -= t.life;
    std::function<void()> func;
    if (t.count == 1) {
      func = std::move(t.func);
      forgetLate(t);
      _components.erase(it);
    } else {
      // Endless timers keep counting down, short of wrapping around.
      if (t.count > std::numeric_limits<int32_t>::min()) t.count -= 1;
      func = t.func;
    }
    if (!func) continue;
    try {
      func();
    } catch (const std::exception& e) {
      QoUtils::showLog(QoLogType::Error,
                       "定时器回调异常 #tag=" + std::to_string(lastTag) + " #msg=" + e.what());
    } catch (...) {
      QoUtils::showLog(QoLogType::Error, "定时器回调异常 #tag=" + std::to_string(lastTag) +
                                             " #msg=unknown exception");
    }
  }
}

void QoTimer::resetForTesting() {
  _components.clear();
  _tagCount = 1000;
  lateChannel.clear();
  _inited = false;
  node_ = nullptr;
}

void QoTimer::start() {
  engine().dontDestroyOnLoad(&gameObject());
  stepping_ = true;
}

void QoTimer::update() {
  // Only the service's own node drives the timers, so one step runs per frame.
  if (stepping_ && node_ == this) Step(engine().time().deltaTime);
}

void QoTimer::onApplicationPause(bool paused) {
  stepping_ = !paused;
}

namespace {
// Back to a fresh launch between games in one process (tests, benchmarks).
[[maybe_unused]] const bool kProcessStateRegistered =
    engine::registerProcessStateReset("QoTimer", &QoTimer::resetForTesting);
}  // namespace

}  // namespace qo
