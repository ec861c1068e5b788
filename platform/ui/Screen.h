#pragma once

#include "platform/ui/Geometry.h"

namespace platform {

// The main screen, from the device profile. Bounds are in points and follow the interface
// orientation (landscape swaps width and height).
class Screen {
 public:
  static Screen& main();

  Rect bounds() const;
  // Any thread.
  double scale() const;
  // Bounds in pixels (bounds x scale).
  Size nativeSize() const;
};

}  // namespace platform
