#pragma once

#include "platform/ui/Geometry.h"

// The clipping in force while the touch search walks down the page's elements: whether
// descendants are cut horizontally and vertically, and by which element's rectangle.
struct OverflowCSS {
  bool cropX = false;
  bool cropY = false;
  platform::Rect rect;
};
