/*
 * Keeps the stroke, fill and geometry of circles, polylines and polygons, and turns each into
 * rings of coordinates for drawShape. Every setter stores its value and then calls changed(). Each
 * draw reads the state back and passes the rings on, with the geodesic flag and whether the rings
 * are closed.
 */
#include "platform/maps/Shapes.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/maps/ShapeDrawing.h"

namespace platform {

// --- Shape ---

void Shape::setStrokeColor(std::optional<Color> c) {
  style_.strokeColor = c;
  changed();
}
void Shape::setStrokeWidth(double w) {
  style_.strokeWidth = w;
  changed();
}
void Shape::setFillColor(std::optional<Color> c) {
  style_.fillColor = c;
  changed();
}

// --- Circle ---

Circle::Circle(Coordinate center, double radius)
    : Shape({std::nullopt, Color::black(), 1}), center_(center), radius_(radius) {}

void Circle::setPosition(Coordinate c) {
  center_ = c;
  changed();
}
void Circle::setRadius(double metres) {
  radius_ = metres;
  changed();
}

void Circle::draw(cairo_t* cr, const Projection& projection) const {
  // A zero or negative radius draws nothing at all.
  if (radius_ <= 0) return;
  // Corners about two points apart on the screen, and 90 for a circle 29 points across or
  // more: a small circle drawn as a 90-cornered figure costs as much as a large one.
  constexpr int kMostSteps = 90, kFewestSteps = 16;
  const Point middle = projection.pointForCoordinate(center_);
  const Point edge = projection.pointForCoordinate(geometryOffset(center_, radius_, 0));
  const double screenRadius = std::hypot(edge.x - middle.x, edge.y - middle.y);
  // The corner count is ceil(pi × the on-screen radius), held between 16 and 90. A radius of 10
  // points gives 32 corners. One of 2 points gives 7, which is raised to 16. An edge point that
  // projects to nothing finite gets 90.
  const int steps = std::isfinite(screenRadius)
                        ? std::clamp(static_cast<int>(std::ceil(std::numbers::pi * screenRadius)),
                                     kFewestSteps, kMostSteps)
                        : kMostSteps;
  std::vector<Coordinate> ring;
  ring.reserve(steps);
  // Corners sit at equal angles of 360/steps, so 32 steps place one every 11.25.
  for (int i = 0; i < steps; ++i)
    ring.push_back(geometryOffset(center_, radius_, i * 360.0 / steps));
  drawShape(cr, projection, {ring}, false, true, shapeStyle());
}

// --- PathShape ---

void PathShape::setPath(const MutablePath& path) {
  path_ = path;
  changed();
}
void PathShape::setGeodesic(bool g) {
  geodesic_ = g;
  changed();
}

// --- Polyline ---

Polyline::Polyline(const MutablePath& path) : PathShape(path, {std::nullopt, Color::blue(), 1}) {}

void Polyline::draw(cairo_t* cr, const Projection& projection) const {
  ShapeStyle style = shapeStyle();
  // The fill is dropped so that an open path is only stroked.
  style.fillColor.reset();
  drawShape(cr, projection, {path().coordinates()}, isGeodesic(), false, style);
}

// --- Polygon ---

Polygon::Polygon(const MutablePath& path) : PathShape(path, {Color::blue(), Color::black(), 1}) {}

void Polygon::setHoles(std::vector<MutablePath> holes) {
  holes_ = std::move(holes);
  changed();
}

void Polygon::draw(cairo_t* cr, const Projection& projection) const {
  // The outer ring comes first and the holes follow, so the even-odd fill cuts each hole out.
  std::vector<std::vector<Coordinate>> rings{path().coordinates()};
  for (const auto& h : holes_) rings.push_back(h.coordinates());
  drawShape(cr, projection, rings, isGeodesic(), true, shapeStyle());
}

}  // namespace platform
