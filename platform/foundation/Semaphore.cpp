#include "platform/foundation/Semaphore.h"

#include <algorithm>
#include <chrono>
#include <set>

#include "platform/foundation/Clock.h"

namespace platform {

// Every live semaphore, so that a change of the clock's time wakes their timed waits.
struct SemaphoreWaker {
  std::mutex mutex;
  std::set<Semaphore*> all;

  static SemaphoreWaker& instance() {
    // Never destroyed: semaphores of detached threads may end during exit.
    static auto* waker = new SemaphoreWaker;
    return *waker;
  }
  void wakeAll() {
    std::lock_guard lock(mutex);
    for (Semaphore* s : all) s->wake();
  }
};

Semaphore::Semaphore(std::int64_t initial) : count_(initial) {
  static const bool hooked = [] {
    Clock::addChangeListener([] { SemaphoreWaker::instance().wakeAll(); });
    return true;
  }();
  (void)hooked;
  auto& waker = SemaphoreWaker::instance();
  std::lock_guard lock(waker.mutex);
  waker.all.insert(this);
}

Semaphore::~Semaphore() {
  auto& waker = SemaphoreWaker::instance();
  std::lock_guard lock(waker.mutex);
  waker.all.erase(this);
}

void Semaphore::wake() {
  // Taking the lock orders the wake-up after a waiter's look at the clock, so none is lost.
  std::lock_guard lock(mutex_);
  changed_.notify_all();
}

void Semaphore::signal() {
  std::lock_guard lock(mutex_);
  ++count_;
  changed_.notify_one();
}

bool Semaphore::tryWait() {
  std::lock_guard lock(mutex_);
  if (count_ <= 0) return false;
  --count_;
  return true;
}

std::int64_t Semaphore::value() const {
  std::lock_guard lock(mutex_);
  return count_;
}

int Semaphore::waiting() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

bool Semaphore::wait(double seconds) {
  std::unique_lock lock(mutex_);
  const double deadline = Clock::current().now() + seconds;
  ++waiting_;
  for (;;) {
    if (count_ > 0) {
      --count_;
      --waiting_;
      return true;
    }
    const double left = deadline - Clock::current().now();
    if (left <= 0) {
      --waiting_;
      return false;
    }
    // Real time passes with the real clock; with a manual clock the advance wakes the wait.
    // Slices keep a clock swapped for another from stranding it.
    changed_.wait_for(lock, std::chrono::duration<double>(std::min(left, 1.0)));
  }
}

}  // namespace platform
