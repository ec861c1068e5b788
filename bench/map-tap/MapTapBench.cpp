// Taps per second through the overlay tap test on object stores of 1,000 and 10,000
// overlays (polylines straight and geodesic, polygons, circles, ground overlays and marker
// records; a few of each under the tap), against the same geometric tests run over a flat
// vector of the same shapes (no store, keys or records), in the same run. Also one tap's time
// at 10,000. No other library does this job, so the rows have no peer: the flat vector's
// figures are printed for scale. At 1,000 both fit the caches and run alike; at 10,000 the store's
// one node and one record per overlay cost a cache miss each where the flat vector streams.

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchReport.h"
#include "platform/maps/GroundOverlay.h"
#include "platform/maps/Projection.h"
#include "platform/maps/Shapes.h"
#include "plugins/maps/map/OverlayTap.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/store/OverlayProperty.h"
#include "plugins/maps/store/PluginObjects.h"

using platform::Coordinate;
using platform::CoordinateBounds;
using platform::MutablePath;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

enum class Kind { Polyline, Geodesic, Polygon, Circle, Ground, Marker };

// One shape as the baseline keeps it: the facts the tap test reads, without a store.
struct FlatShape {
  Kind kind;
  bool visible = true, clickable = true;
  CoordinateBounds bounds;
  float zIndex = 0;
  MutablePath path;
  std::shared_ptr<platform::Circle> circle;
  std::shared_ptr<platform::GroundOverlay> ground;
};

const Coordinate kTap{10, 20};

// Shape i: spread over a wide area, except every 500th, which lies under the tap.
FlatShape makeShape(int i) {
  FlatShape s;
  s.kind = static_cast<Kind>(i % 6);
  const bool under = i % 500 < 6;
  const double lat = under ? kTap.latitude : -60 + (i * 7919 % 12000) / 100.0;
  const double lng = under ? kTap.longitude : -170 + (i * 104729 % 34000) / 100.0;
  const double r = 0.05;
  s.zIndex = static_cast<float>(i % 7);
  switch (s.kind) {
    case Kind::Polyline:
    case Kind::Geodesic:
      s.path = MutablePath({{lat - r, lng - r}, {lat + r, lng + r * 1.01}, {lat + 2 * r, lng}});
      break;
    case Kind::Polygon:
    case Kind::Marker:
      s.path = MutablePath(
          {{lat - r, lng - r}, {lat - r, lng + r}, {lat + r, lng + r}, {lat + r, lng - r}});
      break;
    case Kind::Circle:
      s.circle = platform::Circle::create({lat, lng}, 4000);
      break;
    case Kind::Ground:
      s.ground = platform::GroundOverlay::create(
          CoordinateBounds({lat - r, lng - r}, {lat + r, lng + r}), nullptr);
      break;
  }
  s.bounds = CoordinateBounds({lat - 2 * r, lng - 2 * r}, {lat + 2 * r, lng + 2 * r});
  return s;
}

const char* typeName(Kind kind) {
  switch (kind) {
    case Kind::Polyline:
    case Kind::Geodesic:
      return "polyline";
    case Kind::Polygon:
      return "polygon";
    case Kind::Circle:
      return "circle";
    case Kind::Ground:
      return "groundoverlay";
    case Kind::Marker:
      return "marker";
  }
  return "";
}

void fillStore(PluginObjects& store, const std::vector<FlatShape>& shapes) {
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const FlatShape& s = shapes[i];
    const std::string id = std::to_string(i);
    auto record = std::make_shared<OverlayProperty>();
    record->isVisible = s.visible;
    record->isClickable = s.clickable;
    record->bounds = s.bounds;
    record->zIndex = s.zIndex;
    record->geodesic = s.kind == Kind::Geodesic;
    record->mutablePath = std::make_shared<MutablePath>(s.path);
    store.setObject(record, std::string(typeName(s.kind)) + "_property_" + id);
    if (s.circle) store.setObject(s.circle, "circle_" + id);
    if (s.ground) store.setObject(s.ground, "groundoverlay_" + id);
  }
}

// The geometric tests alone, over the flat vector.
bool flatTap(const std::vector<FlatShape>& shapes, const platform::Projection& projection,
             double threshold) {
  float best = -1;
  bool hit = false;
  for (const FlatShape& s : shapes) {
    if (!s.visible || !s.clickable || !s.bounds.contains(kTap) || s.zIndex < best) continue;
    bool on = false;
    switch (s.kind) {
      case Kind::Polyline:
        on = platform::isValidCoordinate(PluginUtil::isPointOnTheLine(s.path, kTap, projection));
        break;
      case Kind::Geodesic:
        on = platform::isValidCoordinate(
            PluginUtil::isPointOnTheGeodesicLine(s.path, kTap, threshold, projection));
        break;
      case Kind::Polygon:
        on = PluginUtil::isPolygonContains(s.path, kTap, projection);
        break;
      case Kind::Circle:
        on = PluginUtil::isCircleContains(*s.circle, kTap);
        break;
      case Kind::Ground:
        on = s.ground->bounds().contains(kTap);
        break;
      case Kind::Marker:
        break;
    }
    if (on) {
      best = s.zIndex;
      hit = true;
    }
  }
  return hit;
}

// Taps per second of `tap`, run for about a third of a second.
template <class F>
double tapsPerSecond(F&& tap) {
  int taps = 0;
  auto start = std::chrono::steady_clock::now();
  double elapsed = 0;
  do {
    for (int i = 0; i < 10; ++i) tap();
    taps += 10;
    elapsed = seconds(start);
  } while (elapsed < 0.3);
  return taps / elapsed;
}

}  // namespace

int main() {
  const platform::Projection projection(platform::CameraPosition::make(kTap, 12), {320, 480}, {});
  const double threshold = platform::geometryDistance(projection.coordinateForPoint({0, 0}),
                                                      projection.coordinateForPoint({1, 1}));
  for (int count : {1000, 10000}) {
    std::vector<FlatShape> shapes;
    for (int i = 0; i < count; ++i) shapes.push_back(makeShape(i));
    PluginObjects store;
    fillStore(store, shapes);
    if (!overlayTapTest(store, kTap, projection) || !flatTap(shapes, projection, threshold)) {
      std::fprintf(stderr, "map-tap: the tap hits nothing\n");
      return 1;
    }
    // Alternate the two sides so the machine's load falls on both alike.
    double ours = 0, flat = 0;
    for (int round = 0; round < 3; ++round) {
      ours += tapsPerSecond([&] { (void)overlayTapTest(store, kTap, projection); });
      flat += tapsPerSecond([&] { (void)flatTap(shapes, projection, threshold); });
    }
    ours /= 3;
    flat /= 3;
    std::printf("%d overlays: %.0f taps/s through the store, %.0f over a flat vector\n", count,
                ours, flat);
    bench::reportAlone("map tap: taps per second, " + std::to_string(count) + " overlays", ours,
                       "taps/s");
    if (count == 10000) bench::reportAlone("map tap: one tap, 10000 overlays", 1e6 / ours, "us");
  }
  return 0;
}
