#pragma once

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"

namespace platform {

class Window;
class ViewController;
class ScrollView;

// Which parts of a view stretch when its superview's size changes.
enum AutoresizingMask : unsigned {
  AutoresizingNone = 0,
  AutoresizingFlexibleLeftMargin = 1 << 0,
  AutoresizingFlexibleWidth = 1 << 1,
  AutoresizingFlexibleRightMargin = 1 << 2,
  AutoresizingFlexibleTopMargin = 1 << 3,
  AutoresizingFlexibleHeight = 1 << 4,
  AutoresizingFlexibleBottomMargin = 1 << 5,
};
inline constexpr unsigned AutoresizingFlexibleSize =
    AutoresizingFlexibleWidth | AutoresizingFlexibleHeight;

// A rectangle in the view tree. Views live in std::shared_ptr; a view owns its subviews and
// points weakly at its superview. Coordinates are points, origin top left; a view's bounds
// origin shifts what it shows (a scroll view's content offset), so a point p in the view
// lies at frame.origin + (p - bounds.origin) in its superview. No transforms.
// Main thread only.
class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(Rect frame = {});
  virtual ~View();
  View(const View&) = delete;
  View& operator=(const View&) = delete;

  static std::shared_ptr<View> create(Rect frame = {}) { return std::make_shared<View>(frame); }

  // The class name, for debugging output.
  virtual std::string typeName() const { return "View"; }

  // Geometry. Setting the frame keeps the bounds origin and resizes the bounds; a size
  // change resizes the subviews by their autoresizing masks and asks for layout.
  Rect frame() const { return frame_; }
  virtual void setFrame(Rect frame);
  Rect bounds() const { return {boundsOrigin_, frame_.size}; }
  virtual void setBounds(Rect bounds);
  Point center() const { return frame_.center(); }
  void setCenter(Point center);
  // Geometry observers run after every setFrame, setBounds or setCenter of this view, as an
  // observation of its "frame" and "bounds" would. The id removes one; removing an id that
  // is not there answers false and does nothing else.
  std::uint64_t addGeometryObserver(std::function<void()> observer);
  bool removeGeometryObserver(std::uint64_t id);

  // The tree.
  std::shared_ptr<View> superview() const { return superview_.lock(); }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  // Adds on top; a view already elsewhere is moved here first.
  void addSubview(const std::shared_ptr<View>& view);
  // index 0 is the back; an index past the end adds on top.
  void insertSubview(const std::shared_ptr<View>& view, std::size_t index);
  void insertSubviewAbove(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  void insertSubviewBelow(const std::shared_ptr<View>& view, const std::shared_ptr<View>& sibling);
  // Swaps two subviews by index; out-of-range indexes change nothing.
  void exchangeSubview(std::size_t index1, std::size_t index2);
  void removeFromSuperview();
  void bringSubviewToFront(const std::shared_ptr<View>& view);
  void sendSubviewToBack(const std::shared_ptr<View>& view);
  bool isDescendantOf(const View& view) const;
  // This view or the first descendant (depth first, back to front) with the tag.
  std::shared_ptr<View> viewWithTag(long tag);
  // The window at the root of the tree, if the tree has one.
  std::shared_ptr<Window> window() const;
  // The controller that manages this view, if any.
  std::shared_ptr<ViewController> viewController() const { return viewController_.lock(); }

  // Appearance and behaviour.
  bool isHidden() const { return hidden_; }
  void setHidden(bool hidden);
  double alpha() const { return alpha_; }
  void setAlpha(double alpha);
  bool isOpaque() const { return opaque_; }
  void setOpaque(bool opaque) { opaque_ = opaque; }
  Color backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(Color color);
  long tag() const { return tag_; }
  void setTag(long tag) { tag_ = tag; }
  bool isUserInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  bool clipsToBounds() const { return clipsToBounds_; }
  void setClipsToBounds(bool clips);
  unsigned autoresizingMask() const { return autoresizingMask_; }
  void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }
  bool autoresizesSubviews() const { return autoresizesSubviews_; }
  void setAutoresizesSubviews(bool value) { autoresizesSubviews_ = value; }

