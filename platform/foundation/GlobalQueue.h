#pragma once

#include "platform/foundation/MainQueue.h"

namespace platform {

// The process-wide pool of worker threads. Work submitted here runs concurrently, without
// ordering between submissions; free workers take high-priority work before default work.
class GlobalQueue {
 public:
  enum class Priority { Default, High };

  static GlobalQueue& defaultPriority();
  static GlobalQueue& highPriority();

  // Runs task on a pool thread; returns at once. Safe from any thread.
  void async(Task task);

  Priority priority() const { return priority_; }
  // Threads in the pool (for tests that need to occupy all of them).
  static int workerCount();

 private:
  explicit GlobalQueue(Priority priority) : priority_(priority) {}
  Priority priority_;
};

}  // namespace platform
