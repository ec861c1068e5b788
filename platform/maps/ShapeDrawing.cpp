/*
 * Draws polylines and polygons, given as coordinate rings, onto a cairo context for one
 * Projection. Each ring becomes a continuous run of world points, with geodesic edges split into
 * pieces. The run is repeated at every world copy that may reach the view, mapped to view points,
 * clipped against a rectangle around the view and added to a single path. That path is filled with
 * the even-odd rule and then stroked. applyWorldTransform sets the cairo matrix to the same
 * rotation, scale and offset as worldToScreen, so world points can be drawn directly.
 */
#include "platform/maps/ShapeDrawing.h"

#include <algorithm>

namespace platform {

namespace {

// World points of a ring, each within half a world of the one before.
std::vector<Point> worldRing(const std::vector<Coordinate>& coords, bool geodesic, bool closed,
                             const Projection& projection) {
  std::vector<Point> out;
  if (coords.empty()) return out;
  out.reserve(coords.size());
  auto add = [&out](Coordinate c) {
    double x = worldX(c.longitude), y = worldY(c.latitude);
    if (!out.empty()) {
      double dx = x - out.back().x;
      // Each point is moved by whole worlds to stay within half a world of the one before, so 179
      // followed by -179 degrees continues 2 degrees east instead of jumping back across the map.
      x = out.back().x + dx - kWorldSize * std::floor((dx + kWorldSize / 2) / kWorldSize);
    }
    out.push_back({x, y});
  };
  // The first point is placed relative to the camera target, so a ring near the view starts in the
  // world copy on show.
  out.push_back({projection.unwrappedWorldX(coords[0].longitude), worldY(coords[0].latitude)});
  std::size_t n = coords.size();
  // A closed ring has an extra edge from the last coordinate back to the first.
  std::size_t segments = closed ? n : n - 1;
  for (std::size_t i = 0; i < segments; ++i) {
    Coordinate a = coords[i], b = coords[(i + 1) % n];
    if (geodesic) {
      // About one piece per degree of arc.
      double degrees = geometryDistance(a, b) / kEarthRadius * 180.0 / std::numbers::pi;
      int pieces = std::clamp(static_cast<int>(std::ceil(degrees)), 1, 180);
      for (int k = 1; k < pieces; ++k)
        add(geometryInterpolate(a, b, static_cast<double>(k) / pieces));
    }
    // The end of the closing edge is the first point, so it is not added again; only the closing
    // edge's interpolated points are.
    if (!closed || i + 1 < n) add(b);
  }
  return out;
}

// Sutherland-Hodgman against one edge of a rectangle.
template <class Inside, class Cross>
std::vector<Point> clipEdge(const std::vector<Point>& in, Inside inside, Cross cross) {
  std::vector<Point> out;
  if (in.empty()) return out;
  out.reserve(in.size() + 4);
  // Starting from the last point means the closing edge is also tested; a crossing point is added
  // whenever an edge enters or leaves the inside.
  Point prev = in.back();
  for (const Point& cur : in) {
    bool ci = inside(cur), pi = inside(prev);
    if (ci) {
      if (!pi) out.push_back(cross(prev, cur));
      out.push_back(cur);
    } else if (pi) {
      out.push_back(cross(prev, cur));
    }
    prev = cur;
  }
  return out;
}

std::vector<Point> clipPolygon(std::vector<Point> pts, const Rect& r) {
  // Called only for points on opposite sides of the edge, so b.x - a.x is never 0 here; the same
  // holds for atY.
  auto atX = [](Point a, Point b, double x) {
    return Point{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)};
  };
  auto atY = [](Point a, Point b, double y) {
    return Point{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y};
  };
  // Four passes, one per side of the rectangle; the result can be empty.
  pts = clipEdge(
      pts, [&](Point p) { return p.x >= r.minX(); },
      [&](Point a, Point b) { return atX(a, b, r.minX()); });
  pts = clipEdge(
      pts, [&](Point p) { return p.x <= r.maxX(); },
      [&](Point a, Point b) { return atX(a, b, r.maxX()); });
  pts = clipEdge(
      pts, [&](Point p) { return p.y >= r.minY(); },
      [&](Point a, Point b) { return atY(a, b, r.minY()); });
  pts = clipEdge(
      pts, [&](Point p) { return p.y <= r.maxY(); },
      [&](Point a, Point b) { return atY(a, b, r.maxY()); });
  return pts;
}

// Liang-Barsky: the part of segment a-b inside r, if any.
bool clipSegment(Point& a, Point& b, const Rect& r) {
  double t0 = 0, t1 = 1, dx = b.x - a.x, dy = b.y - a.y;
  auto edge = [&](double p, double q) {
    // p of 0 means the segment runs parallel to this edge, and it is kept only if it lies on the
    // inner side (q >= 0).
    if (p == 0) return q >= 0;
    double t = q / p;
    if (p < 0) {
      if (t > t1) return false;
      t0 = std::max(t0, t);
    } else {
      if (t < t0) return false;
      t1 = std::min(t1, t);
    }
    return true;
  };
  if (!edge(-dx, a.x - r.minX()) || !edge(dx, r.maxX() - a.x) || !edge(-dy, a.y - r.minY()) ||
      !edge(dy, r.maxY() - a.y)) {
    return false;
  }
  // For a = (-10, 0), b = (10, 0) and a minX of 0, t0 becomes 0.5, so a moves to (0, 0).
  Point na{a.x + t0 * dx, a.y + t0 * dy}, nb{a.x + t1 * dx, a.y + t1 * dy};
  a = na;
  b = nb;
  return true;
}

void setColor(cairo_t* cr, const Color& c) {
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
}

}  // namespace

