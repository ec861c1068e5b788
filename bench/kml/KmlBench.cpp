// Megabytes of KML per second for documents of 1,000, 10,000 and 100,000 seeded placemarks
// (points, lines and polygons with holes, shared styles and style maps, an inline style now
// and then, schema data).
// Ours: the element-tree reader, the KML layer's conversion and the answer's JSON text as the
// bridge writes it. The peer: @xmldom/xmldom's DOMParser, @tmcw/togeojson's kml() and
// JSON.stringify (npm, under node in the same run, bench/peers/kml.mjs). Each side times
// itself, the two take turns, and the medians count; making the document and reading it are
// outside both timings. Both sides must find every placemark or the benchmark fails.

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "bench/support/BenchReport.h"
#include "bench/support/NodePeer.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/XmlDocument.h"
#include "plugins/maps/PluginKmlOverlay.h"

using nlohmann::json;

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
           "]]></description><styleUrl>#" +
           (i % 4 == 0 ? "m" + std::to_string(i % 2) : "s" + std::to_string(i % 5)) + "</styleUrl>";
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
        kml += (k ? " " : "") + coordinate(px, py);
        px += step(rng);
        py += step(rng);
      }
      kml += "</coordinates></LineString>";
    } else {
      auto ring = [&](double size) {
        std::string text = "<LinearRing><coordinates>";
        const double corners[][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}};
        for (int k = 0; k < 5; ++k) {
          text += (k ? " " : "") + coordinate(x + corners[k][0] * size - size / 2,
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

}  // namespace

int main() try {
  bench::NodePeer peer("kml.mjs");
  int status = 0;
  const struct {
    std::size_t placemarks;
    int runs;
    const char* name;
  } sizes[] = {{1'000, 11, "1k"}, {10'000, 7, "10k"}, {100'000, 3, "100k"}};
  for (const auto& size : sizes) {
    const std::string text = seededDocument(size.placemarks);
    const std::string file = writeText(text);
    peer.request({{"op", "load"}, {"path", file}});
    ::unlink(file.c_str());

    bool countsRight = true;
    std::size_t jsonBytes = 0, peerJsonBytes = 0;
    const bench::Medians medians = bench::alternate(
        size.runs,
        [&] {
          OurRun run = runOurs(text);
          countsRight = countsRight && run.placemarks == size.placemarks;
          jsonBytes = run.jsonBytes;
          return run.seconds;
        },
        [&] {
          json reply = peer.request({{"op", "run"}});
          countsRight = countsRight && reply["result"]["placemarks"] == size.placemarks;
          peerJsonBytes = reply["result"]["json"];
          return reply["seconds"].get<double>();
        });
    const double megabytes = static_cast<double>(text.size()) / 1e6;
    std::printf(
        "%s placemarks (%.1f MB of KML), median of %d alternating runs: ours %.3f s (%.1f MB "
        "of answer JSON), togeojson %.3f s (%.1f MB of GeoJSON), placemark counts %s\n",
        size.name, megabytes, size.runs, medians.ours, jsonBytes / 1e6, medians.peer,
        peerJsonBytes / 1e6, countsRight ? "equal" : "WRONG");
    bench::reportResult(std::string("KML ") + size.name +
                            " placemarks, reader + conversion + JSON vs xmldom + togeojson",
                        megabytes / medians.ours, megabytes / medians.peer, "MB/s", ">= 1");
    if (!countsRight) status = 1;
  }
  return status;
} catch (const std::exception& e) {
  std::fprintf(stderr, "kml_bench: %s\n", e.what());
  return 1;
}
