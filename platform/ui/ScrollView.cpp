/*
 * Models a scroll view without physics: the content offset is the bounds origin, and dragTo,
 * pinchTo and scrollToTop stand in for finished gestures. They set the offset or zoom through the
 * same setters a caller uses. Each setter returns early when the value is unchanged, so listener
 * and delegate callbacks fire only on real changes. The delegate is held weakly and fetched again
 * before each callback, and the change listener hears scrolling, bouncing and offset changes for
 * content drawn elsewhere.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>

namespace platform {

ScrollView::ScrollView(Rect frame) : View(frame) {}

void ScrollView::setContentOffset(Point offset) {
  if (offset == contentOffset()) return;
  // Keeps the frame size, so View::setBounds only moves the origin and no resize or relayout
  // follows; the listener hears it before the delegate.
  setBounds({offset, frame().size});
  if (changeListener_) changeListener_(ScrollChange::Offset);
  if (auto d = delegate()) d->scrollViewDidScroll(*this);
}

void ScrollView::setScrollEnabled(bool enabled) {
  if (enabled == scrollEnabled_) return;
  scrollEnabled_ = enabled;
  if (changeListener_) changeListener_(ScrollChange::Scrolling);
}

void ScrollView::setBounces(bool bounces) {
  if (bounces == bounces_) return;
  bounces_ = bounces;
  if (changeListener_) changeListener_(ScrollChange::Bouncing);
}

void ScrollView::setContentSize(Size size) {
  contentSize_ = size;
  setNeedsDisplay();
}

void ScrollView::setContentInset(EdgeInsets inset) {
  contentInset_ = inset;
}

void ScrollView::setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior behavior) {
  adjustment_ = behavior;
}

EdgeInsets ScrollView::adjustedContentInset() const {
  EdgeInsets in = contentInset_;
  if (adjustment_ == ContentInsetAdjustmentBehavior::Never) return in;
  EdgeInsets safe = safeAreaInsets();
  // Automatic and Always leave both axes on. Only ScrollableAxes limits the safe area to axes
  // whose content is larger than the frame: content 320x1000 in a 320x600 frame adds only top and
  // bottom.
  bool vertical = true, horizontal = true;
  if (adjustment_ == ContentInsetAdjustmentBehavior::ScrollableAxes) {
    vertical = contentSize_.height > frame().size.height;
    horizontal = contentSize_.width > frame().size.width;
  }
  if (vertical) {
    in.top += safe.top;
    in.bottom += safe.bottom;
  }
  if (horizontal) {
    in.left += safe.left;
    in.right += safe.right;
  }
  return in;
}

void ScrollView::setZoomScale(double scale) {
  // The upper bound is at least the minimum, so the clamp range stays valid when the maximum is
  // set below it; min 2 and max 1 pin every scale to 2.
  scale = std::clamp(scale, minimumZoomScale_, std::max(minimumZoomScale_, maximumZoomScale_));
  if (scale == zoomScale_) return;
  zoomScale_ = scale;
  if (auto d = delegate()) d->scrollViewDidZoom(*this);
}

Point ScrollView::clampedOffset(Point offset) const {
  EdgeInsets in = adjustedContentInset();
  Size size = frame().size;
  double minX = -in.left, minY = -in.top;
  // Offsets run from minus the leading inset to content plus trailing inset minus the frame, never
  // below the minimum: content height 1000, frame 600, insets 20 top and 30 bottom allow y from
  // -20 to 430.
  double maxX = std::max(minX, contentSize_.width + in.right - size.width);
  double maxY = std::max(minY, contentSize_.height + in.bottom - size.height);
  return {std::clamp(offset.x, minX, maxX), std::clamp(offset.y, minY, maxY)};
}

void ScrollView::dragTo(Point offset, bool decelerate) {
  if (!scrollEnabled_) return;
  auto self = shared_from_this();  // a callback may drop the last other owner
  if (auto d = delegate()) d->scrollViewWillBeginDragging(*this);
  setContentOffset(bounces_ ? offset : clampedOffset(offset));
  // With bouncing the drag may end outside the range, and the nearest allowed offset is where it
  // springs back to. Without bouncing the offset was already clamped, so the two never differ.
  Point rest = clampedOffset(contentOffset());
  bool springsBack = !(rest == contentOffset());
  if (auto d = delegate()) d->scrollViewDidEndDragging(*this, decelerate || springsBack);
  if (springsBack) setContentOffset(rest);
  if (decelerate || springsBack) {
    if (auto d = delegate()) d->scrollViewDidEndDecelerating(*this);
  }
}

void ScrollView::pinchTo(double scale) {
  auto d = delegate();
  auto zooming = d ? d->viewForZoomingInScrollView(*this) : nullptr;
  if (!zooming) return;
  auto self = shared_from_this();
  d->scrollViewWillBeginZooming(*this, zooming.get());
  setZoomScale(scale);
  // The delegate is fetched again because the earlier callbacks may have released it; the scale
  // reported is the clamped one.
  if (auto again = delegate()) again->scrollViewDidEndZooming(*this, zooming.get(), zoomScale_);
}

bool ScrollView::scrollToTop() {
  if (!scrollsToTop_) return false;
  auto self = shared_from_this();
  if (auto d = delegate(); d && !d->scrollViewShouldScrollToTop(*this)) return false;
  // The top is the smallest offset clampedOffset allows; true is returned even when the view was
  // already there.
  setContentOffset({contentOffset().x, -adjustedContentInset().top});
  if (auto d = delegate()) d->scrollViewDidScrollToTop(*this);
  return true;
}

}  // namespace platform
