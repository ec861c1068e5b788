// Tile overlays: the provider that asks the page for each tile and turns the answer into an
// image (data, files, the web folder, a loopback HTTP server), the waits counted on the
// manual clock, and the tile overlay plugin on a map of the entry service.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ThreadStarter.h"
#include "platform/maps/MapView.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/overlays/PluginTileOverlay.h"
#include "plugins/maps/overlays/PluginTileProvider.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/plugins/maps/ImageTestSupport.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using imagetest::ImageServer;
using imagetest::pngBytes;
using mapstest::json;
using platform::Image;

// Hears the answers to one tile request.
class CountingReceiver : public platform::TileReceiver {
 public:
  void receiveTile(unsigned, unsigned, unsigned, std::shared_ptr<Image> image) override {
    std::lock_guard lock(mutex_);
    ++count_;
    image_ = std::move(image);
  }
  int count() const {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::shared_ptr<Image> image() const {
    std::lock_guard lock(mutex_);
    return image_;
  }
  // "none", "no tile" or "image <width>x<height>" (points).
  std::string kind() const {
    auto image = this->image();
    if (!image) return "none";
    if (image == platform::TileLayer::noTile()) return "no tile";
    return "image " + std::to_string(static_cast<int>(image->size().width)) + "x" +
           std::to_string(static_cast<int>(image->size().height));
  }

 private:
  mutable std::mutex mutex_;
  int count_ = 0;
  std::shared_ptr<Image> image_;
};

// Asks `layer` for a tile on a thread of its own, as the layer's worker does; the main loop
// runs meanwhile (the tile event is evaluated there) until the answer came.
std::shared_ptr<CountingReceiver> askFor(const std::shared_ptr<PluginTileProvider>& layer,
                                         unsigned x, unsigned y, unsigned zoom) {
  auto receiver = std::make_shared<CountingReceiver>();
  auto asked = std::async(std::launch::async, [layer, receiver, x, y, zoom] {
    layer->requestTile(x, y, zoom, receiver);
  });
  platform::MainQueue::runUntil([&] { return receiver->count() > 0; }, 30);
  asked.wait();
  return receiver;
}

// Starts a request and returns once it waits for the page.
std::future<void> startAsking(const std::shared_ptr<PluginTileProvider>& layer, unsigned x,
                              unsigned y, unsigned zoom,
                              const std::shared_ptr<CountingReceiver>& receiver) {
  auto asked = std::async(std::launch::async, [layer, receiver, x, y, zoom] {
    layer->requestTile(x, y, zoom, receiver);
  });
  while (!layer->isWaitingForPage() && receiver->count() == 0) std::this_thread::yield();
  return asked;
}

// A provider whose page answers each tile event at once with `url`, as web content would.
class PageProvider : public PluginTileProvider {
 public:
  static std::shared_ptr<PageProvider> make(json options) {
    options["mapId"] = "m1";
    options["pluginId"] = "t";
    return std::shared_ptr<PageProvider>(new PageProvider(options));
  }
  void execJS(const std::string& script) override {
    scripts.push_back(script);
    if (answerKey) onGetTileUrlFromJS(*answerKey, url);
  }
  std::optional<std::string> answerKey;
  std::optional<std::string> url;
  std::vector<std::string> scripts;

