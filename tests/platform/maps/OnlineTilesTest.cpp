// Online raster tiles over the offline base map, from a tile server on 127.0.0.1 that makes
// each tile a colour of its own: the template filled, the tiles drawn where they belong, the
// disk cache and its freshness, failures showing the offline map, and no load for a map that
// is not on screen.

#include <gtest/gtest.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/maps/BaseMapTiles.h"
#include "platform/maps/MapServices.h"
#include "platform/maps/MapView.h"
#include "platform/maps/OnlineTiles.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Tile (z, x, y) is a flat square of red 40x, green 40y, blue 200 (x and y below 6).
Image::Pixel tileColour(unsigned x, unsigned y) {
  return {uint8_t(40 * x), uint8_t(40 * y), 200, 255};
}

std::string tilePng(unsigned x, unsigned y, int side = 256) {
  auto image = Image::create({double(side), double(side)}, 1);
  cairo_t* cr = cairo_create(image->surface());
  Image::Pixel c = tileColour(x, y);
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  auto png = image->pngData();
  return std::string(png->begin(), png->end());
}

// /tiles/Z/X/Y.png   the tile, fresh for an hour, with an ETag (a matching If-None-Match is
//                    answered 304)
// /missing/...       404
// /drop/...          the connection drops mid-body
// /text/...          200 with a body that is no image
// Requests are recorded; while held, /tiles/ requests wait until let go.
class TileServer {
 public:
  struct Request {
    std::string path, userAgent, ifNoneMatch;
  };

  TileServer() {
    server_.Get(R"(/tiles/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req,
                                                           httplib::Response& res) {
      record(req);
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return !held_; });
      }
      res.set_header("Cache-Control", "max-age=3600");
      res.set_header("ETag", "\"t\"");
      if (req.get_header_value("If-None-Match") == "\"t\"") {
        res.status = 304;
        return;
      }
      res.set_content(tilePng(std::stoul(req.matches[2]), std::stoul(req.matches[3])),
                      "image/png");
    });
    // Fresh for an hour with ETag "t"; revalidated, a 304 with only a new ETag "u"
    // (/revalidated/) or with "no-store" (/forgotten/).
    server_.Get(R"(/(revalidated|forgotten)/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req,
                                                                           httplib::Response& res) {
      record(req);
      if (!req.get_header_value("If-None-Match").empty()) {
        res.status = 304;
        if (req.matches[1] == "revalidated") res.set_header("ETag", "\"u\"");
        if (req.matches[1] == "forgotten") res.set_header("Cache-Control", "no-store");
        return;
      }
      res.set_header("Cache-Control", "max-age=3600");
      res.set_header("ETag", "\"t\"");
      res.set_content(tilePng(std::stoul(req.matches[3]), std::stoul(req.matches[4])), "image/png");
    });
    // The first request under /busy/<status>/<retry-after>/ answers the status with the
    // Retry-After; later ones the tile.
    server_.Get(R"(/busy/(\d+)/([^/]+)/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req,
                                                                      httplib::Response& res) {
      record(req);
      std::string prefix = "/busy/" + std::string(req.matches[1]) + "/" + std::string(req.matches[2]) + "/";
      if (count(prefix) == 1) {
        res.status = std::stoi(req.matches[1]);
        res.set_header("Retry-After", req.matches[2]);
        return;
      }
      res.set_content(tilePng(std::stoul(req.matches[4]), std::stoul(req.matches[5])), "image/png");
    });
    // Silent for 16 s, then the tile.
    server_.Get(R"(/slow/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req,
                                                         httplib::Response& res) {
      record(req);
      {
        std::unique_lock lock(mutex_);
        wake_.wait_for(lock, std::chrono::seconds(16), [this] { return stopping_; });
      }
      res.set_content(tilePng(std::stoul(req.matches[2]), std::stoul(req.matches[3])), "image/png");
    });
    // Tiles down to zoom 3 only.
    server_.Get(R"(/shallow/(\d+)/(\d+)/(\d+)\.png)", [this](const httplib::Request& req,
                                                            httplib::Response& res) {
      record(req);
      if (std::stoul(req.matches[1]) > 3) {
        res.status = 404;
        return;
      }
      res.set_content(tilePng(std::stoul(req.matches[2]), std::stoul(req.matches[3])), "image/png");
    });
    // Tiles for dense screens: 512 pixels a side when asked with "@2x".
    server_.Get(R"(/dense/(\d+)/(\d+)/(\d+)(@2x)?\.png)", [this](const httplib::Request& req,
                                                               httplib::Response& res) {
      record(req);
      res.set_content(tilePng(std::stoul(req.matches[2]), std::stoul(req.matches[3]),
                              req.matches[4].length() ? 512 : 256),
                      "image/png");
    });
    server_.Get(R"(/missing/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.status = 404;
      res.set_content("no tile", "text/plain");
    });
    server_.Get(R"(/drop/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content_provider(4096, "image/png", [](size_t, size_t, httplib::DataSink& sink) {
        sink.write("\x89PNG\r\n", 6);
        return false;  // the connection ends here
      });
    });
    server_.Get(R"(/text/.*)", [this](const httplib::Request& req, httplib::Response& res) {
      record(req);
      res.set_content("<html>not a tile</html>", "text/html");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~TileServer() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    release();
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  std::set<std::string> paths() {
    std::set<std::string> out;
    for (const auto& r : requests()) out.insert(r.path);
    return out;
  }
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    wake_.notify_all();
  }

 private:
  void record(const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    requests_.push_back({req.path, req.get_header_value("User-Agent"),
                         req.get_header_value("If-None-Match")});
  }
  // How many requests so far had a path starting so.
  std::size_t count(const std::string& prefix) {
    std::lock_guard lock(mutex_);
    return std::count_if(requests_.begin(), requests_.end(),
                         [&](const Request& r) { return r.path.starts_with(prefix); });
  }

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool held_ = false;
  bool stopping_ = false;
  std::vector<Request> requests_;
};

