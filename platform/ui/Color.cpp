/*
 * Formats a colour for debugging output, clamping each component and scaling its colour channels
 * to 0-255.
 */
#include "platform/ui/Color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace platform {

std::string Color::description() const {
  auto channel = [](double v) {
    // For example, 0.5 gives lround(127.5), which is 128.
    return static_cast<int>(std::lround(std::clamp(v, 0.0, 1.0) * 255));
  };
  char buf[64];
  std::snprintf(buf, sizeof buf, "rgba(%d,%d,%d,%g)", channel(r), channel(g), channel(b),
                std::clamp(a, 0.0, 1.0));
  return buf;
}

}  // namespace platform