 private:
  explicit PageProvider(const json& options) : PluginTileProvider(options, nullptr) {}
};

bool isRed(const Image::Pixel& p) {
  return p.r > 200 && p.g < 60 && p.b < 60 && p.a > 200;
}

class TileProviderTest : public ::testing::Test {
 protected:
  imagetest::WebFolderBundle bundle{"tiles"};
};

TEST_F(TileProviderTest, AnswersByTheKindOfUrl) {
  ImageServer server;
  const std::string file = (bundle.www / "img" / "a.png").string();
  const std::string data256 = "data:image/png;base64," + platform::base64Encode(pngBytes(256, 256));
  struct Case {
    std::optional<std::string> url;
    int tileSize;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {std::nullopt, 512, "no tile"},
      {"(null)", 512, "no tile"},
      {data256, 512, "image 512x512"},
      {data256, 256, "image 256x256"},
      {"data:image/png;base64,@@@", 512, "none"},
      // Local files come at the screen's scale and are fitted to the tile.
      {"vorna://localhost/img/a.png", 512, "image 512x512"},
      {"file://" + file, 512, "image 512x512"},
      {file, 256, "image 256x256"},
      {(bundle.root / "none.png").string(), 512, "no tile"},
      // Never read from the working folder (which holds img/a.png here).
      {"img/a.png", 512, "no tile"},
      // Nothing leaves the web folder.
      {"vorna://localhost/../secret.png", 512, "no tile"},
      {"vorna://localhost/%2E%2E/secret.png", 512, "no tile"},
      {"vorna://localhost/img/link.png", 512, "no tile"},
      // Downloads keep their size; a body that is no image is no image, a failed load no tile.
      {server.url("/a.png"), 512, "image 8x6"},
      {server.url("/notimage"), 512, "none"},
      {server.url("/wide.png"), 512, "none"},
      {server.url("/huge"), 512, "no tile"},
      {"http://127.0.0.1:1/refused.png", 512, "no tile"},
  };
  const fs::path before = fs::current_path();
  fs::current_path(bundle.www);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.value_or("(no url)"));
    auto layer = PageProvider::make({{"tileSize", c.tileSize}});
    layer->answerKey = layer->tileKey(1, 2, 3);
    layer->url = c.url;
    auto receiver = askFor(layer, 1, 2, 3);
    EXPECT_EQ(receiver->kind(), c.kind);
    EXPECT_EQ(receiver->count(), 1);
    ASSERT_EQ(layer->scripts.size(), 1u);
  }
  fs::current_path(before);
  // The huge body is a good image: the byte cap alone refuses it.
  EXPECT_EQ(server.hitsOf("/huge"), 1);
}

TEST_F(TileProviderTest, TheSameAddressIsDownloadedOnce) {
  ImageServer server;
  auto layer = PageProvider::make(json::object());
  for (unsigned x : {0u, 1u}) {
    layer->answerKey = layer->tileKey(x, 0, 1);
    layer->url = server.url("/a.png?tile");
    EXPECT_EQ(askFor(layer, x, 0, 1)->kind(), "image 8x6");
  }
  EXPECT_EQ(server.hitsOf("/a.png"), 1);
}

TEST_F(TileProviderTest, TheDevelopmentServerOriginIsDownloadedNotReadFromTheBundle) {
  // The web folder's img/a.png is 4 x 4 and would be fitted to the tile; the address's own
  // (already downloaded) data is 8 x 6 and keeps its size.
  const std::string url = "http://localhost:8080/img/a.png";
  auto layer = PageProvider::make(json::object());
  const std::string png = pngBytes(8, 6);
  layer->imgCache().setObject(png, url, png.size());
  layer->answerKey = layer->tileKey(0, 0, 1);
  layer->url = url;
  EXPECT_EQ(askFor(layer, 0, 0, 1)->kind(), "image 8x6");
}

TEST_F(TileProviderTest, DebugTilesShowTheirEdgesAndPlace) {
  ImageServer server;
  auto layer = PageProvider::make({{"tileSize", 256}, {"debug", true}});
  EXPECT_TRUE(layer->isDebug());
  const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
      {std::nullopt, false},
      {server.url("/a.png"), true},  // the image fills the tile
      {"http://127.0.0.1:1/refused.png", false},
  };
  for (const auto& [url, filled] : cases) {
    SCOPED_TRACE(url.value_or("(no url)"));
    layer->answerKey = layer->tileKey(4, 5, 6);
    layer->url = url;
    auto receiver = askFor(layer, 4, 5, 6);
    EXPECT_EQ(receiver->kind(), "image 256x256");
    auto image = receiver->image();
    ASSERT_TRUE(image);
    const int side = image->pixelWidth();
    EXPECT_TRUE(isRed(image->pixelAt(0, side / 2)));  // left edge
    EXPECT_TRUE(isRed(image->pixelAt(side / 2, 0)));  // top edge
    EXPECT_EQ(isRed(image->pixelAt(side - 1, side - 1)), filled);
    EXPECT_EQ(image->pixelAt(side - 1, side - 1).a, filled ? 255 : 0);
  }
  // The debug settings are the provider's own: another size draws its own tiles.
  auto other = PageProvider::make({{"tileSize", 64}, {"debug", true}});
  other->answerKey = other->tileKey(0, 0, 0);
  EXPECT_EQ(askFor(other, 0, 0, 0)->kind(), "image 64x64");
}

