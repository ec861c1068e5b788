// The counting semaphore: counts, and timed waits counted on the platform clock.

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Semaphore.h"

namespace {

using platform::Semaphore;

// Until the other thread is inside wait().
void untilWaiting(const Semaphore& s, int n = 1) {
  while (s.waiting() < n) std::this_thread::yield();
}

TEST(SemaphoreTest, CountsSignals) {
  Semaphore s;
  EXPECT_FALSE(s.tryWait());
  s.signal();
  s.signal();
  EXPECT_EQ(s.value(), 2);
  EXPECT_TRUE(s.wait(0));
  EXPECT_TRUE(s.tryWait());
  EXPECT_FALSE(s.tryWait());
  EXPECT_FALSE(s.wait(0));
}

TEST(SemaphoreTest, TimedWaitEndsWhenTheManualClockPassesItsEnd) {
  platform::ScopedManualClock clock;
  Semaphore s;
  auto waited = std::async(std::launch::async, [&] { return s.wait(10); });
  untilWaiting(s);
  clock.advance(9.5);
  EXPECT_EQ(s.waiting(), 1);
  clock.advance(0.5);
  EXPECT_FALSE(waited.get());
  EXPECT_EQ(s.waiting(), 0);
  EXPECT_EQ(s.value(), 0);
}

TEST(SemaphoreTest, SignalWakesOneWaiter) {
  platform::ScopedManualClock clock;
  Semaphore s;
  auto first = std::async(std::launch::async, [&] { return s.wait(10); });
  auto second = std::async(std::launch::async, [&] { return s.wait(10); });
  untilWaiting(s, 2);
  s.signal();
  // Exactly one of them takes it; the other gives up when the clock passes ten seconds.
  while (s.waiting() > 1) std::this_thread::yield();
  clock.advance(10);
  EXPECT_EQ(first.get() + second.get(), 1);
  EXPECT_EQ(s.value(), 0);
}

}  // namespace
