// Points per second for marker clusters of 10,000, 100,000 and 1,000,000 seeded points.
// Ours: the cluster plugin's create: (a geocell per point, answered as the page gets it)
// plus grouping the geocells by prefix at every length 1-12, as the page groups them.
// The peer: supercluster (npm, under node in the same run, bench/peers/clusters.mjs): load
// with maxZoom 16 plus getClusters of the whole world. Each side times itself, the two take
// turns, and the medians count; making the points and reading them is outside both timings.
// Both sides must account for every point (totals equal to N) or the benchmark fails.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/BenchReport.h"
#include "bench/support/NodePeer.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "plugins/maps/PluginMarkerCluster.h"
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

// The groups of one prefix length: how many points each prefix stands for.
struct Level {
  std::vector<std::pair<std::string_view, std::size_t>> groups;
  std::size_t total = 0;
};

// Groups the geocells by prefix at every length 1-12: one sort, then one run-length scan per
// length.
std::vector<Level> groupByPrefix(const json& geocells) {
  std::vector<std::string_view> cells;
  cells.reserve(geocells.size());
  for (const json& cell : geocells) cells.push_back(cell.get_ref<const std::string&>());
  std::sort(cells.begin(), cells.end());
  std::vector<Level> levels(12);
  for (std::size_t length = 1; length <= 12; ++length) {
    Level& level = levels[length - 1];
    for (std::size_t i = 0; i < cells.size();) {
      const std::string_view prefix = cells[i].substr(0, length);
      std::size_t j = i + 1;
      while (j < cells.size() && cells[j].substr(0, length) == prefix) ++j;
      level.groups.emplace_back(prefix, j - i);
      level.total += j - i;
      i = j;
    }
  }
  return levels;
}

struct OurRun {
  double seconds;
  bool totalsRight;
  std::size_t groups;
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
  const std::vector<Level> levels = groupByPrefix(geocells);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  OurRun run{seconds, true, 0};
  for (const Level& level : levels) {
    run.totalsRight = run.totalsRight && level.total == points.size();
    run.groups += level.groups.size();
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
  for (const auto& size : sizes) {
    const std::vector<Point> points = seededPoints(size.points);
    json positionList = json::array();
    for (const Point& p : points) positionList.push_back({{"lat", p.lat}, {"lng", p.lng}});
    const std::string file = writePoints(points);
    peer.request({{"op", "load"}, {"path", file}});
    ::unlink(file.c_str());

    bool totalsRight = true;
    std::size_t groups = 0, clusters = 0;
    const bench::Medians medians = bench::alternate(
        size.runs,
        [&] {
          OurRun run = runOurs(points, positionList);
          totalsRight = totalsRight && run.totalsRight;
          groups = run.groups;
          return run.seconds;
        },
        [&] {
          json reply = peer.request({{"op", "run"}});
          totalsRight = totalsRight && reply["result"]["total"] == size.points;
          clusters = reply["result"]["clusters"];
          return reply["seconds"].get<double>();
        });
    const double ours = static_cast<double>(size.points) / medians.ours;
    const double theirs = static_cast<double>(size.points) / medians.peer;
    std::printf(
        "%s points, median of %d alternating runs: ours %.3f s (%zu groups over 12 "
        "lengths), supercluster %.3f s (%zu clusters of the world), totals %s\n",
        size.name, size.runs, medians.ours, groups, medians.peer, clusters,
        totalsRight ? "equal to N" : "WRONG");
    bench::reportResult(std::string("marker clusters ") + size.name +
                            " points, create: + geocell groups vs supercluster",
                        ours, theirs, "1/s", ">= 1");
    if (!totalsRight) status = 1;
  }
  return status;
} catch (const std::exception& e) {
  std::fprintf(stderr, "clusters_bench: %s\n", e.what());
  return 1;
}
