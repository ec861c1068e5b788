/*
 * Tests the process clock. The real clock is monotonic, and a manual clock moves only through
 * advance or set. A scoped manual clock installs itself as current and restores the previous clock
 * when it is destroyed. Setting no clock brings back the real one.
 */
#include "platform/foundation/Clock.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(ClockTest, RealClockIsMonotonic) {
  Clock& clock = Clock::current();
  ASSERT_NE(dynamic_cast<MonotonicClock*>(&clock), nullptr);
  double first = clock.now();
  EXPECT_LE(first, clock.now());
}

TEST(ClockTest, ManualClockMovesOnlyWhenTold) {
  ManualClock clock(50);
  EXPECT_EQ(clock.now(), 50);
  clock.advance(2.5);
  EXPECT_EQ(clock.now(), 52.5);
  clock.set(10);
  EXPECT_EQ(clock.now(), 10);
}

TEST(ClockTest, ScopedManualClockInstallsAndRestores) {
  Clock* before = &Clock::current();
  {
    ScopedManualClock manual(200);
    EXPECT_EQ(&Clock::current(), &*manual);
    manual.advance(5);
    EXPECT_EQ(Clock::current().now(), 205);
    {
      // A default manual clock starts at 1000. Leaving its scope restores the outer manual clock,
      // not the real one.
      ScopedManualClock inner;
      EXPECT_EQ(Clock::current().now(), 1000);
    }
    EXPECT_EQ(&Clock::current(), &*manual);
  }
  EXPECT_EQ(&Clock::current(), before);
}

TEST(ClockTest, SettingNoClockRestoresTheRealOne) {
  Clock::setCurrent(std::make_shared<ManualClock>());
  Clock::setCurrent(nullptr);
  EXPECT_NE(dynamic_cast<MonotonicClock*>(&Clock::current()), nullptr);
}

}  // namespace
}  // namespace platform
