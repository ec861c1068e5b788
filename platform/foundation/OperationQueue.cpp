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

struct OperationQueue::Core : std::enable_shared_from_this<Core> {
  explicit Core(bool onMainThread)
      : onMainThread(onMainThread), maxConcurrent(onMainThread ? 1 : defaultConcurrency()) {}

  bool canStartLocked() const {
    return !suspended && !waiting.empty() && static_cast<int>(running.size()) < maxConcurrent;
  }

  bool doneLocked() const { return waiting.empty() && running.empty(); }

  std::shared_ptr<Operation> takeLocked() {
    auto operation = std::move(waiting.front());
    waiting.pop_front();
    operation->executing_ = true;
    running.push_back(operation);
    return operation;
  }

  void startLocked() {
    if (onMainThread) {
      // One post per operation that may start now; each takes the oldest waiting one when it
      // runs, so the main thread sees them in the order they were added.
      int startable = std::min<int>(static_cast<int>(waiting.size()),
                                    maxConcurrent - static_cast<int>(running.size()));
      while (!suspended && pendingPosts < startable) {
        ++pendingPosts;
        MainQueue::post([core = shared_from_this()] { core->runOneOnMain(); });
      }
      return;
    }
    changed.notify_all();
    if (shuttingDown) return;
    int wanted = std::min<int>(static_cast<int>(waiting.size()),
                               maxConcurrent - static_cast<int>(running.size()));
    const int coming = idleThreads + startingThreads;
    if (suspended || wanted <= coming) return;
    int spare = maxConcurrent - static_cast<int>(threads.size()) - startingThreads;
    // Made by the starter thread, so adding work never waits for a thread to be made.
    for (int i = 0; i < std::min(wanted - coming, spare); ++i) {
      ++startingThreads;
      auto core = shared_from_this();
      startThread([core] { core->workerLoop(); },
                  [core](std::thread made) { core->adopt(std::move(made)); });
    }
  }

  // On the starter's thread: short, whatever came.
  void adopt(std::thread made) {
    std::lock_guard lock(mutex);
    --startingThreads;
    if (made.joinable()) {
      // A queue already gone does not join it: the thread sees that and ends by itself.
      if (shuttingDown) {
        made.detach();
      } else {
        threads.push_back(std::move(made));
      }
    } else if (!shuttingDown && !retrying) {
      // No thread could be made: the work waits in the queue (it may wait on other threads,
      // so it never runs here) and the queue asks again later, new work or not.
      retrying = true;
      std::weak_ptr<Core> weak = shared_from_this();
      askAgainLater([weak] {
        if (auto core = weak.lock()) {
          std::lock_guard lock(core->mutex);
          core->retrying = false;
          core->startLocked();
        }
      });
    }
    changed.notify_all();
  }

  void execute(const std::shared_ptr<Operation>& operation) {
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
    std::lock_guard lock(mutex);
    operation->body_ = nullptr;  // releases what the work captured
    operation->executing_ = false;
    operation->finished_ = true;
    std::erase(running, operation);
    startLocked();
    changed.notify_all();
    wakeMainWaiterLocked();
  }

  void workerLoop() {
    std::unique_lock lock(mutex);
    for (;;) {
      ++idleThreads;
      changed.wait(lock, [&] { return shuttingDown || canStartLocked(); });
      --idleThreads;
      if (shuttingDown) return;
      auto operation = takeLocked();
      lock.unlock();
      execute(operation);
      lock.lock();
    }
  }

  void runOneOnMain() {
    std::shared_ptr<Operation> operation;
    {
      std::lock_guard lock(mutex);
      --pendingPosts;
      if (!canStartLocked()) return;
      operation = takeLocked();
    }
    execute(operation);
  }

  // A wait on the main thread that turns the main loop hears of the end of work done on
  // other threads through it.
  void wakeMainWaiterLocked() {
    if (mainWaiters > 0 && doneLocked()) MainQueue::post([] {});
  }

