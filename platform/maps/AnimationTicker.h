#pragma once

#include <functional>
#include <memory>

namespace platform {

// Frames for the map's animations: while anything is registered, a repeating main-queue
// timer calls each tick with the current clock's time until it answers false or its owner
// is gone. Main thread only.
class AnimationTicker {
 public:
  static void add(std::weak_ptr<const void> owner, std::function<bool(double now)> tick);
};

}  // namespace platform
