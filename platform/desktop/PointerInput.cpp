/*
 * Decides whether a pointer press or scroll step at a window point goes to the web page or to a
 * native view, and delivers native ones. routePointer hit-tests the root view, and the caller
 * leaves the event to the page when the hit view is a web view or lies inside one.
 * PointerDispatcher keeps the view chosen at the press in a weak pointer and sends it the motion
 * and the release until a release or cancel. A view receives events itself as a PointerResponder,
 * or through the first registered GestureViewHandler that claims it.
 */
#include "platform/desktop/PointerInput.h"

#include <algorithm>
#include <vector>

#include "platform/web/WebView.h"

namespace platform::desktop {

namespace {

// The list lives in a function-local static, so it is built on first use, before any registration
// reads it.
std::vector<std::shared_ptr<GestureViewHandler>>& gestureViewHandlers() {
  static std::vector<std::shared_ptr<GestureViewHandler>> handlers;
  return handlers;
}

// The first registered handler that claims the view wins; null when none claims it.
GestureViewHandler* gestureHandlerFor(const View& view) {
  for (const auto& handler : gestureViewHandlers()) {
    if (handler->handles(view)) return handler.get();
  }
  return nullptr;
}

// Hands a pointer event to the view: a responder takes it itself, a gesture view through
// its handler.
void sendPointerEvent(View& view, const PointerEvent& event) {
  if (auto* responder = dynamic_cast<PointerResponder*>(&view)) {
    responder->pointerEvent(event);
  } else if (auto* handler = gestureHandlerFor(view)) {
    handler->pointerEvent(view, event);
  }
}

bool insideWebView(const std::shared_ptr<View>& view) {
  // The hit view itself counts, then each superview up to the top.
  for (auto v = view; v; v = v->superview()) {
    if (std::dynamic_pointer_cast<WebView>(v)) return true;
  }
  return false;
}

// The view that answers the pointer for `hit`: itself or its nearest responding ancestor.
std::shared_ptr<View> responderFor(const std::shared_ptr<View>& hit) {
  // Null when no ancestor responds; press then tracks nobody but still takes the press from the
  // page.
  for (auto v = hit; v; v = v->superview()) {
    if (dynamic_cast<PointerResponder*>(v.get()) || gestureHandlerFor(*v)) return v;
  }
  return nullptr;
}

// Example: root frame origin (0, 20), bounds origin (0, 0); window point (10, 30) becomes (10,
// 10).
Point inRoot(View& root, Point windowPoint) {
  // Window points are the root's frame space; the hit test wants its bounds space.
  return {windowPoint.x - root.frame().x() + root.bounds().x(),
          windowPoint.y - root.frame().y() + root.bounds().y()};
}

}  // namespace

void registerGestureViewHandler(std::shared_ptr<GestureViewHandler> handler) {
  auto& handlers = gestureViewHandlers();
  // A null handler is ignored, and duplicates are found by pointer identity, not by what they
  // handle.
  if (!handler || std::find(handlers.begin(), handlers.end(), handler) != handlers.end()) return;
  handlers.push_back(std::move(handler));
}

PointerRoute routePointer(View& root, Point windowPoint) {
  PointerRoute route;
  route.view = root.hitTest(inRoot(root, windowPoint));
  if (!route.view) return route;
  route.target =
      insideWebView(route.view) ? PointerRoute::Target::Page : PointerRoute::Target::Native;
  return route;
}

void PointerDispatcher::deliver(PointerPhase phase, Point windowPoint) {
  auto view = target_.lock();
  // A target that was destroyed, or an empty one for nobody, drops the event while tracking
  // continues.
  if (!view) return;
  sendPointerEvent(*view,
                   PointerEvent{phase, view->convertPointFrom(windowPoint, nullptr), button_});
}

bool PointerDispatcher::press(View& root, Point windowPoint, unsigned button) {
  // A second press first ends the old press with Cancelled at its own target.
  if (tracking_) cancel();
  PointerRoute route = routePointer(root, windowPoint);
  // A page press leaves tracking off, so its motion and release also return false.
  if (route.target == PointerRoute::Target::Page) return false;
  tracking_ = true;
  button_ = button;
  target_ = route.view ? responderFor(route.view) : nullptr;
  deliver(PointerPhase::Began, windowPoint);
  return true;
}

bool PointerDispatcher::motion(Point windowPoint) {
  if (!tracking_) return false;
  deliver(PointerPhase::Moved, windowPoint);
  return true;
}

bool PointerDispatcher::release(Point windowPoint) {
  if (!tracking_) return false;
  deliver(PointerPhase::Ended, windowPoint);
  tracking_ = false;
  target_.reset();
  return true;
}

void PointerDispatcher::cancel() {
  if (!tracking_) return;
  auto view = target_.lock();
  // Cancelled carries a default location, since no pointer position belongs to it.
  if (view) sendPointerEvent(*view, PointerEvent{PointerPhase::Cancelled, {}, button_});
  tracking_ = false;
  target_.reset();
}

bool PointerDispatcher::scroll(View& root, Point windowPoint, double dx, double dy) {
  PointerRoute route = routePointer(root, windowPoint);
  if (route.target == PointerRoute::Target::Page) return false;
  auto view = route.view ? responderFor(route.view) : nullptr;
  // No responding view: the step is still kept from the page but goes to no one.
  if (!view) return true;
  ScrollEvent event{view->convertPointFrom(windowPoint, nullptr), dx, dy};
  if (auto* responder = dynamic_cast<PointerResponder*>(view.get())) {
    responder->scrollEvent(event);
  } else if (auto* handler = gestureHandlerFor(*view)) {
    handler->scrollEvent(*view, event);
  }
  return true;
}

}  // namespace platform::desktop
