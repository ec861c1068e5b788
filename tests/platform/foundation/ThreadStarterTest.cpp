#include "platform/foundation/ThreadStarter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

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

// A queue whose thread cannot be made runs its waiting work on the starter's thread; nothing
// waits for the next addOperation.
TEST_F(ThreadStarterTest, AQueueWithoutAThreadStillRunsItsWork) {
  LogCapture log(true);
  OperationQueue queue;
  Done done;
  ThreadStarterDriver::failAttempts(-1);
  for (int i = 0; i < 3; ++i) queue.addOperation([&] { done.mark(); });
  EXPECT_TRUE(done.waitFor(3));
  EXPECT_TRUE(log.containsSubstring("Cannot start a thread: "));
  // Once threads can be made again the queue has one of its own.
  ThreadStarterDriver::failAttempts(0);
  queue.addOperation([&] { done.mark(); });
  EXPECT_TRUE(done.waitFor(4));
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

// The global pool is made once in a process: this runs in a process of its own, where no
// worker of the pool can be made (nor, here, the starter's own thread: the main thread makes
// threads then). Its work runs all the same.
void runPoolWithoutThreads() {
  LogCapture log(true);
  ThreadStarterDriver::failAttempts(-1);
  std::atomic<int> done{0};
  GlobalQueue::defaultPriority().async([&] { ++done; });
  GlobalQueue::highPriority().async([&] { ++done; });
  bool ran = MainQueue::runUntil([&] { return done == 2; }, 30);
  std::exit(ran ? 0 : 1);
}

TEST(ThreadStarterDeathTest, APoolWithoutWorkersStillRunsItsWork) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(runPoolWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace platform
