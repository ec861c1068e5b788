#include "platform/desktop/MapGestures.h"

#include <cmath>

#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapView.h"

namespace platform::desktop {

namespace {

enum class Mode { Idle, Pressed, Panning, LongPressing };

// One pointer, so one gesture at a time.
struct State {
  std::weak_ptr<MapView> map;
  Mode mode = Mode::Idle;
  Point start;
  Point last;
  std::shared_ptr<Timer> longPressTimer;
};

State& state() {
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
  return dynamic_cast<const MapView*>(&view) != nullptr;
}

void MapGestures::pointerEvent(View& view, const PointerEvent& event) {
  auto* raw = dynamic_cast<MapView*>(&view);
  if (!raw) return;
  auto map = std::static_pointer_cast<MapView>(raw->shared_from_this());
  auto& s = state();
  switch (event.phase) {
    case PointerPhase::Began: {
      stopTimer();
      s.map = map;
      s.mode = Mode::Pressed;
      s.start = s.last = event.location;
      std::weak_ptr<MapView> weak = map;
      s.longPressTimer = MainQueue::postAfter(kLongPressSeconds, [weak] {
        auto& st = state();
        auto m = weak.lock();
        if (!m || st.map.lock() != m || st.mode != Mode::Pressed) return;
        st.mode = Mode::LongPressing;
        m->longPress(GesturePhase::Began, st.last);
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
        map->pan(GesturePhase::Began, s.start);
      }
      if (s.mode == Mode::Panning) map->pan(GesturePhase::Changed, event.location);
      if (s.mode == Mode::LongPressing) map->longPress(GesturePhase::Changed, event.location);
      break;
    case PointerPhase::Ended:
    case PointerPhase::Cancelled: {
      if (s.map.lock() != map) return;
      stopTimer();
      bool ended = event.phase == PointerPhase::Ended;
      GesturePhase end = ended ? GesturePhase::Ended : GesturePhase::Cancelled;
      Point at = ended ? event.location : s.last;
      if (s.mode == Mode::Pressed && ended) map->tap(at);
      if (s.mode == Mode::Panning) map->pan(end, at);
      if (s.mode == Mode::LongPressing) map->longPress(end, at);
      s.mode = Mode::Idle;
      s.map.reset();
      break;
    }
  }
}

void MapGestures::scrollEvent(View& view, const ScrollEvent& event) {
  auto* map = dynamic_cast<MapView*>(&view);
  if (!map || event.dy == 0) return;
  double scale = std::pow(kZoomPerStep, -event.dy);
  map->pinch(GesturePhase::Began, event.location, 1);
  map->pinch(GesturePhase::Changed, event.location, scale);
  map->pinch(GesturePhase::Ended, event.location, scale);
}

}  // namespace platform::desktop