std::shared_ptr<OnlineTileLayer> makeLayer(const std::string& tiles, const std::string& folder,
                                           int maxRequests = 4) {
  OnlineTileSource source;
  source.tiles = tiles;
  source.attribution = "© Test tiles";
  source.userAgent = "orvane-shell/test (map tiles)";
  source.cacheFolder = folder;
  source.maxRequests = maxRequests;
  std::string error;
  auto layer = OnlineTileLayer::create(source, &error);
  EXPECT_TRUE(layer) << error;
  return layer;
}

// A 200 x 100 map in a shown window at zoom 3 over (0, 22.5): it shows tile column 4 and rows 3
// (upper half) and 4 (lower half).
struct Scene {
  std::shared_ptr<Window> window = Window::create(Rect(0, 0, 400, 300));
  std::shared_ptr<MapView> map = MapView::create(Rect(0, 0, 200, 100), CameraPosition::make(0, 22.5, 3));
  Scene() {
    window->makeKeyAndVisible();
    window->addSubview(map);
  }
};

Image::Pixel pixel(const Image& image, int x, int y) {
  return image.pixelAt(x, y);
}

// Renders until the predicate holds on the image (tiles arrive on later turns).
std::shared_ptr<Image> renderUntil(MapView& map, const std::function<bool(const Image&)>& done) {
  std::shared_ptr<Image> image;
  bool ok = MainQueue::runUntil([&] {
    image = map.renderToImage();
    return image && done(*image);
  }, 60);
  EXPECT_TRUE(ok);
  return image;
}

bool showsServedTiles(const Image& image) {
  return pixel(image, 100, 25) == tileColour(4, 3) && pixel(image, 100, 75) == tileColour(4, 4);
}

// The map with every base map tile and name in place, without the layer's work in between.
std::shared_ptr<Image> offline(MapView& map) {
  std::shared_ptr<Image> image;
  MainQueue::runUntil([&] {
    image = map.renderToImage();
    return map.isBaseMapComplete();
  }, 120);
  return image;
}

