#pragma once

// Plain values of the map component: coordinates, camera positions, coordinate paths and
// bounds, the visible region, spherical geometry and the Web Mercator world.

#include <cmath>
#include <cstdint>
#include <mutex>
#include <numbers>
#include <vector>

#include "platform/location/Coordinate.h"
#include "platform/ui/Geometry.h"

namespace platform {

// Where the camera looks: target, zoom (single precision), bearing in degrees clockwise from
// north and viewing angle (tilt) in degrees from straight down.
struct CameraPosition {
  Coordinate target;
  float zoom = 0;
  double bearing = 0;
  double viewingAngle = 0;

  static CameraPosition make(double latitude, double longitude, float zoom, double bearing = 0,
                             double viewingAngle = 0) {
    return {{latitude, longitude}, zoom, bearing, viewingAngle};
  }
  static CameraPosition make(Coordinate target, float zoom) { return {target, zoom, 0, 0}; }
  // A stable hash of the four values.
  std::int32_t hash() const;
  friend bool operator==(const CameraPosition&, const CameraPosition&) = default;
};

// The four corners of what the map view shows; near is the bottom edge, far the top.
struct VisibleRegion {
  Coordinate nearLeft, nearRight, farLeft, farRight;
};

// An ordered list of coordinates that several owners may share and edit (guarded, so that
// a list edited off the main thread can be read on it). Out-of-range edits change nothing.
class MutablePath {
 public:
  MutablePath() = default;
  explicit MutablePath(std::vector<Coordinate> coordinates) : coords_(std::move(coordinates)) {}
  MutablePath(const MutablePath& other) : coords_(other.coordinates()) {}
  MutablePath& operator=(const MutablePath& other);

  void addCoordinate(Coordinate c);
  void addLatitude(double latitude, double longitude) { addCoordinate({latitude, longitude}); }
  void insertCoordinate(Coordinate c, std::size_t index);
  void replaceCoordinate(std::size_t index, Coordinate c);
  void removeCoordinateAtIndex(std::size_t index);
  void removeLastCoordinate();
  void removeAllCoordinates();
  std::size_t count() const;
  // The invalid coordinate for an index out of range.
  Coordinate coordinateAtIndex(std::size_t index) const;
  std::vector<Coordinate> coordinates() const;

 private:
  mutable std::mutex mutex_;
  std::vector<Coordinate> coords_;
};

// A latitude/longitude box given by its north-east and south-west corners. When the
// south-west longitude is greater than the north-east one the box crosses 180 degrees.
// A default-made box is empty (invalid) and contains nothing.
class CoordinateBounds {
 public:
  CoordinateBounds() = default;
  // The smallest box holding both corners (the second is included the short way round).
  CoordinateBounds(Coordinate a, Coordinate b);
  static CoordinateBounds fromPath(const MutablePath& path);
  static CoordinateBounds fromCoordinates(const std::vector<Coordinate>& coords);
  static CoordinateBounds fromRegion(const VisibleRegion& region);

  bool isValid() const { return valid_; }
  Coordinate northEast() const { return ne_; }
  Coordinate southWest() const { return sw_; }
  // Grown to hold c, east or west whichever adds less longitude.
  CoordinateBounds including(Coordinate c) const;
  CoordinateBounds including(const CoordinateBounds& other) const;
  // Inclusive on every edge; wraps across 180 degrees.
  bool contains(Coordinate c) const;
  bool crossesAntimeridian() const { return valid_ && sw_.longitude > ne_.longitude; }
  // The great-circle midpoint of the two corners.
  Coordinate center() const;

  friend bool operator==(const CoordinateBounds&, const CoordinateBounds&) = default;

 private:
  bool valid_ = false;
  Coordinate ne_, sw_;
};

// Spherical geometry on the sphere of platform/location (kEarthRadius, geometryDistance,
// geometryHeading).
// The point at `fraction` of the great circle from `from` to `to`.
Coordinate geometryInterpolate(Coordinate from, Coordinate to, double fraction);
// The point `distance` metres from `from` along `heading` degrees clockwise from north.
Coordinate geometryOffset(Coordinate from, double distance, double heading);

// Degrees to radians.
inline constexpr double kRad = std::numbers::pi / 180.0;

// Web Mercator: the world is kWorldSize points square at zoom 0, (0, 0) at the north-west
// corner (85.0511287798066 N, 180 W); every zoom step doubles it.
inline constexpr double kWorldSize = 256.0;
inline constexpr double kMaxMercatorLatitude = 85.0511287798066;

inline double worldX(double longitude) {
  return (longitude + 180.0) / 360.0 * kWorldSize;
}
inline double worldY(double latitude) {
  double lat = std::fmax(-kMaxMercatorLatitude, std::fmin(kMaxMercatorLatitude, latitude));
  double s = std::sin(lat * std::numbers::pi / 180.0);
  return (0.5 - std::log((1 + s) / (1 - s)) / (4 * std::numbers::pi)) * kWorldSize;
}
inline Point worldPoint(Coordinate c) {
  return {worldX(c.longitude), worldY(c.latitude)};
}
inline double longitudeForWorldX(double x) {
  return x / kWorldSize * 360.0 - 180.0;
}
inline double latitudeForWorldY(double y) {
  return std::atan(std::sinh(std::numbers::pi * (1 - 2 * y / kWorldSize))) * 180.0 /
         std::numbers::pi;
}
inline Coordinate coordinateForWorldPoint(Point p) {
  return {latitudeForWorldY(p.y), longitudeForWorldX(p.x)};
}

// Longitude in [-180, 180).
double wrapLongitude(double longitude);

// The ease-in-ease-out timing curve (cubic Bezier with control points (0.42, 0) and
// (0.58, 1)): the progress at a fraction of the duration.
double easeInEaseOut(double fraction);

}  // namespace platform
