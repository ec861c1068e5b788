/*
 * Paints the view tree in pieces around its web views. collect finds the shown web views in
 * back-to-front order. SegmentPainter walks the tree in that same order and counts the web views
 * it passes, which tells it the segment each native view belongs to.
 */
#include "platform/desktop/ViewRenderer.h"

#include "platform/web/WebView.h"

namespace platform::desktop {

namespace {

bool shows(const View& view) {
  return !view.isHidden() && view.alpha() > 0;
}

// A hidden or fully transparent view ends the walk for its whole subtree. A web view is listed,
// but its subviews are not visited.
void collect(const std::shared_ptr<View>& view, std::vector<std::shared_ptr<WebView>>& out) {
  if (!shows(*view)) return;
  if (auto web = std::dynamic_pointer_cast<WebView>(view)) {
    out.push_back(web);
    return;
  }
  auto subs = view->subviews();
  for (auto& sub : subs) collect(sub, out);
}

struct SegmentPainter {
  cairo_t* cr;
  std::size_t segment;
  std::size_t current = 0;  // web views passed so far

  // `cr` user space = the superview's bounds coordinates.
  void paint(View& view) {
    // Once past the segment, nothing later can belong to it. Views of earlier segments are still
    // walked for their offsets, clips and groups, but draw nothing. For root, A, a web view and
    // then B, segment 1 draws only B.
    if (current > segment || !shows(view)) return;
    if (dynamic_cast<WebView*>(&view)) {
      ++current;
      return;
    }
    Rect frame = view.frame();
    Rect bounds = view.bounds();
    cairo_save(cr);
    cairo_translate(cr, frame.x(), frame.y());
    if (view.clipsToBounds()) {
      // The clip is set before the bounds offset, so content scrolled by the bounds is cut to the
      // frame's size.
      cairo_rectangle(cr, 0, 0, frame.width(), frame.height());
      cairo_clip(cr);
    }
    bool group = view.alpha() < 1;
    // A translucent view paints its subtree into one group and applies its alpha once, so its
    // children do not show through each other.
    if (group) cairo_push_group(cr);
    cairo_translate(cr, -bounds.x(), -bounds.y());
    if (current == segment) {
      Color bg = view.backgroundColor();
      if (!bg.isClear()) {
        cairo_set_source_rgba(cr, bg.r, bg.g, bg.b, bg.a);
        cairo_rectangle(cr, bounds.x(), bounds.y(), frame.width(), frame.height());
        cairo_fill(cr);
      }
      cairo_save(cr);
      view.draw(cr);
      cairo_restore(cr);
    }
    auto subs = view.subviews();
    for (auto& sub : subs) paint(*sub);
    if (group) {
      cairo_pop_group_to_source(cr);
      cairo_paint_with_alpha(cr, view.alpha());
    }
    cairo_restore(cr);
  }
};

}  // namespace

std::vector<std::shared_ptr<WebView>> shownWebViews(View& root) {
  std::vector<std::shared_ptr<WebView>> out;
  collect(root.shared_from_this(), out);
  return out;
}

void renderSegment(cairo_t* cr, View& root, std::size_t segment) {
  // The root is drawn in its own space: undo its frame origin, as View::render would
  // place it in its superview's.
  cairo_save(cr);
  cairo_translate(cr, -root.frame().x(), -root.frame().y());
  SegmentPainter painter{cr, segment};
  painter.paint(root);
  cairo_restore(cr);
}

double effectiveAlpha(const View& view) {
  double alpha = 1;
  std::shared_ptr<const View> hold;
  const View* v = &view;
  while (v) {
    if (v->isHidden()) return 0;
    alpha *= v->alpha();
    // hold keeps each superview alive while the raw pointer to it is in use.
    hold = v->superview();
    v = hold.get();
  }
  return alpha;
}

}  // namespace platform::desktop
