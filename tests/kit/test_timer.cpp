// The kit timer service: the per-frame walk (carry-over, one firing per frame, repeat counts,
// changes made by callbacks), CallerLate de-duplication, and the TimerNode behaviour driven by
// the engine's frames, time scale and application pause.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "kit/core/QoTimer.h"
#include "kit/core/QoUtils.h"
#include "platform/engine/engine.h"
#include "platform/engine/log.h"
#include "platform/engine/process_state.h"

using qo::QoTimer;

namespace {

// Timers and tags are process-wide, so each test starts and ends with a reset. The engine is a
// member, so it is alive during both resets.
class Timer : public ::testing::Test {
 protected:
  engine::QuietConsole quiet_;  // first: lives through SetUp and TearDown

  void SetUp() override { engine::resetProcessState(); }
  void TearDown() override { engine::resetProcessState(); }

  // Runs `frames` walks of `delay` seconds and returns the accumulated time of each firing.
  std::vector<float> fireTimes(int frames, float delay) {
    std::vector<float> fired;
    float now = 0;
    int32_t tag = QoTimer::SetInterval(
        10, [&] { fired.push_back(now); }, -1);
    for (int i = 0; i < frames; ++i) {
      // Advanced before the walk, so a firing is recorded with the time that includes the current
      // frame.
      now += delay;
      QoTimer::Step(delay);
    }
    EXPECT_TRUE(QoTimer::GetTimer(tag).has_value()) << "a -1 interval never ends on its own";
    return fired;
  }

  engine::Engine eng;
};

// Target for member callbacks. CallerLate tells callbacks apart by object and method together,
// which needs two instances of one type.
struct Counter {
  int calls = 0;
  void hit() { ++calls; }
};

// Global because a free function has no object to count in; the test that uses it sets it to zero
// first.
int g_freeCalls = 0;
void freeHit() {
  ++g_freeCalls;
}

}  // namespace

// The exact numbers hold only because SetUp resets the process state, since other tests in the
// same run hand out tags as well.
TEST_F(Timer, TagsAreHandedOutFrom1001Upwards) {
  EXPECT_EQ(QoTimer::SetTimeout(1, [] {}), 1001);
  EXPECT_EQ(QoTimer::SetInterval(
                1, [] {}, -1),
            1002);
  QoTimer::ClearTimers();
  EXPECT_EQ(QoTimer::SetTimeout(1, [] {}), 1003) << "clearing does not reuse tags";
}

// The elapsed time is 0.2, 0.4 and then 0.6 s, so 0.5 s is first passed in frame 3. The three
// frames after that would show a second firing.
TEST_F(Timer, TimeoutFiresInTheThirdFrameOfPointTwoSecondsAndLeavesNothing) {
  int fired = 0;
  int firedInFrame = -1;
  int32_t tag = QoTimer::SetTimeout(0.5f, [&] {
    ++fired;
    firedInFrame = static_cast<int>(eng.time().frameCount);
  });
  ASSERT_NE(eng.find("TimerNode"), nullptr) << "the first timer creates the node";
  for (int i = 0; i < 6; ++i) eng.frame(0.2f);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(firedInFrame, 3);
  EXPECT_EQ(QoTimer::timerCount(), 0);
  EXPECT_FALSE(QoTimer::GetTimer(tag).has_value());
}

// With steps of 4 the timer reaches 12, fires and keeps 2. Two more steps make exactly 10, so it
// fires at 20 and keeps 0, and the pattern repeats at 32 and 40. Dropping the remainder would give
// 12, 24 and 36.
TEST_F(Timer, IntervalCarriesTheRemainderOver) {
  EXPECT_EQ(fireTimes(10, 4.0f), (std::vector<float>{12, 20, 32, 40}));
}

TEST_F(Timer, EngineFramesDriveTheWalkWithTheScaledFrameDelay) {
  // Raised so that the 4 s frames reach the timers whole; the firings must match those of the
  // direct walk above.
  eng.time().maxFrameDelay = 30;
  std::vector<double> fired;
  QoTimer::SetInterval(
      10, [&] { fired.push_back(eng.time().time); }, -1);
  for (int i = 0; i < 10; ++i) eng.frame(4.0f);
  EXPECT_EQ(fired, (std::vector<double>{12, 20, 32, 40}));
}

