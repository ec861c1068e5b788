// markers_bench: a page in real WebKitGTK makes 1,000 overlays at once (run under Xvfb).
//
// The page loads the map page script (orvane-maps.js, as the demo does), makes a map with
// orvaneMaps.getMap and then calls map.loadPlugin 1,000 times in one turn, through the real
// bridge and the map plugins: markers with the standard image, with a small data-URL icon and
// with an icon file of the web folder, and circles, polylines and polygons. The figure is the
// time from the first call until every create has answered the page (each answer checked:
// its id and icon size, in the order called) and the map has drawn them all: the page then
// asks a probe plugin, which draws the map view as its window would (MapView::draw into an
// image), counts the overlays on the map and checks every one shows in the drawing (the
// pixel at its icon's middle, its centre or its first point differs from the map drawn with
// no overlays). A wrong count, answer or drawing fails the benchmark. No other library makes
// map overlays for a page, so the rows have no peer; the goal bounds each figure: under 1 s.

#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/support/BenchPage.h"
#include "bench/support/BenchReport.h"
#include "host/OVNPlugin.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "platform/maps/Shapes.h"
#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/services/MapsPluginClasses.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"

using bench::evaluate;
using nlohmann::json;

namespace {

constexpr int kCount = 1000;
constexpr int kRuns = 5;

std::shared_ptr<platform::MapView> mapView(OVNPlugin& plugin, const std::string& mapId) {
  auto host = plugin.viewController();
  auto map = host ? std::dynamic_pointer_cast<PluginMap>(host->pluginObjects().objectForKey(mapId))
                  : nullptr;
  auto ctrl = map ? map->mapCtrl() : nullptr;
  return ctrl ? ctrl->map() : nullptr;
}

std::uint32_t pixelAt(const platform::Image& image, platform::Point p) {
  cairo_surface_t* surface = image.surface();
  const int x = static_cast<int>(p.x), y = static_cast<int>(p.y);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  if (!data) return 0;
  const auto* row = data + static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const std::uint32_t*>(row)[x];
}

// The point of an overlay that shows it: its icon's middle, a circle's centre, a polygon's
// first corner moved a little inwards, a polyline's first point.
std::optional<platform::Point> telltale(const platform::Overlay& overlay,
                                        const platform::Projection& projection) {
  if (auto* marker = dynamic_cast<const platform::Marker*>(&overlay)) {
    return marker->iconFrame(projection).center();
  }
  if (auto* circle = dynamic_cast<const platform::Circle*>(&overlay)) {
    return projection.pointForCoordinate(circle->position());
  }
  if (auto* polygon = dynamic_cast<const platform::Polygon*>(&overlay)) {
    const auto& path = polygon->path();
    if (path.count() < 3) return std::nullopt;
    const auto a = projection.pointForCoordinate(path.coordinateAtIndex(0));
    const auto c = projection.pointForCoordinate(path.coordinateAtIndex(2));
    return platform::Point{(a.x * 3 + c.x) / 4, (a.y * 3 + c.y) / 4};
  }
  if (auto* polyline = dynamic_cast<const platform::Polyline*>(&overlay)) {
    if (polyline->path().count() == 0) return std::nullopt;
    return projection.pointForCoordinate(polyline->path().coordinateAtIndex(0));
  }
  return std::nullopt;
}

// The page's probe: "blank" keeps the map drawn with no overlays; "drawn" draws it now and
// answers {"overlays", "shown", "icons"}: the overlays on the map, how many of them show in
// the drawing, and how many markers carry an icon of the size asked ([1], [2]; none for the
// standard image).
class MarkersProbe : public OVNPlugin {
 public:
  static inline std::shared_ptr<platform::Image> blank;

  Action actionFor(const std::string& name) override {
    static const ActionTable<MarkersProbe> table = {{"drawn", &MarkersProbe::drawn}};
    if (auto action = bindAction(this, table, name)) return action;
    return OVNPlugin::actionFor(name);
  }

  void drawn(Command command) {
    const std::string mapId = command->argumentAtIndex(0, json("")).get<std::string>();
    const json width = command->argumentAtIndex(1, json()),
               height = command->argumentAtIndex(2, json());
    auto view = mapView(*this, mapId);
    json answer = {{"overlays", -1}, {"shown", 0}, {"icons", 0}};
    if (view && blank) {
      auto image = view->renderToImage(1);
      const auto projection = view->projection();
      const auto size = view->bounds().size;
      int overlays = 0, shown = 0, icons = 0;
      for (const auto& overlay : view->overlays()) {
        ++overlays;
        auto p = telltale(*overlay, projection);
        if (p && p->x >= 0 && p->y >= 0 && p->x < size.width && p->y < size.height &&
            pixelAt(*image, *p) != pixelAt(*blank, *p)) {
          ++shown;
        }
        auto marker = std::dynamic_pointer_cast<platform::Marker>(overlay);
        auto icon = marker ? marker->icon() : nullptr;
        if (icon && width.is_number() && icon->size().width == width.get<double>() &&
            icon->size().height == height.get<double>()) {
          ++icons;
        }
      }
      answer = {{"overlays", overlays}, {"shown", shown}, {"icons", icons}};
    }
    commandDelegate()->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK, answer),
        command->callbackId());
  }
};

