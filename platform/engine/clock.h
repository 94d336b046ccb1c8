// Wall-clock time and identifiers, both replaceable so tests can pin them.
// nowMs() is the current UTC time in whole milliseconds since 1970; newUuid() gives 32
// lower-case hex digits (a random version-4 UUID without dashes).
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace engine {

int64_t nowMs();
std::string newUuid();

// Replace the sources; pass nullptr to go back to the real clock or generator.
void setClockForTesting(std::function<int64_t()> clock);
void setUuidSourceForTesting(std::function<std::string()> source);

// Sets the clock for the lifetime of the object, then restores the source that was in force
// before it (the real clock, or an outer ScopedClock).
class ScopedClock {
 public:
  explicit ScopedClock(int64_t startMs);
  ~ScopedClock();
  void set(int64_t ms) { now_ = ms; }
  void advance(int64_t ms) { now_ += ms; }
  int64_t now() const { return now_; }

 private:
  int64_t now_;
  std::function<int64_t()> previous_;
};

}  // namespace engine