TEST_F(TileProviderTest, TheTileEventEscapesIdsAndKey) {
  auto layer = PluginTileProvider::create(
      {{"mapId", "m1"}, {"pluginId", "q'u\"ote"}, {"tileSize", 256.9}}, nullptr);
  EXPECT_EQ(layer->tileSize(), 256);
  const std::string key = layer->tileKey(1, 2, 3);
  EXPECT_EQ(key, "m1-q'u\"ote-1-2-3");
  EXPECT_EQ(layer->tileEvent(key, 1, 2, 3),
            "javascript:orvane.fireDocumentEvent('m1-q\\'u\\\"ote-tileoverlay', {key: "
            "\"m1-q\\'u\\\"ote-1-2-3\", x: 1, y: 2, zoom: 3});");
}

// A page that never answers its tiles, while no thread can be made for the layer: no tile is
// asked on the thread that starts threads, where it would hold every other thread start for
// the page's 10 s (here for ever: the manual clock stands), nor on the main thread, which
// makes threads when the starter's own thread was refused (and would freeze, waiting for an
// answer only it can carry). The tile fails as one that could not be had, and is asked again
// on a later drawing.
bool tileWithoutItsThread(bool starterThread) {
  platform::ScopedManualClock clock;
  if (starterThread) {
    std::promise<void> started;
    platform::startDetachedThread([&] { started.set_value(); });
    started.get_future().wait();
  }
  auto layer = PageProvider::make({{"tileSize", 256}});  // no answer ever
  auto map = platform::MapView::create(platform::Rect(0, 0, 256, 256),
                                       platform::CameraPosition::make(0, 0, 0));
  layer->setMap(map);
  platform::ThreadStarterDriver::failAttempts(-1);
  map->renderToImage(1);
  bool ok = layer->pendingCount() >= 1 &&
            platform::MainQueue::runUntil([&] { return layer->pendingCount() == 0; }, 20) &&
            layer->tileCount() == 0 && layer->scripts.empty();
  // Other thread starts go on: one asked now is served (refused, here) at once.
  std::atomic<bool> told{false};
  platform::startDetachedThread([] {}, [&] { told = true; });
  ok = ok && platform::MainQueue::runUntil([&] { return told.load(); }, 20);

  platform::ThreadStarterDriver::failAttempts(0);
  map->renderToImage(1);
  ok = ok && layer->pendingCount() >= 1 &&
       platform::MainQueue::runUntil(
           [&] { return layer->isWaitingForPage() && !layer->scripts.empty(); }, 20) &&
       layer->scripts.size() == 1;
  layer->stop();
  return ok;
}

void exitWith(bool (*check)(bool), bool argument) {
  alarm(90);  // a regression fails rather than hangs
  std::exit(check(argument) ? 0 : 1);
}

// In a process of its own, where the starter is made afresh.
TEST_F(TileProviderTest, ATileWhoseThreadCannotBeMadeFailsAndOtherThreadStartsGoOn) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool starterThread : {true, false}) {
    SCOPED_TRACE(starterThread ? "with a starter thread" : "the main thread starts threads");
    EXPECT_EXIT(exitWith(tileWithoutItsThread, starterThread), ::testing::ExitedWithCode(0), "");
  }
}

// ----- The plugin on a map, on the manual clock -----

class TileOverlayPluginTest : public mapstest::OneMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    bundle_ = std::make_unique<imagetest::WebFolderBundle>("tile-plugin");
    openMap();
    // The plugin is made by the first creation.
    ASSERT_EQ(create({{"tileSize", 256}}, "first").status, 1);
    plugin =
        std::dynamic_pointer_cast<PluginTileOverlay>(host->getCommandInstance("m1-tileoverlay"));
    ASSERT_TRUE(plugin);
  }
  void TearDown() override {
    plugin.reset();
    OneMapTest::TearDown();
    bundle_.reset();
  }

  mapstest::AnswerRecorder::Sent create(json options, json id) {
    return loadPlugin("TileOverlay", std::move(options), std::move(id));
  }
  mapstest::AnswerRecorder::Sent act(const std::string& action, json args) {
    return run("m1-tileoverlay", action, std::move(args));
  }
  std::shared_ptr<PluginTileProvider> layer(const std::string& id) const {
    return store->overlayForKey<PluginTileProvider>("tileoverlay_" + id);
  }
  std::string data(double side) const {
    return "data:image/png;base64," + platform::base64Encode(pngBytes(side, side));
  }

  std::shared_ptr<PluginTileOverlay> plugin;

 private:
  std::unique_ptr<imagetest::WebFolderBundle> bundle_;
};

