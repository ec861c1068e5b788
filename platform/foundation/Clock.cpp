#include "platform/foundation/Clock.h"

#include <glib.h>

#include <chrono>
#include <mutex>
#include <vector>

namespace platform {
namespace {

struct ClockSlot {
  std::mutex mutex;
  std::shared_ptr<Clock> clock;
  std::vector<std::function<void()>> listeners;
};

ClockSlot& slot() {
  // Never destroyed: timers and worker threads may read the clock during exit.
  static ClockSlot* s = [] {
    auto* created = new ClockSlot;
    created->clock = std::make_shared<MonotonicClock>();
    return created;
  }();
  return *s;
}

// Timers sleep until woken when the clock is not the real one, so a change of time (or of
// clock) must wake the loop to look at its timers again, and the other waits with it.
void wakeMainLoop() {
  g_main_context_wakeup(g_main_context_default());
  std::vector<std::function<void()>> listeners;
  {
    ClockSlot& s = slot();
    std::lock_guard lock(s.mutex);
    listeners = s.listeners;
  }
  for (const auto& listener : listeners) listener();
}

}  // namespace

Clock& Clock::current() {
  return *currentShared();
}

std::shared_ptr<Clock> Clock::currentShared() {
  ClockSlot& s = slot();
  std::lock_guard lock(s.mutex);
  return s.clock;
}

void Clock::setCurrent(std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<MonotonicClock>();
  {
    ClockSlot& s = slot();
    std::lock_guard lock(s.mutex);
    s.clock = std::move(clock);
  }
  wakeMainLoop();
}

void Clock::addChangeListener(std::function<void()> listener) {
  ClockSlot& s = slot();
  std::lock_guard lock(s.mutex);
  s.listeners.push_back(std::move(listener));
}

double MonotonicClock::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void ManualClock::advance(double seconds) {
  double expected = now_.load();
  while (!now_.compare_exchange_weak(expected, expected + seconds)) {
  }
  wakeMainLoop();
}

void ManualClock::set(double seconds) {
  now_.store(seconds);
  wakeMainLoop();
}

ScopedManualClock::ScopedManualClock(double start)
    : clock_(std::make_shared<ManualClock>(start)), previous_(Clock::currentShared()) {
  Clock::setCurrent(clock_);
}

ScopedManualClock::~ScopedManualClock() {
  Clock::setCurrent(previous_);
}

}  // namespace platform
