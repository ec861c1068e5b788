#pragma once

#include <functional>
#include <memory>

#include "platform/ui/View.h"

namespace platform {

class ScrollView;

// Callbacks of a scroll view. All optional; answers have the platform's defaults.
class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;
  virtual void scrollViewDidScroll(ScrollView& /*scrollView*/) {}
  virtual void scrollViewWillBeginDragging(ScrollView& /*scrollView*/) {}
  virtual void scrollViewDidEndDragging(ScrollView& /*scrollView*/, bool /*willDecelerate*/) {}
  virtual void scrollViewDidEndDecelerating(ScrollView& /*scrollView*/) {}
  virtual bool scrollViewShouldScrollToTop(ScrollView& /*scrollView*/) { return true; }
  virtual void scrollViewDidScrollToTop(ScrollView& /*scrollView*/) {}
  // The view that zooms; none means the scroll view does not zoom.
  virtual std::shared_ptr<View> viewForZoomingInScrollView(ScrollView& /*scrollView*/) {
    return nullptr;
  }
  virtual void scrollViewWillBeginZooming(ScrollView& /*scrollView*/, View* /*view*/) {}
  virtual void scrollViewDidZoom(ScrollView& /*scrollView*/) {}
  virtual void scrollViewDidEndZooming(ScrollView& /*scrollView*/, View* /*view*/,
                                       double /*scale*/) {}
};

// What a caller changed on a scroll view whose content is drawn elsewhere (a web page).
enum class ScrollChange { Scrolling, Bouncing, Offset };

enum class ContentInsetAdjustmentBehavior : int {
  Automatic = 0,
  ScrollableAxes = 1,
  Never = 2,
  Always = 3,
};

// A view whose bounds origin is the content offset. No physics: the driver face sets
// offsets and zoom as a finished gesture would, with the callbacks in the platform's order.
class ScrollView : public View {
 public:
  explicit ScrollView(Rect frame = {});
  static std::shared_ptr<ScrollView> create(Rect frame = {}) {
    return std::make_shared<ScrollView>(frame);
  }
  std::string typeName() const override { return "ScrollView"; }

  Point contentOffset() const { return bounds().origin; }
  // Tells the delegate (scrollViewDidScroll) when the offset changes.
  void setContentOffset(Point offset);
  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size);
  EdgeInsets contentInset() const { return contentInset_; }
  void setContentInset(EdgeInsets inset);
  // The content inset plus the safe-area parts the adjustment behaviour adds.
  EdgeInsets adjustedContentInset() const;
  ContentInsetAdjustmentBehavior contentInsetAdjustmentBehavior() const { return adjustment_; }
  void setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior behavior);

  double zoomScale() const { return zoomScale_; }
  // Clamped to the minimum and maximum; tells the delegate (scrollViewDidZoom).
  void setZoomScale(double scale);
  double minimumZoomScale() const { return minimumZoomScale_; }
  void setMinimumZoomScale(double scale) { minimumZoomScale_ = scale; }
  double maximumZoomScale() const { return maximumZoomScale_; }
  void setMaximumZoomScale(double scale) { maximumZoomScale_ = scale; }

  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled);
  bool bounces() const { return bounces_; }
  void setBounces(bool bounces);
  // Fraction of velocity kept per millisecond while decelerating.
  double decelerationRate() const { return decelerationRate_; }
  void setDecelerationRate(double rate) { decelerationRate_ = rate; }
  static constexpr double kDecelerationRateNormal = 0.998;
  static constexpr double kDecelerationRateFast = 0.99;
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool value) { scrollsToTop_ = value; }

  // One listener, for the view that owns the real content: it hears each change of
  // scrolling, bouncing and the offset so it can make the content follow.
  void setChangeListener(std::function<void(ScrollChange)> listener) {
    changeListener_ = std::move(listener);
  }

  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }

  // Driver face: a user's drag that ends at `offset` (will begin dragging, did scroll, did
  // end dragging, and did end decelerating when it decelerates). Ignored when scrolling is
  // off. Without bouncing the offset is kept inside the content.
  void dragTo(Point offset, bool decelerate = false);
  // A user's pinch that ends at `scale`; ignored unless the delegate names a view to zoom.
  void pinchTo(double scale);
  // A tap on the status bar: asks scrollViewShouldScrollToTop, scrolls to the top.
  bool scrollToTop();

 private:
  Point clampedOffset(Point offset) const;

  Size contentSize_;
  EdgeInsets contentInset_;
  ContentInsetAdjustmentBehavior adjustment_ = ContentInsetAdjustmentBehavior::Automatic;
  double zoomScale_ = 1, minimumZoomScale_ = 1, maximumZoomScale_ = 1;
  bool scrollEnabled_ = true;
  bool bounces_ = true;
  bool scrollsToTop_ = true;
  double decelerationRate_ = kDecelerationRateNormal;
  std::weak_ptr<ScrollViewDelegate> delegate_;
  std::function<void(ScrollChange)> changeListener_;
};

}  // namespace platform