TEST_F(Timer, ALongFrameFiresOnceAndCarriesTheRest) {
  int fired = 0;
  int32_t tag = QoTimer::SetInterval(
      10, [&] { ++fired; }, -1);
  // 25 covers two periods, but one walk fires once and takes off one period, leaving 15. The next
  // step makes 16, which fires again and leaves 6.
  QoTimer::Step(25);
  EXPECT_EQ(fired, 1);
  EXPECT_FLOAT_EQ(QoTimer::GetTimer(tag)->tm, 15);
  QoTimer::Step(1);
  EXPECT_EQ(fired, 2);
  EXPECT_FLOAT_EQ(QoTimer::GetTimer(tag)->tm, 6);
}

// The 20 half-second steps add up to 10 s, enough for ten firings, so it is the count of 3 that
// ends the timer and removes it.
TEST_F(Timer, RepeatCountGivesExactlyThatManyFirings) {
  int fired = 0;
  int32_t tag = QoTimer::SetInterval(
      1, [&] { ++fired; }, 3);
  for (int i = 0; i < 20; ++i) QoTimer::Step(0.5f);
  EXPECT_EQ(fired, 3);
  EXPECT_FALSE(QoTimer::GetTimer(tag).has_value());
}

TEST_F(Timer, CallerLateRegistersOnceUntilItHasFired) {
  Counter c;
  QoTimer::CallerLate(1, &c, &Counter::hit);
  QoTimer::CallerLate(1, &c, &Counter::hit);
  EXPECT_EQ(QoTimer::timerCount(), 1);

  Counter other;
  QoTimer::CallerLate(1, &other, &Counter::hit);
  EXPECT_EQ(QoTimer::timerCount(), 2) << "the same method on another object is another callback";

  // Fires both pending calls, the one on c and the one on other, which is why the count drops to
  // zero.
  QoTimer::Step(1);
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(QoTimer::timerCount(), 0);
  QoTimer::CallerLate(1, &c, &Counter::hit);
  EXPECT_EQ(QoTimer::timerCount(), 1) << "after firing it can be delayed again";

  g_freeCalls = 0;
  QoTimer::CallerLate(1, &freeHit);
  QoTimer::CallerLate(1, &freeHit);
  QoTimer::Step(1);
  EXPECT_EQ(g_freeCalls, 1);
}

// ClearTimers must drop the de-duplication record along with the timer. If the record stayed, the
// second CallerLate would be taken for a duplicate and hit would not run.
TEST_F(Timer, ClearingForgetsAPendingCallerLate) {
  Counter c;
  QoTimer::CallerLate(1, &c, &Counter::hit);
  QoTimer::ClearTimers();
  QoTimer::CallerLate(1, &c, &Counter::hit);
  EXPECT_EQ(QoTimer::timerCount(), 1) << "a cleared late call must not block the next one";
  QoTimer::Step(1);
  EXPECT_EQ(c.calls, 1);
}

// Covers a tag that was not handed out, a negative one, and one that is cleared twice.
TEST_F(Timer, ClearingAnUnknownTagChangesNothing) {
  int32_t tag = QoTimer::SetInterval(
      1, [] {}, -1);
  QoTimer::ClearTimer(4242);
  QoTimer::ClearTimer(-1);
  EXPECT_EQ(QoTimer::timerCount(), 1);
  QoTimer::ClearTimer(tag);
  QoTimer::ClearTimer(tag);
  EXPECT_EQ(QoTimer::timerCount(), 0);
}

// At scale 0 each frame adds no time, so a period of 1 is not reached, while a period of 0 is
// already met by zero elapsed time and fires in all 30 frames.
TEST_F(Timer, TimeScaleZeroHoldsTimedTimersButNotPeriodZero) {
  eng.time().timeScale = 0;
  int timed = 0, everyFrame = 0;
  QoTimer::SetInterval(
      1, [&] { ++timed; }, -1);
  QoTimer::SetInterval(
      0, [&] { ++everyFrame; }, -1);
  for (int i = 0; i < 30; ++i) eng.frame(0.1f);
  EXPECT_EQ(timed, 0);
  EXPECT_EQ(everyFrame, 30);
}

TEST_F(Timer, PausedApplicationStopsTheStepUntilResumed) {
  int fired = 0;
  QoTimer::SetInterval(
      0, [&] { ++fired; }, -1);
  eng.frame(0.1f);
  EXPECT_EQ(fired, 1);
  eng.setApplicationPaused(true);
  // These frames still run, but a period-zero timer would fire in each of them if the walk were
  // not held back by the pause.
  for (int i = 0; i < 5; ++i) eng.frame(0.1f);
  EXPECT_EQ(fired, 1);
  eng.setApplicationPaused(false);
  eng.frame(0.1f);
  EXPECT_EQ(fired, 2);
}

