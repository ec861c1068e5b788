/*
 * Implements a retained view tree: each view owns its subviews through shared pointers and knows
 * its superview weakly. A view keeps a frame in its superview's bounds space plus a bounds origin.
 * Changes are reported by bumping a process-wide display revision and calling geometry observers.
 * Tree edits go through attach and detachFromSuperview, which fire the move hooks and window
 * notifications in order. Hit testing, coordinate conversion and cairo rendering all walk the same
 * frame and bounds-origin transform, and layout recurses top-down between the controller hooks.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

// Bumped by every visible change anywhere, so a reader that compares successive values learns that
// something changed. Relaxed ordering suffices for a counter that only signals change.
std::atomic<std::uint64_t> gDisplayRevision{0};

// Shares `delta` among the flexible parts of one axis in proportion to their sizes (equally
// when they are all zero), as the platform's autoresizing does.
void distribute(double delta, bool flexLead, bool flexSize, bool flexTrail, double& lead,
                double& size, double trail) {
  // Only flexible parts count toward the proportions: a delta of 100 with flexible lead 20 and
  // size 80 adds 20 to the lead and 80 to the size.
  double total = (flexLead ? lead : 0) + (flexSize ? size : 0) + (flexTrail ? trail : 0);
  int count = int(flexLead) + int(flexSize) + int(flexTrail);
  if (count == 0) return;
  // When every flexible part is zero the delta is split equally: lead and size both flexible at 0
  // each get 50 of 100.
  auto share = [&](double part) { return total > 0 ? delta * part / total : delta / count; };
  double leadShare = flexLead ? share(lead) : 0;
  double sizeShare = flexSize ? share(size) : 0;
  // The trailing margin is not written back; it is whatever remains of the new superview size. Its
  // share is therefore implicit, and with only the trailing margin flexible nothing moves.
  lead += leadShare;
  size += sizeShare;
}

}  // namespace

View::View(Rect frame) : frame_(frame) {}

View::~View() = default;

void View::bumpGlobalRevision() {
  gDisplayRevision.fetch_add(1, std::memory_order_relaxed);
}

std::uint64_t View::globalDisplayRevision() {
  return gDisplayRevision.load(std::memory_order_relaxed);
}

void View::setNeedsDisplay() {
  ++displayRevision_;
  bumpGlobalRevision();
}

void View::setFrame(Rect frame) {
  Size oldSize = frame_.size;
  frame_ = frame;
  // Subviews autoresize and layout is requested only when the size changes; a pure move still
  // bumps the revision and notifies observers.
  if (!(oldSize == frame.size)) {
    // The old size is passed so each subview can measure its margins against it.
    resizeSubviews(oldSize);
    setNeedsLayout();
  }
  bumpGlobalRevision();
  notifyGeometryObservers();
}

void View::setBounds(Rect bounds) {
  boundsOrigin_ = bounds.origin;
  if (!(bounds.size == frame_.size)) {
    // Resizing the bounds keeps the centre, as on the phone.
    Point c = frame_.center();
    // A frame of (0,0,100,100) given a 50x50 bounds keeps its centre (50,50) and becomes
    // (25,25,50,50); setFrame then resizes the subviews.
    setFrame({c.x - bounds.size.width / 2, c.y - bounds.size.height / 2, bounds.size.width,
              bounds.size.height});
  }
  bumpGlobalRevision();
  notifyGeometryObservers();
}

void View::setCenter(Point center) {
  // Moves the frame only, so no autoresizing or layout follows.
  frame_.origin = {center.x - frame_.size.width / 2, center.y - frame_.size.height / 2};
  bumpGlobalRevision();
  notifyGeometryObservers();
}

std::uint64_t View::addGeometryObserver(std::function<void()> observer) {
  // Ids only grow, so a removed id is never handed out again.
  std::uint64_t id = nextGeometryObserver_++;
  geometryObservers_.emplace_back(id, std::move(observer));
  return id;
}

bool View::removeGeometryObserver(std::uint64_t id) {
  auto it = std::find_if(geometryObservers_.begin(), geometryObservers_.end(),
                         [id](const auto& entry) { return entry.first == id; });
  // False for an id that is unknown or already removed.
  if (it == geometryObservers_.end()) return false;
  geometryObservers_.erase(it);
  return true;
}

void View::notifyGeometryObservers() {
  if (geometryObservers_.empty()) return;
  // A copy: an observer may add or remove observers.
  auto observers = geometryObservers_;
  for (auto& [id, observer] : observers) {
    if (observer) observer();
  }
}

void View::resizeSubviews(Size oldSize) {
  if (!autoresizesSubviews_) return;
  // With this off, subviews keep their frames when this view resizes.
  for (auto& sub : subviews_) sub->applyAutoresizing(oldSize, frame_.size);
}

void View::applyAutoresizing(Size oldSuper, Size newSuper) {
  unsigned m = autoresizingMask_;
  if (m == AutoresizingNone) return;
  double x = frame_.origin.x, w = frame_.size.width;
  double y = frame_.origin.y, h = frame_.size.height;
  // Each axis is done separately. The trailing margin is measured against the old superview size,
  // so the margins and size add up to the old extent before and to the new one after.
  distribute(newSuper.width - oldSuper.width, m & AutoresizingFlexibleLeftMargin,
             m & AutoresizingFlexibleWidth, m & AutoresizingFlexibleRightMargin, x, w,
             oldSuper.width - x - w);
  distribute(newSuper.height - oldSuper.height, m & AutoresizingFlexibleTopMargin,
             m & AutoresizingFlexibleHeight, m & AutoresizingFlexibleBottomMargin, y, h,
             oldSuper.height - y - h);
  // setFrame may in turn autoresize this view's own subviews.
  setFrame({x, y, w, h});
}

// --- Tree ---

void View::detachFromSuperview() {
  // Only unlinks; the callers fire didMoveToSuperview and the window notification.
  auto super = superview_.lock();
  if (!super) return;
  // Held so the view outlives the erase when the superview's list is its last owner; the hook
  // still sees it in the list.
  auto self = shared_from_this();
  super->willRemoveSubview(self);
  auto& subs = super->subviews_;
  subs.erase(std::remove(subs.begin(), subs.end(), self), subs.end());
  superview_.reset();
}

void View::attach(const std::shared_ptr<View>& view, std::size_t index) {
  // Refuses null, the view itself, and any ancestor of this view, since adding an ancestor would
  // make a cycle.
  if (!view || view.get() == this || isDescendantOf(*view)) return;
  auto keep = view;  // the view may be held only by its old superview
  // Taken before detaching so the window notification compares against where the view was.
  auto previousWindow = view->window();
  // Re-adding to the same superview moves it without didMoveToSuperview; didAddSubview still
  // fires.
  bool sameSuper = view->superview_.lock().get() == this;
  view->detachFromSuperview();
  // The index counts subviews after the view has left this one, and is clamped to the end.
  index = std::min(index, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
  view->superview_ = weak_from_this();
  bumpGlobalRevision();
  if (!sameSuper) view->didMoveToSuperview();
  didAddSubview(view);
  view->notifyMovedToWindow(previousWindow);
}

void View::notifyMovedToWindow(const std::shared_ptr<Window>& previous) {
  // The whole subtree shares the window, so an unchanged window ends the walk here.
  if (window() == previous) return;
  // A copy: a hook may change the tree.
  auto subs = subviews_;
  didMoveToWindow();
  for (auto& sub : subs) sub->notifyMovedToWindow(previous);
}

void View::addSubview(const std::shared_ptr<View>& view) {
  attach(view, subviews_.size());
}

void View::insertSubview(const std::shared_ptr<View>& view, std::size_t index) {
  // A move within this view only reorders: no hooks and no window notification.
  if (view && view->superview_.lock().get() == this) {
    // Moving within this view: the index counts the subviews without the moved one.
    auto it = std::find(subviews_.begin(), subviews_.end(), view);
    subviews_.erase(it);
    // [A, B, C] with A inserted at 2 becomes [B, C], then [B, C, A].
    index = std::min(index, subviews_.size());
    subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(index), view);
    bumpGlobalRevision();
    return;
  }
  attach(view, index);
}

void View::insertSubviewAbove(const std::shared_ptr<View>& view,
                              const std::shared_ptr<View>& sibling) {
  if (view == sibling) return;
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  // A sibling that is not a subview puts the view at the front.
  if (it == subviews_.end()) return addSubview(view);
  bool inHere = view && view->superview_.lock().get() == this;
  auto pos = static_cast<std::size_t>(it - subviews_.begin());
  // insertSubview's index counts without the moved view, so a view before the sibling lowers the
  // position: [A, B, C] with A above B gives index 1 and [B, A, C].
  if (inHere && std::find(subviews_.begin(), subviews_.end(), view) < it) --pos;
  insertSubview(view, pos + 1);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view,
                              const std::shared_ptr<View>& sibling) {
  if (view == sibling) return;
  auto it = std::find(subviews_.begin(), subviews_.end(), sibling);
  // A sibling that is not a subview puts the view at the back.
  if (it == subviews_.end()) return insertSubview(view, 0);
  bool inHere = view && view->superview_.lock().get() == this;
  auto pos = static_cast<std::size_t>(it - subviews_.begin());
  if (inHere && std::find(subviews_.begin(), subviews_.end(), view) < it) --pos;
  insertSubview(view, pos);
}

void View::exchangeSubview(std::size_t index1, std::size_t index2) {
  // Out-of-range indices do nothing, and no hooks fire for a swap.
  if (index1 >= subviews_.size() || index2 >= subviews_.size()) return;
  std::swap(subviews_[index1], subviews_[index2]);
  bumpGlobalRevision();
}

void View::removeFromSuperview() {
  auto super = superview_.lock();
  if (!super) return;
  auto self = shared_from_this();
  // The window is taken before detaching so the notification sees the change; self keeps the view
  // alive past the erase.
  auto previousWindow = window();
  detachFromSuperview();
  super->bumpGlobalRevision();
  didMoveToSuperview();
  notifyMovedToWindow(previousWindow);
}

void View::bringSubviewToFront(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  // The end of the list is the front: render draws it last and hitTest tries it first. The
  // rotation keeps the other subviews' order.
  std::rotate(it, it + 1, subviews_.end());
  bumpGlobalRevision();
}

void View::sendSubviewToBack(const std::shared_ptr<View>& view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) return;
  std::rotate(subviews_.begin(), it, it + 1);
  bumpGlobalRevision();
}

bool View::isDescendantOf(const View& view) const {
  // A view counts as its own descendant.
  for (const View* v = this; v;) {
    if (v == &view) return true;
    auto s = v->superview_.lock();
    v = s.get();
  }
  return false;
}

std::shared_ptr<View> View::viewWithTag(long tag) {
  // Depth-first: this view, then each subview's subtree in order, so the first match in that order
  // wins.
  if (tag_ == tag) return shared_from_this();
  for (auto& sub : subviews_) {
    if (auto found = sub->viewWithTag(tag)) return found;
  }
  return nullptr;
}

std::shared_ptr<Window> View::window() const {
  // Climbs to the root; the result is null when the root is not a Window.
  std::shared_ptr<const View> v = shared_from_this();
  while (auto s = v->superview_.lock()) v = s;
  return std::dynamic_pointer_cast<Window>(std::const_pointer_cast<View>(v));
}

// --- Appearance ---

void View::setHidden(bool hidden) {
  hidden_ = hidden;
  bumpGlobalRevision();
}

void View::setAlpha(double alpha) {
  // Out-of-range values are clamped, so 1.5 becomes 1.
  alpha_ = std::clamp(alpha, 0.0, 1.0);
  bumpGlobalRevision();
}

void View::setBackgroundColor(Color color) {
  backgroundColor_ = color;
  bumpGlobalRevision();
}

void View::setClipsToBounds(bool clips) {
  clipsToBounds_ = clips;
  bumpGlobalRevision();
}

// --- Hit testing ---

std::shared_ptr<View> View::hitTest(Point point) {
  // A hidden view, one with interaction off, a nearly transparent one (alpha below 0.01) or a
  // point outside the bounds ends the search for the whole subtree.
  if (hidden_ || !userInteractionEnabled_ || alpha_ < 0.01 || !pointInside(point)) return nullptr;
  // A copy: an overriding hitTest may change the tree.
  auto subs = subviews_;
  for (auto it = subs.rbegin(); it != subs.rend(); ++it) {
    const auto& sub = *it;
    // From this view's bounds space to the subview's: subtract its frame origin, then add its
    // bounds origin.
    Point inSub{point.x - sub->frame_.origin.x + sub->boundsOrigin_.x,
                point.y - sub->frame_.origin.y + sub->boundsOrigin_.y};
    if (auto hit = sub->hitTest(inSub)) return hit;
  }
  // No subview took the point, so this view does.
  return shared_from_this();
}

bool View::pointInside(Point point) const {
  // bounds() carries the bounds origin, so the point is read in this view's bounds space.
  return bounds().contains(point);
}

// --- Conversion ---

Point View::originInRoot() const {
  // The root coordinates of this view's point (0, 0).
  Point p;
  const View* v = this;
  std::shared_ptr<View> hold;
  // Each step maps a point from a view's bounds space to its superview's. The root's own frame is
  // never applied, so the result is in the root's bounds space.
  while (auto s = v->superview_.lock()) {
    p = {v->frame_.origin.x + p.x - v->boundsOrigin_.x,
         v->frame_.origin.y + p.y - v->boundsOrigin_.y};
    // hold keeps the superview alive after the loop condition's pointer goes out of scope.
    hold = s;
    v = hold.get();
  }
  return p;
}

Point View::convertPoint(Point point, const View* to) const {
  Point mine = originInRoot();
  Point root{point.x + mine.x, point.y + mine.y};
  // A null target means root coordinates.
  if (!to) return root;
  Point theirs = to->originInRoot();
  return {root.x - theirs.x, root.y - theirs.y};
}

Point View::convertPointFrom(Point point, const View* from) const {
  Point root = from ? from->convertPoint(point, nullptr) : point;
  Point mine = originInRoot();
  return {root.x - mine.x, root.y - mine.y};
}

Rect View::convertRect(Rect rect, const View* to) const {
  // Only the origin is converted; the size stays, since no step of the conversion scales.
  return {convertPoint(rect.origin, to), rect.size};
}

Rect View::convertRectFrom(Rect rect, const View* from) const {
  return {convertPointFrom(rect.origin, from), rect.size};
}

// --- Layout and drawing ---

void View::layoutIfNeeded() {
  if (needsLayout_) {
    // The flag is cleared before the hooks run, so a setNeedsLayout during them or during
    // layoutSubviews stays set for a later pass.
    needsLayout_ = false;
    auto controller = viewController_.lock();
    if (controller) controller->viewWillLayoutSubviews();
    layoutSubviews();
    if (controller) controller->viewDidLayoutSubviews();
  }
  // Subviews are visited whether or not this view needed layout; the copy guards against layout
  // changing the list.
  auto subs = subviews_;
  for (auto& sub : subs) sub->layoutIfNeeded();
}

void View::draw(cairo_t* /*cr*/) {}

