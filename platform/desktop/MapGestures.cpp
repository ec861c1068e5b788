/*
 * Turns one pointer's presses, moves and releases into tap, pan and long-press calls on map and
 * panorama views, and turns wheel steps into pinches or zooms. A single file-wide State records
 * the pressed view, the mode, the press point and the last point. A press arms a timer that
 * promotes a still press to a long press. Travel beyond kSlop turns the press into a pan. A
 * release or cancel ends whatever gesture is running and returns to Idle. Moves and releases on
 * any view other than the pressed one are ignored.
 */
#include "platform/desktop/MapGestures.h"

#include <cmath>

#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapView.h"
#include "platform/maps/PanoramaView.h"

namespace platform::desktop {

namespace {

// Pressed is the undecided state: it becomes Panning on travel, LongPressing when the timer fires,
// or a tap on release.
enum class Mode { Idle, Pressed, Panning, LongPressing };

// The gestures of the two kinds of view: a map takes all four, a panorama taps and drags
// (its drags turn it; it has no long press).
void tapOn(View& view, Point p) {
  if (auto* map = dynamic_cast<MapView*>(&view)) map->tap(p);
  if (auto* panorama = dynamic_cast<PanoramaView*>(&view)) panorama->tap(p);
}
void panOn(View& view, GesturePhase phase, Point p) {
  if (auto* map = dynamic_cast<MapView*>(&view)) map->pan(phase, p);
  if (auto* panorama = dynamic_cast<PanoramaView*>(&view)) panorama->pan(phase, p);
}
// For a panorama this call does nothing, yet the timer still switches the mode to LongPressing. A
// panorama press held past kLongPressSeconds therefore ends with neither a tap nor a pan.
void longPressOn(View& view, GesturePhase phase, Point p) {
  if (auto* map = dynamic_cast<MapView*>(&view)) map->longPress(phase, p);
}

// One pointer, so one gesture at a time.
struct State {
  // Held weakly so a view removed mid-gesture is not kept alive. Once the view is gone, lock()
  // yields null, and later events compare unequal and are ignored.
  std::weak_ptr<View> map;
  Mode mode = Mode::Idle;
  Point start;
  Point last;
  // Kept so that a new press, travel past the slop or a release can cancel the pending long press.
  std::shared_ptr<Timer> longPressTimer;
};

State& state() {
  // A function-local static, built on first use and shared by every view and by the timer
  // callback.
  static State s;
  return s;
}

void stopTimer() {
  auto& s = state();
  if (s.longPressTimer) s.longPressTimer->cancel();
  s.longPressTimer.reset();
}

}  // namespace

void MapGestures::registerWithPointerInput() {
  static const auto handler = std::make_shared<MapGestures>();
  registerGestureViewHandler(handler);
}

bool MapGestures::handles(const View& view) const {
  return dynamic_cast<const MapView*>(&view) != nullptr ||
         dynamic_cast<const PanoramaView*>(&view) != nullptr;
}

void MapGestures::pointerEvent(View& view, const PointerEvent& event) {
  if (!handles(view)) return;
  // The view must already be owned by a shared_ptr, as shared_from_this requires.
  auto map = view.shared_from_this();
  auto& s = state();
  switch (event.phase) {
    case PointerPhase::Began: {
      // A new press discards any timer left from an earlier press before arming its own.
      stopTimer();
      s.map = map;
      s.mode = Mode::Pressed;
      s.start = s.last = event.location;
      std::weak_ptr<View> weak = map;
      // The callback holds the view weakly and checks again when it fires. It does nothing if the
      // view is gone, another view was pressed since, or the press has already become a pan or
      // ended.
      s.longPressTimer = MainQueue::postAfter(kLongPressSeconds, [weak] {
        auto& st = state();
        auto m = weak.lock();
        if (!m || st.map.lock() != m || st.mode != Mode::Pressed) return;
        st.mode = Mode::LongPressing;
        // The long press starts at the last moved-to point, which can lie up to kSlop away from
        // the press point.
        longPressOn(*m, GesturePhase::Began, st.last);
      });
      break;
    }
    case PointerPhase::Moved:
      if (s.map.lock() != map) return;
      s.last = event.location;
      if (s.mode == Mode::Pressed &&
          std::hypot(event.location.x - s.start.x, event.location.y - s.start.y) > kSlop) {
        stopTimer();
        s.mode = Mode::Panning;
        // The pan begins at the press point so the travel inside the slop is not lost; the same
        // event then continues the pan just below.
        panOn(*map, GesturePhase::Began, s.start);
      }
      if (s.mode == Mode::Panning) panOn(*map, GesturePhase::Changed, event.location);
      if (s.mode == Mode::LongPressing) longPressOn(*map, GesturePhase::Changed, event.location);
      break;
    case PointerPhase::Ended:
    case PointerPhase::Cancelled: {
      if (s.map.lock() != map) return;
      stopTimer();
      bool ended = event.phase == PointerPhase::Ended;
      GesturePhase end = ended ? GesturePhase::Ended : GesturePhase::Cancelled;
      // A cancel ends at the last known point instead of the event's location.
      Point at = ended ? event.location : s.last;
      // Only an Ended press with no travel and no long press counts as a tap; a cancelled press
      // makes no call.
      if (s.mode == Mode::Pressed && ended) tapOn(*map, at);
      if (s.mode == Mode::Panning) panOn(*map, end, at);
      if (s.mode == Mode::LongPressing) longPressOn(*map, end, at);
      s.mode = Mode::Idle;
      s.map.reset();
      break;
    }
  }
}

void MapGestures::scrollEvent(View& view, const ScrollEvent& event) {
  // A panorama takes the raw dy, including 0, before the map's zero check applies.
  if (auto* panorama = dynamic_cast<PanoramaView*>(&view)) {
    panorama->zoomBy(event.dy);
    return;
  }
  auto* map = dynamic_cast<MapView*>(&view);
  if (!map || event.dy == 0) return;
  // A negative dy gives a scale above 1: dy -1 gives 1.25, and dy 2 gives 1.25^-2 = 0.64.
  double scale = std::pow(kZoomPerStep, -event.dy);
  // Each wheel event is played as a whole pinch around the pointer: Began at scale 1, then Changed
  // and Ended at the target scale.
  map->pinch(GesturePhase::Began, event.location, 1);
  map->pinch(GesturePhase::Changed, event.location, scale);
  map->pinch(GesturePhase::Ended, event.location, scale);
}

}  // namespace platform::desktop