TEST(OnlineTilesTest, TheTemplateIsFilledAndItsTilesAreDrawnWithTheAttribution) {
  TileServer server;
  ScopedTestHome home;
  Scene scene;
  auto layer = makeLayer(server.url("/tiles/{z}/{x}/{y}.png"), Sandbox::cachesDirectory() + "/MapTiles");
  scene.map->setImageryLayer(layer);
  auto image = renderUntil(*scene.map, showsServedTiles);
  EXPECT_EQ(server.paths(), (std::set<std::string>{"/tiles/3/4/3.png", "/tiles/3/4/4.png"}));
  for (const auto& r : server.requests()) EXPECT_EQ(r.userAgent, "orvane-shell/test (map tiles)");
  // The credit on a light backing in the lower left corner, over the tile.
  Image::Pixel corner = pixel(*image, 8, 92);
  EXPECT_GT(corner.r, 190);
  EXPECT_GT(corner.g, 190);
  EXPECT_NE(corner, tileColour(4, 4));
  // A type without a template draws the offline map alone, with no credit.
  scene.map->setMapType(static_cast<int>(MapType::Satellite));
  auto satellite = offline(*scene.map);
  EXPECT_NE(pixel(*satellite, 100, 25), tileColour(4, 3));
  EXPECT_EQ(server.requests().size(), 2u);
  scene.map->setImageryLayer(nullptr);
  auto plain = offline(*scene.map);
  EXPECT_EQ(pixel(*satellite, 8, 92), pixel(*plain, 8, 92));
}

TEST(OnlineTilesTest, HybridNamesGoOverTheSatelliteTiles) {
  TileServer server;
  ScopedTestHome home;
  OnlineTileSource source;
  source.tiles = source.satellite = server.url("/tiles/{z}/{x}/{y}.png");
  source.cacheFolder = Sandbox::cachesDirectory() + "/MapTiles";
  auto layer = OnlineTileLayer::create(source, nullptr);
  // As the shell gives it: every map made from now on draws the layer.
  MapServices::setImageryLayer(layer);
  Scene scene;
  MapServices::setImageryLayer(nullptr);
  EXPECT_EQ(scene.map->imageryLayer(), layer);
  scene.map->setFrame(Rect(0, 0, 400, 300));
  scene.map->setCamera(CameraPosition::make(51.5, -0.12, 6));
  // London lies in tiles (31, 21) and (32, 21) of zoom 6: pixels of its name that are neither.
  auto nameShows = [&](MapType type) {
    scene.map->setMapType(static_cast<int>(type));
    renderUntil(*scene.map, [&](const Image&) {
      return server.requests().size() >= 2 && layer->loadsRunning() == 0;
    });
    auto image = offline(*scene.map);
    for (const auto& label : scene.map->baseMapLabels()) {
      if (label.text != "London") continue;
      int shown = 0;
      for (int y = int(label.frame.minY()); y < int(label.frame.maxY()); ++y) {
        for (int x = int(label.frame.minX()); x < int(label.frame.maxX()); ++x) {
          auto p = pixel(*image, x, y);
          shown += p != tileColour(31, 21) && p != tileColour(32, 21);
        }
      }
      return shown;
    }
    ADD_FAILURE() << "London is not named";
    return 0;
  };
  EXPECT_GT(nameShows(MapType::Hybrid), 20);
  EXPECT_EQ(nameShows(MapType::Normal), 0);
}

TEST(OnlineTilesTest, FreshTilesComeFromTheDiskAndStaleOnesAreRevalidated) {
  TileServer server;
  ScopedTestHome home;
  ScopedManualClock clock;
  std::string folder = Sandbox::cachesDirectory() + "/MapTiles";
  std::string tiles = server.url("/tiles/{z}/{x}/{y}.png");
  {
    Scene scene;
    scene.map->setImageryLayer(makeLayer(tiles, folder));
    renderUntil(*scene.map, showsServedTiles);
  }
  ASSERT_EQ(server.requests().size(), 2u);
  // Names are hashes: nothing of the URL reaches the file system.
  for (const auto& file : fs::directory_iterator(folder)) {
    EXPECT_EQ(file.path().filename().string().find("tiles"), std::string::npos);
  }
  // A new layer (the next run of the shell) over the same folder: nothing fetched.
  {
    Scene scene;
    auto layer = makeLayer(tiles, folder);
    scene.map->setImageryLayer(layer);
    renderUntil(*scene.map, showsServedTiles);
    EXPECT_EQ(layer->loadsRunning(), 0);
  }
  EXPECT_EQ(server.requests().size(), 2u);
  // Past max-age each tile is asked again with its ETag, and the 304 keeps the kept tile.
  clock.advance(3601);
  {
    Scene scene;
    scene.map->setImageryLayer(makeLayer(tiles, folder));
    renderUntil(*scene.map, showsServedTiles);
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[2].ifNoneMatch, "\"t\"");
  EXPECT_EQ(requests[3].ifNoneMatch, "\"t\"");
  // Fresh again from the 304's max-age.
  {
    Scene scene;
    scene.map->setImageryLayer(makeLayer(tiles, folder));
    renderUntil(*scene.map, showsServedTiles);
  }
  EXPECT_EQ(server.requests().size(), 4u);
}

