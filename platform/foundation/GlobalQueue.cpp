#include "platform/foundation/GlobalQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>

#include "platform/foundation/Log.h"
#include "platform/foundation/ThreadStarter.h"

namespace platform {
namespace {

class Pool {
 public:
  // The workers are made off the calling thread (often the main thread, at start); work
  // submitted meanwhile waits for the first of them.
  Pool() : count_(static_cast<int>(std::max(4u, std::thread::hardware_concurrency()))) {
    std::lock_guard lock(mutex_);
    for (int i = 0; i < count_; ++i) startWorkerLocked();
  }

  int count() const { return count_; }

  void submit(GlobalQueue::Priority priority, Task task) {
    {
      std::lock_guard lock(mutex_);
      (priority == GlobalQueue::Priority::High ? high_ : normal_).push_back(std::move(task));
      // Not one worker could be made so far: ask again.
      if (workers_ == 0 && starting_ == 0) startWorkerLocked();
    }
    ready_.notify_one();
  }

 private:
  void startWorkerLocked() {
    ++starting_;
    startDetachedThread(
        [this] {
          {
            std::lock_guard lock(mutex_);
            --starting_;
            ++workers_;
          }
          work();
        },
        [this] { refused(); });
  }

  // A worker could not be made. Its work may wait on other threads, so it never runs on the
  // starter's thread: while the pool has no worker the work waits, and the pool asks again
  // later, new work or not.
  void refused() {
    std::lock_guard lock(mutex_);
    --starting_;
    if (workers_ == 0 && starting_ == 0) {
      askAgainLater([this] {
        std::lock_guard lock(mutex_);
        if (workers_ == 0 && starting_ == 0 && (!high_.empty() || !normal_.empty()))
          startWorkerLocked();
      });
    }
  }

  void work() {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [&] { return !high_.empty() || !normal_.empty(); });
        auto& from = high_.empty() ? normal_ : high_;
        task = std::move(from.front());
        from.pop_front();
      }
      // An exception leaving a thread would end the process; report it and go on.
      try {
        task();
      } catch (const std::exception& e) {
        log(std::string("Uncaught exception in global queue work: ") + e.what());
      } catch (...) {
        log("Uncaught exception in global queue work");
      }
    }
  }

  const int count_;
  int workers_ = 0;   // made and running
  int starting_ = 0;  // asked of the starter, not yet made or refused
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Task> high_;
  std::deque<Task> normal_;
};

Pool& pool() {
  // Never destroyed: its detached workers live as long as the process.
  static Pool* p = new Pool;
  return *p;
}

}  // namespace

GlobalQueue& GlobalQueue::defaultPriority() {
  static GlobalQueue queue(Priority::Default);
  return queue;
}

GlobalQueue& GlobalQueue::highPriority() {
  static GlobalQueue queue(Priority::High);
  return queue;
}

int GlobalQueue::workerCount() {
  return pool().count();
}

void GlobalQueue::async(Task task) {
  pool().submit(priority_, std::move(task));
}

}  // namespace platform