// The page's side: a map over the whole page, and one run of 1,000 creates of a kind.
constexpr const char* kPageScript = R"(
window.benchMap = null;
(function () {
  var element = document.createElement('div');
  element.style.cssText = 'position:absolute;left:0;top:0;width:400px;height:600px';
  document.body.appendChild(element);
  orvaneMaps.getMap(element, {camera: {target: {lat: 51.5, lng: -0.12}, zoom: 12}})
    .then(function (map) { window.benchMap = map; },
          function (error) { window.benchMap = 'failed: ' + error; });
})();
// Spread over the view the same way in every run.
function spot(i) {
  return {lat: 51.5 + ((i * 7919) % 1000 / 1000 - 0.5) * 0.08,
          lng: -0.12 + ((i * 104729) % 1000 / 1000 - 0.5) * 0.1};
}
function optionsFor(kind, i) {
  var p = spot(i), red = [200, 30, 30, 255];
  switch (kind) {
    case 'Circle': return {center: p, radius: 60, fillColor: red, strokeColor: red};
    case 'Polyline': return {points: [p, {lat: p.lat + 0.002, lng: p.lng + 0.003}], color: red,
                             width: 4};
    case 'Polygon': return {points: [p, {lat: p.lat, lng: p.lng + 0.004},
                                     {lat: p.lat - 0.003, lng: p.lng + 0.004},
                                     {lat: p.lat - 0.003, lng: p.lng}], fillColor: red,
                            strokeColor: red};
  }
  var options = {position: p, title: 'Marker ' + i};
  if (window.benchIcon) options.icon = window.benchIcon;
  return options;
}
// Makes `count` overlays of `kind` in one turn; window.benchMs is the time until all have
// answered and the probe found them drawn (-1 when anything is wrong: window.benchWrong says
// what). `size` is the icon size each marker's answer must name.
window.benchRun = function (kind, run, count, size) {
  var map = window.benchMap, type = kind.toLowerCase(), made = [];
  var start = performance.now();
  for (var i = 0; i < count; i++) {
    made.push(map.loadPlugin(kind, optionsFor(kind, i), 'r' + run + '_' + i));
  }
  Promise.all(made).then(function (answers) {
    window.benchAnsweredMs = performance.now() - start;
    for (var i = 0; i < count; i++) {
      var a = answers[i], id = type + '_r' + run + '_' + i;
      var ok = a && a.__pgmId === id &&
               (!size || (a.width === size.width && a.height === size.height));
      if (!ok) throw 'answer ' + i + ' is ' + JSON.stringify(a);
    }
    return new Promise(function (resolve, reject) {
      orvane.exec(resolve, reject, 'Probe', 'drawn',
                  [map.id, window.benchIcon ? size.width : null,
                   window.benchIcon ? size.height : null]);
    });
  }).then(function (drawn) {
    var ms = performance.now() - start;
    var iconsWanted = kind === 'Marker' && window.benchIcon ? count : 0;
    if (drawn.overlays !== count || drawn.shown !== count || drawn.icons !== iconsWanted) {
      window.benchWrong = 'the map has ' + JSON.stringify(drawn);
      window.benchMs = -1;
    } else {
      window.benchMs = ms;
    }
  }).catch(function (error) {
    window.benchWrong = String(error);
    window.benchMs = -1;
  });
};
)";

