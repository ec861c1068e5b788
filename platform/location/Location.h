#pragma once

// One position fix as the location service reports it. Negative accuracies, speed and
// course mark a quantity as invalid and are kept as they are.

#include <cstdint>

#include "platform/location/Coordinate.h"

namespace platform {

struct Location {
  Coordinate coordinate;
  double altitude = 0;
  double horizontalAccuracy = 0;
  double verticalAccuracy = 0;
  double speed = -1;
  double course = -1;
  double timestamp = 0;  // seconds since 1970
  // A stable hash of every value.
  std::int64_t hash() const;
  // Metres to the other fix along the sphere.
  double distanceFromLocation(const Location& other) const {
    return geometryDistance(coordinate, other.coordinate);
  }
  friend bool operator==(const Location&, const Location&) = default;
};

}  // namespace platform
