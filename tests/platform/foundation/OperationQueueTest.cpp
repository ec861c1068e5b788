/*
 * Tests the operation queue. It covers the concurrency limit, in-order running at a limit of one,
 * suspension, cancelling, destruction with work still waiting, and the shared main queue.
 * Main-queue operations run on the main thread during turns of the main loop. Operations that must
 * stay running spin on a flag or on their own cancelled state. MainQueue::runUntil turns the main
 * loop while a test waits for a state, so no case depends on sleeps.
 */
#include "platform/foundation/OperationQueue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace platform {
namespace {

using ::testing::ElementsAre;

// Tracks how many operations run at once. Operations hold until the gate opens, so the
// queue is seen at its full concurrency without relying on timing.
struct ConcurrencyProbe {
  std::atomic<int> active{0};
  std::atomic<int> peak{0};
  std::atomic<bool> open{false};

  // A compare-exchange loop raises peak to this call's active count, because other threads update
  // it at the same time. A failed exchange reloads seen, and the loop stops once peak is at least
  // now. The call then holds until open is set.
  void operator()() {
    int now = ++active;
    int seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
    while (!open.load()) std::this_thread::yield();
    --active;
  }
};

class OperationQueueConcurrencyTest : public ::testing::TestWithParam<int> {};

TEST_P(OperationQueueConcurrencyTest, NeverRunsMoreThanTheMaximum) {
  const int max = GetParam();
  constexpr int kOperations = 40;
  ConcurrencyProbe probe;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(max);
  EXPECT_EQ(queue.maxConcurrentOperationCount(), max);
  for (int i = 0; i < kOperations; ++i) queue.addOperation([&] { probe(); });

  // With 40 operations and the gate shut, active rises to exactly max. The operation count
  // includes running and waiting operations alike.
  EXPECT_TRUE(MainQueue::runUntil([&] { return probe.active == max; }));
  EXPECT_EQ(queue.operationCount(), static_cast<size_t>(kOperations));
  probe.open = true;
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(queue.operationCount(), 0u);
  // A peak equal to max shows the limit is reached but never passed. For example, the peak is 3
  // for a limit of 3 even with 40 queued.
  EXPECT_EQ(probe.peak, max);
}

INSTANTIATE_TEST_SUITE_P(Limits, OperationQueueConcurrencyTest, ::testing::Values(1, 3, 6, 10));

TEST(OperationQueueTest, SerialQueueRunsInOrder) {
  std::vector<int> order;
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  // Each operation captures its own i by value. Since only one runs at a time, the vector is never
  // written concurrently.
  for (int i = 0; i < 100; ++i) queue.addOperation([&order, i] { order.push_back(i); });
  queue.waitUntilAllOperationsAreFinished();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(OperationQueueTest, SuspendedQueueStartsNothingUntilResumed) {
  std::atomic<int> ran{0};
  OperationQueue queue;
  queue.setSuspended(true);
  EXPECT_TRUE(queue.isSuspended());
  for (int i = 0; i < 3; ++i) queue.addOperation([&] { ++ran; });
  EXPECT_EQ(queue.operationCount(), 3u);
  EXPECT_EQ(ran, 0);
  queue.setSuspended(false);
  EXPECT_FALSE(queue.isSuspended());
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(ran, 3);
}

TEST(OperationQueueTest, CancelAllDropsWaitingAndFlagsRunningOperations) {
  OperationQueue queue;
  queue.setMaxConcurrentOperationCount(1);
  std::atomic<bool> started{false};
  std::atomic<bool> sawCancel{false};
  std::atomic<int> laterRan{0};
  // This form receives its own Operation, so it can poll its cancelled flag and spin until
  // cancelAllOperations sets it.
  auto running = queue.addOperation([&](Operation& self) {
    started = true;
    while (!self.isCancelled()) std::this_thread::yield();
    sawCancel = true;
  });
  std::vector<std::shared_ptr<Operation>> waiting;
  for (int i = 0; i < 5; ++i) waiting.push_back(queue.addOperation([&] { ++laterRan; }));
  ASSERT_TRUE(MainQueue::runUntil([&] { return started.load(); }));

  // The running operation is only flagged and ends itself. The five waiting ones are cancelled
  // without ever running.
  queue.cancelAllOperations();
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(sawCancel);
  EXPECT_EQ(laterRan, 0);
  EXPECT_TRUE(running->isFinished());
  for (const auto& operation : waiting) EXPECT_TRUE(operation->isCancelled());

  queue.addOperation([&] { ++laterRan; });  // the queue keeps working after a cancel
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(laterRan, 1);
}

TEST(OperationQueueTest, DestroyingWaitsForRunningAndDropsWaitingOperations) {
  std::atomic<bool> started{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> laterRan{false};
  auto queue = std::make_unique<OperationQueue>();
  queue->setMaxConcurrentOperationCount(1);
  queue->addOperation([&](Operation& self) {
    started = true;
    while (!self.isCancelled()) std::this_thread::yield();
    finished = true;
  });
  queue->addOperation([&] { laterRan = true; });
  ASSERT_TRUE(MainQueue::runUntil([&] { return started.load(); }));
  // Destruction flags the running operation as cancelled, which lets it end, and waits for it. The
  // waiting operation is never started.
  queue.reset();
  EXPECT_TRUE(finished);
  EXPECT_FALSE(laterRan);
}

// Worker threads are made by another thread after addOperation returns: a queue destroyed
// at once does not wait for the threads still being made (the thread making them may be the
// one destroying it); they find the queue ended and end, and it is never touched once gone.
TEST(OperationQueueTest, DestroyingRightAfterAddingLeavesThreadsStillBeingMadeToEnd) {
  std::atomic<int> ran{0};
  for (int round = 0; round < 50; ++round) {
    auto queue = std::make_unique<OperationQueue>();
    queue->setMaxConcurrentOperationCount(4);
    for (int i = 0; i < 4; ++i) queue->addOperation([&] { ++ran; });
    queue.reset();
  }
  // Operations may or may not start before each reset, so only the upper bound of 50 × 4 = 200 is
  // checked.
  EXPECT_LE(ran.load(), 200);
  // A queue kept alive runs everything on the threads it is handed.
  OperationQueue queue;
  for (int i = 0; i < 8; ++i) queue.addOperation([&] { ++ran; });
  queue.waitUntilAllOperationsAreFinished();
  EXPECT_GE(ran.load(), 8);
}
TEST(OperationQueueTest, MainQueueRunsOperationsInOrderOnTheMainThread) {
  OperationQueue& main = OperationQueue::mainQueue();
  std::vector<int> order;
  std::atomic<int> offMain{0};
  std::thread producer([&] {
    for (int i = 0; i < 20; ++i) {
      main.addOperation([&, i] {
        if (!MainQueue::isMainThread()) ++offMain;
        order.push_back(i);
      });
    }
  });
  producer.join();
  // The vector is still empty after join, because main-queue operations only run when the main
  // loop turns, here inside the wait.
  EXPECT_TRUE(order.empty());  // they run as posts, on later turns of the main loop
  main.waitUntilAllOperationsAreFinished();
  EXPECT_EQ(main.operationCount(), 0u);
  EXPECT_EQ(offMain, 0);
  ASSERT_EQ(order.size(), 20u);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], i);
}

TEST(OperationQueueTest, MainQueueHonoursSuspendAndCancel) {
  OperationQueue& main = OperationQueue::mainQueue();
  std::vector<int> order;
  main.setSuspended(true);
  main.addOperation([&] { order.push_back(1); });
  MainQueue::runUntilIdle();
  EXPECT_TRUE(order.empty());
  // Cancelling while suspended drops operation 1 before it runs. Only the one added afterwards
  // runs once the queue resumes.
  main.cancelAllOperations();
  main.addOperation([&] { order.push_back(2); });
  main.setSuspended(false);
  main.waitUntilAllOperationsAreFinished();
  EXPECT_THAT(order, ElementsAre(2));
}

TEST(OperationQueueTest, WaitingFromAnotherThreadForTheMainQueue) {
  OperationQueue& main = OperationQueue::mainQueue();
  std::atomic<bool> ran{false};
  std::atomic<bool> waited{false};
  main.addOperation([&] { ran = true; });
  std::thread waiter([&] {
    main.waitUntilAllOperationsAreFinished();
    waited = ran.load();
  });
  // Main-queue operations run only while this thread turns the main loop. The waiter blocks until
  // then and sees ran already set.
  MainQueue::runUntil([&] { return main.operationCount() == 0; });
  waiter.join();
  EXPECT_TRUE(waited);
}

}  // namespace
}  // namespace platform
