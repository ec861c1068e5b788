// Flings the demo's map (Westminster, a 800 x 600 view) at zoom levels 2, 6, 10 and 14 and
// times each frame of the offline base map as the map view draws it, against a 60 Hz frame:
// first while the tiles along the way are still being rendered, then the same fling again
// with them cached. Frames are paced at 60 Hz so the tile workers get the time they would
// on screen. Then the same flings with online tiles over the base map, drawn from memory (the
// tiles were put in the disk cache beforehand and read in by a first fling, so nothing is
// fetched). Then a still view: a 1600 x 1000 window at scale 2 over a tile server of dense
// (@2x, 512-pixel) tiles on 127.0.0.1, at a half-step zoom (about 70 tiles of 1 MiB), loaded
// and then drawn for 20 s without moving: the memory its tiles hold, and the requests made
// meanwhile (no disk cache, so every load is a request; goal 0). Also prints the process's
// peak resident memory. There is no other offline map renderer here to race, so the rows
// stand alone.

#include <cairo.h>

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/BenchReport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/maps/BaseMapTiles.h"
#include "platform/maps/MapView.h"
#include "platform/maps/OnlineTiles.h"
#include "platform/ui/Window.h"

using namespace platform;

namespace {

constexpr double kFrameMs = 1000.0 / 60;
constexpr int kFlingFrames = 90;

double peakResidentMiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
  }
  return 0;
}

// Draws until the base map is whole (tiles and names made), as a map at rest would.
void settle(MapView& map, cairo_t* cr) {
  MainQueue::runUntil(
      [&] {
        map.draw(cr);
        return map.isBaseMapComplete();
      },
      120);
}

// The cameras of one fling from `start`: a pan that slows down, one a 60th of a second.
std::vector<CameraPosition> flingCameras(MapView& map, const CameraPosition& start) {
  map.setCamera(start);
  std::vector<CameraPosition> cameras;
  double vx = 70, vy = 25;
  for (int i = 0; i < kFlingFrames; ++i) {
    Projection proj = map.projection();
    Point c = proj.centerPoint();
    CameraPosition camera = map.camera();
    camera.target = proj.coordinateForPoint({c.x + vx, c.y + vy});
    map.setCamera(camera);
    cameras.push_back(camera);
    vx *= 0.96, vy *= 0.96;
  }
  return cameras;
}

