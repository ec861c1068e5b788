#pragma once

namespace platform {

// Wall-clock time in seconds since 1 January 1970 that moves with Clock::current(): under a
// manual clock, dates move only when the clock is advanced, so ages of fixes and tasks are
// tested without sleeping.
class Date {
 public:
  static double now();
};

}  // namespace platform
