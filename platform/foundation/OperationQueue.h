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
// Destroying a queue drops the operations not yet started and waits for the running ones
// (never for a thread still being made). Operations never run on the thread that starts
// threads: while the queue has no thread of its own they wait, and it asks again later.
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
  // loop meanwhile where the work needs it: main-queue operations run there, and so are
  // threads made while the main thread makes them (see mainThreadStartsThreads).
  void waitUntilAllOperationsAreFinished();
  // Operations not yet started never run; running ones see isCancelled().
  void cancelAllOperations();

  void setSuspended(bool suspended);
  bool isSuspended() const;
  // Operations waiting or running.
  std::size_t operationCount() const;

 private:
  // What the queue's threads and the thread starter's answers share with it: a thread still
  // being made when the queue goes finds it ended, and the queue does not wait for it.
  struct Core;
  explicit OperationQueue(bool onMainThread);

  std::shared_ptr<Core> core_;
};

}  // namespace platform
