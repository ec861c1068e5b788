#pragma once

#include <functional>
#include <memory>

namespace platform {

using Task = std::function<void()>;

// A scheduled piece of delayed or repeating work. Cancelling is safe from any thread and
// more than once; a cancelled timer never runs again.
class Timer {
 public:
  virtual ~Timer() = default;
  virtual void cancel() = 0;
  virtual bool isValid() const = 0;
  // Seconds between firings; 0 for a one-shot timer.
  virtual double interval() const = 0;
};

// The main run loop: the GLib main context on the main thread.
//
// post() runs work on a later turn, first in, first out. Work posted while a turn is being
// drained waits for the next turn. Every function here may be called from any thread.
class MainQueue {
 public:
  // Makes the calling thread the main thread (done once by main() and by the test main).
  static void bindToCurrentThread();
  static bool isMainThread();

  static void post(Task task);
  // Runs task on a later turn once nothing more urgent waits: input, drawing, the web
  // content's messages, posted work and due timers go first. First in, first out among
  // themselves. For long work cut into pieces, so the loop stays responsive in between.
  static void postWhenIdle(Task task);
  // Runs task after `seconds` of the current Clock. The returned timer may be ignored.
  static std::shared_ptr<Timer> postAfter(double seconds, Task task);
  // Runs task every `interval` seconds of the current Clock until cancelled.
  static std::shared_ptr<Timer> scheduleRepeating(double interval, Task task);
  // Runs task on the main thread and waits for it; runs it inline when already there.
  static void sync(const Task& task);

  // Runs one turn: drains the work that was queued when the turn began, then due timers.
  // Returns whether anything ran. With mayBlock it waits for work (or a timer) first.
  static bool runOnce(bool mayBlock = false);

  // Test helpers: run turns until pred() holds or `timeoutSeconds` of real time pass. The
  // default is long because a waited-for event comes late on a loaded machine, never early.
  static bool runUntil(const std::function<bool()>& pred, double timeoutSeconds = 60.0);
  // Runs turns until no posted work and no due timer is left.
  static void runUntilIdle();
  // Runs the loop until quit() (the application's own run loop).
  static void run();
  static void quit();
};

inline bool isMainThread() {
  return MainQueue::isMainThread();
}

}  // namespace platform
