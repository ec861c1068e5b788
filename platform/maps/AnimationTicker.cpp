#include "platform/maps/AnimationTicker.h"

#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"

namespace platform {

namespace {

struct Entry {
  std::weak_ptr<const void> owner;
  std::function<bool(double)> tick;
};

constexpr double kFrameInterval = 1.0 / 60.0;

std::vector<Entry>& entries() {
  static std::vector<Entry> list;
  return list;
}

std::shared_ptr<Timer>& timer() {
  static std::shared_ptr<Timer> t;
  return t;
}

// The clock the timer was scheduled on: a timer made on another clock may be due at a time
// the current one does not reach soon, so it is made anew.
std::weak_ptr<Clock>& timerClock() {
  static std::weak_ptr<Clock> c;
  return c;
}

void frame() {
  double now = Clock::current().now();
  // Ticks may register more work: run over a snapshot and keep what is new.
  std::vector<Entry> current;
  current.swap(entries());
  std::vector<Entry> keep;
  for (auto& e : current) {
    if (e.owner.expired()) continue;
    if (e.tick(now)) keep.push_back(std::move(e));
  }
  for (auto& e : entries()) keep.push_back(std::move(e));
  entries().swap(keep);
  if (entries().empty() && timer()) {
    timer()->cancel();
    timer().reset();
  }
}

}  // namespace

void AnimationTicker::add(std::weak_ptr<const void> owner, std::function<bool(double)> tick) {
  std::erase_if(entries(), [](const Entry& e) { return e.owner.expired(); });
  bool idle = entries().empty();
  entries().push_back({std::move(owner), std::move(tick)});
  auto clock = Clock::currentShared();
  if (timer() && (idle || timerClock().lock() != clock)) {
    timer()->cancel();
    timer().reset();
  }
  if (!timer()) {
    timer() = MainQueue::scheduleRepeating(kFrameInterval, frame);
    timerClock() = clock;
  }
}

}  // namespace platform
