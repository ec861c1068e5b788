/*
 * Tests the view tree: hit testing, subview order and reparenting, autoresizing, frame, bounds and
 * centre geometry, point conversion, layout marking and rendering with cairo. Views carry tags so
 * results compare as numbers, and hitTag turns "no view" into -1. Table cases rebuild fresh views
 * for each row and apply a setup lambda before checking, so no setting leaks into the next row.
 */
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace platform {
namespace {

std::shared_ptr<View> makeView(Rect frame, long tag) {
  auto v = View::create(frame);
  v->setTag(tag);
  return v;
}

std::vector<long> tagsOf(const View& view) {
  std::vector<long> tags;
  for (auto& sub : view.subviews()) tags.push_back(sub->tag());
  return tags;
}

// -1 means nothing was hit; the tags used in hit tests are all positive.
long hitTag(View& root, Point p) {
  auto hit = root.hitTest(p);
  return hit ? hit->tag() : -1;
}

// A view that only answers for its left half, as overlay layers decide for themselves.
class LeftHalfView : public View {
 public:
  using View::View;
  // p is in the view's own bounds space. The test is half-open: with width 100, x = 10 answers and
  // x = 80 declines.
  bool pointInside(Point p) const override { return p.x >= 0 && p.x < bounds().width() / 2; }
};

// The child spans 10..60, so x = 60 is already outside. Alpha 0.009 lets the point through, while
// 0.01 still takes it.
TEST(ViewHitTest, Cases) {
  struct Case {
    std::string name;
    std::function<void(View& root, View& child)> setup;
    Point point;
    long expected;  // tag; -1 = nothing
  };
  // root 0..100 (tag 1), child at (10,10) 50x50 (tag 2).
  std::vector<Case> cases = {
      {"plain child", [](View&, View&) {}, {20, 20}, 2},
      {"outside child", [](View&, View&) {}, {80, 80}, 1},
      {"outside root", [](View&, View&) {}, {120, 20}, -1},
      {"far edge is outside", [](View&, View&) {}, {60, 20}, 1},
      {"hidden child", [](View&, View& c) { c.setHidden(true); }, {20, 20}, 1},
      {"transparent child", [](View&, View& c) { c.setAlpha(0.009); }, {20, 20}, 1},
      {"faint but visible child", [](View&, View& c) { c.setAlpha(0.01); }, {20, 20}, 2},
      {"interaction off", [](View&, View& c) { c.setUserInteractionEnabled(false); }, {20, 20}, 1},
      {"root interaction off",
       [](View& r, View&) { r.setUserInteractionEnabled(false); },
       {20, 20},
       -1},
      {"child hanging out of a clipping root",
       [](View& r, View& c) {
         // With clipping, (110, 110) lies outside the root's 100x100, so nothing under it is
         // searched.
         r.setClipsToBounds(true);
         c.setFrame({80, 80, 50, 50});
       },
       {110, 110},
       -1},
      {"child hanging out of a non-clipping root still needs the root",
       [](View&, View& c) {
         // Even without clipping, the point must be inside the root first, so the overhanging part
         // of the child is never reached.
         c.setFrame({80, 80, 50, 50});
       },
       {110, 110},
       -1},
      // The bounds origin moves the visible area: (105, 105) is inside, (5, 5) is not.
      {"shifted bounds origin, newly visible",
       [](View& r, View&) {
         // The point is in the root's bounds space, which now spans 10..110. (105, 105) is inside
         // the root but past the child's 10..60, so the root itself is hit.
         r.setBounds({{10, 10}, r.bounds().size});
       },
       {105, 105},
       1},
      {"shifted bounds origin, scrolled away",
       [](View& r, View&) {
         r.setBounds({{10, 10}, r.bounds().size});
       },
       {5, 5},
       -1},
  };
  // Fresh views per row, so one row's setup never affects the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto root = makeView({0, 0, 100, 100}, 1);
    auto child = makeView({10, 10, 50, 50}, 2);
    root->addSubview(child);
    c.setup(*root, *child);
    EXPECT_EQ(hitTag(*root, c.point), c.expected);
  }
}

TEST(ViewHitTest, LaterSiblingWinsAndPointInsideOverrideIsHonoured) {
  auto root = makeView({0, 0, 100, 100}, 1);
  auto below = makeView({0, 0, 100, 100}, 2);
  auto above = std::make_shared<LeftHalfView>(Rect{0, 0, 100, 100});
  above->setTag(3);
  root->addSubview(below);
  root->addSubview(above);
  EXPECT_EQ(hitTag(*root, {10, 10}), 3);
  // Right half: the overlay declines, the sibling below gets it.
  EXPECT_EQ(hitTag(*root, {80, 10}), 2);
  // Moving below to the end makes it the later sibling, so it now wins on the left half too.
  root->bringSubviewToFront(below);
  EXPECT_EQ(hitTag(*root, {10, 10}), 2);
}

TEST(ViewTree, OrderingOperations) {
  auto root = makeView({0, 0, 100, 100}, 0);
  auto a = makeView({}, 1), b = makeView({}, 2), c = makeView({}, 3), d = makeView({}, 4);
  root->addSubview(a);
  root->addSubview(b);
  root->addSubview(c);
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{1, 2, 3}));
  root->insertSubview(d, 1);
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{1, 4, 2, 3}));
  // An index past the end clamps to the top, and a view that is already a child is moved, not
  // added twice.
  root->insertSubview(a, 99);  // past the end: on top, moved not duplicated
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{4, 2, 3, 1}));
  // Swapping 0 and 3 turns [4, 2, 3, 1] into [1, 2, 3, 4].
  root->exchangeSubview(0, 3);
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{1, 2, 3, 4}));
  root->exchangeSubview(0, 7);  // out of range: nothing
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{1, 2, 3, 4}));
  root->bringSubviewToFront(b);
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{1, 3, 4, 2}));
  root->sendSubviewToBack(d);
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{4, 1, 3, 2}));
  // b is taken out of [4, 1, 3, 2] and put just before a: [4, 2, 1, 3].
  root->insertSubviewBelow(b, a);
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{4, 2, 1, 3}));
  // d is taken out of [4, 2, 1, 3] and put just after c: [2, 1, 3, 4].
  root->insertSubviewAbove(d, c);
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{2, 1, 3, 4}));
  c->removeFromSuperview();
  EXPECT_EQ(tagsOf(*root), (std::vector<long>{2, 1, 4}));
  EXPECT_EQ(c->superview(), nullptr);
  EXPECT_EQ(b->superview(), root);
}

