/*
 * Tests MainQueue, the queue of work run on the main thread through the GLib default context. Each
 * turn runs the posted work queued before it started in post order, then due timers; idle work
 * waits until nothing else is pending, including other GLib sources. Timers follow a manual clock
 * that only the test advances, so deadlines, cancellation and repeating phase are exact. Further
 * tests cover posts from other threads, sync, run and quit, a plain GLib loop, and a task that
 * throws.
 */
#include "platform/foundation/MainQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <glib.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

class MainQueueTest : public ::testing::Test {
 protected:
  // Draining before and after each test keeps leftover work from one test from running inside
  // another.
  void SetUp() override { MainQueue::runUntilIdle(); }
  void TearDown() override { MainQueue::runUntilIdle(); }

  // While it lives, postAfter deadlines move only when the test advances this clock, never with
  // real time.
  ScopedManualClock clock_;
  std::vector<int> order_;
};

TEST_F(MainQueueTest, PostedWorkRunsLaterInOrder) {
  MainQueue::post([&] { order_.push_back(1); });
  MainQueue::post([&] { order_.push_back(2); });
  MainQueue::post([&] { order_.push_back(3); });
  EXPECT_TRUE(order_.empty());
  MainQueue::runOnce();
  // One runOnce runs all three posted tasks, in the order they were posted.
  EXPECT_THAT(order_, ElementsAre(1, 2, 3));
}

TEST_F(MainQueueTest, WorkPostedDuringATurnWaitsForTheNextTurn) {
  MainQueue::post([&] {
    order_.push_back(1);
    MainQueue::post([&] { order_.push_back(3); });
  });
  MainQueue::post([&] { order_.push_back(2); });
  MainQueue::runOnce();
  // Work posted by a running task waits for the next turn, even though the turn is still running.
  EXPECT_THAT(order_, ElementsAre(1, 2));
  MainQueue::runOnce();
  EXPECT_THAT(order_, ElementsAre(1, 2, 3));
}

TEST_F(MainQueueTest, IdleWorkWaitsForPostedWorkAndDueTimersAndKeepsItsOrder) {
  MainQueue::postWhenIdle([&] { order_.push_back(3); });
  MainQueue::postWhenIdle([&] { order_.push_back(4); });
  MainQueue::post([&] { order_.push_back(1); });
  // A zero delay is already due, so this timer runs in the first turn, ahead of both idle tasks.
  MainQueue::postAfter(0, [&] { order_.push_back(2); });
  MainQueue::runOnce();
  EXPECT_THAT(order_, ElementsAre(1, 2));
  MainQueue::runOnce();
  EXPECT_THAT(order_, ElementsAre(1, 2, 3, 4));
}

TEST_F(MainQueueTest, IdleWorkWaitsForOtherGLibSourcesOfTheLoop) {
  // A source of the loop at WebKit's message priority, above idle work.
  GSource* busy = g_idle_source_new();
  g_source_set_priority(busy, G_PRIORITY_HIGH_IDLE);
  int busyTurns = 0;
  // The state lives on the heap and is freed by the destroy callback that GLib calls when the
  // source is removed.
  auto* state = new std::pair<int*, std::vector<int>*>(&busyTurns, &order_);
  g_source_set_callback(
      busy,
      [](gpointer data) -> gboolean {
        auto* s = static_cast<std::pair<int*, std::vector<int>*>*>(data);
        s->second->push_back(0);
        // The source runs twice, then removes itself; only after that does the idle work run,
        // giving 0, 0, 1.
        return ++*s->first < 2 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
      },
      state, [](gpointer data) { delete static_cast<std::pair<int*, std::vector<int>*>*>(data); });
  MainQueue::postWhenIdle([&] { order_.push_back(1); });
  g_source_attach(busy, g_main_context_default());
  // The context keeps its own reference once the source is attached, so this one can be dropped.
  g_source_unref(busy);
  MainQueue::runUntilIdle();
  EXPECT_THAT(order_, ElementsAre(0, 0, 1));
}

TEST_F(MainQueueTest, NestedLoopKeepsQueueOrder) {
  MainQueue::post([&] {
    order_.push_back(1);
    MainQueue::post([&] { order_.push_back(4); });
    // A nested loop still runs 2 and 3 before 4, because 4 was queued after them.
    MainQueue::runUntilIdle();
  });
  MainQueue::post([&] { order_.push_back(2); });
  MainQueue::post([&] { order_.push_back(3); });
  MainQueue::runUntilIdle();
  EXPECT_THAT(order_, ElementsAre(1, 2, 3, 4));
}

