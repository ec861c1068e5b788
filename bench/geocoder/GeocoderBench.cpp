// Finds the nearest place for 100,000 random coordinates through the gazetteer's k-d tree and
// by a linear scan over the same places (the largest dot product of unit-sphere vectors, which
// orders places as the great-circle distance does), and prints both rates, their ratio and the
// number of queries where the two disagree (must be 0).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#include "bench/support/BenchReport.h"
#include "platform/location/Gazetteer.h"

using platform::Coordinate;

namespace {

constexpr std::size_t kQueries = 100'000;

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main() {
  auto& gazetteer = platform::Gazetteer::shared();
  if (!gazetteer.load()) {
    std::fprintf(stderr, "%s\n", gazetteer.loadError().c_str());
    return 1;
  }
  const auto& places = gazetteer.places();

  // Uniform over the sphere: sine of the latitude uniform.
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> z(-1, 1), lng(-180, 180);
  std::vector<Coordinate> queries(kQueries);
  for (auto& q : queries) q = {std::asin(z(rng)) * 180 / M_PI, lng(rng)};

  std::vector<const platform::Place*> tree(kQueries);
  auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kQueries; ++i) tree[i] = gazetteer.nearestPlace(queries[i]);
  double treeTime = seconds(start);

  // The same unit vectors the tree holds, laid out for the scan.
  std::vector<double> xs(places.size()), ys(places.size()), zs(places.size());
  for (std::size_t j = 0; j < places.size(); ++j) {
    double v[3];
    platform::unitVector(places[j].coordinate, v);
    xs[j] = v[0], ys[j] = v[1], zs[j] = v[2];
  }
  std::vector<std::size_t> scan(kQueries);
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kQueries; ++i) {
    double q[3];
    platform::unitVector(queries[i], q);
    double best = -2;
    std::size_t bestIndex = 0;
    for (std::size_t j = 0; j < places.size(); ++j) {
      double dot = q[0] * xs[j] + q[1] * ys[j] + q[2] * zs[j];
      if (dot > best) best = dot, bestIndex = j;
    }
    scan[i] = bestIndex;
  }
  double scanTime = seconds(start);
  std::vector<double> scanDistance(kQueries);
  for (std::size_t i = 0; i < kQueries; ++i) {
    scanDistance[i] = platform::geometryDistance(queries[i], places[scan[i]].coordinate);
  }

  // Two places at the same distance are both right: compare distances, not places.
  std::size_t disagreements = 0;
  for (std::size_t i = 0; i < kQueries; ++i) {
    double d = tree[i] ? platform::geometryDistance(queries[i], tree[i]->coordinate) : INFINITY;
    if (std::abs(d - scanDistance[i]) > 1e-6) ++disagreements;
  }

  double treeRate = kQueries / treeTime, scanRate = kQueries / scanTime;
  std::printf("nearest place among %zu places for %zu random coordinates\n", places.size(),
              kQueries);
  std::printf("k-d tree:    %.0f queries per second\n", treeRate);
  std::printf("linear scan: %.0f queries per second\n", scanRate);
  std::printf("ratio (k-d tree / linear scan): %.1f\n", treeRate / scanRate);
  std::printf("disagreements: %zu\n", disagreements);
  bench::reportResult("nearest place, queries/s vs linear scan", treeRate, scanRate, "1/s", ">= 1");
  return disagreements == 0 ? 0 : 1;
}
