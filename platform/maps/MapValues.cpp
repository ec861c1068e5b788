/*
 * Implements camera hashing, the lock-guarded coordinate list, coordinate boxes that may cross 180
 * degrees, great-circle interpolation and offset, longitude wrapping and the easing curve. Every
 * way of making a CoordinateBounds grows it point by point through including(). center() goes
 * through geometryInterpolate. Each MutablePath call holds the path's mutex, so coordinates()
 * returns a copy taken under the lock.
 */
#include "platform/maps/MapValues.h"

#include <bit>
#include <functional>

namespace platform {

namespace {

constexpr double kDeg = 180.0 / std::numbers::pi;

// Degrees to go east from `from` to reach `to`, in [0, 360).
double eastward(double from, double to) {
  // For example, from 170 to -170: fmod gives -340, and adding 360 gives 20.
  double d = std::fmod(to - from, 360.0);
  return d < 0 ? d + 360.0 : d;
}

}  // namespace

std::int32_t CameraPosition::hash() const {
  // FNV-1a over the raw bit patterns of the values; zoom is a float, so only its 32 bits are
  // mixed.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) {
    h ^= v;
    h *= 1099511628211ull;
  };
  mix(std::bit_cast<std::uint64_t>(target.latitude));
  mix(std::bit_cast<std::uint64_t>(target.longitude));
  mix(std::bit_cast<std::uint32_t>(zoom));
  mix(std::bit_cast<std::uint64_t>(bearing));
  mix(std::bit_cast<std::uint64_t>(viewingAngle));
  // The high half is folded into the low 32 bits before narrowing.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(h ^ (h >> 32)));
}

// --- MutablePath ---

MutablePath& MutablePath::operator=(const MutablePath& other) {
  if (this != &other) {
    // The other path's lock is taken and released inside coordinates() before this one is locked,
    // so the two mutexes are never held together.
    auto copy = other.coordinates();
    std::lock_guard lock(mutex_);
    coords_ = std::move(copy);
  }
  return *this;
}

void MutablePath::addCoordinate(Coordinate c) {
  std::lock_guard lock(mutex_);
  coords_.push_back(c);
}

void MutablePath::insertCoordinate(Coordinate c, std::size_t index) {
  std::lock_guard lock(mutex_);
  // An index equal to the count appends.
  if (index <= coords_.size()) coords_.insert(coords_.begin() + index, c);
}

void MutablePath::replaceCoordinate(std::size_t index, Coordinate c) {
  std::lock_guard lock(mutex_);
  if (index < coords_.size()) coords_[index] = c;
}

void MutablePath::removeCoordinateAtIndex(std::size_t index) {
  std::lock_guard lock(mutex_);
  if (index < coords_.size()) coords_.erase(coords_.begin() + index);
}

void MutablePath::removeLastCoordinate() {
  std::lock_guard lock(mutex_);
  if (!coords_.empty()) coords_.pop_back();
}

void MutablePath::removeAllCoordinates() {
  std::lock_guard lock(mutex_);
  coords_.clear();
}

std::size_t MutablePath::count() const {
  std::lock_guard lock(mutex_);
  return coords_.size();
}

Coordinate MutablePath::coordinateAtIndex(std::size_t index) const {
  std::lock_guard lock(mutex_);
  return index < coords_.size() ? coords_[index] : kCoordinateInvalid;
}

std::vector<Coordinate> MutablePath::coordinates() const {
  std::lock_guard lock(mutex_);
  return coords_;
}

// --- CoordinateBounds ---

CoordinateBounds::CoordinateBounds(Coordinate a, Coordinate b) {
  *this = including(a).including(b);
}

CoordinateBounds CoordinateBounds::fromCoordinates(const std::vector<Coordinate>& coords) {
  CoordinateBounds bounds;
  // Invalid coordinates are skipped by including(), so an empty list or one with only invalid
  // entries gives an invalid box.
  for (const auto& c : coords) bounds = bounds.including(c);
  return bounds;
}

CoordinateBounds CoordinateBounds::fromPath(const MutablePath& path) {
  return fromCoordinates(path.coordinates());
}

CoordinateBounds CoordinateBounds::fromRegion(const VisibleRegion& region) {
  return fromCoordinates({region.nearLeft, region.nearRight, region.farLeft, region.farRight});
}

CoordinateBounds CoordinateBounds::including(Coordinate c) const {
  if (!isValidCoordinate(c)) return *this;
  double lng = c.longitude;
  CoordinateBounds out = *this;
  if (!valid_) {
    out.valid_ = true;
    // The first valid coordinate makes a zero-size box at that point.
    out.ne_ = out.sw_ = {c.latitude, lng};
    return out;
  }
  out.ne_.latitude = std::max(ne_.latitude, c.latitude);
  out.sw_.latitude = std::min(sw_.latitude, c.latitude);
  // Latitude is already grown. Testing with the old south-west latitude leaves only the longitude
  // to decide whether to widen.
  if (!contains({sw_.latitude, lng})) {
    // Grow towards whichever side needs fewer degrees.
    if (eastward(ne_.longitude, lng) <= eastward(lng, sw_.longitude)) {
      // For example, for a box from 10 to 20 and lng 30: eastward(20, 30) = 10 is at most
      // eastward(30, 10) = 340, so the east edge moves to 30.
      out.ne_.longitude = lng;
    } else {
      out.sw_.longitude = lng;
    }
  }
  return out;
}