// One fling, a frame every 60th of a second. Returns each frame's drawing time in
// milliseconds.
std::vector<double> fling(MapView& map, cairo_t* cr, const CameraPosition& start) {
  std::vector<double> frames;
  auto next = std::chrono::steady_clock::now();
  for (const CameraPosition& camera : flingCameras(map, start)) {
    map.setCamera(camera);
    auto t0 = std::chrono::steady_clock::now();
    map.draw(cr);
    frames.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    next += std::chrono::microseconds(16667);
    // The rest of the frame: tiles that arrived, other main-loop work.
    while (std::chrono::steady_clock::now() < next) {
      if (!MainQueue::runOnce(false)) std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  return frames;
}

// A tile with some detail to scale, as PNG bytes (256 pixels a side, 512 for dense screens).
std::string tilePng(int side = 256) {
  auto image = Image::create({double(side), double(side)}, 1);
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgb(cr, 0.9, 0.88, 0.84);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0.6, 0.6, 0.65);
  for (int i = 0; i < side; i += 32) {
    cairo_move_to(cr, i, 0), cairo_line_to(cr, side - i, side);
  }
  cairo_stroke(cr);
  cairo_destroy(cr);
  auto png = image->pngData();
  return std::string(png->begin(), png->end());
}

struct StillView {
  double onlineMiB = 0, baseMapMiB = 0;
  std::size_t onlineTiles = 0, baseMapTiles = 0;
  int requestsWhileStill = -1;
};

// The still view: loaded, then drawn every 50 ms for 20 s (more often than a window at rest
// would be) with the main loop running between.
StillView stillView() {
  httplib::Server server;
  std::atomic<int> requests{0};
  const std::string dense = tilePng(512);
  server.Get(R"(/t/\d+/\d+/\d+@2x\.png)", [&](const httplib::Request&, httplib::Response& res) {
    ++requests;
    res.set_header("Cache-Control", "max-age=3600");
    res.set_content(dense, "image/png");
  });
  int port = server.bind_to_any_port("127.0.0.1");
  std::thread thread([&] { server.listen_after_bind(); });
  while (!server.is_running()) std::this_thread::yield();

  const Size size{1600, 1000};
  const double scale = 2;
  OnlineTileSource source;
  source.tiles = "http://127.0.0.1:" + std::to_string(port) + "/t/{z}/{x}/{y}{r}.png";
  auto layer = OnlineTileLayer::create(source, nullptr);
  auto window = Window::create(Rect({0, 0}, size));
  window->makeKeyAndVisible();
  // A half-step zoom: tiles of zoom 13 drawn at 0.71 of their size, 10 x 7 of them.
  auto map = MapView::create(Rect({0, 0}, size), CameraPosition::make(51.5007, -0.1246, 12.5));
  window->addSubview(map);
  map->setScreenScale(scale);
  map->setImageryLayer(layer);
  BaseMapTiles::shared().removeAllTiles();
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, int(size.width * scale),
                                                        int(size.height * scale));
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, scale, scale);
  auto drawFor = [&](double seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      map->draw(cr);
      auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
      while (std::chrono::steady_clock::now() < next) {
        if (!MainQueue::runOnce(false)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
  };
  // Loaded: the base map whole, no load running and no request for a second.
  MainQueue::runUntil(
      [&] {
        int before = requests;
        drawFor(1);
        return map->isBaseMapComplete() && layer->loadsRunning() == 0 && requests == before;
      },
      120);
  StillView still;
  int loaded = requests;
  drawFor(20);
  still.requestsWhileStill = requests - loaded;
  still.onlineMiB = layer->memoryUsed() / 1048576.0;
  still.onlineTiles = layer->tileCount();
  still.baseMapMiB = BaseMapTiles::shared().memoryUsed() / 1048576.0;
  still.baseMapTiles = BaseMapTiles::shared().tileCount();
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  map->removeFromSuperview();
  server.stop();
  thread.join();
  return still;
}

}  // namespace

