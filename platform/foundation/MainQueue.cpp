#include "platform/foundation/MainQueue.h"

#include <glib.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"

namespace platform {
namespace {

class TimerImpl;

struct TimerOrder {
  bool operator()(const std::shared_ptr<TimerImpl>& a, const std::shared_ptr<TimerImpl>& b) const;
};

struct PostedTask {
  std::uint64_t seq;
  Task task;
};

// Everything the main loop shares with posting threads. Never destroyed, so posts and
// timer cancellations from threads still running at exit stay safe.
struct LoopState {
  std::mutex mutex;
  std::deque<PostedTask> posted;
  std::uint64_t nextPostSeq = 0;
  std::set<std::shared_ptr<TimerImpl>, TimerOrder> timers;
  std::uint64_t nextTimerSeq = 0;
  std::atomic<std::thread::id> mainThread{};
  GSource* source = nullptr;
  // Work that waits until the loop has nothing more urgent: its own source, at idle
  // priority.
  std::deque<PostedTask> whenIdle;
  GSource* idleSource = nullptr;
  std::atomic<GMainLoop*> runningLoop{nullptr};
};

LoopState& state();

class TimerImpl final : public Timer, public std::enable_shared_from_this<TimerImpl> {
 public:
  TimerImpl(double deadline, double interval, Task task)
      : deadline_(deadline), interval_(interval), task_(std::make_shared<Task>(std::move(task))) {}

  void cancel() override {
    LoopState& s = state();
    std::lock_guard lock(s.mutex);
    cancelLocked();
  }
  bool isValid() const override { return valid_.load(); }
  double interval() const override { return interval_; }

  // The fields below are guarded by the loop state's mutex.
  void cancelLocked() {
    if (!valid_.exchange(false)) return;
    state().timers.erase(shared_from_this());
    task_.reset();  // releases whatever the work captured
  }

  double deadline_;
  std::uint64_t seq_ = 0;
  const double interval_;
  std::shared_ptr<Task> task_;
  std::atomic<bool> valid_{true};
};

bool TimerOrder::operator()(const std::shared_ptr<TimerImpl>& a,
                            const std::shared_ptr<TimerImpl>& b) const {
  if (a->deadline_ != b->deadline_) return a->deadline_ < b->deadline_;
  return a->seq_ < b->seq_;
}

void runGuarded(const Task& task) {
  // Work runs under GLib's C frames, which an exception must not unwind through.
  try {
    task();
  } catch (const std::exception& e) {
    log(std::string("Uncaught exception in main queue work: ") + e.what());
  } catch (...) {
    log("Uncaught exception in main queue work");
  }
}

bool timerDueLocked(LoopState& s, double now) {
  return !s.timers.empty() && (*s.timers.begin())->deadline_ <= now;
}

bool hasWork() {
  LoopState& s = state();
  double now = Clock::currentShared()->now();
  std::lock_guard lock(s.mutex);
  return !s.posted.empty() || timerDueLocked(s, now);
}

// Runs the work of `queue` that was queued when the call began, one item at a time so a
// nested loop started by one of them keeps the queue's order. Answers whether any ran.
bool drainQueued(std::deque<PostedTask> LoopState::*queue) {
  LoopState& s = state();
  bool ran = false;
  std::uint64_t limit;
  {
    std::lock_guard lock(s.mutex);
    limit = s.nextPostSeq;
  }
  for (;;) {
    Task task;
    {
      std::lock_guard lock(s.mutex);
      std::deque<PostedTask>& waiting = s.*queue;
      if (waiting.empty() || waiting.front().seq >= limit) break;
      task = std::move(waiting.front().task);
      waiting.pop_front();
    }
    ran = true;
    runGuarded(task);
  }
  return ran;
}

// One turn: the work queued when the turn began (first in, first out), then the timers due
// when the timer phase began, in deadline order.
bool runTurn() {
  LoopState& s = state();
  bool ran = drainQueued(&LoopState::posted);

  std::vector<std::shared_ptr<TimerImpl>> due;
  double now = Clock::currentShared()->now();
  {
    std::lock_guard lock(s.mutex);
    for (const auto& timer : s.timers) {
      if (timer->deadline_ > now) break;
      due.push_back(timer);
    }
  }
  for (const auto& timer : due) {
    std::shared_ptr<Task> task;
    {
      std::lock_guard lock(s.mutex);
      if (!timer->valid_.load()) continue;  // cancelled by work that ran before it
      task = timer->task_;
      s.timers.erase(timer);
      if (timer->interval_ > 0) {
        // Keep the period's phase: step by whole intervals, skipping firings already missed
        // rather than running them back to back.
        double next = timer->deadline_ + timer->interval_;
        if (next <= now) {
          next += std::floor((now - next) / timer->interval_ + 1) * timer->interval_;
        }
        timer->deadline_ = next;
        timer->seq_ = s.nextTimerSeq++;
        s.timers.insert(timer);
      } else {
        timer->valid_.store(false);
        timer->task_.reset();
      }
    }
    ran = true;
    if (task) runGuarded(*task);
  }
  return ran;
}

gboolean sourcePrepare(GSource*, gint* timeout) {
  LoopState& s = state();
  std::shared_ptr<Clock> clock = Clock::currentShared();
  double now = clock->now();
  std::lock_guard lock(s.mutex);
  if (!s.posted.empty() || timerDueLocked(s, now)) {
    *timeout = 0;
    return TRUE;
  }
  *timeout = -1;
  // Only the real clock moves by itself; any other clock wakes the loop when it changes.
  if (!s.timers.empty() && dynamic_cast<MonotonicClock*>(clock.get())) {
    double wait = (*s.timers.begin())->deadline_ - now;
    *timeout = static_cast<gint>(std::min(std::ceil(wait * 1000.0), 1.0e9));
  }
  return FALSE;
}

gboolean sourceCheck(GSource*) {
  return hasWork();
}

gboolean sourceDispatch(GSource*, GSourceFunc, gpointer) {
  runTurn();
  return G_SOURCE_CONTINUE;
}

GSourceFuncs sourceFuncs = {sourcePrepare, sourceCheck, sourceDispatch, nullptr, nullptr, nullptr};

bool hasIdleWork() {
  LoopState& s = state();
  std::lock_guard lock(s.mutex);
  return !s.whenIdle.empty();
}

gboolean idlePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return hasIdleWork();
}

gboolean idleCheck(GSource*) {
  return hasIdleWork();
}

// Runs the idle work queued when the turn began, first in, first out.
gboolean idleDispatch(GSource*, GSourceFunc, gpointer) {
  drainQueued(&LoopState::whenIdle);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs idleSourceFuncs = {idlePrepare, idleCheck, idleDispatch, nullptr, nullptr, nullptr};

LoopState& state() {
  static LoopState* s = [] {
    auto* created = new LoopState;
    // Attached to the default context so the work runs whoever iterates it: our own loop,
    // the test helpers, or gtk_main.
    created->source = g_source_new(&sourceFuncs, sizeof(GSource));
    g_source_set_can_recurse(created->source, TRUE);
    g_source_set_priority(created->source, G_PRIORITY_DEFAULT);
    g_source_attach(created->source, g_main_context_default());
    created->idleSource = g_source_new(&idleSourceFuncs, sizeof(GSource));
    g_source_set_can_recurse(created->idleSource, TRUE);
    g_source_set_priority(created->idleSource, G_PRIORITY_DEFAULT_IDLE);
    g_source_attach(created->idleSource, g_main_context_default());
    return created;
  }();
  return *s;
}

void wake() {
  g_main_context_wakeup(g_main_context_default());
}

std::shared_ptr<Timer> schedule(double delay, double interval, Task task) {
  double deadline = Clock::currentShared()->now() + std::max(delay, 0.0);
  auto timer = std::make_shared<TimerImpl>(deadline, interval, std::move(task));
  LoopState& s = state();
  {
    std::lock_guard lock(s.mutex);
    timer->seq_ = s.nextTimerSeq++;
    s.timers.insert(timer);
  }
  wake();
  return timer;
}

}  // namespace

void MainQueue::bindToCurrentThread() {
  state().mainThread.store(std::this_thread::get_id());
}

bool MainQueue::isMainThread() {
  // An unbound queue has the default id, which no running thread has.
  return state().mainThread.load() == std::this_thread::get_id();
}

void MainQueue::post(Task task) {
  LoopState& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.posted.push_back({s.nextPostSeq++, std::move(task)});
  }
  wake();
}

