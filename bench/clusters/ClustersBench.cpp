// Marker clusters for one view at one zoom, from 10,000, 100,000 and 1,000,000 seeded points
// over the world: points per second of the whole job, from the positions to the clusters the
// view shows. The view is a 1280x1024 screen at zoom 5 centred on 0 N 0 E.
// Ours: the cluster plugin's create: (a geocell per point, answered as the page gets it) plus
// the grouping the demo page does (examples/demo/www/demo-clusters.js): the points grouped by
// the first 4 letters of their geocells (cells of about the size of the peer's 40-pixel
// radius at zoom 5), a group of several shown at its members' mean position, a lone point as
// itself; the view shows those whose position is inside it.
// The peer: supercluster (npm, under node in the same run, bench/peers/clusters.mjs): load for
// that one zoom plus getClusters of the view. Each side times itself, the two take turns, and
// the medians count; making the points and reading them is outside both timings.
// Checks that can fail: every geocell the plugin answers must hold its own point (decoded
// here from the letters); supercluster's clusters of the whole world must stand for every
// point.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/BenchReport.h"
#include "bench/support/NodePeer.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "plugins/maps/markers/PluginMarkerCluster.h"
#include "tests/support/RecordingCommandDelegate.h"

using nlohmann::json;

namespace {

struct Point {
  double lat, lng;
};

// Keeps only the last answer: the bench reads it, and a copy would be timed.
class LastAnswer : public testsupport::RecordingCommandDelegate {
 public:
  std::shared_ptr<const OVNPluginResult> last;
  void sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                        const std::optional<std::string>&) override {
    last = std::move(result);
  }
};

std::vector<Point> seededPoints(std::size_t n) {
  std::mt19937_64 rng(21);
  std::uniform_real_distribution<double> lat(-85, 85), lng(-180, 180);
  std::vector<Point> points(n);
  for (auto& p : points) p = {lat(rng), lng(rng)};
  return points;
}

// The box of a geocell, decoded from its letters: each letter picks one of 4x4 sub-cells, its
// bits (y1 x1 y0 x0, high to low) the column x and the row y.
struct Box {
  double south = -90, north = 90, west = -180, east = 180;
};
Box boxOf(std::string_view cell) {
  Box box;
  for (char letter : cell) {
    const int v = letter <= '9' ? letter - '0' : letter - 'a' + 10;
    const int x = ((v >> 1) & 2) | (v & 1), y = ((v >> 2) & 2) | ((v >> 1) & 1);
    const double latStep = (box.north - box.south) / 4, lngStep = (box.east - box.west) / 4;
    box.south += y * latStep;
    box.north = box.south + latStep;
    box.west += x * lngStep;
    box.east = box.west + lngStep;
  }
  return box;
}

// The view: west, south, east, north in degrees, a 1280x1024 screen at zoom 5 (256-pixel
// tiles) centred on 0 N 0 E.
constexpr int kZoom = 5;
constexpr std::size_t kPrefix = 4;
const double kHalfWidth = 640.0 / (256 << kZoom) * 360;
const double kWorldPixels = 256 << kZoom;
double latitudeAtPixels(double pixelsFromEquator) {
  return std::atan(std::sinh(pixelsFromEquator / kWorldPixels * 2 * M_PI)) * 180 / M_PI;
}
const double kView[4] = {-kHalfWidth, latitudeAtPixels(-512), kHalfWidth, latitudeAtPixels(512)};
bool inView(double lat, double lng) {
  return lng >= kView[0] && lng <= kView[2] && lat >= kView[1] && lat <= kView[3];
}

struct OurRun {
  double seconds;
  std::size_t clusters;  // shown in the view, lone points included
  std::size_t points;    // those clusters stand for
  std::size_t cellsOutsideTheirPoint;
};

