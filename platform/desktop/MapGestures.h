#pragma once

#include "platform/desktop/PointerInput.h"

namespace platform::desktop {

// Turns the pointer into a map's gestures, for map views, which take taps, long presses,
// pans and pinches rather than raw pointer events: a press and release without travel is a
// tap, a press held still for kLongPressSeconds a long press, a press that travels more
// than kSlop points a pan; each scroll-wheel step is a pinch around the pointer. Panorama
// views take taps, drags (which turn them) and wheel steps (which zoom them).
class MapGestures : public GestureViewHandler {
 public:
  static constexpr double kLongPressSeconds = 0.5;
  static constexpr double kSlop = 8;
  static constexpr double kZoomPerStep = 1.25;

  // Plugs map views into the pointer dispatcher. Main thread; later calls change nothing.
  static void registerWithPointerInput();

  bool handles(const View& view) const override;
  void pointerEvent(View& view, const PointerEvent& event) override;
  void scrollEvent(View& view, const ScrollEvent& event) override;
};

}  // namespace platform::desktop
