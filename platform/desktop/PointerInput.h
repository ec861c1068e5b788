#pragma once

#include <memory>

#include "platform/ui/View.h"

namespace platform::desktop {

enum class PointerPhase { Began, Moved, Ended, Cancelled };

// A press, its motion and its release, in the receiving view's own coordinates.
struct PointerEvent {
  PointerPhase phase = PointerPhase::Began;
  Point location;
  unsigned button = 1;
};

// A scroll-wheel step at a point, in the receiving view's own coordinates; dx, dy in wheel
// steps (positive: right, down).
struct ScrollEvent {
  Point location;
  double dx = 0, dy = 0;
};

// What a native view implements to receive pointer input. A press on a view that does not
// implement it goes to its nearest ancestor that does.
class PointerResponder {
 public:
  virtual ~PointerResponder() = default;
  virtual void pointerEvent(const PointerEvent& event) = 0;
  virtual void scrollEvent(const ScrollEvent& /*event*/) {}
};

// A kind of view that takes gestures made from the pointer rather than raw pointer events
// (map views, and later other gesture-driven views). Each kind plugs in once with
// registerGestureViewHandler, so the dispatcher names no view type of its own.
class GestureViewHandler {
 public:
  virtual ~GestureViewHandler() = default;
  virtual bool handles(const View& view) const = 0;
  virtual void pointerEvent(View& view, const PointerEvent& event) = 0;
  virtual void scrollEvent(View& view, const ScrollEvent& event) = 0;
};
// Main thread. Handlers are asked in the order they were registered; registering the same
// handler again changes nothing.
void registerGestureViewHandler(std::shared_ptr<GestureViewHandler> handler);

// Where a press at a point of the window goes, by the root view's hitTest: the page when the
// answer is a web view or lies inside one; a native view otherwise; nobody when the hit test
// answers nothing (the press is dropped, WebKit does not see it either).
struct PointerRoute {
  enum class Target { Page, Native, Nobody } target = Target::Nobody;
  std::shared_ptr<View> view;  // the hit view
};
PointerRoute routePointer(View& root, Point windowPoint);

// Follows one window's pointer: decides at each press, then hands the press's motion and
// release to the same native view until it ends. Main thread.
class PointerDispatcher {
 public:
  // Each answers whether the event was taken from WebKit (a native view or nobody got it).
  bool press(View& root, Point windowPoint, unsigned button);
  bool motion(Point windowPoint);
  bool release(Point windowPoint);
  bool scroll(View& root, Point windowPoint, double dx, double dy);
  // The press in progress ends without a release (the window lost the pointer).
  void cancel();
  bool tracking() const { return tracking_; }

 private:
  void deliver(PointerPhase phase, Point windowPoint);

  bool tracking_ = false;
  std::weak_ptr<View> target_;  // the native view the press went to; empty for nobody
  unsigned button_ = 1;
};

}  // namespace platform::desktop
