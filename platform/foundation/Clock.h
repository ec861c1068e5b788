#pragma once

#include <atomic>
#include <functional>
#include <memory>

namespace platform {

// Monotonic time in seconds. Timers, delays and time slices read the current clock, so tests
// install a ManualClock and move time with advance() instead of sleeping.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual double now() const = 0;

  // The clock every timer reads. Defaults to the real monotonic clock.
  static Clock& current();
  static std::shared_ptr<Clock> currentShared();
  // Installs a clock (nullptr restores the real one). Timers already scheduled keep their
  // deadlines in the new clock's time.
  static void setCurrent(std::shared_ptr<Clock> clock);
  // Runs `listener` (on the changing thread) whenever the current clock is replaced or a
  // manual clock's time is moved: waits counted in clock time look again then.
  static void addChangeListener(std::function<void()> listener);
};

class MonotonicClock final : public Clock {
 public:
  double now() const override;
};

// A clock that only moves when told to. advance() wakes the main loop so timers now due run
// on its next turn.
class ManualClock final : public Clock {
 public:
  explicit ManualClock(double start = 1000.0) : now_(start) {}
  double now() const override { return now_.load(); }
  void advance(double seconds);
  void set(double seconds);

 private:
  std::atomic<double> now_;
};

// Installs a manual clock for the life of the object and restores the previous one after.
class ScopedManualClock {
 public:
  explicit ScopedManualClock(double start = 1000.0);
  ~ScopedManualClock();
  ScopedManualClock(const ScopedManualClock&) = delete;
  ScopedManualClock& operator=(const ScopedManualClock&) = delete;
  ManualClock& operator*() { return *clock_; }
  ManualClock* operator->() { return clock_.get(); }
  void advance(double seconds) { clock_->advance(seconds); }

 private:
  std::shared_ptr<ManualClock> clock_;
  std::shared_ptr<Clock> previous_;
};

}  // namespace platform