OurRun runOurs(const std::vector<Point>& points, const json& positionList) {
  auto plugin = std::make_shared<PluginMarkerCluster>();
  auto answers = std::make_shared<LastAnswer>();
  plugin->setCommandDelegate(answers);
  auto command = std::make_shared<OVNInvokedUrlCommand>(
      json::array({"MarkerCluster", {{"positionList", positionList}}, nullptr}), "cb",
      "m-markercluster", "create");
  const auto start = std::chrono::steady_clock::now();
  plugin->create(command);
  const json& geocells = (*answers->last->message())["geocellList"];
  // The page's grouping: members by prefix, then each group's position.
  std::unordered_map<std::string_view, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < geocells.size(); ++i) {
    groups[std::string_view(geocells[i].get_ref<const std::string&>()).substr(0, kPrefix)]
        .push_back(i);
  }
  OurRun run{0, 0, 0, 0};
  for (const auto& [prefix, members] : groups) {
    double lat = 0, lng = 0;
    for (std::size_t i : members) lat += points[i].lat, lng += points[i].lng;
    if (inView(lat / members.size(), lng / members.size())) {
      ++run.clusters;
      run.points += members.size();
    }
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (geocells.size() != points.size()) {
    run.cellsOutsideTheirPoint = points.size();
    return run;
  }
  for (std::size_t i = 0; i < points.size(); ++i) {
    const Box box = boxOf(geocells[i].get_ref<const std::string&>());
    const double e = 1e-9;
    if (points[i].lat < box.south - e || points[i].lat > box.north + e ||
        points[i].lng < box.west - e || points[i].lng > box.east + e)
      ++run.cellsOutsideTheirPoint;
  }
  return run;
}

std::string writePoints(const std::vector<Point>& points) {
  char path[] = "/tmp/orvane-clusters-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot make a points file");
  ::close(fd);
  std::ofstream out(path, std::ios::binary);
  for (const Point& p : points) {
    out.write(reinterpret_cast<const char*>(&p.lat), sizeof p.lat);
    out.write(reinterpret_cast<const char*>(&p.lng), sizeof p.lng);
  }
  return path;
}

}  // namespace

int main() try {
  bench::NodePeer peer("clusters.mjs");
  int status = 0;
  const struct {
    std::size_t points;
    int runs;
    const char* name;
  } sizes[] = {{10'000, 11, "10k"}, {100'000, 7, "100k"}, {1'000'000, 3, "1M"}};
  const json view = json::array({kView[0], kView[1], kView[2], kView[3]});
  for (const auto& size : sizes) {
    const std::vector<Point> points = seededPoints(size.points);
    json positionList = json::array();
    std::size_t pointsInView = 0;
    for (const Point& p : points) {
      positionList.push_back({{"lat", p.lat}, {"lng", p.lng}});
      pointsInView += inView(p.lat, p.lng);
    }
    const std::string file = writePoints(points);
    peer.request({{"op", "load"}, {"path", file}});
    ::unlink(file.c_str());

    OurRun ours{};
    std::size_t cellsWrong = 0;
    json theirs;
    const bench::Medians medians = bench::alternate(
        size.runs,
        [&] {
          ours = runOurs(points, positionList);
          cellsWrong += ours.cellsOutsideTheirPoint;
          return ours.seconds;
        },
        [&] {
          json reply = peer.request({{"op", "run"}, {"zoom", kZoom}, {"view", view}});
          theirs = reply["result"];
          return reply["seconds"].get<double>();
        });
    const std::size_t peerWorldPoints =
        peer.request({{"op", "check"}, {"zoom", kZoom}})["result"]["points"];
    const bool right = cellsWrong == 0 && peerWorldPoints == size.points;
    std::printf(
        "%s points (%zu in the view), median of %d alternating runs: ours %.3f s (%zu clusters "
        "standing for %zu points), supercluster %.3f s (%zu clusters standing for %zu points); "
        "geocells not holding their point: %zu, supercluster's world at zoom %d stands for %zu "
        "points%s\n",
        size.name, pointsInView, size.runs, medians.ours, ours.clusters, ours.points, medians.peer,
        theirs["clusters"].get<std::size_t>(), theirs["points"].get<std::size_t>(), cellsWrong,
        kZoom, peerWorldPoints, right ? "" : " WRONG");
    bench::reportResult(std::string("marker clusters ") + size.name +
                            " points, one view: create: + page grouping vs supercluster",
                        static_cast<double>(size.points) / medians.ours,
                        static_cast<double>(size.points) / medians.peer, "1/s", ">= 1");
    if (!right) status = 1;
  }
  return status;
} catch (const std::exception& e) {
  std::fprintf(stderr, "clusters_bench: %s\n", e.what());
  return 1;
}
