/*
 * Answers each request for time or an identifier from a replaceable source when one is set, and
 * from the system otherwise. The sources are statics inside functions, built on first use, so
 * other static initialisers can call in here. ScopedClock saves both clock sources and puts them
 * back, so nested ones must end in reverse order.
 */
#include "platform/engine/clock.h"

#include <chrono>
#include <cstdio>
#include <random>

namespace engine {
namespace {
std::function<int64_t()>& clockSource() {
  static std::function<int64_t()> f;
  return f;
}
std::function<int64_t()>& monotonicSource() {
  static std::function<int64_t()> f;
  return f;
}
std::function<std::string()>& uuidSource() {
  static std::function<std::string()> f;
  return f;
}
}  // namespace

int64_t nowMs() {
  if (clockSource()) return clockSource()();
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

int64_t monotonicMs() {
  if (monotonicSource()) return monotonicSource()();
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::string newUuid() {
  if (uuidSource()) return uuidSource()();
  static std::mt19937_64 gen{std::random_device{}()};
  uint64_t hi = gen(), lo = gen();
  // Bits 12 to 15 of the high half are the 13th hex digit, which becomes 4; the 17th becomes 8, 9,
  // a or b.
  hi = (hi & ~0xF000ULL) | 0x4000ULL;                         // version 4
  lo = (lo & 0x3FFFFFFFFFFFFFFFULL) | 0x8000000000000000ULL;  // RFC 4122 variant
  char buf[33];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(hi),
                static_cast<unsigned long long>(lo));
  return buf;
}

void setClockForTesting(std::function<int64_t()> clock) {
  clockSource() = std::move(clock);
}
void setMonotonicClockForTesting(std::function<int64_t()> clock) {
  monotonicSource() = std::move(clock);
}
void setUuidSourceForTesting(std::function<std::string()> source) {
  uuidSource() = std::move(source);
}

ScopedClock::ScopedClock(int64_t startMs)
    : now_(startMs), previous_(clockSource()), previousMonotonic_(monotonicSource()) {
  // The sources read through this object, so set() and advance() show at once.
  setClockForTesting([this] { return now_; });
  setMonotonicClockForTesting([this] { return monotonicNow(); });
}
ScopedClock::~ScopedClock() {
  setClockForTesting(std::move(previous_));
  setMonotonicClockForTesting(std::move(previousMonotonic_));
}

}  // namespace engine
