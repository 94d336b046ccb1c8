// Wall-clock time, monotonic time and identifiers, all replaceable so tests can pin them.
// nowMs() is the current UTC time in whole milliseconds since 1970: only for times that are
// shown or sent (it jumps when the user or the network changes the date). monotonicMs() counts
// milliseconds from an arbitrary start and never goes back: every duration (waits, intervals)
// is measured on it. newUuid() gives 32 lower-case hex digits (a random version-4 UUID without
// dashes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

int64_t nowMs();
int64_t monotonicMs();
std::string newUuid();

// Replace the sources; pass nullptr to go back to the real clock or generator.
void setClockForTesting(std::function<int64_t()> clock);
void setMonotonicClockForTesting(std::function<int64_t()> clock);
void setUuidSourceForTesting(std::function<std::string()> source);

// Pins both clocks for the lifetime of the object, then restores the sources that were in force
// before it (the real clocks, or an outer ScopedClock). The monotonic clock starts at the same
// value as the wall clock. set() and advance() are time passing: both clocks move by the same
// amount. jump() is the date being changed: only the wall clock moves.
class ScopedClock {
 public:
  explicit ScopedClock(int64_t startMs);
  ~ScopedClock();
  void set(int64_t ms) { now_ = ms; }
  void advance(int64_t ms) { now_ += ms; }
  void jump(int64_t ms) {
    now_ += ms;
    monotonicOffset_ -= ms;
  }
  int64_t now() const { return now_; }
  int64_t monotonicNow() const { return now_ + monotonicOffset_; }

 private:
  int64_t now_;
  int64_t monotonicOffset_ = 0;
  std::function<int64_t()> previous_;
  std::function<int64_t()> previousMonotonic_;
};

}  // namespace engine