TEST_F(Timer, TheNodePersistsAcrossSceneLoads) {
  eng.registerScene("A", [](engine::Engine&) {});
  eng.registerScene("B", [](engine::Engine&) {});
  eng.loadScene("A");
  int fired = 0;
  QoTimer::SetInterval(
      0, [&] { ++fired; }, -1);
  eng.frame(0.1f);
  eng.loadScene("B");
  eng.frame(0.1f);
  eng.frame(0.1f);
  EXPECT_NE(eng.find("TimerNode"), nullptr);
  // One firing for each of the three frames, so changing the scene costs the timer no frame.
  EXPECT_EQ(fired, 3);
}

// A timer first set late in the frame that also leaves the scene (a login answered on the
// loading screen) keeps running in the next scene.
TEST_F(Timer, AFirstTimerSetInTheFrameThatSwitchesScenesKeepsRunning) {
  // Runs a replaceable function as its update, so the test can set the timer and request the scene
  // from inside a frame.
  struct SetAndLeave : engine::Component {
    std::function<void()> onUpdate;
    void update() override { onUpdate(); }
  };
  int fired = 0;
  eng.registerScene("A", [&](engine::Engine& e) {
    auto* b = e.createObject("Leaver")->addComponent<SetAndLeave>();
    b->onUpdate = [&e, &fired, b] {
      QoTimer::SetInterval(
          0, [&fired] { ++fired; }, -1);
      e.loadScene("B");
      // Keeps another update from setting a second timer. It must stay the last statement, because
      // the assignment discards the running closure and its captures.
      b->onUpdate = [] {};
    };
  });
  eng.registerScene("B", [](engine::Engine&) {});
  eng.loadScene("A");
  eng.frame(0.1f);
  eng.frame(0.1f);
  eng.frame(0.1f);
  ASSERT_EQ(eng.activeSceneName(), "B");
  EXPECT_NE(eng.find("TimerNode"), nullptr);
  // A lower bound, so the test does not fix whether the frame that sets the timer already fires
  // it.
  EXPECT_GE(fired, 2);
}

TEST_F(Timer, CallbacksThatChangeTheListDuringTheWalk) {
  std::vector<std::string> order;
  // Both tags are declared ahead of the timers and captured by reference, because the callbacks
  // need values that are assigned only after they have been written.
  int32_t selfTag = -1;
  int32_t victim = -1;
  // A one-shot is gone when it runs, so clearing its own tag finds nothing.
  selfTag = QoTimer::SetTimeout(1, [&] {
    order.push_back("self");
    EXPECT_FALSE(QoTimer::GetTimer(selfTag).has_value());
    QoTimer::ClearTimer(selfTag);
  });
  // A timer that removes the one after it, and adds one that is visited in this walk with
  // this frame's delay already counted.
  QoTimer::SetInterval(
      1,
      [&] {
        order.push_back("remover");
        QoTimer::ClearTimer(victim);
        QoTimer::SetTimeout(0.5f, [&] { order.push_back("added"); });
      },
      1);
  // Registered after the remover, so the walk has not yet reached it when it is cleared. Placed
  // earlier, it would already have fired.
  victim = QoTimer::SetTimeout(1, [&] { order.push_back("victim"); });
  QoTimer::SetTimeout(1, [&] { order.push_back("last"); });
  QoTimer::Step(1);
  EXPECT_EQ(order, (std::vector<std::string>{"self", "remover", "last", "added"}));
  // Each timer here fires at most once, so nothing is left over, not even the one added during the
  // walk.
  EXPECT_EQ(QoTimer::timerCount(), 0);
}

// Both failing timers come before the counting one, so the count reaches 1 only if the walk
// survives each exception.
TEST_F(Timer, AFailingCallbackIsLoggedAndTheWalkGoesOn) {
  engine::LogCapture logs;
  int after = 0;
  int32_t failing = QoTimer::SetInterval(
      1, [] { throw std::runtime_error("boom"); }, -1);
  int32_t odd = QoTimer::SetTimeout(1, [] { throw 7; });
  QoTimer::SetTimeout(1, [&] { ++after; });
  QoTimer::Step(1);
  EXPECT_EQ(after, 1);
  EXPECT_EQ(logs.count("boom"), 1);
  EXPECT_EQ(logs.count("定时器回调异常 #tag=" + std::to_string(odd) + " #msg=unknown exception"), 1)
      << "what is not a std::exception is caught too";
  EXPECT_TRUE(QoTimer::GetTimer(failing).has_value()) << "a repeating timer stays registered";
}