// A 304 updates what the cache knew instead of replacing it: the kept max-age still holds
// when the 304 says nothing of it, a new ETag is kept, and "no-store" drops the tile.
TEST(OnlineTilesTest, ARevalidationKeepsWhatTheCacheKnewUpdatedByThe304) {
  TileServer server;
  ScopedTestHome home;
  ScopedManualClock clock;
  std::string folder = Sandbox::cachesDirectory() + "/MapTiles";
  auto show = [&](const std::string& path) {
    Scene scene;
    scene.map->setImageryLayer(makeLayer(server.url(path), folder));
    renderUntil(*scene.map, showsServedTiles);
  };
  auto conditions = [&](std::size_t from) {
    std::set<std::string> out;
    auto requests = server.requests();
    for (std::size_t i = from; i < requests.size(); ++i) out.insert(requests[i].ifNoneMatch);
    return out;
  };
  show("/revalidated/{z}/{x}/{y}.png");
  clock.advance(3601);
  show("/revalidated/{z}/{x}/{y}.png");
  ASSERT_EQ(server.requests().size(), 4u);
  EXPECT_EQ(conditions(2), std::set<std::string>{"\"t\""});
  // Fresh for the kept hour from the 304 on.
  clock.advance(1800);
  show("/revalidated/{z}/{x}/{y}.png");
  EXPECT_EQ(server.requests().size(), 4u);
  clock.advance(1801);
  show("/revalidated/{z}/{x}/{y}.png");
  ASSERT_EQ(server.requests().size(), 6u);
  EXPECT_EQ(conditions(4), std::set<std::string>{"\"u\""});

  show("/forgotten/{z}/{x}/{y}.png");
  clock.advance(3601);
  show("/forgotten/{z}/{x}/{y}.png");
  // Dropped: asked again whole, with no validator.
  show("/forgotten/{z}/{x}/{y}.png");
  ASSERT_EQ(server.requests().size(), 12u);
  EXPECT_EQ(conditions(10), std::set<std::string>{""});
}

TEST(OnlineTilesTest, TheTemplateFormsTileUsersPasteAndNoOther) {
  struct Case {
    const char* text;
    const char* error;  // part of the reason; nullptr: usable
  } cases[] = {
      {"https://{s}.tile.example.org/{z}/{x}/{y}{r}.png", nullptr},
      {"http://t.example.org/{z}/{x}/{-y}.png", nullptr},
      {"http://t.example.org/{z}/{x}/{y}.png?key={apikey}", "unknown placeholder {apikey}"},
      {"http://t.example.org/{z}/{x}/{y}.png?{", "unknown placeholder {"},
      {"http://t.example.org/{z}/{x}.png", "no {y} or {-y}"},
      {"file:///{s}/{z}/{x}/{y}.png", "must be an http or https URL"},
  };
  for (const Case& c : cases) {
    auto error = tileTemplateError(c.text);
    if (!c.error) {
      EXPECT_FALSE(error) << c.text << ": " << *error;
    } else {
      ASSERT_TRUE(error) << c.text;
      EXPECT_NE(error->find(c.error), std::string::npos) << *error;
    }
  }
  // The servers in turn, always the same one for a tile; "@2x" on dense screens; rows from
  // the south.
  const std::string t = "https://{s}.t.example.org/{z}/{x}/{-y}{r}.png";
  EXPECT_EQ(tileURL(t, 3, 4, 3), "https://b.t.example.org/3/4/4.png");
  EXPECT_EQ(tileURL(t, 3, 4, 4, 2), "https://c.t.example.org/3/4/3@2x.png");
  EXPECT_EQ(tileURL(t, 3, 5, 4, 3), "https://a.t.example.org/3/5/3@2x.png");
  EXPECT_EQ(tileURL(t, 0, 0, 0), "https://a.t.example.org/0/0/0.png");
}

