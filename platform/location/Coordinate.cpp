/*
 * Haversine distance and initial bearing between two coordinates given in degrees, converted to
 * radians with kRad and back with kDeg.
 */
#include "platform/location/Coordinate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

namespace {
constexpr double kRad = std::numbers::pi / 180.0;
constexpr double kDeg = 180.0 / std::numbers::pi;
}  // namespace

double geometryDistance(Coordinate from, Coordinate to) {
  double p1 = from.latitude * kRad, p2 = to.latitude * kRad;
  double dp = p2 - p1, dl = (to.longitude - from.longitude) * kRad;
  double h = std::sin(dp / 2) * std::sin(dp / 2) +
             std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  // The min keeps rounding from pushing sqrt(h) above 1 for nearly antipodal points, where asin
  // would give NaN.
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

double geometryHeading(Coordinate from, Coordinate to) {
  double p1 = from.latitude * kRad, p2 = to.latitude * kRad;
  double dl = (to.longitude - from.longitude) * kRad;
  double y = std::sin(dl) * std::cos(p2);
  double x = std::cos(p1) * std::sin(p2) - std::sin(p1) * std::cos(p2) * std::cos(dl);
  double deg = std::atan2(y, x) * kDeg;
  // atan2 answers in (-180, 180]; a due-west heading of -90 becomes 270.
  return deg < 0 ? deg + 360 : deg;
}

}  // namespace platform