CoordinateBounds CoordinateBounds::including(const CoordinateBounds& other) const {
  if (!other.valid_) return *this;
  // The other box's corners are added by the same shorter-side rule.
  return including(other.sw_).including(other.ne_);
}

bool CoordinateBounds::contains(Coordinate c) const {
  if (!valid_ || !isValidCoordinate(c)) return false;
  if (c.latitude < sw_.latitude || c.latitude > ne_.latitude) return false;
  double lng = c.longitude;
  if (sw_.longitude <= ne_.longitude) {
    if (lng >= sw_.longitude && lng <= ne_.longitude) return true;
    // 180 and -180 are the same meridian.
    double other = lng == 180 ? -180 : lng == -180 ? 180 : lng;
    return other >= sw_.longitude && other <= ne_.longitude;
  }
  // When the box wraps, a longitude is inside if it is east of sw or west of ne. With sw 170 and
  // ne -170, 175 and -175 are in and 0 is out.
  return lng >= sw_.longitude || lng <= ne_.longitude;
}

Coordinate CoordinateBounds::center() const {
  if (!valid_) return kCoordinateInvalid;
  // This is the great-circle midpoint of the corners, not the midpoint of the box's latitude and
  // longitude ranges.
  return geometryInterpolate(ne_, sw_, 0.5);
}

// --- Spherical geometry ---

Coordinate geometryInterpolate(Coordinate from, Coordinate to, double fraction) {
  double p1 = from.latitude * kRad, l1 = from.longitude * kRad;
  double p2 = to.latitude * kRad, l2 = to.longitude * kRad;
  double x1 = std::cos(p1) * std::cos(l1), y1 = std::cos(p1) * std::sin(l1), z1 = std::sin(p1);
  double x2 = std::cos(p2) * std::cos(l2), y2 = std::cos(p2) * std::sin(l2), z2 = std::sin(p2);
  // The clamp keeps rounding from pushing acos outside its domain.
  double dot = std::clamp(x1 * x2 + y1 * y2 + z1 * z2, -1.0, 1.0);
  double angle = std::acos(dot);
  double a, b;
  // Nearly identical points make sin(angle) close to zero, so linear weights replace the slerp
  // ones.
  if (angle < 1e-12) {
    a = 1 - fraction;
    b = fraction;
  } else {
    double s = std::sin(angle);
    a = std::sin((1 - fraction) * angle) / s;
    b = std::sin(fraction * angle) / s;
  }
  double x = a * x1 + b * x2, y = a * y1 + b * y2, z = a * z1 + b * z2;
  return {std::atan2(z, std::sqrt(x * x + y * y)) * kDeg, std::atan2(y, x) * kDeg};
}

Coordinate geometryOffset(Coordinate from, double distance, double heading) {
  // The distance becomes an angle at the centre of the sphere.
  double d = distance / kEarthRadius, h = heading * kRad;
  double p1 = from.latitude * kRad, l1 = from.longitude * kRad;
  double sp2 = std::sin(p1) * std::cos(d) + std::cos(p1) * std::sin(d) * std::cos(h);
  double p2 = std::asin(std::clamp(sp2, -1.0, 1.0));
  double l2 =
      l1 + std::atan2(std::sin(h) * std::sin(d) * std::cos(p1), std::cos(d) - std::sin(p1) * sp2);
  // The result is wrapped, since adding the bearing change to l1 can pass ±180.
  return {p2 * kDeg, wrapLongitude(l2 * kDeg)};
}

double wrapLongitude(double longitude) {
  // Values already in range come back unchanged.
  if (longitude >= -180 && longitude < 180) return longitude;
  // For example, 190 gives fmod(370, 360) = 10, and 10 - 180 = -170. For -190, fmod gives -10,
  // which becomes 350, then 170.
  double l = std::fmod(longitude + 180.0, 360.0);
  if (l < 0) l += 360;
  return l - 180.0;
}

double easeInEaseOut(double fraction) {
  if (fraction <= 0) return 0;
  if (fraction >= 1) return 1;
  // Solve x(t) = fraction on the Bezier, then read y(t). x(t) is monotonic.
  auto bezier = [](double t, double p1, double p2) {
    double u = 1 - t;
    return 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t;
  };
  double lo = 0, hi = 1, t = fraction;
  // Bisection on the curve's monotonic x: 60 halvings narrow t far below double precision.
  for (int i = 0; i < 60; ++i) {
    t = (lo + hi) / 2;
    if (bezier(t, 0.42, 0.58) < fraction)
      lo = t;
    else
      hi = t;
  }
  // Curve y at the solved t; by symmetry, a fraction of 0.5 gives 0.5.
  return bezier(t, 0.0, 1.0);
}

}  // namespace platform