TEST(ViewTree, MovingAViewBetweenParentsAndRefusingCycles) {
  auto p1 = makeView({}, 1), p2 = makeView({}, 2), child = makeView({}, 3);
  p1->addSubview(child);
  // Adding to a new parent first detaches the child from the old one.
  p2->addSubview(child);
  EXPECT_TRUE(p1->subviews().empty());
  EXPECT_EQ(child->superview(), p2);
  // Adding an ancestor would make a cycle, so nothing changes.
  child->addSubview(p2);  // p2 is an ancestor: refused
  EXPECT_TRUE(child->subviews().empty());
  // viewWithTag finds the view among p2's descendants; an unknown tag gives null.
  EXPECT_EQ(p2->viewWithTag(3), child);
  EXPECT_EQ(p2->viewWithTag(9), nullptr);
}

TEST(ViewTree, SuperviewIsWeak) {
  auto child = makeView({}, 1);
  {
    auto parent = makeView({}, 2);
    // parent is the only owner, so it dies at the end of the block and the child's weak back-link
    // reads null.
    parent->addSubview(child);
  }
  EXPECT_EQ(child->superview(), nullptr);
}

TEST(ViewAutoresizing, MasksFollowTheSuperviewsSize) {
  struct Case {
    std::string name;
    unsigned mask;
    Rect expected;
  };
  // Superview 100x100 grows to 200x150; child at (10, 20) 30x40.
  std::vector<Case> cases = {
      {"none", AutoresizingNone, {10, 20, 30, 40}},
      {"flexible size", AutoresizingFlexibleSize, {10, 20, 130, 90}},
      {"flexible left margin", AutoresizingFlexibleLeftMargin, {110, 20, 30, 40}},
      {"flexible bottom margin", AutoresizingFlexibleBottomMargin, {10, 20, 30, 40}},
      {"flexible top margin", AutoresizingFlexibleTopMargin, {10, 70, 30, 40}},
      // Both margins share the growth by their sizes: 10 : 60.
      {"both horizontal margins",
       AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin,
       {10 + 100.0 * 10 / 70, 20, 30, 40}},
      {"width and right margin",
       AutoresizingFlexibleWidth | AutoresizingFlexibleRightMargin,
       {10, 20, 30 + 100.0 * 30 / 90, 40}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parent = View::create({0, 0, 100, 100});
    auto child = View::create({10, 20, 30, 40});
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    // Width grows by 100 and height by 50. Flexible parts share the growth in proportion to their
    // current sizes. For "width and right margin", width 30 and right margin 100 - 10 - 30 = 60,
    // so the width gains 100 * 30 / 90. A flexible bottom margin alone absorbs all the height
    // growth, so the frame stays put.
    parent->setFrame({0, 0, 200, 150});
    EXPECT_DOUBLE_EQ(child->frame().x(), c.expected.x());
    EXPECT_DOUBLE_EQ(child->frame().y(), c.expected.y());
    EXPECT_DOUBLE_EQ(child->frame().width(), c.expected.width());
    EXPECT_DOUBLE_EQ(child->frame().height(), c.expected.height());
  }
}

TEST(ViewAutoresizing, OffWhenTheSuperviewSaysSoAndNestedViewsFollow) {
  auto parent = View::create({0, 0, 100, 100});
  auto child = View::create({0, 0, 100, 100});
  auto grandchild = View::create({0, 0, 100, 100});
  child->setAutoresizingMask(AutoresizingFlexibleSize);
  grandchild->setAutoresizingMask(AutoresizingFlexibleWidth);
  parent->addSubview(child);
  child->addSubview(grandchild);
  // Resizing nests: the child grows to 300x100, and that growth then widens the grandchild to 300.
  parent->setFrame({0, 0, 300, 100});
  EXPECT_EQ(grandchild->frame(), Rect(0, 0, 300, 100));
  parent->setAutoresizesSubviews(false);
  // With autoresizing turned off on the parent, shrinking it leaves the child as it was.
  parent->setFrame({0, 0, 50, 50});
  EXPECT_EQ(child->frame(), Rect(0, 0, 300, 100));
}

TEST(ViewGeometry, FrameBoundsAndCenter) {
  auto v = View::create({10, 20, 100, 50});
  EXPECT_EQ(v->bounds(), Rect(0, 0, 100, 50));
  // The centre is the frame origin plus half the size: (10 + 50, 20 + 25).
  EXPECT_EQ(v->center(), (Point{60, 45}));
  v->setCenter({0, 0});
  EXPECT_EQ(v->frame(), Rect(-50, -25, 100, 50));
  // A new bounds size keeps the centre at (0, 0), so the frame becomes 20x10 around it. The bounds
  // origin only shifts content.
  v->setBounds({5, 5, 20, 10});  // keeps the centre
  EXPECT_EQ(v->frame(), Rect(-10, -5, 20, 10));
  EXPECT_EQ(v->bounds().origin, (Point{5, 5}));
}

TEST(ViewGeometry, PointConversionThroughTheTree) {
  auto root = View::create({0, 0, 400, 400});
  auto a = View::create({10, 20, 200, 200});
  auto b = View::create({5, 5, 50, 50});
  auto other = View::create({100, 0, 100, 100});
  root->addSubview(a);
  a->addSubview(b);
  root->addSubview(other);
  a->setBounds({{0, 30}, a->bounds().size});  // a scrolled down by 30

  // b's (1, 1) plus b's origin gives (6, 6) in a. Minus a's bounds origin (0, 30) gives (6, -24),
  // and plus a's origin (10, 20) gives (16, -4). Null converts to the root, so it gives the same
  // answer as passing root.
  EXPECT_EQ(b->convertPoint({1, 1}, nullptr), (Point{16, -4}));
  EXPECT_EQ(b->convertPoint({1, 1}, root.get()), (Point{16, -4}));
  EXPECT_EQ(b->convertPoint({1, 1}, other.get()), (Point{-84, -4}));
  EXPECT_EQ(b->convertPointFrom({16, -4}, nullptr), (Point{1, 1}));
  EXPECT_EQ(other->convertPointFrom({1, 1}, b.get()), (Point{-84, -4}));
  // a's (0, 0) minus the scroll (0, 30) plus (10, 20) is (10, -10) in root.
  EXPECT_EQ(a->convertRect({0, 0, 5, 5}, root.get()), Rect(10, -10, 5, 5));
  // The hit test uses the same mapping.
  b->setTag(7);
  EXPECT_EQ(root->hitTest({16, -4}), nullptr);  // above a's visible area
  a->setBounds({{0, 0}, a->bounds().size});
  // With a's scroll undone, b's (1, 1) maps to (16, 26), which lies inside a and then inside b, so
  // b is hit.
  EXPECT_EQ(root->hitTest(b->convertPoint({1, 1}, nullptr))->tag(), 7);
}

TEST(ViewLayout, LayoutRunsOnceForMarkedViewsAndDisplayBumpsRevisions) {
  struct Counting : View {
    using View::View;
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
  };
  auto v = std::make_shared<Counting>(Rect{0, 0, 10, 10});
  // A new view starts marked for layout, so the first call lays out and the second finds nothing
  // to do. A frame size change marks it again.
  v->layoutIfNeeded();
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 1);
  v->setFrame({0, 0, 20, 10});
  v->layoutIfNeeded();
  EXPECT_EQ(v->layouts, 2);

  auto global = View::globalDisplayRevision();
  auto own = v->displayRevision();
  // setNeedsDisplay bumps both the view's own counter and the global one.
  v->setNeedsDisplay();
  EXPECT_GT(v->displayRevision(), own);
  EXPECT_GT(View::globalDisplayRevision(), global);
}