// On a screen of scale 2 a {r} template asks for the dense tiles, and they are drawn at their
// own pixels; at scale 1 the plain ones.
TEST(OnlineTilesTest, DenseTilesOnDenseScreens) {
  TileServer server;
  ScopedTestHome home;
  for (double scale : {2.0, 1.0}) {
    Scene scene;
    auto layer = makeLayer(server.url("/dense/{z}/{x}/{y}{r}.png"), "");
    scene.map->setImageryLayer(layer);
    std::size_t before = server.requests().size();
    ASSERT_TRUE(MainQueue::runUntil([&] {
      scene.map->renderToImage(scale);
      return layer->tileCount() == 2 && layer->loadsRunning() == 0;
    }, 60));
    auto image = scene.map->renderToImage(scale);
    ASSERT_EQ(image->pixelWidth(), int(200 * scale));
    // Held at their own size: 512 pixels a side for the dense ones.
    int side = scale >= 2 ? 512 : 256;
    EXPECT_EQ(layer->memoryUsed(), std::size_t(2 * side * side * 4));
    EXPECT_EQ(pixel(*image, int(100 * scale), int(25 * scale)), tileColour(4, 3));
    EXPECT_EQ(pixel(*image, int(100 * scale), int(75 * scale)), tileColour(4, 4));
    std::set<std::string> asked;
    auto requests = server.requests();
    for (std::size_t i = before; i < requests.size(); ++i) asked.insert(requests[i].path);
    std::string r = scale >= 2 ? "@2x" : "";
    EXPECT_EQ(asked, (std::set<std::string>{"/dense/3/4/3" + r + ".png", "/dense/3/4/4" + r + ".png"}));
  }
}

// A server's Retry-After is kept (not the minute of other failures), and a 429 holds the
// whole source, not only the tile that had it.
TEST(OnlineTilesTest, RetryAfterIsHonouredAndA429SlowsTheWholeSource) {
  TileServer server;
  ScopedTestHome home;
  ScopedManualClock clock;
  auto settled = [&](Scene& scene, const std::shared_ptr<OnlineTileLayer>& layer, std::size_t requests) {
    return MainQueue::runUntil([&] {
      scene.map->renderToImage();
      return server.requests().size() >= requests && layer->loadsRunning() == 0;
    }, 60);
  };
  {
    // An hour asked for one tile: not again a minute later, only after the hour.
    Scene scene;
    auto layer = makeLayer(server.url("/busy/503/3600/{z}/{x}/{y}.png"), "");
    scene.map->setImageryLayer(layer);
    ASSERT_TRUE(settled(scene, layer, 2));
    clock.advance(61);
    ASSERT_TRUE(settled(scene, layer, 2));
    EXPECT_EQ(server.requests().size(), 2u);
    clock.advance(3600);
    renderUntil(*scene.map, showsServedTiles);
    EXPECT_EQ(server.requests().size(), 3u);
  }
  {
    // Three seconds asked, one load at a time: the other tile waits for them too, and both
    // come after them, not a minute later.
    Scene scene;
    auto layer = makeLayer(server.url("/busy/429/3/{z}/{x}/{y}.png"), "", 1);
    scene.map->setImageryLayer(layer);
    std::size_t before = server.requests().size();
    ASSERT_TRUE(settled(scene, layer, before + 1));
    for (int i = 0; i < 3; ++i) scene.map->renderToImage();
    MainQueue::runUntilIdle();
    EXPECT_EQ(server.requests().size(), before + 1);
    clock.advance(3.5);
    renderUntil(*scene.map, showsServedTiles);
    EXPECT_EQ(server.requests().size(), before + 3);
  }
}