  void waitUntilDone() {
    if (MainQueue::isMainThread()) {
      // The main queue's operations run on this thread, and so do the thread starts while
      // the main thread makes them: the loop turns until the work is done.
      const bool turnLoop = onMainThread || mainThreadStartsThreads();
      std::unique_lock lock(mutex);
      if (turnLoop) {
        ++mainWaiters;
        while (!doneLocked()) {
          lock.unlock();
          MainQueue::runOnce(true);
          lock.lock();
        }
        --mainWaiters;
        return;
      }
      changed.wait(lock, [&] { return doneLocked(); });
      return;
    }
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return doneLocked(); });
  }

  const bool onMainThread;
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::shared_ptr<Operation>> waiting;
  std::vector<std::shared_ptr<Operation>> running;
  int maxConcurrent;
  bool suspended = false;
  bool shuttingDown = false;
  // Threads of a queue of its own; created as work needs them, up to the maximum.
  std::vector<std::thread> threads;
  int idleThreads = 0;
  // Threads asked of the starter and not yet handed over.
  int startingThreads = 0;
  // A thread was refused and the queue asks again later.
  bool retrying = false;
  // Main-queue posts made and not yet run.
  int pendingPosts = 0;
  // Waits on the main thread that turn the main loop.
  int mainWaiters = 0;
};

OperationQueue::OperationQueue() : OperationQueue(false) {}

OperationQueue::OperationQueue(bool onMainThread) : core_(std::make_shared<Core>(onMainThread)) {}

OperationQueue::~OperationQueue() {
  std::vector<std::thread> threads;
  {
    std::unique_lock lock(core_->mutex);
    core_->shuttingDown = true;
    for (auto& operation : core_->waiting) operation->cancel();
    core_->waiting.clear();
    for (auto& operation : core_->running) operation->cancel();
    core_->changed.notify_all();
    // Threads still being made are not waited for: the main thread may be the one to make
    // them, and this may be the main thread.
    core_->changed.wait(lock, [&] { return core_->running.empty(); });
    threads.swap(core_->threads);
  }
  for (auto& thread : threads) thread.join();
}

OperationQueue& OperationQueue::mainQueue() {
  // Never destroyed: posts for it may still be queued at exit.
  static OperationQueue* queue = new OperationQueue(true);
  return *queue;
}

void OperationQueue::setMaxConcurrentOperationCount(int count) {
  std::lock_guard lock(core_->mutex);
  core_->maxConcurrent = count < 1 ? defaultConcurrency() : count;
  core_->startLocked();
}

int OperationQueue::maxConcurrentOperationCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->maxConcurrent;
}

std::shared_ptr<Operation> OperationQueue::addOperation(Task task) {
  return addOperation([task = std::move(task)](Operation&) { task(); });
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void(Operation&)> body) {
  auto operation = std::make_shared<Operation>();
  operation->body_ = std::move(body);
  std::lock_guard lock(core_->mutex);
  if (core_->shuttingDown) {
    operation->cancel();
    operation->finished_ = true;
    return operation;
  }
  core_->waiting.push_back(operation);
  core_->startLocked();
  return operation;
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
  core_->waitUntilDone();
}

void OperationQueue::cancelAllOperations() {
  std::lock_guard lock(core_->mutex);
  for (auto& operation : core_->waiting) {
    operation->cancel();
    operation->body_ = nullptr;
    operation->finished_ = true;
  }
  core_->waiting.clear();
  for (auto& operation : core_->running) operation->cancel();
  core_->changed.notify_all();
  core_->wakeMainWaiterLocked();
}

void OperationQueue::setSuspended(bool suspended) {
  std::lock_guard lock(core_->mutex);
  core_->suspended = suspended;
  core_->startLocked();
}

bool OperationQueue::isSuspended() const {
  std::lock_guard lock(core_->mutex);
  return core_->suspended;
}

std::size_t OperationQueue::operationCount() const {
  std::lock_guard lock(core_->mutex);
  return core_->waiting.size() + core_->running.size();
}

}  // namespace platform