TEST_F(MainQueueTest, PostsFromManyThreadsAllRunInEachThreadsOrder) {
  constexpr int kThreads = 8;
  constexpr int kPerThread = 200;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> total{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // Only each thread's own order is checked; how the threads interleave with each other is
        // not fixed.
        MainQueue::post([&, t, i] {
          EXPECT_TRUE(MainQueue::isMainThread());
          seen[t].push_back(i);
          ++total;
        });
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_TRUE(MainQueue::runUntil([&] { return total == kThreads * kPerThread; }));
  for (const auto& perThread : seen) {
    ASSERT_EQ(perThread.size(), static_cast<size_t>(kPerThread));
    for (int i = 0; i < kPerThread; ++i) EXPECT_EQ(perThread[i], i);
  }
}

TEST_F(MainQueueTest, PostAfterWaitsForTheManualClock) {
  MainQueue::postAfter(2.0, [&] { order_.push_back(1); });
  MainQueue::runUntilIdle();
  EXPECT_TRUE(order_.empty());
  // At 1.999 s the 2 s deadline is not yet due; the extra 0.001 s reaches it exactly.
  clock_.advance(1.999);
  MainQueue::runUntilIdle();
  EXPECT_TRUE(order_.empty());
  clock_.advance(0.001);
  MainQueue::runUntilIdle();
  EXPECT_THAT(order_, ElementsAre(1));
}

TEST_F(MainQueueTest, ManualClockNeverFiresOnRealTime) {
  bool fired = false;
  auto timer = MainQueue::postAfter(0.01, [&] { fired = true; });
  // Real time passes but the manual clock does not move, so the wait ends at its 0.1 s limit with
  // false. The timer is then cancelled so it cannot fire later.
  EXPECT_FALSE(MainQueue::runUntil([&] { return fired; }, 0.1));
  timer->cancel();
}

TEST_F(MainQueueTest, AdvanceWakesABlockedLoop) {
  bool fired = false;
  MainQueue::postAfter(5, [&] { fired = true; });
  // Advancing from another thread must wake a loop that is blocked waiting.
  std::thread mover([&] { clock_.advance(5); });
  // Blocks until the advance wakes the loop; the timer runs on that turn or the next.
  EXPECT_TRUE(MainQueue::runUntil([&] { return fired; }));
  mover.join();
}

TEST_F(MainQueueTest, TimersRunInDeadlineThenSchedulingOrder) {
  MainQueue::postAfter(3, [&] { order_.push_back(3); });
  MainQueue::postAfter(1, [&] { order_.push_back(1); });
  MainQueue::postAfter(3, [&] { order_.push_back(4); });
  MainQueue::postAfter(2, [&] { order_.push_back(2); });
  // Deadlines 3, 1, 3, 2 fire as 1, 2, then the two 3 s timers in the order they were scheduled.
  clock_.advance(3);
  MainQueue::runUntilIdle();
  EXPECT_THAT(order_, ElementsAre(1, 2, 3, 4));
}

TEST_F(MainQueueTest, OneShotTimerIsInvalidAfterFiring) {
  auto timer = MainQueue::postAfter(1, [] {});
  EXPECT_TRUE(timer->isValid());
  // A one-shot timer reports an interval of 0.
  EXPECT_EQ(timer->interval(), 0);
  clock_.advance(1);
  MainQueue::runUntilIdle();
  EXPECT_FALSE(timer->isValid());
}

TEST_F(MainQueueTest, CancelledTimerNeverRuns) {
  bool fired = false;
  auto timer = MainQueue::postAfter(1, [&] { fired = true; });
  timer->cancel();
  // A second cancel has no further effect.
  timer->cancel();
  EXPECT_FALSE(timer->isValid());
  clock_.advance(10);
  MainQueue::runUntilIdle();
  EXPECT_FALSE(fired);
}

TEST_F(MainQueueTest, TimerCancelledByEarlierWorkInTheSameTurnDoesNotRun) {
  bool fired = false;
  std::shared_ptr<Timer> second;
  // Both timers become due in the same turn. The first cancels the second before it runs, and
  // second is assigned before the loop runs.
  MainQueue::postAfter(1, [&] { second->cancel(); });
  second = MainQueue::postAfter(1, [&] { fired = true; });
  clock_.advance(1);
  MainQueue::runUntilIdle();
  EXPECT_FALSE(fired);
}

TEST_F(MainQueueTest, RepeatingTimerFiresOncePerPeriodUntilCancelled) {
  int fired = 0;
  auto timer = MainQueue::scheduleRepeating(30, [&] { ++fired; });
  EXPECT_EQ(timer->interval(), 30);
  // An idle check must not wait on a repeating timer that is not yet due.
  MainQueue::runUntilIdle();  // must return although the timer repeats
  EXPECT_EQ(fired, 0);
  for (int period = 1; period <= 3; ++period) {
    // After 29 s the timer has not fired; one more second makes it fire exactly once, in each of
    // three periods.
    clock_.advance(29);
    MainQueue::runUntilIdle();
    EXPECT_EQ(fired, period - 1);
    clock_.advance(1);
    MainQueue::runUntilIdle();
    EXPECT_EQ(fired, period);
  }
  timer->cancel();
  clock_.advance(300);
  MainQueue::runUntilIdle();
  EXPECT_EQ(fired, 3);
}

TEST_F(MainQueueTest, RepeatingTimerKeepsItsPhase) {
  std::vector<double> times;
  // The manual clock starts at 1000 here, so being 12 s late gives 1012.
  auto timer = MainQueue::scheduleRepeating(10, [&] { times.push_back(clock_->now()); });
  clock_.advance(12);  // late: the next firing stays on the 10 s grid
  MainQueue::runUntilIdle();
  clock_.advance(7);
  MainQueue::runUntilIdle();
  clock_.advance(1);
  MainQueue::runUntilIdle();
  // After the late firing at 1012, the next one is due at 1020, keeping the 10 s grid, not at
  // 1022. So advancing to 1019 runs nothing and 1020 fires.
  EXPECT_THAT(times, ElementsAre(1012, 1020));
  timer->cancel();
}

TEST_F(MainQueueTest, RepeatingTimerCanCancelItself) {
  int fired = 0;
  std::shared_ptr<Timer> timer;
  timer = MainQueue::scheduleRepeating(1, [&] {
    // Cancelling from inside its own callback stops it for good: five periods pass but only two
    // firings happen.
    if (++fired == 2) timer->cancel();
  });
  for (int i = 0; i < 5; ++i) {
    clock_.advance(1);
    MainQueue::runUntilIdle();
  }
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(timer->isValid());
}

TEST_F(MainQueueTest, IsMainThreadOnlyOnTheBoundThread) {
  EXPECT_TRUE(MainQueue::isMainThread());
  // The free function isMainThread agrees with MainQueue::isMainThread.
  EXPECT_TRUE(isMainThread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = MainQueue::isMainThread(); }).join();
  EXPECT_FALSE(elsewhere);
}