// A server that takes longer than a quarter of a minute per tile still shows its tiles.
TEST(OnlineTilesTest, ASlowServersTilesAppear) {
  TileServer server;
  ScopedTestHome home;
  Scene scene;
  scene.map->setImageryLayer(makeLayer(server.url("/slow/{z}/{x}/{y}.png"), ""));
  renderUntil(*scene.map, showsServedTiles);
  EXPECT_EQ(server.requests().size(), 2u);
}

// Past the server's deepest zoom its failed tiles show the coarser ones held in memory, and
// with the deepest zoom given nothing deeper is asked: its tiles are drawn larger.
TEST(OnlineTilesTest, PastTheDeepestZoomCoarserTilesAreDrawnLarger) {
  TileServer server;
  ScopedTestHome home;
  for (unsigned maxZoom : {19u, 3u}) {
    SCOPED_TRACE(maxZoom);
    Scene scene;
    OnlineTileSource source;
    source.tiles = server.url("/shallow/{z}/{x}/{y}.png");
    source.maxZoom = maxZoom;
    auto layer = OnlineTileLayer::create(source, nullptr);
    scene.map->setImageryLayer(layer);
    renderUntil(*scene.map, showsServedTiles);
    std::size_t before = server.requests().size();
    // Zoom 5 there: tiles (17-18, 15-16), whose zoom 3 tiles are (4, 3) and (4, 4).
    scene.map->setCamera(CameraPosition::make(0, 22.5, 5));
    ASSERT_TRUE(MainQueue::runUntil([&] {
      scene.map->renderToImage();
      return layer->loadsRunning() == 0 && (maxZoom == 3 || server.requests().size() > before);
    }, 60));
    auto image = renderUntil(*scene.map, showsServedTiles);
    EXPECT_EQ(server.requests().size() == before, maxZoom == 3);
  }
}

TEST(OnlineTilesTest, WhereATileFailsTheOfflineMapShows) {
  TileServer server;
  ScopedTestHome home;
  // Each kind of failure is logged once per source, not per tile.
  struct Case {
    std::string path;
    const char* told;
  } cases[] = {{server.url("/missing/{z}/{x}/{y}.png"), "Map tiles: HTTP status 404 (first "},
               {server.url("/drop/{z}/{x}/{y}.png"), "Map tiles: "},
               {server.url("/text/{z}/{x}/{y}.png"), "Map tiles: a body that is no image (first "},
               // No TLS there: the handshake fails.
               {"https" + server.url("/tiles/{z}/{x}/{y}.png").substr(4),
                "Map tiles: no secure connection could be made (first "}};
  for (const auto& [path, told] : cases) {
    LogCapture logs(true);
    Scene scene;
    auto expected = offline(*scene.map);
    auto layer = makeLayer(path, Sandbox::cachesDirectory() + "/MapTiles");
    scene.map->setImageryLayer(layer);
    std::size_t before = server.requests().size();
    // Over https the server hears no request it can read.
    std::size_t asked = path.starts_with("https") ? 0 : 2;
    ASSERT_TRUE(MainQueue::runUntil([&] {
      scene.map->renderToImage();
      return logs.containsSubstring("Map tiles: ") && layer->loadsRunning() == 0;
    }, 60)) << path;
    EXPECT_EQ(server.requests().size(), before + asked) << path;
    auto image = offline(*scene.map);
    // Everything but the credit's corner is the offline map's.
    for (int y = 0; y < 70; y += 2) {
      for (int x = 0; x < 200; x += 2) {
        ASSERT_EQ(pixel(*image, x, y), pixel(*expected, x, y)) << path << " at " << x << "," << y;
      }
    }
    // Failed tiles are not asked for again at every drawing.
    for (int i = 0; i < 3; ++i) scene.map->renderToImage();
    MainQueue::runUntilIdle();
    EXPECT_EQ(server.requests().size(), before + asked) << path;
    auto lines = logs.lines();
    std::erase_if(lines, [](const std::string& line) { return !line.starts_with("Map tiles: "); });
    ASSERT_EQ(lines.size(), 1u) << path;
    EXPECT_TRUE(lines[0].starts_with(told)) << lines[0];
  }
}