TEST(ViewRender, BackgroundsAlphaHidingAndClipping) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 20, 20);
  cairo_t* cr = cairo_create(surface);
  auto root = View::create({0, 0, 20, 20});
  root->setBackgroundColor(Color::white());
  root->setClipsToBounds(true);
  auto red = View::create({0, 0, 10, 10});
  red->setBackgroundColor(Color::red());
  auto hidden = View::create({10, 0, 10, 10});
  hidden->setBackgroundColor(Color::blue());
  hidden->setHidden(true);
  auto overflowing = View::create({15, 15, 50, 50});
  overflowing->setBackgroundColor(Color::black());
  root->addSubview(red);
  root->addSubview(hidden);
  root->addSubview(overflowing);
  root->render(cr);
  cairo_surface_flush(surface);
  auto pixel = [&](int x, int y) {
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surface));
    // The stride is in bytes, so dividing by 4 indexes 32-bit ARGB32 pixels, read as 0xAARRGGBB.
    return data[y * cairo_image_surface_get_stride(surface) / 4 + x];
  };
  // Red is drawn over white. The hidden blue view leaves (15, 5) white. The clipped black child
  // still covers (17, 17), inside both it and the root.
  EXPECT_EQ(pixel(5, 5), 0xFFFF0000u);
  EXPECT_EQ(pixel(15, 5), 0xFFFFFFFFu);
  EXPECT_EQ(pixel(17, 17), 0xFF000000u);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

}  // namespace
}  // namespace platform
