// Megabytes of KML per second for documents of 1,000, 10,000 and 100,000 seeded placemarks
// (points, lines and polygons with holes, shared styles and style maps, an inline style now
// and then, schema data).
// Ours: the element-tree reader, the KML layer's conversion and the answer's JSON text as the
// bridge writes it. Two peers do the same job in the same run: GDAL's OGR (its KML driver)
// converting the file to GeoJSON text with ogr2ogr, and @xmldom/xmldom's DOMParser,
// @tmcw/togeojson's kml() and JSON.stringify under node (bench/peers/kml.mjs). ogr2ogr runs
// as a tool, so its start-up (measured on a document with no placemarks, in the same rounds)
// is taken off its time. The three take turns and the medians count; making the document and
// reading it are outside every timing. Every side must find every placemark (OGR's feature
// count is read with ogrinfo, outside the timings) or the benchmark fails.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/BenchReport.h"
#include "bench/support/NodePeer.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/XmlDocument.h"
#include "plugins/maps/kml/PluginKmlOverlay.h"

using nlohmann::json;

extern char** environ;

namespace {

// A KML document of `count` placemarks, the same for the same count.
std::string seededDocument(std::size_t count) {
  std::mt19937_64 rng(21 + count);
  std::uniform_real_distribution<double> lat(-60, 60), lng(-170, 170), step(-0.01, 0.01);
  char number[32];
  auto coordinate = [&](double x, double y) {
    std::snprintf(number, sizeof number, "%.6f,%.6f,0", x, y);
    return std::string(number);
  };
  std::string kml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n<Document>\n<name>Seeded</name>\n"
      "<Schema name=\"place\" id=\"PlaceType\">"
      "<SimpleField type=\"string\" name=\"kind\"><displayName>Kind</displayName></SimpleField>"
      "<SimpleField type=\"int\" name=\"rank\"/></Schema>\n";
  const char* const colours[] = {"ff0000ff", "ff00ff00", "ffff0000", "7f00ffff", "ffff00ff"};
  for (int s = 0; s < 5; ++s) {
    kml += "<Style id=\"s" + std::to_string(s) + "\"><IconStyle><color>" + colours[s] +
           "</color><scale>1.1</scale><Icon><href>img/pin.png</href></Icon></IconStyle>"
           "<LineStyle><color>" +
           colours[s] + "</color><width>" + std::to_string(s + 1) +
           "</width></LineStyle><PolyStyle><color>" + colours[(s + 2) % 5] +
           "</color></PolyStyle></Style>\n";
  }
  for (int m = 0; m < 2; ++m) {
    kml += "<StyleMap id=\"m" + std::to_string(m) + "\"><Pair><key>normal</key><styleUrl>#s" +
           std::to_string(m) + "</styleUrl></Pair><Pair><key>highlight</key><styleUrl>#s" +
           std::to_string(m + 2) + "</styleUrl></Pair></StyleMap>\n";
  }
  kml += "<Folder><name>Places</name>\n";
  for (std::size_t i = 0; i < count; ++i) {
    const double x = lng(rng), y = lat(rng);
    kml += "<Placemark id=\"p" + std::to_string(i) + "\"><name>Place " + std::to_string(i) +
           "</name><description><![CDATA[<b>Place</b> number " + std::to_string(i) +
           "]]></description><styleUrl>#";
    // Appended piece by piece: a literal + a short std::string trips GCC 12's -Wrestrict.
    kml += i % 4 == 0 ? 'm' : 's';
    kml += std::to_string(i % 4 == 0 ? i % 2 : i % 5);
    kml += "</styleUrl>";
    if (i % 10 == 9) {
      kml += "<Style><LineStyle><color>ff336699</color><width>2</width></LineStyle></Style>";
    }
    kml += "<ExtendedData><SchemaData schemaUrl=\"#PlaceType\"><SimpleData name=\"kind\">" +
           std::string(i % 3 == 0   ? "point"
                       : i % 3 == 1 ? "line"
                                    : "area") +
           "</SimpleData><SimpleData name=\"rank\">" + std::to_string(i % 100) +
           "</SimpleData></SchemaData></ExtendedData>";
    if (i % 3 == 0) {
      kml += "<Point><coordinates>" + coordinate(x, y) + "</coordinates></Point>";
    } else if (i % 3 == 1) {
      kml += "<LineString><tessellate>1</tessellate><coordinates>";
      double px = x, py = y;
      for (int k = 0; k < 8; ++k) {
        if (k) kml += ' ';
        kml += coordinate(px, py);
        px += step(rng);
        py += step(rng);
      }
      kml += "</coordinates></LineString>";
    } else {
      auto ring = [&](double size) {
        std::string text = "<LinearRing><coordinates>";
        const double corners[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
        for (int k = 0; k < 5; ++k) {
          if (k) text += ' ';
          text += coordinate(x + corners[k][0] * size - size / 2,
                             y + corners[k][1] * size - size / 2);
        }
        return text + "</coordinates></LinearRing>";
      };
      kml += "<Polygon><outerBoundaryIs>" + ring(0.02) + "</outerBoundaryIs><innerBoundaryIs>" +
             ring(0.008) + "</innerBoundaryIs></Polygon>";
    }
    kml += "</Placemark>\n";
  }
  kml += "</Folder>\n</Document>\n</kml>\n";
  return kml;
}

std::size_t placemarksIn(const json& node) {
  std::size_t found = node.value("tagName", "") == "placemark" ? 1 : 0;
  if (auto children = node.find("children"); children != node.end()) {
    for (const json& child : *children) found += placemarksIn(child);
  }
  return found;
}

struct OurRun {
  double seconds;
  std::size_t placemarks;
  std::size_t jsonBytes;
};

// The reader, the conversion and the answer's text, as a create: of the layer makes them.
OurRun runOurs(const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  auto document = platform::XmlDocument::fromData(text);
  if (!document) throw std::runtime_error("the seeded document does not read");
  auto result = OVNPluginResult::resultWithStatusMessageAsDictionary(
      OVNCommandStatusOK, PluginKmlOverlay::parseXmlDocument(*document));
  const std::string written = result->argumentsAsJSON();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, placemarksIn((*result->message())["root"]), written.size()};
}

std::string writeText(const std::string& text) {
  char path[] = "/tmp/orvane-kml-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) throw std::runtime_error("cannot make a KML file");
  ::close(fd);
  std::ofstream(path, std::ios::binary) << text;
  return path;
}

// GDAL's OGR with its KML driver (LIBKML, the other one, is skipped), run as ogr2ogr.
class OgrPeer {
 public:
  // Seconds to turn the file into GeoJSON text (thrown away), start-up included.
  static double convert(const std::string& file) {
    const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, devnull, 1);
    std::vector<std::string> args = {"ogr2ogr", "--config", "GDAL_SKIP",   "LIBKML",
                                     "-f",      "GeoJSON",  "/vsistdout/", file};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(devnull);
    if (spawned != 0) throw std::runtime_error("cannot run ogr2ogr (scripts/setup --bench)");
    int status = 0;
    ::waitpid(pid, &status, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error("ogr2ogr failed on " + file);
    return seconds;
  }