TEST_F(TileOverlayPluginTest, CreationOptionsAndSetters) {
  auto first = layer("first");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->tileSize(), 256);
  EXPECT_EQ(first->map(), ctrl->map());
  EXPECT_FALSE(store->objectForKey("tileoverlay_property_first"));

  EXPECT_EQ(create(json::object(), "plain").message, json({{"__pgmId", "tileoverlay_plain"}}));
  EXPECT_EQ(layer("plain")->tileSize(), 512);
  {
    platform::LogCapture log;
    ASSERT_EQ(create({{"tileSize", 5000}}, "big").status, 1);
    EXPECT_EQ(layer("big")->tileSize(), 512);
    EXPECT_TRUE(log.contains(
        "(error)The tileSize 5000 is not between 1 and 4096; the tile overlay uses 512."));
  }
  // Only "0" hides at creation; setVisible: reads a boolean, where "false" hides.
  ASSERT_EQ(create({{"visible", "false"}, {"zIndex", 3.7}, {"opacity", 0.25}}, "v").status, 1);
  auto v = layer("v");
  EXPECT_EQ(v->map(), ctrl->map());
  EXPECT_EQ(v->zIndex(), 3);
  EXPECT_EQ(v->opacity(), 0.25f);
  EXPECT_EQ(act("setVisible", {"tileoverlay_v", "false"}).status, 1);
  EXPECT_FALSE(v->map());
  EXPECT_EQ(act("setZIndex", {"tileoverlay_v", 9}).status, 1);
  EXPECT_EQ(v->zIndex(), 9);
  EXPECT_EQ(act("setFadeIn", {"tileoverlay_v", false}).status, 1);
  EXPECT_FALSE(v->fadeIn());
  EXPECT_EQ(act("setOpacity", {"tileoverlay_v", 0.5}).status, 1);
  EXPECT_EQ(v->opacity(), 0.5f);
  ASSERT_EQ(create({{"visible", 0}}, "hidden").status, 1);
  EXPECT_FALSE(layer("hidden")->map());

  // Unknown ids change nothing; bad arguments are refused.
  EXPECT_EQ(act("setOpacity", {"tileoverlay_none", 0.5}).status, 1);
  EXPECT_EQ(act("setOpacity", {"tileoverlay_v"}).status, 9);
  EXPECT_EQ(act("onGetTileUrlFromJS", {"none", "m1-none-0-0-0", "x"}).status, 1);
  EXPECT_EQ(act("onGetTileUrlFromJS", {"v"}).status, 9);

  // A second creation under an id in use replaces the layer.
  ASSERT_EQ(create(json::object(), "v").status, 1);
  EXPECT_NE(layer("v"), v);
  EXPECT_FALSE(v->map());
  EXPECT_TRUE(v->isStopped());
}

TEST_F(TileOverlayPluginTest, AnUnansweredTileIsNoTileAndItsLateAnswerServesNothing) {
  platform::ScopedManualClock clock;
  auto tiles = layer("first");
  auto late = std::make_shared<CountingReceiver>();
  auto asked = startAsking(tiles, 1, 0, 1, late);
  clock.advance(9.9);
  EXPECT_EQ(late->count(), 0);
  clock.advance(0.1);
  asked.wait();
  EXPECT_EQ(late->kind(), "no tile");
  // Its answer comes now, while nothing waits for it: dropped.
  EXPECT_EQ(act("onGetTileUrlFromJS", {"first", "m1-first-1-0-1", data(256)}).status, 1);

  auto next = std::make_shared<CountingReceiver>();
  auto nextAsked = startAsking(tiles, 2, 0, 1, next);
  // The late answer released nothing: the request still waits for its own.
  EXPECT_TRUE(tiles->isWaitingForPage());
  EXPECT_EQ(act("onGetTileUrlFromJS", {"first", "m1-first-2-0-1", data(128)}).status, 1);
  nextAsked.wait();
  platform::MainQueue::runUntil([&] { return next->count() > 0; }, 10);
  EXPECT_EQ(next->kind(), "image 256x256");
  EXPECT_EQ(next->count(), 1);
  EXPECT_EQ(late->count(), 1);
}

