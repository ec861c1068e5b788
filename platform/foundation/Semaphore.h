#pragma once

// A counting semaphore whose timed wait counts time on the platform Clock, so a wait of ten
// seconds ends when a test's manual clock has been advanced ten seconds, without sleeping.

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Semaphore {
 public:
  explicit Semaphore(std::int64_t initial = 0);
  ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Adds one to the count and wakes one waiter.
  void signal();
  // Takes one from the count, waiting until there is one or `seconds` of the current Clock
  // have passed (a clock change or a manual advance wakes the wait to look again). Answers
  // whether one was taken.
  bool wait(double seconds);
  // Takes one when there is one, without waiting.
  bool tryWait();
  std::int64_t value() const;
  // Threads inside wait() now.
  int waiting() const;

 private:
  friend struct SemaphoreWaker;
  void wake();

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t count_;
  int waiting_ = 0;
};

}  // namespace platform