TEST_F(MainQueueTest, RunUntilReturnsFalseOnTimeout) {
  EXPECT_FALSE(MainQueue::runUntil([] { return false; }, 0.05));
  // A predicate that is already true returns true even with a zero timeout.
  EXPECT_TRUE(MainQueue::runUntil([] { return true; }, 0));
}

TEST_F(MainQueueTest, SyncRunsOnTheMainThreadAndWaits) {
  bool ranOnMain = false;
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    // sync from a worker blocks that worker until the main thread, spinning in runUntil below,
    // runs the work.
    MainQueue::sync([&] { ranOnMain = MainQueue::isMainThread(); });
    returned = true;
  });
  EXPECT_TRUE(MainQueue::runUntil([&] { return returned.load(); }));
  worker.join();
  EXPECT_TRUE(ranOnMain);

  bool inline_ = false;
  // Called on the main thread, sync runs the work at once instead of waiting for a turn it would
  // block.
  MainQueue::sync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
}

TEST_F(MainQueueTest, RunEndsOnQuitAndServesTimers) {
  MainQueue::postAfter(1, [&] {
    order_.push_back(2);
    MainQueue::quit();
  });
  MainQueue::post([&] {
    order_.push_back(1);
    // Advancing inside the task makes the timer due, so run serves it and its quit ends run after
    // 1 then 2.
    clock_.advance(1);
  });
  MainQueue::run();
  EXPECT_THAT(order_, ElementsAre(1, 2));
}

TEST_F(MainQueueTest, WorkRunsUnderAPlainGLibLoop) {
  // The application may iterate the default context itself (as gtk_main does).
  GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
  bool ran = false;
  MainQueue::post([&] {
    ran = true;
    g_main_loop_quit(loop);
  });
  // Work that never runs fails the test after a bounded wait instead of hanging the run.
  constexpr guint kWaitSeconds = 30;
  // A real-time guard quits the loop if the posted work never runs.
  guint guard = g_timeout_add_seconds(
      kWaitSeconds,
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop*>(data));
        return G_SOURCE_REMOVE;
      },
      loop);
  g_main_loop_run(loop);
  if (ran) g_source_remove(guard);  // a guard that fired is gone already
  g_main_loop_unref(loop);
  EXPECT_TRUE(ran) << "work posted to the main queue did not run under a plain GLib loop within "
                   << kWaitSeconds << " s";
}

TEST_F(MainQueueTest, AThrowingTaskIsLoggedAndDoesNotStopTheQueue) {
  LogCapture log(true);
  // The exception is caught and logged, and the next posted task still runs in the same drain.
  MainQueue::post([] { throw std::runtime_error("boom"); });
  MainQueue::post([&] { order_.push_back(1); });
  MainQueue::runUntilIdle();
  EXPECT_THAT(order_, ElementsAre(1));
  EXPECT_TRUE(log.contains("Uncaught exception in main queue work: boom"));
}

}  // namespace
}  // namespace platform