TEST_F(TileOverlayPluginTest, AnAnswerRacingCreationIsServed) {
  platform::ScopedManualClock clock;
  // Hold the plugin's queue: creation's answer waits there, as it may on a busy queue.
  plugin->executeQueue()->setSuspended(true);
  call("m1", "loadPlugin", json::array({"TileOverlay", {{"tileSize", 256}}, "early"}), "early");
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return layer("early") != nullptr; }, 10));
  auto tiles = layer("early");
  // Drawn at once, the layer asks before creation has answered; the page answers.
  auto receiver = std::make_shared<CountingReceiver>();
  auto asked = startAsking(tiles, 0, 0, 2, receiver);
  call("m1-tileoverlay", "onGetTileUrlFromJS", {"early", "m1-early-0-0-2", data(256)}, "tile");
  EXPECT_TRUE(answers("early").empty());
  plugin->executeQueue()->setSuspended(false);
  asked.wait();
  EXPECT_EQ(receiver->kind(), "image 256x256");
  platform::MainQueue::runUntil([&] { return !answers("early").empty(); }, 10);
  EXPECT_EQ(answers("early").front().message, json({{"__pgmId", "tileoverlay_early"}}));
}

TEST_F(TileOverlayPluginTest, AfterRemoveAnswersGoNowhere) {
  platform::ScopedManualClock clock;
  auto tiles = layer("first");
  auto receiver = std::make_shared<CountingReceiver>();
  auto asked = startAsking(tiles, 0, 1, 1, receiver);
  EXPECT_EQ(act("remove", {"tileoverlay_first"}).status, 1);
  // The waiting request ends without a tile, and without the clock moving.
  asked.wait();
  EXPECT_EQ(receiver->kind(), "none");
  EXPECT_FALSE(layer("first"));
  EXPECT_FALSE(tiles->map());
  EXPECT_EQ(act("onGetTileUrlFromJS", {"first", "m1-first-0-1-1", data(256)}).status, 1);
  EXPECT_EQ(receiver->count(), 1);
  // Later requests of the removed layer end at once.
  EXPECT_EQ(askFor(tiles, 0, 2, 1)->kind(), "none");
}

TEST_F(TileOverlayPluginTest, UnloadingDropsTheQueueAndEndsTheLayers) {
  platform::ScopedManualClock clock;
  auto tiles = layer("first");
  auto receiver = std::make_shared<CountingReceiver>();
  auto asked = startAsking(tiles, 3, 3, 3, receiver);
  plugin->pluginUnload();
  asked.wait();
  EXPECT_EQ(receiver->kind(), "none");
  EXPECT_FALSE(plugin->executeQueue());
  settle();
  EXPECT_FALSE(tiles->map());
  EXPECT_FALSE(layer("first"));
  EXPECT_FALSE(host->pluginObjects().objectForKey("m1-tileoverlay"));
}

TEST_F(TileOverlayPluginTest, ClearingTheMapEndsTheLayersWhicheverPluginUnloadsFirst) {
  platform::ScopedManualClock clock;
  // The circle plugin unloads first and empties the whole store, tile layers' keys included.
  ASSERT_EQ(
      loadPlugin("Circle", {{"center", {{"lat", 1}, {"lng", 1}}}, {"radius", 10}}, "c").status, 1);
  auto tiles = layer("first");
  auto receiver = std::make_shared<CountingReceiver>();
  auto asked = startAsking(tiles, 3, 3, 3, receiver);
  EXPECT_EQ(run("m1", "clear", json::array()).status, 1);
  asked.wait();
  EXPECT_EQ(receiver->kind(), "none");
  EXPECT_TRUE(tiles->isStopped());
  EXPECT_FALSE(tiles->map());
}

}  // namespace
