#pragma once

#include "platform/ui/Geometry.h"

// An element's rectangle as its four edges, for the touch search's inclusive tests.
struct CGDOMRect {
  double left = 0, right = 0, top = 0, bottom = 0;

  static CGDOMRect fromRect(const platform::Rect& r) {
    return {r.x(), r.x() + r.width(), r.y(), r.y() + r.height()};
  }
  // Edges count as inside.
  bool contains(platform::Point p) const {
    return left <= p.x && p.x <= right && top <= p.y && p.y <= bottom;
  }
};