void MainQueue::postWhenIdle(Task task) {
  LoopState& s = state();
  {
    std::lock_guard lock(s.mutex);
    s.whenIdle.push_back({s.nextPostSeq++, std::move(task)});
  }
  wake();
}

std::shared_ptr<Timer> MainQueue::postAfter(double seconds, Task task) {
  return schedule(seconds, 0, std::move(task));
}

std::shared_ptr<Timer> MainQueue::scheduleRepeating(double interval, Task task) {
  if (!(interval > 0)) interval = 1e-4;  // a zero period would fire on every turn forever
  return schedule(interval, interval, std::move(task));
}

void MainQueue::sync(const Task& task) {
  if (isMainThread()) {
    task();
    return;
  }
  std::mutex mutex;
  std::condition_variable done;
  bool finished = false;
  std::exception_ptr error;
  post([&] {
    try {
      task();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex);
    finished = true;
    done.notify_one();
  });
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return finished; });
  if (error) std::rethrow_exception(error);
}

bool MainQueue::runOnce(bool mayBlock) {
  state();
  return g_main_context_iteration(g_main_context_default(), mayBlock);
}

bool MainQueue::runUntil(const std::function<bool()>& pred, double timeoutSeconds) {
  using namespace std::chrono;
  auto deadline = steady_clock::now() + duration_cast<steady_clock::duration>(
                                            duration<double>(std::max(timeoutSeconds, 0.0)));
  state();
  GMainContext* context = g_main_context_default();
  // The predicate may turn true through another thread without any main-loop event, so
  // the blocking iteration is woken regularly to look again.
  GSource* tick = g_timeout_source_new(5);
  g_source_set_callback(
      tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
  g_source_attach(tick, context);
  bool satisfied = false;
  for (;;) {
    if (pred()) {
      satisfied = true;
      break;
    }
    if (steady_clock::now() >= deadline) break;
    g_main_context_iteration(context, TRUE);
  }
  g_source_destroy(tick);
  g_source_unref(tick);
  return satisfied;
}

void MainQueue::runUntilIdle() {
  state();
  GMainContext* context = g_main_context_default();
  do {
    g_main_context_iteration(context, FALSE);
  } while (hasWork() || hasIdleWork());
}

void MainQueue::run() {
  LoopState& s = state();
  GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
  GMainLoop* outer = s.runningLoop.exchange(loop);
  g_main_loop_run(loop);
  s.runningLoop.store(outer);
  g_main_loop_unref(loop);
}

void MainQueue::quit() {
  // Quitting from the loop's own work is the common case; from elsewhere hop there so the
  // innermost loop running at that moment is the one that ends.
  post([] {
    if (GMainLoop* loop = state().runningLoop.load()) g_main_loop_quit(loop);
  });
}

}  // namespace platform
