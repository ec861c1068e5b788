#pragma once

// A point on the earth and the one spherical distance that location and maps share.

namespace platform {

// Latitude and longitude in degrees.
struct Coordinate {
  double latitude = 0;
  double longitude = 0;
  friend bool operator==(const Coordinate&, const Coordinate&) = default;
};

// The platform's invalid coordinate; tested with isValidCoordinate().
inline constexpr Coordinate kCoordinateInvalid{-180.0, -180.0};
inline bool isValidCoordinate(Coordinate c) {
  return c.latitude >= -90 && c.latitude <= 90 && c.longitude >= -180 && c.longitude <= 180;
}

// Spherical geometry on a sphere of radius 6371009 m.
inline constexpr double kEarthRadius = 6371009.0;
// Great-circle distance in metres (haversine).
double geometryDistance(Coordinate from, Coordinate to);
// The initial heading from one point to the other, in [0, 360).
double geometryHeading(Coordinate from, Coordinate to);

}  // namespace platform
