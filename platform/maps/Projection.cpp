/*
 * Builds the constants that the inline mappings in Projection.h read, and derives coordinates, the
 * visible region and a fitting camera from them. The constructor stores the camera target as an
 * unwrapped world point, the scale 2^zoom, the cosine and sine of the bearing, and the centre of
 * the padded view. Every method after it goes through screenToWorld or worldToScreen with those
 * values, so changing one of them changes every mapping.
 */
#include "platform/maps/Projection.h"

#include <algorithm>

namespace platform {

Projection::Projection(const CameraPosition& camera, Size viewSize, EdgeInsets padding)
    : camera_(camera), size_(viewSize), padding_(padding) {
  Point t = worldPoint(camera.target);
  targetX_ = t.x;
  targetY_ = t.y;
  // Zoom 3 gives a scale of 8, so one world point spans 8 view points.
  scale_ = std::exp2(static_cast<double>(camera.zoom));
  double b = camera.bearing * std::numbers::pi / 180.0;
  cos_ = std::cos(b);
  sin_ = std::sin(b);
  // With a width of 100, a left padding of 20 and a right padding of 0, the centre x is 20 + 80 /
  // 2 = 60.
  center_ = {padding.left + (viewSize.width - padding.left - padding.right) / 2,
             padding.top + (viewSize.height - padding.top - padding.bottom) / 2};
}

Coordinate Projection::coordinateForPoint(Point p) const {
  Point w = screenToWorld(p);
  // screenToWorld can leave x outside one world, so it is brought back into [0, world size); fmod
  // keeps the sign, so an x of -10 becomes world size - 10.
  double x = std::fmod(w.x, kWorldSize);
  if (x < 0) x += kWorldSize;
  return {latitudeForWorldY(w.y), wrapLongitude(longitudeForWorldX(x))};
}

VisibleRegion Projection::visibleRegion() const {
  // View y grows downward, so maxY is the bottom edge; with bearing 0 the first two corners are
  // the southern ones.
  Rect r = Rect(0, 0, size_.width, size_.height).insetBy(padding_);
  return {coordinateForPoint({r.minX(), r.maxY()}), coordinateForPoint({r.maxX(), r.maxY()}),
          coordinateForPoint({r.minX(), r.minY()}), coordinateForPoint({r.maxX(), r.minY()})};
}

bool Projection::containsCoordinate(Coordinate c) const {
  // Tested against the whole view, not the padded area, and a point on the edge counts as inside.
  Point p = pointForCoordinate(c);
  return p.x >= 0 && p.y >= 0 && p.x <= size_.width && p.y <= size_.height;
}

double Projection::pointsForMeters(double meters, Coordinate at) const {
  // Mercator stretches distances by 1 / cos(latitude).
  double worldPerMeter = kWorldSize / (2 * std::numbers::pi * kEarthRadius *
                                       std::cos(at.latitude * std::numbers::pi / 180));
  return meters * worldPerMeter * scale_;
}

std::optional<CameraPosition> cameraForBounds(const CoordinateBounds& bounds, Size viewSize,
                                              EdgeInsets padding, EdgeInsets insets, float minZoom,
                                              float maxZoom) {
  // Invalid bounds give nothing, so callers must handle the empty case.
  if (!bounds.isValid()) return std::nullopt;
  Coordinate sw = bounds.southWest(), ne = bounds.northEast();
  double x1 = worldX(sw.longitude), x2 = worldX(ne.longitude);
  // Bounds that cross the antimeridian, such as 170 to -170 degrees, get x2 moved up one world, so
  // the width covers 20 degrees and not 340.
  if (x2 < x1) x2 += kWorldSize;
  double yTop = worldY(ne.latitude), yBottom = worldY(sw.latitude);
  double w = x2 - x1, h = yBottom - yTop;

  Rect padded = Rect(0, 0, viewSize.width, viewSize.height).insetBy(padding);
  Rect area = padded.insetBy(insets);
  // If the bounds are a single point, w and h are both 0 and fit stays infinite, so the zoom stays
  // at maxZoom; if the area has no room left, minZoom is used.
  double zoom = maxZoom;
  if (area.width() > 0 && area.height() > 0) {
    double fit = INFINITY;
    if (w > 0) fit = std::min(fit, area.width() / w);
    if (h > 0) fit = std::min(fit, area.height() / h);
    // An area 400 points wide and bounds 100 world points wide give a fit of 4 and a zoom of 2.
    if (std::isfinite(fit)) zoom = std::log2(fit);
  } else {
    zoom = minZoom;
  }
  float z = std::clamp(static_cast<float>(zoom), minZoom, maxZoom);
  double scale = std::exp2(static_cast<double>(z));
  // The bounds' centre goes to the centre of the area; the target is what then lies at the
  // centre of the padded view.
  double cx = (x1 + x2) / 2 - (area.midX() - padded.midX()) / scale;
  double cy = (yTop + yBottom) / 2 - (area.midY() - padded.midY()) / scale;
  double wx = std::fmod(cx, kWorldSize);
  if (wx < 0) wx += kWorldSize;
  Coordinate target{latitudeForWorldY(cy), wrapLongitude(longitudeForWorldX(wx))};
  return CameraPosition{target, z, 0, 0};
}

}  // namespace platform
