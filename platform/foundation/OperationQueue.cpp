#include "platform/foundation/OperationQueue.h"

#include <algorithm>
#include <exception>
#include <string>

#include "platform/foundation/Log.h"
#include "platform/foundation/ThreadStarter.h"

namespace platform {
namespace {

int defaultConcurrency() {
  return static_cast<int>(std::max(2u, std::thread::hardware_concurrency()));
}

}  // namespace

OperationQueue::OperationQueue() : OperationQueue(false) {}

OperationQueue::OperationQueue(bool onMainThread)
    : onMainThread_(onMainThread), maxConcurrent_(onMainThread ? 1 : defaultConcurrency()) {}

OperationQueue::~OperationQueue() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(mutex_);
    shuttingDown_ = true;
    for (auto& operation : waiting_) operation->cancel();
    waiting_.clear();
    for (auto& operation : running_) operation->cancel();
    changed_.notify_all();
    // A thread still being made is waited for too: it is joined with the rest.
    changed_.wait(lock, [&] { return running_.empty() && startingThreads_ == 0; });
    threads.swap(threads_);
  }
  for (auto& thread : threads) thread.join();
}

OperationQueue& OperationQueue::mainQueue() {
  // Never destroyed: posts for it may still be queued at exit.
  static OperationQueue* queue = new OperationQueue(true);
  return *queue;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::lock_guard lock(mutex_);
  maxConcurrent_ = count < 1 ? defaultConcurrency() : count;
  startLocked();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(mutex_);
  return maxConcurrent_;
}

std::shared_ptr<Operation> OperationQueue::addOperation(Task task) {
  return addOperation([task = std::move(task)](Operation&) { task(); });
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void(Operation&)> body) {
  auto operation = std::make_shared<Operation>();
  operation->body_ = std::move(body);
  std::lock_guard lock(mutex_);
  if (shuttingDown_) {
    operation->cancel();
    operation->finished_ = true;
    return operation;
  }
  waiting_.push_back(operation);
  startLocked();
  return operation;
}

bool OperationQueue::canStartLocked() const {
  return !suspended_ && !waiting_.empty() && static_cast<int>(running_.size()) < maxConcurrent_;
}

std::shared_ptr<Operation> OperationQueue::takeLocked() {
  auto operation = std::move(waiting_.front());
  waiting_.pop_front();
  operation->executing_ = true;
  running_.push_back(operation);
  return operation;
}

void OperationQueue::startLocked() {
  if (onMainThread_) {
    // One post per operation that may start now; each takes the oldest waiting one when it
    // runs, so the main thread sees them in the order they were added.
    int startable = std::min<int>(static_cast<int>(waiting_.size()),
                                  maxConcurrent_ - static_cast<int>(running_.size()));
    while (!suspended_ && pendingPosts_ < startable) {
      ++pendingPosts_;
      MainQueue::post([this] { runOneOnMain(); });
    }
    return;
  }
  changed_.notify_all();
  int wanted = std::min<int>(static_cast<int>(waiting_.size()),
                             maxConcurrent_ - static_cast<int>(running_.size()));
  const int coming = idleThreads_ + startingThreads_;
  if (suspended_ || wanted <= coming) return;
  int spare = maxConcurrent_ - static_cast<int>(threads_.size()) - startingThreads_;
  // Made by the starter thread, so adding work never waits for a thread to be made.
  for (int i = 0; i < std::min(wanted - coming, spare); ++i) {
    ++startingThreads_;
    startThread([this] { workerLoop(); },
                [this](std::thread made) {
                  std::unique_lock lock(mutex_);
                  if (made.joinable()) threads_.push_back(std::move(made));
                  // No thread could be made: while the queue has none of its own, its
                  // waiting work runs here, on the starter's thread, instead of waiting for
                  // the next addOperation.
                  while (threads_.empty() && !shuttingDown_ && canStartLocked()) {
                    auto operation = takeLocked();
                    lock.unlock();
                    execute(operation);
                    lock.lock();
                  }
                  --startingThreads_;
                  changed_.notify_all();
                });
  }
}

void OperationQueue::execute(const std::shared_ptr<Operation>& operation) {
  if (!operation->isCancelled()) {
    // An exception leaving a worker would end the process; report it and go on.
    try {
      operation->body_(*operation);
    } catch (const std::exception& e) {
      log(std::string("Uncaught exception in an operation: ") + e.what());
    } catch (...) {
      log("Uncaught exception in an operation");
    }
  }
  std::lock_guard lock(mutex_);
  operation->body_ = nullptr;  // releases what the work captured
  operation->executing_ = false;
  operation->finished_ = true;
  std::erase(running_, operation);
  startLocked();
  changed_.notify_all();
}

void OperationQueue::workerLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idleThreads_;
    changed_.wait(lock, [&] { return shuttingDown_ || canStartLocked(); });
    --idleThreads_;
    if (shuttingDown_) return;
    auto operation = takeLocked();
    lock.unlock();
    execute(operation);
    lock.lock();
  }
}

void OperationQueue::runOneOnMain() {
  std::shared_ptr<Operation> operation;
  {
    std::lock_guard lock(mutex_);
    --pendingPosts_;
    if (!canStartLocked()) return;
    operation = takeLocked();
  }
  execute(operation);
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  auto done = [&] { return waiting_.empty() && running_.empty(); };
  if (onMainThread_ && MainQueue::isMainThread()) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (done()) return;
      }
      MainQueue::runOnce(true);
    }
  }
  std::unique_lock lock(mutex_);
  changed_.wait(lock, done);
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(mutex_);
  for (auto& operation : waiting_) {
    operation->cancel();
    operation->body_ = nullptr;
    operation->finished_ = true;
  }
  waiting_.clear();
  for (auto& operation : running_) operation->cancel();
  changed_.notify_all();
}

void OperationQueue::setSuspended(bool suspended) {
  std::lock_guard lock(mutex_);
  suspended_ = suspended;
  startLocked();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(mutex_);
  return suspended_;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(mutex_);
  return waiting_.size() + running_.size();
}

}  // namespace platform
