// Finds the nearest place for 100,000 random coordinates through the gazetteer's k-d tree and
// by a linear scan over the same places (great-circle distance to every one), and prints
// both rates, their ratio and the number of queries where the two disagree (must be 0).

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

  std::vector<double> scanDistance(kQueries);
  start = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < kQueries; ++i) {
    double best = INFINITY;
    for (const auto& place : places) {
      best = std::min(best, platform::geometryDistance(queries[i], place.coordinate));
    }
    scanDistance[i] = best;
  }
  double scanTime = seconds(start);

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