bool waitInPage(OVNWKWebViewEngine& engine, const std::string& condition) {
  return platform::MainQueue::runUntil(
      [&] { return evaluate(engine, "!!(" + condition + ")") == json(true); }, 60);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace

int main(int argc, char** argv) {
  std::setlocale(LC_ALL, "C");
  platform::MainQueue::bindToCurrentThread();
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "markers_bench: no display (run under xvfb-run)\n");
    return 2;
  }
  platform::ScopedTestHome home;
  platform::LogCapture quiet(std::getenv("BENCH_VERBOSE") == nullptr);

  registerHostClasses();
  registerWebViewEngineClasses();
  registerMapsPluginClasses();
  registerPluginClass<MarkersProbe>("MarkersProbe");
  auto page = bench::startBenchPage(
      home.path(),
      "<preference name=\"google_maps_ios_api_key\" value=\"bench-key\" />"
      "<feature name=\"OrvaneGoogleMaps\"><param name=\"ios-package\" "
      "value=\"OrvaneGoogleMaps\" /><param name=\"onload\" value=\"true\" /></feature>"
      "<feature name=\"Probe\"><param name=\"ios-package\" value=\"MarkersProbe\" /></feature>",
      "markers_bench");
  if (!page) return 1;
  OVNWKWebViewEngine& engine = *page->engine;

  // The map page script and an icon file join the bundle's web folder.
  namespace fs = std::filesystem;
  const fs::path www = fs::path(home.path()) / "Bench.app" / "www";
  const std::string source = ORVANE_SOURCE_DIR;
  fs::copy_file(source + "/plugins/maps/www/orvane-maps.js", www / "orvane-maps.js");
  fs::create_directories(www / "img");
  fs::copy_file(source + "/examples/demo/www/img/pin.png", www / "img" / "pin.png");
  evaluate(engine,
           "var s = document.createElement('script'); s.src = 'orvane-maps.js';"
           "s.onload = function () { window.mapsScript = true; };"
           "document.head.appendChild(s); true");
  if (!waitInPage(engine, "window.mapsScript")) {
    std::fprintf(stderr, "markers_bench: orvane-maps.js did not load\n");
    return 1;
  }
  evaluate(engine, kPageScript);
  if (!waitInPage(engine, "window.benchMap") ||
      evaluate(engine, "typeof window.benchMap === 'object'") != json(true)) {
    std::fprintf(stderr, "markers_bench: no map: %s\n",
                 evaluate(engine, "String(window.benchMap)").dump().c_str());
    return 1;
  }
  const std::string mapId = evaluate(engine, "window.benchMap.id").get<std::string>();

  // The map with no overlays, once the base map has drawn whole.
  auto probe = std::make_shared<MarkersProbe>();
  probe->setViewController(page->controller);
  auto view = mapView(*probe, mapId);
  if (!view) {
    std::fprintf(stderr, "markers_bench: the map has no view\n");
    return 1;
  }
  platform::MainQueue::runUntil(
      [&] {
        MarkersProbe::blank = view->renderToImage(1);
        return view->isBaseMapComplete();
      },
      30);
  if (!MarkersProbe::blank) {
    std::fprintf(stderr, "markers_bench: the map does not draw\n");
    return 1;
  }

  const std::string dataIcon =
      "data:image/png;base64," +
      platform::base64Encode(fileText(source + "/examples/demo/www/img/pin.png"));
  const struct {
    const char* kind;
    const char* what;
    json icon;
    json size;
  } rows[] = {
      {"Marker", "markers, standard image", nullptr, {{"width", 24}, {"height", 40}}},
      {"Marker",
       "markers, data-URL icon",
       {{"url", dataIcon}, {"size", {{"width", 20}, {"height", 20}}}},
       {{"width", 20}, {"height", 20}}},
      {"Marker", "markers, icon file", "img/pin.png", {{"width", 32}, {"height", 32}}},
      {"Circle", "circles", nullptr, nullptr},
      {"Polyline", "polylines", nullptr, nullptr},
      {"Polygon", "polygons", nullptr, nullptr},
  };
  int status = 0, run = 0;
  // A word given runs only the rows whose name holds it (for profiling one of them).
  const std::string only = argc > 1 ? argv[1] : "";
  for (const auto& row : rows) {
    if (std::string(row.what).find(only) == std::string::npos) continue;
    evaluate(engine, "window.benchIcon = " + row.icon.dump() + "; true");
    std::vector<double> all, answered;
    for (int i = 0; i < kRuns; ++i, ++run) {
      const double ms = bench::timedInPage(
          engine, "benchRun('" + std::string(row.kind) + "', " + std::to_string(run) + ", " +
                      std::to_string(kCount) + ", " + row.size.dump() + ")");
      if (ms < 0) {
        std::fprintf(stderr, "markers_bench: %s: %s\n", row.what,
                     evaluate(engine, "String(window.benchWrong)").dump().c_str());
        status = 1;
      } else {
        all.push_back(ms);
        answered.push_back(evaluate(engine, "window.benchAnsweredMs").get<double>());
      }
      // The next run starts on an empty map.
      evaluate(engine,
               "window.benchCleared = false; window.benchMap.clear().then(function () {"
               " window.benchCleared = true; }); true");
      waitInPage(engine, "window.benchCleared");
      platform::MainQueue::runUntil([&] { return view->overlays().empty(); }, 10);
      if (ms < 0) break;
    }
    if (all.empty()) continue;
    std::printf(
        "%d %s: median of %zu runs %.0f ms to answered and drawn (answered %.0f ms); "
        "runs:",
        kCount, row.what, all.size(), bench::median(all), bench::median(answered));
    for (double ms : all) std::printf(" %.0f", ms);
    std::printf("\n");
    bench::reportAlone(std::to_string(kCount) + " " + row.what + " at once, answered + drawn",
                       bench::median(all), "ms", "< 1000");
  }
  return status;
}