// Memory for fewer tiles than the view shows: storing one never drops another the frame
// draws (which would be loaded again, for ever); tiles the view left go first.
TEST(OnlineTilesTest, ATileTheFrameDrawsIsNeverDroppedForAnother) {
  TileServer server;
  ScopedTestHome home;
  Scene scene;
  OnlineTileSource source;
  source.tiles = server.url("/tiles/{z}/{x}/{y}.png");
  source.memoryBytes = 256 * 256 * 4;  // one tile
  auto layer = OnlineTileLayer::create(source, nullptr);
  scene.map->setImageryLayer(layer);
  renderUntil(*scene.map, showsServedTiles);
  for (int i = 0; i < 5; ++i) {
    scene.map->renderToImage();
    MainQueue::runUntilIdle();
  }
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(layer->tileCount(), 2u);
  scene.map->setCamera(CameraPosition::make(0, -112.5, 3));  // tile column 1
  renderUntil(*scene.map, [](const Image& image) {
    return pixel(image, 100, 25) == tileColour(1, 3) && pixel(image, 100, 75) == tileColour(1, 4);
  });
  EXPECT_EQ(layer->tileCount(), 2u);
  EXPECT_EQ(server.requests().size(), 4u);
}

// The offline map's tiles likewise: with memory for one tile, a view of several is made
// whole once and stays so, nothing rendered again.
TEST(OnlineTilesTest, TheOfflineMapNeverDropsATileTheFrameDrawsEither) {
  auto& tiles = BaseMapTiles::shared();
  std::size_t limit = tiles.memoryLimit();
  tiles.removeAllTiles();
  tiles.setMemoryLimit(256 * 256 * 4);
  Scene scene;
  scene.map->setFrame(Rect(0, 0, 400, 300));
  offline(*scene.map);
  EXPECT_TRUE(scene.map->isBaseMapComplete());
  std::size_t held = tiles.tileCount();
  EXPECT_GE(held, 4u);
  for (int i = 0; i < 3; ++i) {
    scene.map->renderToImage();
    MainQueue::runUntilIdle();
    EXPECT_TRUE(scene.map->isBaseMapComplete());
  }
  EXPECT_EQ(tiles.tileCount(), held);
  tiles.setMemoryLimit(limit);
}

TEST(OnlineTilesTest, NothingIsFetchedForAMapOffScreenOrForTilesThatLeftTheView) {
  TileServer server;
  ScopedTestHome home;
  std::string folder = Sandbox::cachesDirectory() + "/MapTiles";
  // Not in a window, or in a hidden one: drawn, and nothing asked for.
  auto map = MapView::create(Rect(0, 0, 200, 100), CameraPosition::make(0, 22.5, 3));
  auto layer = makeLayer(server.url("/tiles/{z}/{x}/{y}.png"), folder, 1);
  map->setImageryLayer(layer);
  map->renderToImage();
  auto hidden = Window::create(Rect(0, 0, 400, 300));
  hidden->addSubview(map);
  map->renderToImage();
  MainQueue::runUntilIdle();
  EXPECT_TRUE(server.requests().empty());

  // On screen, one load at a time, the first held at the server: the map moves away before
  // the rest of its tiles had their turn, and they are never loaded.
  server.hold();
  hidden->makeKeyAndVisible();
  map->renderToImage();
  ASSERT_TRUE(MainQueue::runUntil([&] { return server.requests().size() == 1; }, 60));
  map->setCamera(CameraPosition::make(0, -112.5, 3));  // tile column 1
  map->renderToImage();
  server.release();
  renderUntil(*map, [](const Image& image) {
    return pixel(image, 100, 25) == tileColour(1, 3) && pixel(image, 100, 75) == tileColour(1, 4);
  });
  std::set<std::string> asked = server.paths();
  EXPECT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked.count("/tiles/3/1/3.png") + asked.count("/tiles/3/1/4.png"), 2u);

  // Partly off the surface it is drawn on (scrolled out of its window): only the tiles of
  // the part that shows. Column 5 here; the surface shows the upper 40 points, row 3.
  auto clipped = makeLayer(server.url("/tiles/{z}/{x}/{y}.png"), folder + "-clipped");
  map->setImageryLayer(clipped);
  map->setCamera(CameraPosition::make(0, 67.5, 3));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 200, 40);
  cairo_t* cr = cairo_create(surface);
  ASSERT_TRUE(MainQueue::runUntil([&] {
    map->draw(cr);
    return clipped->tileCount() == 1 && clipped->loadsRunning() == 0;
  }, 60));
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  asked = server.paths();
  EXPECT_EQ(asked.count("/tiles/3/5/3.png"), 1u);
  EXPECT_EQ(asked.count("/tiles/3/5/4.png"), 0u);
}

