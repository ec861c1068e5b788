#include "platform/location/Coordinate.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace platform {

double geometryDistance(Coordinate from, Coordinate to) {
  constexpr double kRad = std::numbers::pi / 180.0;
  double p1 = from.latitude * kRad, p2 = to.latitude * kRad;
  double dp = p2 - p1, dl = (to.longitude - from.longitude) * kRad;
  double h = std::sin(dp / 2) * std::sin(dp / 2) +
             std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
  return 2 * kEarthRadius * std::asin(std::min(1.0, std::sqrt(h)));
}

}  // namespace platform
