/*
 * Lays out and draws one image inside a view's bounds. The setters store the image, the content
 * mode or the quarter-turn count, then ask for a redraw. imageRect() works out where the image
 * lands in the unturned layout box. draw() turns the cairo context about the bounds' centre and
 * then hands that rectangle to the image to paint.
 */
#include "platform/ui/ImageView.h"

#include <algorithm>
#include <numbers>

namespace platform {

ImageView::ImageView(Rect frame) : View(frame) {
  setUserInteractionEnabled(false);
  setOpaque(false);
}

std::shared_ptr<ImageView> ImageView::create(std::shared_ptr<Image> image) {
  // With no image the frame is empty, and the null image still goes through setImage, which leaves
  // the view blank.
  Rect frame = image ? Rect({0, 0}, image->size()) : Rect();
  auto view = std::make_shared<ImageView>(frame);
  view->setImage(std::move(image));
  return view;
}

void ImageView::setImage(std::shared_ptr<Image> image) {
  image_ = std::move(image);
  setNeedsDisplay();
}

void ImageView::setContentMode(ContentMode mode) {
  contentMode_ = mode;
  setNeedsDisplay();
}

void ImageView::setQuarterTurns(int turns) {
  // Brings any count into 0-3, negative counts included: -1 gives ((-1 % 4) + 4) % 4 = 3, and 6
  // gives 2.
  quarterTurns_ = ((turns % 4) + 4) % 4;
  setNeedsDisplay();
}

Rect ImageView::imageRect() const {
  Rect box = bounds();
  // For odd turns the layout box has its sides swapped at the same origin, and draw() rotates that
  // box onto the bounds.
  if (quarterTurns_ % 2) box.size = {box.height(), box.width()};
  if (!image_) return {box.origin, {}};
  Size s = image_->size();
  double bw = box.width(), bh = box.height();
  // Sets a rect of `size` so that fraction fx of the spare width lies to its left: 0 puts it at
  // the left edge, 0.5 centres it and 1 puts it at the right. The spare space may be negative, so
  // an oversize image overflows by the same fractions.
  auto placed = [&](Size size, double fx, double fy) {
    return Rect(box.x() + (bw - size.width) * fx, box.y() + (bh - size.height) * fy, size.width,
                size.height);
  };
  switch (contentMode_) {
    case ContentMode::ScaleToFill:
    case ContentMode::Redraw:
      return box;
    case ContentMode::ScaleAspectFit:
    case ContentMode::ScaleAspectFill: {
      // Keeps the divisions below from running on a zero or negative image size.
      if (s.width <= 0 || s.height <= 0) return {box.origin, {}};
      double sx = bw / s.width, sy = bh / s.height;
      // Example: a 200x100 box and a 400x400 image give sx 0.5 and sy 0.25. Fit takes 0.25, giving
      // 100x100 at (50, 0); fill takes 0.5, giving 200x200 at (0, -50).
      double k = contentMode_ == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
      return placed({s.width * k, s.height * k}, 0.5, 0.5);
    }
    case ContentMode::Center:
      return placed(s, 0.5, 0.5);
    case ContentMode::Top:
      return placed(s, 0.5, 0);
    case ContentMode::Bottom:
      return placed(s, 0.5, 1);
    case ContentMode::Left:
      return placed(s, 0, 0.5);
    case ContentMode::Right:
      return placed(s, 1, 0.5);
    case ContentMode::TopLeft:
      return placed(s, 0, 0);
    case ContentMode::TopRight:
      return placed(s, 1, 0);
    case ContentMode::BottomLeft:
      return placed(s, 0, 1);
    case ContentMode::BottomRight:
      return placed(s, 1, 1);
  }
  // Reached only for a value outside the enumerators, which fills the box.
  return box;
}

void ImageView::draw(cairo_t* cr) {
  if (!image_) return;
  Rect b = bounds();
  if (quarterTurns_) {
    // Turn about the centre; the layout box (swapped for odd turns) shares the centre.
    Point c = b.center();
    cairo_translate(cr, c.x, c.y);
    cairo_rotate(cr, quarterTurns_ * std::numbers::pi / 2);
    Rect box = quarterTurns_ % 2 ? Rect(b.x(), b.y(), b.height(), b.width()) : b;
    // Moving back by the turned box's centre puts that box's centre on the bounds' centre. For
    // 100x50 bounds at the origin with one turn, the box is 50x100 and its centre is (25, 50).
    cairo_translate(cr, -box.center().x, -box.center().y);
  }
  image_->draw(cr, imageRect());
}

}  // namespace platform