  // Hit testing, point in this view's coordinates. The default skips hidden views, views
  // with user interaction off and views with alpha below 0.01, answers nothing outside
  // pointInside, then asks the subviews from the front to the back, else answers itself.
  virtual std::shared_ptr<View> hitTest(Point point);
  virtual bool pointInside(Point point) const;

  // The view's own scroll view when its class has one (web views do); nothing otherwise.
  virtual std::shared_ptr<ScrollView> scrollView() const { return nullptr; }

  // Point and rectangle conversion. A null view means the root of this view's tree (the
  // window's coordinates when the tree is in a window).
  Point convertPoint(Point point, const View* to) const;
  Point convertPointFrom(Point point, const View* from) const;
  Rect convertRect(Rect rect, const View* to) const;
  Rect convertRectFrom(Rect rect, const View* from) const;

  // Layout: setNeedsLayout marks, layoutIfNeeded runs layoutSubviews on the marked views
  // of this subtree (parents first). The desktop window runs it before drawing.
  void setNeedsLayout() { needsLayout_ = true; }
  bool needsLayout() const { return needsLayout_; }
  void layoutIfNeeded();
  virtual void layoutSubviews() {}

  // Drawing: the desktop window calls draw() in the view's own coordinates (origin at the
  // bounds origin), after filling the background colour and before the subviews.
  virtual void draw(cairo_t* cr);
  // Asks for a redraw: bumps this view's revision and the global one the window watches.
  void setNeedsDisplay();
  std::uint64_t displayRevision() const { return displayRevision_; }
  // Bumped by every visible change anywhere (setNeedsDisplay, geometry, tree, appearance).
  static std::uint64_t globalDisplayRevision();

  // Renders this view and its subtree into `cr` (user space = this view's superview
  // coordinates): background colour, draw(), then the subviews, with alpha, hiding and
  // clipping applied. The desktop window renders the key window with it.
  void render(cairo_t* cr);

  // Insets of the window's safe area that overlap this view (zero outside a window).
  EdgeInsets safeAreaInsets() const;

  // One line per view, indented by depth, for debugging.
  std::string recursiveDescription() const;

 protected:
  // Tree hooks for subclasses.
  virtual void didAddSubview(const std::shared_ptr<View>& /*view*/) {}
  virtual void willRemoveSubview(const std::shared_ptr<View>& /*view*/) {}
  virtual void didMoveToSuperview() {}
  virtual void didMoveToWindow() {}

 private:
  friend class Window;
  friend class ViewController;
  void detachFromSuperview();
  void attach(const std::shared_ptr<View>& view, std::size_t index);
  void notifyMovedToWindow(const std::shared_ptr<Window>& previous);
  void resizeSubviews(Size oldSize);
  void applyAutoresizing(Size oldSuper, Size newSuper);
  // This view's origin, expressed in the coordinates of the root of its tree.
  Point originInRoot() const;
  static void bumpGlobalRevision();

  Rect frame_;
  Point boundsOrigin_;
  std::weak_ptr<View> superview_;
  std::vector<std::shared_ptr<View>> subviews_;
  bool hidden_ = false;
  double alpha_ = 1;
  bool opaque_ = true;
  Color backgroundColor_ = Color::clear();
  long tag_ = 0;
  bool userInteractionEnabled_ = true;
  bool clipsToBounds_ = false;
  unsigned autoresizingMask_ = AutoresizingNone;
  bool autoresizesSubviews_ = true;
  bool needsLayout_ = true;
  std::uint64_t displayRevision_ = 0;
  void notifyGeometryObservers();
  std::vector<std::pair<std::uint64_t, std::function<void()>>> geometryObservers_;
  std::uint64_t nextGeometryObserver_ = 1;
  // The controller whose view this is: it hears about layout.
  std::weak_ptr<ViewController> viewController_;
};

}  // namespace platform
