/*
 * Hashes a fix by folding the raw bit pattern of each of its eight values, in a fixed order, into
 * one 64-bit number with xor then multiply.
 */
#include "platform/location/Location.h"

#include <bit>
#include <initializer_list>

namespace platform {

std::int64_t Location::hash() const {
  std::uint64_t h = 1469598103934665603ull;
  for (double v : {coordinate.latitude, coordinate.longitude, altitude, horizontalAccuracy,
                   verticalAccuracy, speed, course, timestamp}) {
    h ^= std::bit_cast<std::uint64_t>(v);
    h *= 1099511628211ull;
  }
  return static_cast<std::int64_t>(h);
}

}  // namespace platform