void applyWorldTransform(cairo_t* cr, const Projection& projection) {
  Point c = projection.centerPoint(), t = projection.targetWorldPoint();
  cairo_translate(cr, c.x, c.y);
  cairo_rotate(cr, -projection.camera().bearing * std::numbers::pi / 180.0);
  cairo_scale(cr, projection.scale(), projection.scale());
  cairo_translate(cr, -t.x, -t.y);
}

void drawShape(cairo_t* cr, const Projection& projection,
               const std::vector<std::vector<Coordinate>>& rings, bool geodesic, bool closed,
               const ShapeStyle& style) {
  bool fill = closed && style.fillColor && !style.fillColor->isClear();
  bool stroke = style.strokeColor && !style.strokeColor->isClear() && style.strokeWidth > 0;
  if (!fill && !stroke) return;
  Size size = projection.viewSize();
  // A 300 x 200 view with a stroke of 4 gets a margin of 368, so the edges added by clipping, and
  // the round caps and joins, lie outside the view.
  double margin = std::max(size.width, size.height) + style.strokeWidth + 64;
  Rect clip(-margin, -margin, size.width + 2 * margin, size.height + 2 * margin);

  std::vector<std::vector<Point>> world;
  double minX = INFINITY, maxX = -INFINITY;
  for (const auto& ring : rings) {
    if (ring.size() < (closed ? 3u : 2u)) {
      // A first ring that is too short means nothing is drawn; later short rings are skipped.
      if (world.empty()) return;  // the outer ring decides whether there is a shape
      continue;
    }
    world.push_back(worldRing(ring, geodesic, closed, projection));
    for (const Point& p : world.back()) minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
  }
  if (world.empty()) return;

  // The copies of the world whose shape may reach the view.
  double viewMin = INFINITY, viewMax = -INFINITY;
  for (Point corner :
       {Point{0, 0}, Point{size.width, 0}, Point{0, size.height}, Point{size.width, size.height}}) {
    double x = projection.screenToWorld(corner).x;
    viewMin = std::min(viewMin, x), viewMax = std::max(viewMax, x);
  }
  // Each bound reaches one world copy beyond those the view's corners touch, and the count is
  // capped at 17 copies (k0 to k0 + 16).
  long k0 = static_cast<long>(std::ceil((viewMin - maxX) / kWorldSize)) - 1;
  long k1 = static_cast<long>(std::floor((viewMax - minX) / kWorldSize)) + 1;
  if (k1 - k0 > 16) k1 = k0 + 16;

  cairo_save(cr);
  cairo_new_path(cr);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (long k = k0; k <= k1; ++k) {
    for (const auto& ring : world) {
      std::vector<Point> screen;
      screen.reserve(ring.size());
      for (const Point& p : ring)
        screen.push_back(projection.worldToScreen(p.x + k * kWorldSize, p.y));
      // A filled shape's stroke follows the clipped polygon, whose added edges are pushed off
      // screen by the margin.
      if (closed) {
        if (fill) {
          auto clipped = clipPolygon(screen, clip);
          if (clipped.size() < 3) continue;
          cairo_move_to(cr, clipped[0].x, clipped[0].y);
          for (std::size_t i = 1; i < clipped.size(); ++i)
            cairo_line_to(cr, clipped[i].x, clipped[i].y);
          cairo_close_path(cr);
          continue;
        }
        // A closed ring drawn only as a stroke repeats its first point so the closing edge is
        // drawn.
        screen.push_back(screen.front());
      }
      for (std::size_t i = 1; i < screen.size(); ++i) {
        Point a = screen[i - 1], b = screen[i];
        // Each segment becomes its own subpath; the round caps make neighbouring segments meet
        // without gaps.
        if (!clipSegment(a, b, clip)) continue;
        cairo_move_to(cr, a.x, a.y);
        cairo_line_to(cr, b.x, b.y);
      }
    }
  }
  if (fill) {
    // Even-odd lets inner rings cut holes whatever their winding direction.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    setColor(cr, *style.fillColor);
    if (stroke) {
      cairo_fill_preserve(cr);
    } else {
      cairo_fill(cr);
    }
  }
  if (stroke) {
    setColor(cr, *style.strokeColor);
    cairo_set_line_width(cr, style.strokeWidth);
    cairo_stroke(cr);
  }
  // cairo_save does not save the path, so the path is cleared before the restore to keep it off
  // the caller's context.
  cairo_new_path(cr);
  cairo_restore(cr);
}

}  // namespace platform