TEST(OnlineTilesTest, TheDiskCacheKeepsToItsBoundAndTheFreshnessItsServerGave) {
  ScopedTestHome home;
  std::string folder = Sandbox::cachesDirectory() + "/bounded";
  TileDiskCache cache(folder, 3000);
  TileDiskCache::Entry entry{std::string(900, 'x'), 5, "", ""};
  for (int i = 0; i < 5; ++i) cache.write("https://t.example.org/../../" + std::to_string(i), entry);
  EXPECT_LE(cache.bytesUsed(), 3000u);
  EXPECT_FALSE(cache.read("https://t.example.org/../../0"));
  ASSERT_TRUE(cache.read("https://t.example.org/../../4"));
  for (const auto& file : fs::directory_iterator(folder)) {
    EXPECT_EQ(file.path().parent_path(), fs::path(folder));
  }
  // A new cache over the folder (the next run) finds what is there.
  TileDiskCache again(folder, 3000);
  auto kept = again.read("https://t.example.org/../../4");
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->body, entry.body);

  const double now = 1445421600;  // Wed, 21 Oct 2015 10:00:00 GMT
  auto response = [](int status, std::vector<std::pair<std::string, std::string>> headers) {
    return URLResponse::http("https://t.example.org/1/2/3.png", status, std::move(headers));
  };
  struct Case {
    const char* what;
    URLResponse response;
    bool storable;
    double lifetime;
  } cases[] = {
      {"max-age", response(200, {{"Cache-Control", "public, max-age=600"}}), true, 600},
      {"max-age less Age", response(200, {{"Cache-Control", "max-age=600"}, {"Age", "100"}}), true, 500},
      {"max-age before Expires",
       response(200, {{"Cache-Control", "max-age=60"}, {"Expires", "Thu, 01 Jan 2099 00:00:00 GMT"}}), true, 60},
      {"Expires against Date",
       response(200, {{"Date", "Wed, 21 Oct 2015 10:00:00 GMT"}, {"Expires", "Wed, 21 Oct 2015 11:00:00 GMT"}}),
       true, 3600},
      {"the age Date implies",
       response(200, {{"Date", "Wed, 21 Oct 2015 09:00:00 GMT"}, {"Cache-Control", "max-age=7200"}}), true, 3600},
      {"Age when it says more than Date",
       response(200, {{"Date", "Wed, 21 Oct 2015 09:59:00 GMT"}, {"Age", "600"}, {"Cache-Control", "max-age=7200"}}),
       true, 6600},
      {"an Expires that is no date", response(200, {{"Expires", "0"}}), true, 0},
      {"no-cache", response(200, {{"Cache-Control", "no-cache, max-age=600"}}), true, 0},
      {"no-store", response(200, {{"Cache-Control", "no-store"}}), false, 0},
      {"a tenth of the age of Last-Modified",
       response(200, {{"Date", "Wed, 21 Oct 2015 10:00:00 GMT"}, {"Last-Modified", "Wed, 21 Oct 2015 00:00:00 GMT"}}),
       true, 3600},
      {"nothing said", response(200, {}), true, 0},
      {"not found", response(404, {{"Cache-Control", "max-age=600"}}), false, 0},
  };
  for (const Case& c : cases) {
    TileFreshness f = tileFreshness(c.response, now);
    EXPECT_EQ(f.storable, c.storable) << c.what;
    EXPECT_DOUBLE_EQ(f.expires - now, c.lifetime) << c.what;
  }
}

}  // namespace
}  // namespace platform