int main() {
  MainQueue::bindToCurrentThread();
  const Size size{800, 600};
  auto map = MapView::create(Rect({0, 0}, size), CameraPosition::make(51.5007, -0.1246, 2));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 800, 600);
  cairo_t* cr = cairo_create(surface);

  std::vector<double> cold, warm;
  for (float zoom : {2.f, 6.f, 10.f, 14.f}) {
    CameraPosition start = CameraPosition::make(51.5007, -0.1246, zoom);
    map->setCamera(start);
    settle(*map, cr);
    auto first = fling(*map, cr, start);
    // Let the tiles along the way finish, then the same fling again.
    map->setCamera(start);
    MainQueue::runUntil([&] { return false; }, 1.0);
    auto again = fling(*map, cr, start);
    std::printf(
        "zoom %2.0f: first fling median %.2f ms worst %.2f ms; again median %.2f ms worst %.2f "
        "ms\n",
        zoom, bench::median(first), *std::max_element(first.begin(), first.end()),
        bench::median(again), *std::max_element(again.begin(), again.end()));
    cold.insert(cold.end(), first.begin(), first.end());
    warm.insert(warm.end(), again.begin(), again.end());
  }
  // Online tiles: every tile the flings show is fresh in the disk cache (the template's server
  // is never asked), the map is on screen, and a first pass over each fling reads them in.
  ScopedTestHome home;
  OnlineTileSource source;
  source.tiles = "http://127.0.0.1:9/{z}/{x}/{y}.png";
  source.cacheFolder = Sandbox::cachesDirectory() + "/MapTiles";
  auto layer = OnlineTileLayer::create(source, nullptr);
  {
    TileDiskCache disk(source.cacheFolder, source.diskCacheBytes);
    TileDiskCache::Entry entry{tilePng(), 4e9, "", ""};
    for (float zoom : {2.f, 6.f, 10.f, 14.f}) {
      for (const auto& camera : flingCameras(*map, CameraPosition::make(51.5007, -0.1246, zoom))) {
        map->setCamera(camera);
        TileSpan span = visibleTiles(map->projection(), baseMapTileZoom(zoom));
        for (long ty = span.y0; ty <= span.y1; ++ty) {
          for (long tx = span.x0; tx <= span.x1; ++tx) {
            disk.write(tileURL(source.tiles, span.z, span.column(tx), unsigned(ty)), entry);
          }
        }
      }
    }
  }
  auto window = Window::create(Rect({0, 0}, size));
  window->makeKeyAndVisible();
  window->addSubview(map);
  map->setImageryLayer(layer);
  std::vector<double> online;
  for (float zoom : {2.f, 6.f, 10.f, 14.f}) {
    CameraPosition start = CameraPosition::make(51.5007, -0.1246, zoom);
    for (const auto& camera : flingCameras(*map, start)) {
      map->setCamera(camera);
      map->draw(cr);
      MainQueue::runUntil([&] { return layer->loadsRunning() == 0; }, 10);
    }
    auto frames = fling(*map, cr, start);
    std::printf("zoom %2.0f with online tiles in memory: median %.2f ms worst %.2f ms\n", zoom,
                bench::median(frames), *std::max_element(frames.begin(), frames.end()));
    online.insert(online.end(), frames.begin(), frames.end());
  }
  std::printf("online tiles in memory: %zu\n", layer->tileCount());

  std::printf("tile cache: %zu tiles, %.1f MiB of %.0f MiB\n", BaseMapTiles::shared().tileCount(),
              BaseMapTiles::shared().memoryUsed() / 1048576.0,
              BaseMapTiles::shared().memoryLimit() / 1048576.0);

  StillView still = stillView();
  std::printf("still view at scale 2, 1600 x 1000: %zu online tiles (%.1f MiB), %zu base map tiles "
              "(%.1f MiB), %d requests in 20 s\n",
              still.onlineTiles, still.onlineMiB, still.baseMapTiles, still.baseMapMiB,
              still.requestsWhileStill);

  // The goals, in milliseconds of a 60 Hz frame: the median under a quarter of one, the worst
  // under one once the view's tiles are cached.
  char quarter[48], whole[48];
  std::snprintf(quarter, sizeof quarter, " (goal < %.2f ms)", kFrameMs / 4);
  std::snprintf(whole, sizeof whole, " (goal < %.2f ms)", kFrameMs);
  bench::reportAlone(std::string("base map fling frame, median, tiles cached") + quarter,
                     bench::median(warm), "ms");
  bench::reportAlone(std::string("base map fling frame, worst, tiles cached") + whole,
                     *std::max_element(warm.begin(), warm.end()), "ms");
  bench::reportAlone("base map fling frame, median, tiles rendering", bench::median(cold), "ms");
  bench::reportAlone("base map fling frame, worst, tiles rendering",
                     *std::max_element(cold.begin(), cold.end()), "ms");
  bench::reportAlone(
      std::string("online tiles over the base map, fling frame, median, tiles in memory") + quarter,
      bench::median(online), "ms");
  bench::reportAlone(
      std::string("online tiles over the base map, fling frame, worst, tiles in memory") + whole,
      *std::max_element(online.begin(), online.end()), "ms");
  bench::reportAlone("still view, scale 2, 1600x1000 window: memory of the online tiles held",
                     still.onlineMiB, "MiB");
  bench::reportAlone("still view, scale 2, 1600x1000 window: memory of the base map tiles held",
                     still.baseMapMiB, "MiB");
  bench::reportAlone("still view, scale 2, 1600x1000 window: tile requests over 20 s after it "
                     "loaded (goal 0)",
                     still.requestsWhileStill, "requests", "<= 0");
  bench::reportAlone("base map bench peak memory (tiles, data, place names, online tiles)",
                     peakResidentMiB(), "MiB");
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  return 0;
}
