/*
 * Tests GlobalQueue, the two shared background queues (default and high priority). Submitted work
 * runs on worker threads and never on the main thread. The second test occupies every worker,
 * queues mixed-priority work, then frees exactly one worker. The order in which that worker drains
 * the queue shows that all high-priority work goes before default work, each in submission order.
 * MainQueue::runUntil keeps the main thread waiting, with a bound, for the counters.
 */
#include "platform/foundation/GlobalQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <semaphore>
#include <string>
#include <vector>

namespace platform {
namespace {

using ::testing::ElementsAre;

TEST(GlobalQueueTest, RunsEverySubmissionOffTheMainThread) {
  constexpr int kTasks = 200;
  std::atomic<int> ran{0};
  std::atomic<int> onMain{0};
  for (int i = 0; i < kTasks; ++i) {
    // Odd submissions go to the high queue and even ones to the default queue, so both queues are
    // exercised.
    GlobalQueue& queue = i % 2 ? GlobalQueue::highPriority() : GlobalQueue::defaultPriority();
    queue.async([&] {
      if (MainQueue::isMainThread()) ++onMain;
      ++ran;
    });
  }
  EXPECT_TRUE(MainQueue::runUntil([&] { return ran == kTasks; }));
  EXPECT_EQ(onMain, 0);
}

TEST(GlobalQueueTest, AFreeWorkerTakesHighPriorityWorkFirst) {
  const int workers = GlobalQueue::workerCount();
  std::counting_semaphore<> gate(0);
  std::atomic<int> blocked{0};
  std::atomic<int> released{0};
  for (int i = 0; i < workers; ++i) {
    GlobalQueue::defaultPriority().async([&] {
      ++blocked;
      gate.acquire();
      ++released;
    });
  }
  // Waiting until every worker is parked on the gate ensures the four labelled tasks below queue
  // up instead of starting at once.
  ASSERT_TRUE(MainQueue::runUntil([&] { return blocked == workers; }));

  std::mutex mutex;
  std::vector<std::string> order;
  auto record = [&](std::string label) {
    // The label is captured by value, because the temporary string argument is gone by the time
    // the task runs.
    return [&, label] {
      std::lock_guard lock(mutex);
      order.push_back(label);
    };
  };
  GlobalQueue::defaultPriority().async(record("default-1"));
  GlobalQueue::highPriority().async(record("high-1"));
  GlobalQueue::defaultPriority().async(record("default-2"));
  GlobalQueue::highPriority().async(record("high-2"));

  gate.release(1);  // exactly one worker becomes free and drains the queue alone
  EXPECT_TRUE(MainQueue::runUntil([&] {
    std::lock_guard lock(mutex);
    return order.size() == 4;
  }));
  // The remaining workers are freed and awaited before returning, because their tasks refer to
  // this stack frame's gate and counters.
  gate.release(workers - 1);
  EXPECT_TRUE(MainQueue::runUntil([&] { return released == workers; }));
  EXPECT_THAT(order, ElementsAre("high-1", "high-2", "default-1", "default-2"));
}

}  // namespace
}  // namespace platform
