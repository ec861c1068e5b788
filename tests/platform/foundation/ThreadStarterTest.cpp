#include "platform/foundation/ThreadStarter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <unistd.h>

#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"

namespace platform {
namespace {

// Counts work done, from any thread.
struct Done {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;
  std::thread::id lastThread;

  void mark() {
    std::lock_guard lock(mutex);
    ++count;
    lastThread = std::this_thread::get_id();
    changed.notify_all();
  }
  int seen() {
    std::lock_guard lock(mutex);
    return count;
  }
  bool waitFor(int wanted) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(30), [&] { return count >= wanted; });
  }
};

class ThreadStarterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The starter's own thread is made before any attempt is made to fail.
    auto started = std::make_shared<Done>();
    startDetachedThread([started] { started->mark(); });
    ASSERT_TRUE(started->waitFor(1));
  }
  void TearDown() override { ThreadStarterDriver::failAttempts(0); }
};

// A queue whose thread cannot be made keeps its work waiting (it may wait on other threads,
// so it never runs on the starter's thread) and asks again later: once threads can be made
// it runs on a thread of its own, with no new addOperation.
TEST_F(ThreadStarterTest, AQueueWithoutAThreadKeepsItsWorkAndAsksAgain) {
  LogCapture log(true);
  OperationQueue queue;
  Done done;
  ThreadStarterDriver::failAttempts(-1);
  for (int i = 0; i < 3; ++i) queue.addOperation([&] { done.mark(); });
  // The starter serves its requests in order: once this one is refused, so were the queue's.
  auto told = std::make_shared<Done>();
  startDetachedThread([] {}, [told] { told->mark(); });
  ASSERT_TRUE(told->waitFor(1));
  EXPECT_EQ(done.seen(), 0);
  EXPECT_TRUE(log.containsSubstring("Cannot start a thread: "));
  ThreadStarterDriver::failAttempts(0);
  EXPECT_TRUE(done.waitFor(3));
  queue.waitUntilAllOperationsAreFinished();
}

// A refusal that passes is asked through: the work runs on a thread of its own, and nothing
// is logged.
TEST_F(ThreadStarterTest, APassingRefusalIsAskedAgain) {
  LogCapture log(true);
  OperationQueue queue;
  Done done;
  ThreadStarterDriver::failAttempts(2);
  queue.addOperation([&] { done.mark(); });
  EXPECT_TRUE(done.waitFor(1));
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_FALSE(log.containsSubstring("Cannot start a thread"));
  // Both failing attempts were used up by the retries.
  auto detached = std::make_shared<Done>();
  startDetachedThread([detached] { detached->mark(); }, [] { ADD_FAILURE() << "not started"; });
  EXPECT_TRUE(detached->waitFor(1));
}

TEST_F(ThreadStarterTest, AThreadThatCannotBeMadeIsToldToItsCaller) {
  LogCapture log(true);
  ThreadStarterDriver::failAttempts(-1);
  auto ran = std::make_shared<std::atomic<bool>>(false);
  auto joinable = std::make_shared<std::atomic<bool>>(true);
  auto told = std::make_shared<Done>();
  startDetachedThread([ran] { *ran = true; }, [told] { told->mark(); });
  startThread([ran] { *ran = true; }, [told, joinable](std::thread made) {
    *joinable = made.joinable();
    told->mark();
  });
  EXPECT_TRUE(told->waitFor(2));
  EXPECT_FALSE(*ran);
  EXPECT_FALSE(*joinable);
}

// The cases below run each in a process of its own, where the starter and the global pool
// are made afresh. A case that hangs is ended after a minute, so that it fails rather than
// hangs the suite.
void exitWith(const std::function<bool()>& check) {
  alarm(60);
  std::exit(check() ? 0 : 1);
}

void expectInAProcessOfItsOwn(const std::function<bool()>& check) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(exitWith(check), ::testing::ExitedWithCode(0), "");
}

// No worker of the pool can be made (nor the starter's own thread: the main thread makes
// threads then). The work waits, never on the main thread, and runs once a worker can be made.
TEST(ThreadStarterDeathTest, APoolWithoutWorkersKeepsItsWorkUntilOneCanBeMade) {
  expectInAProcessOfItsOwn([] {
    LogCapture log(true);
    ThreadStarterDriver::failAttempts(-1);
    std::atomic<int> done{0};
    std::atomic<int> onMain{0};
    auto work = [&] {
      if (MainQueue::isMainThread()) ++onMain;
      ++done;
    };
    GlobalQueue::defaultPriority().async(work);
    GlobalQueue::highPriority().async(work);
    // Served in order: once this one is refused, so were the pool's workers.
    std::atomic<bool> told{false};
    startDetachedThread([] {}, [&] { told = true; });
    if (!MainQueue::runUntil([&] { return told.load(); }, 30) || done != 0) return false;
    ThreadStarterDriver::failAttempts(0);
    return MainQueue::runUntil([&] { return done == 2; }, 30) && onMain == 0;
  });
}

// Without a starter thread the main thread makes the threads: a queue destroyed or waited for
// on the main thread does not wait for a start only the main thread could serve. Attempts
// refused: 4 are the starter's own; 8, the queue's first thread too (it asks again); -1 all.
TEST(ThreadStarterDeathTest, AQueueOnTheMainThreadWithoutAStarterThreadIsNeverStuck) {
  for (int refused : {4, -1}) {
    SCOPED_TRACE("destroyed, refused " + std::to_string(refused));
    expectInAProcessOfItsOwn([refused] {
      LogCapture log(true);
      ThreadStarterDriver::failAttempts(refused);
      {
        OperationQueue queue;
        queue.addOperation([] {});
      }
      // The start it asked for is served now, and finds the queue gone.
      MainQueue::runUntilIdle();
      return true;
    });
  }
  for (int refused : {4, 8}) {
    SCOPED_TRACE("waited for, refused " + std::to_string(refused));
    expectInAProcessOfItsOwn([refused] {
      LogCapture log(true);
      ThreadStarterDriver::failAttempts(refused);
      OperationQueue queue;
      queue.setMaxConcurrentOperationCount(1);  // one thread asked for
      std::atomic<int> offMain{0};
      for (int i = 0; i < 3; ++i)
        queue.addOperation([&] {
          if (!MainQueue::isMainThread()) ++offMain;
        });
      queue.waitUntilAllOperationsAreFinished();
      return offMain == 3 && mainThreadStartsThreads();
    });
  }
}

}  // namespace
}  // namespace platform
