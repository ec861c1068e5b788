// Projects one million coordinates to screen points and back with the map's projection and
// with PROJ (EPSG:4326 to EPSG:3857, scaled to the same 256-point world and camera), and
// prints both rates, their ratio and the largest difference between the two.

#include <proj.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "bench/support/BenchReport.h"
#include "platform/maps/Projection.h"

using platform::Coordinate;
using platform::Point;

namespace {

constexpr std::size_t kCount = 1'000'000;
constexpr double kMercatorRadius = 6378137.0;  // EPSG:3857's sphere

// Wall time since `since`, in seconds, from the steady clock, which never steps back.
double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  // Both sides use this one camera and 320 by 480 view, so their screen points can be compared
  // point for point.
  const platform::CameraPosition camera = platform::CameraPosition::make(48.85, 2.35, 10.5f, 30, 0);
  const platform::Projection projection(camera, {320, 480}, {20, 0, 40, 0});

  // Coordinates spread over a little more than the view.
  std::mt19937_64 rng(42);
  // The view is 320 by 480, so the points reach 300 past each edge: x from -300 to 320 + 300, y
  // from -300 to 480 + 300.
  std::uniform_real_distribution<double> dx(-300, 620), dy(-300, 780);
  std::vector<Coordinate> coords(kCount);
  // Making the inputs uses the map's own inverse projection and runs before either timing starts.
  for (auto& c : coords) c = projection.coordinateForPoint({dx(rng), dy(rng)});

  // Ours.
  std::vector<Point> ours(kCount);
  std::vector<Coordinate> oursBack(kCount);
  // The timing covers both directions, to screen points and back again.
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kCount; ++i) ours[i] = projection.pointForCoordinate(coords[i]);
  for (std::size_t i = 0; i < kCount; ++i) oursBack[i] = projection.coordinateForPoint(ours[i]);
  double oursTime = seconds(start);

  // PROJ: metres on the Mercator plane, then the same world scaling and camera transform.
  PJ_CONTEXT* ctx = proj_context_create();
  PJ* raw = proj_create_crs_to_crs(ctx, "EPSG:4326", "EPSG:3857", nullptr);
  // Normalising puts longitude first, the order in which xs and ys are filled below.
  PJ* pj = raw ? proj_normalize_for_visualization(ctx, raw) : nullptr;
  if (!pj) {
    std::fprintf(stderr, "PROJ could not make EPSG:4326 to EPSG:3857\n");
    return 1;
  }
  // World units per Mercator metre: the world's width over the equator's length of 2πR metres.
  const double worldPerMetre = platform::kWorldSize / (2 * std::numbers::pi * kMercatorRadius);
  // Half the length of the equator in metres, so Mercator x runs from -half to +half; adding half
  // puts longitude -180 at world x 0.
  const double half = std::numbers::pi * kMercatorRadius;
  std::vector<double> xs(kCount), ys(kCount);
  std::vector<Point> theirs(kCount);
  std::vector<Coordinate> theirsBack(kCount);
  // The timing covers copying into xs and ys and the same camera steps as ours, so the two differ
  // mainly in the Mercator step.
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kCount; ++i) xs[i] = coords[i].longitude, ys[i] = coords[i].latitude;
  // The transform works in place on xs and ys with a stride of one double; z and t are not passed.
  proj_trans_generic(pj, PJ_FWD, xs.data(), sizeof(double), kCount, ys.data(), sizeof(double),
                     kCount, nullptr, 0, 0, nullptr, 0, 0);
  for (std::size_t i = 0; i < kCount; ++i) {
    theirs[i] =
        projection.worldToScreen((xs[i] + half) * worldPerMetre, (half - ys[i]) * worldPerMetre);
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    Point w = projection.screenToWorld(theirs[i]);
    xs[i] = w.x / worldPerMetre - half;
    ys[i] = half - w.y / worldPerMetre;
  }
  proj_trans_generic(pj, PJ_INV, xs.data(), sizeof(double), kCount, ys.data(), sizeof(double),
                     kCount, nullptr, 0, 0, nullptr, 0, 0);
  // Coordinate is built latitude first, so ys comes before xs here.
  for (std::size_t i = 0; i < kCount; ++i) theirsBack[i] = {ys[i], xs[i]};
  double theirsTime = seconds(start);
  proj_destroy(pj);
  proj_destroy(raw);
  proj_context_destroy(ctx);

  // maxPoint is the straight distance on screen; maxDegrees is the larger of the latitude and
  // longitude gaps.
  double maxPoint = 0, maxDegrees = 0;
  for (std::size_t i = 0; i < kCount; ++i) {
    maxPoint = std::max(maxPoint, std::hypot(ours[i].x - theirs[i].x, ours[i].y - theirs[i].y));
    maxDegrees = std::max({maxDegrees, std::fabs(oursBack[i].latitude - theirsBack[i].latitude),
                           std::fabs(oursBack[i].longitude - theirsBack[i].longitude)});
  }

  double oursRate = kCount / oursTime, theirsRate = kCount / theirsTime;
  std::printf("coordinates projected to screen points and back: %zu\n", kCount);
  std::printf("map projection: %.1f million per second\n", oursRate / 1e6);
  std::printf("PROJ EPSG:4326 -> EPSG:3857:  %.1f million per second\n", theirsRate / 1e6);
  std::printf("ratio (map projection / PROJ): %.2f\n", oursRate / theirsRate);
  std::printf("largest difference: %.3g points on screen, %.3g degrees back\n", maxPoint,
              maxDegrees);
  bench::reportResult("map projection, coordinates/s vs PROJ", oursRate, theirsRate, "1/s", "-");
  return 0;
}
