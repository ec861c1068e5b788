#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/foundation/MainQueue.h"

namespace platform {

// One unit of work on an OperationQueue. Work that runs long may look at isCancelled() and
// stop early; an operation cancelled before it starts never runs.
class Operation {
 public:
  bool isCancelled() const { return cancelled_.load(); }
  bool isExecuting() const { return executing_.load(); }
  bool isFinished() const { return finished_.load(); }
  void cancel() { cancelled_.store(true); }

 private:
  friend class OperationQueue;
  std::function<void(Operation&)> body_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> executing_{false};
  std::atomic<bool> finished_{false};
};

// Runs operations in the order they were added, at most maxConcurrentOperationCount at
// once (1 makes it serial). A queue of its own runs them on its own threads; mainQueue()
// runs them one at a time as main-queue posts. Every function may be called from any thread.
// Destroying a queue drops the operations not yet started and waits for the running ones.
class OperationQueue {
 public:
  OperationQueue();
  ~OperationQueue();
  OperationQueue(const OperationQueue&) = delete;
  OperationQueue& operator=(const OperationQueue&) = delete;

  // The queue bound to the main thread.
  static OperationQueue& mainQueue();

  // Values below 1 restore the default (the number of processor cores).
  void setMaxConcurrentOperationCount(int count);
  int maxConcurrentOperationCount() const;

  std::shared_ptr<Operation> addOperation(Task task);
  std::shared_ptr<Operation> addOperation(std::function<void(Operation&)> body);

  // Blocks until no operation is waiting or running. On the main thread it runs the main
  // loop meanwhile, so main-queue operations can finish.
  void waitUntilAllOperationsAreFinished();
  // Operations not yet started never run; running ones see isCancelled().
  void cancelAllOperations();

  void setSuspended(bool suspended);
  bool isSuspended() const;
  // Operations waiting or running.
  std::size_t operationCount() const;

 private:
  explicit OperationQueue(bool onMainThread);
  bool canStartLocked() const;
  void startLocked();
  std::shared_ptr<Operation> takeLocked();
  void execute(const std::shared_ptr<Operation>& operation);
  void workerLoop();
  void runOneOnMain();

  const bool onMainThread_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Operation>> waiting_;
  std::vector<std::shared_ptr<Operation>> running_;
  int maxConcurrent_;
  bool suspended_ = false;
  bool shuttingDown_ = false;
  // Threads of a queue of its own; created as work needs them, up to the maximum.
  std::vector<std::thread> threads_;
  int idleThreads_ = 0;
  // Threads asked of the starter and not yet handed over.
  int startingThreads_ = 0;
  // Main-queue posts made and not yet run.
  int pendingPosts_ = 0;
};

}  // namespace platform