void View::render(cairo_t* cr) {
  // Hidden or fully transparent views skip their whole subtree; a view with alpha between 0 and
  // 0.01 still draws though hitTest ignores it.
  if (hidden_ || alpha_ <= 0) return;
  cairo_save(cr);
  cairo_translate(cr, frame_.origin.x, frame_.origin.y);
  // The clip is set before the bounds-origin shift, so it covers the frame.
  if (clipsToBounds_) {
    cairo_rectangle(cr, 0, 0, frame_.size.width, frame_.size.height);
    cairo_clip(cr);
  }
  bool group = alpha_ < 1;
  // A translucent view draws its subtree into a group that is painted once with its alpha, so
  // overlapping children do not show through each other.
  if (group) cairo_push_group(cr);
  // From here on, content is drawn in bounds coordinates.
  cairo_translate(cr, -boundsOrigin_.x, -boundsOrigin_.y);
  if (!backgroundColor_.isClear()) {
    cairo_set_source_rgba(cr, backgroundColor_.r, backgroundColor_.g, backgroundColor_.b,
                          backgroundColor_.a);
    // The fill starts at the bounds origin, so it covers the visible area after the shift.
    cairo_rectangle(cr, boundsOrigin_.x, boundsOrigin_.y, frame_.size.width, frame_.size.height);
    cairo_fill(cr);
  }
  // Saved and restored around draw, so an override's cairo state does not reach the subviews.
  cairo_save(cr);
  draw(cr);
  cairo_restore(cr);
  auto subs = subviews_;
  // Subviews are drawn in list order, so later ones end up on top.
  for (auto& sub : subs) sub->render(cr);
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, alpha_);
  }
  cairo_restore(cr);
}

