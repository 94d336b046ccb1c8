// The UTC clock, the monotonic clock and the identifiers: injectable for tests, nested test
// clocks restore the outer one, a jump of the wall clock leaves the monotonic clock alone, and
// identifiers are random version-4 UUIDs written as 32 lower-case hex digits.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>

#include "platform/engine/clock.h"

namespace {

int64_t realNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

TEST(Clock, NestedTestClocksRestoreTheOuterOneAndThenTheRealClock) {
  {
    engine::ScopedClock outer(1000);
    EXPECT_EQ(engine::nowMs(), 1000);
    {
      engine::ScopedClock inner(5000);
      inner.advance(20);
      EXPECT_EQ(engine::nowMs(), 5020);
    }
    EXPECT_EQ(engine::nowMs(), 1000);
    outer.set(1500);
    EXPECT_EQ(engine::nowMs(), 1500);
  }
  int64_t before = realNowMs();
  int64_t now = engine::nowMs();
  EXPECT_GE(now, before);
  EXPECT_LE(now, realNowMs());
}

TEST(Clock, TimePassingMovesBothClocksAndAJumpOnlyTheWallClock) {
  {
    engine::ScopedClock clock(1'700'000'000'000);
    const int64_t mono = engine::monotonicMs();
    clock.advance(1'500);
    EXPECT_EQ(engine::nowMs(), 1'700'000'001'500);
    EXPECT_EQ(engine::monotonicMs() - mono, 1'500);
    clock.jump(-86'400'000);  // the user sets the date back a day
    EXPECT_EQ(engine::nowMs(), 1'700'000'001'500 - 86'400'000);
    EXPECT_EQ(engine::monotonicMs() - mono, 1'500);
    clock.set(engine::nowMs() + 250);  // and time goes on from there
    EXPECT_EQ(engine::monotonicMs() - mono, 1'750);
    clock.jump(3 * 86'400'000);
    EXPECT_EQ(engine::monotonicMs() - mono, 1'750);
  }
  // The real monotonic clock never goes back.
  int64_t last = engine::monotonicMs();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = engine::monotonicMs();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(Clock, UuidsAreVersionFourIn32LowerCaseHexDigitsAndDiffer) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    std::string id = engine::newUuid();
    ASSERT_EQ(id.size(), 32u) << id;
    for (char c : id) ASSERT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')) << id;
    EXPECT_EQ(id[12], '4') << id;                                          // version
    EXPECT_NE(std::string("89ab").find(id[16]), std::string::npos) << id;  // variant
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
  engine::setUuidSourceForTesting([] { return std::string(32, 'a'); });
  EXPECT_EQ(engine::newUuid(), std::string(32, 'a'));
  engine::setUuidSourceForTesting(nullptr);
  EXPECT_NE(engine::newUuid(), std::string(32, 'a'));
}

}  // namespace
