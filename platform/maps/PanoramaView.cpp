/*
 * Draws a made-up street-level scene for the panorama it shows: sky, ground, a skyline, compass
 * marks, arrows to linked panoramas and the street name, seen through a camera of heading, pitch,
 * zoom and field of view. To move, it posts a lookup in PanoramaStore::shared() to the main queue,
 * shows the result and tells the delegate. A tap on an arrow moves to the linked panorama. Pan and
 * zoom gestures build a new camera and pass it through setCamera, which normalizes it with held()
 * and reports it to the delegate later on the main queue.
 */
#include "platform/maps/PanoramaView.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/foundation/MainQueue.h"

namespace platform {

namespace {

constexpr double kArrowRadius = 22;

// Maps any heading into [0, 360): -10 gives 350 and 720 gives 0. A tiny negative value can round
// to 360 once 360 is added, and the last line turns that into 0.
double wrapHeading(double heading) {
  double h = std::fmod(heading, 360.0);
  if (h < 0) h += 360.0;
  return h == 360.0 ? 0.0 : h;
}

// The signed angle from `from` to `to` in (-180, 180].
double headingDifference(double from, double to) {
  // From 350 to 10: wrap(-340) is 20. From 10 to 350: wrap(340) is 340, above 180, so the result
  // is -20. Exactly opposite gives 180.
  double d = wrapHeading(to - from);
  return d > 180 ? d - 360 : d;
}

// Normalizes a camera before it is stored or compared. Non-finite fields fall back to heading 0,
// pitch 0 and the minimum zoom, and a field of view outside (0, 180) becomes 90.
PanoramaCamera held(PanoramaCamera camera) {
  camera.heading = std::isfinite(camera.heading) ? wrapHeading(camera.heading) : 0;
  camera.pitch = std::isfinite(camera.pitch) ? std::clamp(camera.pitch, -90.0, 90.0) : 0;
  camera.zoom = std::isfinite(camera.zoom)
                    ? std::clamp(camera.zoom, PanoramaView::kMinZoom, PanoramaView::kMaxZoom)
                    : PanoramaView::kMinZoom;
  if (!std::isfinite(camera.fov) || camera.fov <= 0 || camera.fov >= 180) camera.fov = 90;
  return camera;
}

// A stable small number from a text, so each panorama gets its own skyline.
std::uint32_t textHash(const std::string& text, std::uint32_t salt) {
  // Salting with the slot gives each skyline slot of one panorama its own value, and the same
  // value on every draw.
  std::uint32_t h = 2166136261u ^ salt;
  for (unsigned char c : text) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

void showText(cairo_t* cr, const std::string& text, const char* font, double centerX,
              double centerY, bool boxed) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* desc = pango_font_description_from_string(font);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  pango_layout_set_text(layout, text.c_str(), -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // Centres the laid-out text on the given point; the optional box pads it by 8 points on each
  // side and 3 above and below.
  double x = centerX - w / 2.0, y = centerY - h / 2.0;
  if (boxed) {
    cairo_set_source_rgba(cr, 0, 0, 0, 0.55);
    cairo_rectangle(cr, x - 8, y - 3, w + 16, h + 6);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_move_to(cr, x, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

}  // namespace

PanoramaView::PanoramaView(Rect frame) : View(frame) {
  setClipsToBounds(true);
}

PanoramaView::~PanoramaView() = default;

std::shared_ptr<PanoramaView> PanoramaView::panoramaWithFrame(Rect frame, Coordinate coordinate) {
  auto view = std::make_shared<PanoramaView>(frame);
  // The move is posted, so the new view has no panorama, and draws its placeholder, until the main
  // queue runs the lookup.
  view->moveNearCoordinate(coordinate);
  return view;
}

void PanoramaView::report(std::function<void(PanoramaViewDelegate&, PanoramaView&)> call) {
  // Delivery waits for the main queue and holds the view weakly: a view gone by then gets no call,
  // and the delegate is looked up at delivery time.
  std::weak_ptr<View> weak = weak_from_this();
  MainQueue::post([weak, call = std::move(call)] {
    auto view = std::static_pointer_cast<PanoramaView>(weak.lock());
    if (!view) return;
    if (auto d = view->delegate()) call(*d, *view);
  });
}

void PanoramaView::setCamera(const PanoramaCamera& camera) {
  // The delegate receives the normalized camera captured now, not whatever the camera is when the
  // task runs.
  camera_ = held(camera);
  setNeedsDisplay();
  report(
      [camera = camera_](PanoramaViewDelegate& d, PanoramaView& v) { d.didMoveCamera(v, camera); });
}

void PanoramaView::show(const Panorama& panorama) {
  // Showing does not tell the delegate; the move methods do that after calling it.
  panorama_ = panorama;
  setNeedsDisplay();
}

void PanoramaView::moveToPanoramaID(const std::string& panoramaID) {
  std::weak_ptr<View> weak = weak_from_this();
  MainQueue::post([weak, panoramaID] {
    auto view = std::static_pointer_cast<PanoramaView>(weak.lock());
    if (!view) return;
    // The store is read when the task runs, so a load between the call and the task is seen; when
    // nothing is found, the shown panorama stays.
    auto found = PanoramaStore::shared().panoramaWithID(panoramaID);
    if (found) view->show(*found);
    auto d = view->delegate();
    if (!d) return;
    if (found) {
      d->didMoveToPanorama(*view, *found);
    } else {
      d->didFailToMoveToPanoramaID(*view, panoramaID);
    }
  });
}

void PanoramaView::moveNearCoordinate(Coordinate coordinate, std::optional<int> radius,
                                      PanoramaSource source) {
  // No radius means kDefaultRadius; a negative one makes nearest find nothing, so the delegate
  // hears of a failure.
  double metres = radius ? static_cast<double>(*radius) : kDefaultRadius;
  std::weak_ptr<View> weak = weak_from_this();
  MainQueue::post([weak, coordinate, metres, source] {
    auto view = std::static_pointer_cast<PanoramaView>(weak.lock());
    if (!view) return;
    auto found =
        PanoramaStore::shared().nearest(coordinate, metres, source == PanoramaSource::Outdoor);
    if (found) view->show(*found);
    auto d = view->delegate();
    if (!d) return;
    if (found) {
      d->didMoveToPanoramaNearCoordinate(*view, *found, coordinate);
    } else {
      d->didFailToMoveToPanoramaNearCoordinate(*view, coordinate);
    }
  });
}

void PanoramaView::setNavigationLinksHidden(bool hidden) {
  navigationLinksHidden_ = hidden;
  setNeedsDisplay();
}

void PanoramaView::setStreetNamesHidden(bool hidden) {
  streetNamesHidden_ = hidden;
  setNeedsDisplay();
}

double PanoramaView::horizontalFieldOfView() const {
  // Each zoom level above 1 halves the angle: a 90 degree fov at zoom 3 shows 22.5 degrees.
  return camera_.fov / std::pow(2.0, static_cast<double>(camera_.zoom) - 1.0);
}

PanoramaOrientation PanoramaView::orientationForPoint(Point point) const {
  Rect b = bounds();
  double width = b.size.width > 0 ? b.size.width : 1;
  // The same degrees per point applies vertically, and a zero width counts as 1. With width 360
  // and 90 degrees shown, a point 40 right of centre and 20 above it gives heading +10 and pitch
  // +5.
  double degreesPerPoint = horizontalFieldOfView() / width;
  double dx = point.x - (b.origin.x + b.size.width / 2);
  double dy = point.y - (b.origin.y + b.size.height / 2);
  return {wrapHeading(camera_.heading + dx * degreesPerPoint),
          std::clamp(camera_.pitch - dy * degreesPerPoint, -90.0, 90.0)};
}

std::optional<Point> PanoramaView::arrowCenter(const PanoramaLink& link) const {
  if (navigationLinksHidden_) return std::nullopt;
  Rect b = bounds();
  if (b.size.width <= 0 || b.size.height <= 0) return std::nullopt;
  double pointsPerDegree = b.size.width / horizontalFieldOfView();
  // An arrow sits at its heading's offset from the camera heading, in the view's bounds
  // coordinates, 78% of the way down. A link outside the visible angle, including one behind the
  // camera, falls off the view and gets no arrow.
  double x = b.origin.x + b.size.width / 2 +
             headingDifference(camera_.heading, link.heading) * pointsPerDegree;
  if (x < b.origin.x || x > b.origin.x + b.size.width) return std::nullopt;
  return Point{x, b.origin.y + b.size.height * 0.78};
}

void PanoramaView::tap(Point point) {
  if (panorama_) {
    // Links are tried in order and the first arrow within kArrowRadius wins; a tap on an arrow is
    // not reported as didTap.
    for (const auto& link : panorama_->links) {
      auto at = arrowCenter(link);
      if (at && std::hypot(point.x - at->x, point.y - at->y) <= kArrowRadius) {
        moveToPanoramaID(link.panoramaID);
        return;
      }
    }
  }
  report([point](PanoramaViewDelegate& d, PanoramaView& v) { d.didTap(v, point); });
}

void PanoramaView::pan(GesturePhase phase, Point point) {
  // Dropping the last point keeps a drag that continues after gestures are turned back on from
  // jumping.
  if (!orientationGestures_) {
    panLast_.reset();
    return;
  }
  switch (phase) {
    case GesturePhase::Began:
      panLast_ = point;
      break;
    case GesturePhase::Changed:
    case GesturePhase::Ended: {
      // Changed or Ended without a Began is ignored.
      if (!panLast_) break;
      double degreesPerPoint = horizontalFieldOfView() / std::max(1.0, bounds().size.width);
      PanoramaCamera next = camera_;
      // The scene follows the pointer: dragging left turns the view right.
      next.heading -= (point.x - panLast_->x) * degreesPerPoint;
      // Dragging down raises the pitch. At 0.25 degrees per point, a 40 point drag to the right
      // lowers the heading by 10.
      next.pitch += (point.y - panLast_->y) * degreesPerPoint;
      panLast_ = point;
      // Comparing the normalized camera avoids reporting a move that clamping cancels out, e.g.
      // pitch already at 90.
      if (held(next) != camera_) setCamera(next);
      if (phase == GesturePhase::Ended) panLast_.reset();
      break;
    }
    case GesturePhase::Cancelled:
      panLast_.reset();
      break;
  }
}

void PanoramaView::zoomBy(double steps) {
  if (!zoomGestures_ || steps == 0 || !std::isfinite(steps)) return;
  PanoramaCamera next = camera_;
  // Each step changes zoom by half a level, and positive steps zoom out: zoom 3 with 2 steps
  // becomes 2, then held clamps it.
  next.zoom = static_cast<float>(next.zoom - steps * 0.5);
  if (held(next) != camera_) setCamera(next);
}

void PanoramaView::draw(cairo_t* cr) {
  View::draw(cr);
  // Saving around the scene keeps its translation and sources from reaching whatever draws after
  // it.
  cairo_save(cr);
  drawScene(cr);
  cairo_restore(cr);
}

void PanoramaView::drawScene(cairo_t* cr) const {
  Rect b = bounds();
  double w = b.size.width, h = b.size.height;
  if (w <= 0 || h <= 0) return;
  cairo_translate(cr, b.origin.x, b.origin.y);
  if (!panorama_) {
    cairo_set_source_rgb(cr, 0.28, 0.28, 0.30);
    cairo_paint(cr);
    showText(cr, "No panorama here", "Sans 13", w / 2, h / 2, false);
    return;
  }
  const bool outdoor = panorama_->outdoor;
  double pointsPerDegree = w / horizontalFieldOfView();
  // Positive pitch pushes the horizon down, as looking up does: at 4 points per degree, a 10
  // degree pitch puts it 40 points below centre.
  double horizon = h / 2 + camera_.pitch * pointsPerDegree;

  // Sky and ground.
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, horizon - h, 0, horizon);
  if (outdoor) {
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.35, 0.58, 0.86);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.78, 0.88, 0.97);
  } else {
    cairo_pattern_add_color_stop_rgb(sky, 0, 0.55, 0.52, 0.45);
    cairo_pattern_add_color_stop_rgb(sky, 1, 0.80, 0.76, 0.66);
  }
  // The gradient spans one view height ending at the horizon. The paint fills everything, then the
  // ground rectangle covers what lies below the horizon, with zero height when the horizon is
  // below the view.
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  cairo_rectangle(cr, 0, horizon, w, std::max(0.0, h - horizon));
  if (outdoor) {
    cairo_set_source_rgb(cr, 0.45, 0.47, 0.50);
  } else {
    cairo_set_source_rgb(cr, 0.62, 0.50, 0.38);
  }
  cairo_fill(cr);

  // A skyline of the panorama's own, one block per 15 degrees, fixed in the world.
  auto xFor = [&](double heading) {
    return w / 2 + headingDifference(camera_.heading, heading) * pointsPerDegree;
  };
  // 24 slots of 15 degrees cover the full circle. Each slot's hash picks a height of 8 to 27
  // degrees and a shade from 0.35 to 0.64, so the skyline stays put as the camera turns.
  for (int slot = 0; slot < 24; ++slot) {
    double from = slot * 15.0;
    std::uint32_t r = textHash(panorama_->panoramaID, static_cast<std::uint32_t>(slot));
    double height = (8 + r % 20) * pointsPerDegree;
    double x0 = xFor(from), x1 = x0 + 15 * pointsPerDegree;
    if (x1 < 0 || x0 > w) continue;
    double shade = 0.35 + (r >> 8) % 30 / 100.0;
    cairo_set_source_rgb(cr, shade, shade * 0.92, shade * 0.85);
    cairo_rectangle(cr, x0 + 1, horizon - height, x1 - x0 - 2, height);
    cairo_fill(cr);
  }

  // Horizon and compass marks.
  cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
  cairo_set_line_width(cr, 1);
  cairo_move_to(cr, 0, horizon);
  cairo_line_to(cr, w, horizon);
  cairo_stroke(cr);
  static const char* const kCardinal[] = {"N", "E", "S", "W"};
  for (int d = 0; d < 360; d += 10) {
    double x = xFor(d);
    // The 20 point margin still draws a mark whose label shows partly at an edge.
    if (x < -20 || x > w + 20) continue;
    // Ticks reach 12 points at the cardinal headings, 8 at other multiples of 30 and 4 elsewhere.
    double tick = d % 90 == 0 ? 12 : (d % 30 == 0 ? 8 : 4);
    cairo_move_to(cr, x, horizon - tick);
    cairo_line_to(cr, x, horizon + tick);
    cairo_stroke(cr);
    if (d % 90 == 0) showText(cr, kCardinal[d / 90], "Sans Bold 12", x, horizon - 22, false);
  }

  // Arrows to the linked panoramas.
  if (!navigationLinksHidden_) {
    for (const auto& link : panorama_->links) {
      auto at = arrowCenter(link);
      if (!at) continue;
      // arrowCenter works in bounds coordinates, so the origin is taken off again to undo the
      // translate above.
      double x = at->x - b.origin.x, y = at->y - b.origin.y;
      cairo_set_source_rgba(cr, 0, 0, 0, 0.35);
      cairo_arc(cr, x, y, kArrowRadius, 0, 2 * M_PI);
      cairo_fill(cr);
      cairo_set_source_rgb(cr, 1, 1, 1);
      cairo_move_to(cr, x, y - 14);
      cairo_line_to(cr, x + 12, y + 8);
      cairo_line_to(cr, x, y + 2);
      cairo_line_to(cr, x - 12, y + 8);
      cairo_close_path(cr);
      cairo_fill(cr);
    }
  }

  if (!streetNamesHidden_ && !panorama_->street.empty()) {
    // Centred 18 points above the bottom edge in a dark box.
    showText(cr, panorama_->street, "Sans 12", w / 2, h - 18, true);
  }
}

}  // namespace platform
