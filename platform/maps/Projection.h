#pragma once

#include <optional>

#include "platform/maps/MapValues.h"
#include "platform/ui/Geometry.h"

namespace platform {

// The map view's mapping between coordinates and its own points for one camera, view size
// and padding. The camera target sits at the centre of the view less its padding; bearing
// turns the map so that the bearing points up. Tilt is not applied. Longitudes are taken
// the short way round from the camera target. A value: cheap to copy, no allocation.
class Projection {
 public:
  Projection() : Projection(CameraPosition{}, Size{}, EdgeInsets{}) {}
  Projection(const CameraPosition& camera, Size viewSize, EdgeInsets padding);

  Point pointForCoordinate(Coordinate c) const {
    return worldToScreen(unwrappedWorldX(c.longitude), worldY(c.latitude));
  }
  Coordinate coordinateForPoint(Point p) const;
  VisibleRegion visibleRegion() const;
  bool containsCoordinate(Coordinate c) const;
  // Points per metre at a coordinate.
  double pointsForMeters(double meters, Coordinate at) const;

  // The world x of a longitude, moved by whole worlds to lie within half a world of the
  // camera target.
  double unwrappedWorldX(double longitude) const {
    double dx = worldX(longitude) - targetX_;
    dx -= kWorldSize * std::floor((dx + kWorldSize / 2) / kWorldSize);
    return targetX_ + dx;
  }
  // World point (zoom 0, not wrapped) to view point, and back.
  Point worldToScreen(double wx, double wy) const {
    double dx = (wx - targetX_) * scale_, dy = (wy - targetY_) * scale_;
    return {center_.x + dx * cos_ + dy * sin_, center_.y - dx * sin_ + dy * cos_};
  }
  Point screenToWorld(Point p) const {
    double sx = (p.x - center_.x) / scale_, sy = (p.y - center_.y) / scale_;
    return {targetX_ + sx * cos_ - sy * sin_, targetY_ + sx * sin_ + sy * cos_};
  }

  const CameraPosition& camera() const { return camera_; }
  Size viewSize() const { return size_; }
  EdgeInsets padding() const { return padding_; }
  // Points per world point: 2^zoom.
  double scale() const { return scale_; }
  Point targetWorldPoint() const { return {targetX_, targetY_}; }
  // The point where the camera target is drawn.
  Point centerPoint() const { return center_; }

 private:
  CameraPosition camera_;
  Size size_;
  EdgeInsets padding_;
  double targetX_ = 0, targetY_ = 0, scale_ = 1, cos_ = 1, sin_ = 0;
  Point center_;
};

// The camera that shows `bounds` inside a view of `viewSize` less `padding` and `insets`,
// with zoom held between the limits; bearing and tilt 0. Nothing for empty bounds.
std::optional<CameraPosition> cameraForBounds(const CoordinateBounds& bounds, Size viewSize,
                                              EdgeInsets padding, EdgeInsets insets, float minZoom,
                                              float maxZoom);

}  // namespace platform