EdgeInsets View::safeAreaInsets() const {
  auto win = window();
  if (!win) return {};
  EdgeInsets w = win->windowSafeAreaInsets();
  Rect r = convertRect(bounds(), win.get());
  Rect wb = win->bounds();
  auto clampTo = [](double v, double max) { return std::clamp(v, 0.0, std::max(0.0, max)); };
  // Each edge is how far the window's safe inset reaches into this view, kept between 0 and the
  // view's height or width. A view at y 20 in a window with a top inset of 47 gets a top of 47 -
  // 20 = 27.
  return {clampTo(wb.minY() + w.top - r.minY(), r.height()),
          clampTo(wb.minX() + w.left - r.minX(), r.width()),
          clampTo(r.maxY() - (wb.maxY() - w.bottom), r.height()),
          clampTo(r.maxX() - (wb.maxX() - w.right), r.width())};
}

std::string View::recursiveDescription() const {
  std::ostringstream out;
  // The lambda receives itself so it can recurse; each depth indents three spaces, and only
  // non-default attributes are printed.
  auto describe = [&out](const View& v, int depth, auto& self) -> void {
    out << std::string(depth * 3, ' ') << "<" << v.typeName() << " frame=(" << v.frame_.x() << " "
        << v.frame_.y() << "; " << v.frame_.width() << " " << v.frame_.height() << ")";
    if (v.tag_) out << " tag=" << v.tag_;
    if (v.hidden_) out << " hidden";
    if (v.alpha_ < 1) out << " alpha=" << v.alpha_;
    if (!v.userInteractionEnabled_) out << " userInteractionEnabled=NO";
    out << ">\n";
    for (auto& sub : v.subviews_) self(*sub, depth + 1, self);
  };
  describe(*this, 0, describe);
  return out.str();
}

}  // namespace platform
