#pragma once

// The shapes drawn on a map view: circles, polylines and polygons, and the bases that
// hold their stroke, fill and path.

#include <cairo.h>

#include <memory>
#include <optional>
#include <vector>

#include "platform/maps/MapValues.h"
#include "platform/maps/Overlay.h"
#include "platform/maps/Projection.h"
#include "platform/ui/Color.h"

namespace platform {

// Stroke and fill shared by the shapes. No colour means nothing is stroked or filled.
struct ShapeStyle {
  std::optional<Color> fillColor;
  std::optional<Color> strokeColor;
  double strokeWidth = 1;
};

// What every shape has: a stroke, and a fill that the filled shapes (circles and polygons)
// make public.
class Shape : public Overlay {
 public:
  std::optional<Color> strokeColor() const { return style_.strokeColor; }
  void setStrokeColor(std::optional<Color> c);
  double strokeWidth() const { return style_.strokeWidth; }
  void setStrokeWidth(double w);

 protected:
  explicit Shape(ShapeStyle style) : style_(style) {}
  std::optional<Color> fillColor() const { return style_.fillColor; }
  void setFillColor(std::optional<Color> c);
  const ShapeStyle& shapeStyle() const { return style_; }

 private:
  ShapeStyle style_;
};

class Circle : public Shape {
 public:
  Circle(Coordinate center, double radius);
  static std::shared_ptr<Circle> create(Coordinate center, double radius) {
    return std::make_shared<Circle>(center, radius);
  }
  Coordinate position() const { return center_; }
  void setPosition(Coordinate c);
  double radius() const { return radius_; }
  void setRadius(double metres);
  using Shape::fillColor;
  using Shape::setFillColor;
  void draw(cairo_t* cr, const Projection& projection) const override;

 private:
  Coordinate center_;
  double radius_;
};

// A shape along a path: polylines and polygons.
class PathShape : public Shape {
 public:
  // The shape keeps its own copy of the path.
  const MutablePath& path() const { return path_; }
  void setPath(const MutablePath& path);
  // Great-circle segments when set, straight ones on the map otherwise.
  bool isGeodesic() const { return geodesic_; }
  void setGeodesic(bool g);

 protected:
  PathShape(const MutablePath& path, ShapeStyle style) : Shape(style), path_(path) {}

 private:
  MutablePath path_;
  bool geodesic_ = false;
};

class Polyline : public PathShape {
 public:
  explicit Polyline(const MutablePath& path = {});
  static std::shared_ptr<Polyline> create(const MutablePath& path = {}) {
    return std::make_shared<Polyline>(path);
  }
  void draw(cairo_t* cr, const Projection& projection) const override;
};

class Polygon : public PathShape {
 public:
  explicit Polygon(const MutablePath& path = {});
  static std::shared_ptr<Polygon> create(const MutablePath& path = {}) {
    return std::make_shared<Polygon>(path);
  }
  const std::vector<MutablePath>& holes() const { return holes_; }
  void setHoles(std::vector<MutablePath> holes);
  using Shape::fillColor;
  using Shape::setFillColor;
  void draw(cairo_t* cr, const Projection& projection) const override;

 private:
  std::vector<MutablePath> holes_;
};

}  // namespace platform