  // The features OGR reads from the file, over all its layers.
  static std::size_t features(const std::string& file) {
    const std::string command =
        "ogrinfo --config GDAL_SKIP LIBKML -ro -so -al '" + file + "' 2>/dev/null";
    FILE* out = ::popen(command.c_str(), "r");
    if (!out) throw std::runtime_error("cannot run ogrinfo");
    std::size_t total = 0, count = 0;
    char line[512];
    while (std::fgets(line, sizeof line, out)) {
      if (std::sscanf(line, "Feature Count: %zu", &count) == 1) total += count;
    }
    ::pclose(out);
    return total;
  }
};

}  // namespace

int main() try {
  bench::NodePeer peer("kml.mjs");
  int status = 0;
  const struct {
    std::size_t placemarks;
    int runs;
    const char* name;
  } sizes[] = {{1'000, 11, "1k"}, {10'000, 7, "10k"}, {100'000, 3, "100k"}};
  const std::string empty = writeText(seededDocument(0));
  for (const auto& size : sizes) {
    const std::string text = seededDocument(size.placemarks);
    const std::string file = writeText(text);
    peer.request({{"op", "load"}, {"path", file}});
    const std::size_t ogrFeatures = OgrPeer::features(file);

    bool countsRight = ogrFeatures == size.placemarks;
    std::size_t jsonBytes = 0, peerJsonBytes = 0;
    std::vector<double> ours, node, ogr, ogrStart;
    // Each round runs every side once, starting with a different one each time, so none
    // always runs on a machine another has just warmed or tired.
    const std::vector<std::function<void()>> sides = {
        [&] {
          OurRun run = runOurs(text);
          countsRight = countsRight && run.placemarks == size.placemarks;
          jsonBytes = run.jsonBytes;
          ours.push_back(run.seconds);
        },
        [&] {
          json reply = peer.request({{"op", "run"}});
          countsRight = countsRight && reply["result"]["placemarks"] == size.placemarks;
          peerJsonBytes = reply["result"]["json"];
          node.push_back(reply["seconds"].get<double>());
        },
        [&] { ogr.push_back(OgrPeer::convert(file)); },
        [&] { ogrStart.push_back(OgrPeer::convert(empty)); },
    };
    for (int round = 0; round < size.runs; ++round) {
      for (std::size_t k = 0; k < sides.size(); ++k) sides[(round + k) % sides.size()]();
    }
    ::unlink(file.c_str());
    const double oursSeconds = bench::median(ours), nodeSeconds = bench::median(node);
    // Start-up alone can measure longer than a small document's run: that leaves no figure.
    const double ogrSeconds = std::max(0.0, bench::median(ogr) - bench::median(ogrStart));
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    std::printf(
        "%s placemarks (%.1f MB of KML), median of %d rounds: ours %.3f s (%.1f MB of answer "
        "JSON), OGR %.3f s (%.3f s less %.3f s of start-up, %zu features), togeojson %.3f s "
        "(%.1f MB of GeoJSON), placemark counts %s\n",
        size.name, megabytes, size.runs, oursSeconds, jsonBytes / 1e6, ogrSeconds,
        bench::median(ogr), bench::median(ogrStart), ogrFeatures, nodeSeconds, peerJsonBytes / 1e6,
        countsRight ? "equal" : "WRONG");
    bench::reportResult(std::string("KML ") + size.name +
                            " placemarks, reader + conversion + JSON vs GDAL OGR to GeoJSON",
                        megabytes / oursSeconds, megabytes / ogrSeconds, "MB/s", ">= 1");
    bench::reportResult(std::string("KML ") + size.name +
                            " placemarks, reader + conversion + JSON vs xmldom + togeojson",
                        megabytes / oursSeconds, megabytes / nodeSeconds, "MB/s", ">= 1");
    if (!countsRight) status = 1;
  }
  ::unlink(empty.c_str());
  return status;
} catch (const std::exception& e) {
  std::fprintf(stderr, "kml_bench: %s\n", e.what());
  return 1;
}
