#include "platform/foundation/Date.h"

#include <chrono>
#include <memory>
#include <mutex>

#include "platform/foundation/Clock.h"

namespace platform {

double Date::now() {
  // The wall clock is read once per installed clock; from then on dates follow that clock.
  static std::mutex mutex;
  static std::weak_ptr<Clock> anchoredClock;
  static double offset = 0;
  std::shared_ptr<Clock> clock = Clock::currentShared();
  std::lock_guard lock(mutex);
  if (anchoredClock.lock() != clock || anchoredClock.expired()) {
    double wall =
        std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    offset = wall - clock->now();
    anchoredClock = clock;
  }
  return offset + clock->now();
}

}  // namespace platform
