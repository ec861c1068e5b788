// The ground overlay plugin on a map of the entry service, over a real host registry: where
// its images come from (data, files, the web folder, a loopback HTTP server), what it
// answers and logs, and what it keeps in the map's object store.

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URLLoad.h"
#include "platform/maps/GroundOverlay.h"
#include "plugins/maps/map/OverlayTap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/overlays/OverlayImages.h"
#include "plugins/maps/overlays/PluginGroundOverlay.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/plugins/maps/ImageTestSupport.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

namespace fs = std::filesystem;
using imagetest::ImageServer;
using imagetest::pngBytes;
using mapstest::json;
using platform::GroundOverlay;

class GroundOverlayPluginTest : public mapstest::OneMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    bundle_ = std::make_unique<imagetest::WebFolderBundle>("ground");
    root_ = bundle_->root;
    openMap();
  }
  void TearDown() override {
    OneMapTest::TearDown();
    platform::URLLoadingDriver::reset();
    bundle_.reset();
  }

  mapstest::AnswerRecorder::Sent create(json options, json id) {
    return loadPlugin("GroundOverlay", std::move(options), std::move(id));
  }
  mapstest::AnswerRecorder::Sent act(const std::string& action, json args) {
    return run("m1-groundoverlay", action, std::move(args));
  }
  std::shared_ptr<GroundOverlay> overlay(const std::string& id) const {
    return store->overlayForKey<GroundOverlay>(id);
  }
  std::string tap(platform::Coordinate at) const {
    auto hit = overlayTapTest(*store, at, ctrl->map()->projection());
    return hit ? hit->eventName() + " " + hit->overlayId : "map_click";
  }

  fs::path root_;

 private:
  std::unique_ptr<imagetest::WebFolderBundle> bundle_;
};

json square(double lat, double lng, double size) {
  return json::array({{{"lat", lat}, {"lng", lng}}, {{"lat", lat + size}, {"lng", lng + size}}});
}

TEST_F(GroundOverlayPluginTest, ImageSources) {
  ImageServer server;
  const std::string file = (root_ / "app" / "www" / "img" / "a.png").string();
  const std::string missing = (root_ / "none.png").string();
  const std::string data = "data:image/png;base64," + platform::base64Encode(pngBytes(2, 2));
  struct Case {
    std::string url;
    int status;
    double width;  // of the image set; 0 when none
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {server.url("/a.png"), 1, 8, {}},
      {server.url("/notimage"), 9, 0, {}},
      {data, 1, 2, {}},
      {"data:image/png;base64,@@@", 9, 0, {}},
      // Logged without its query, which may hold a token.
      {"ovnfile://localhost/persistent/a.png?token=s3cret",
       9,
       0,
       {"(error)Can not convert 'ovnfile://localhost/persistent/a.png' to device full path."}},
      {file, 1, 4, {}},
      {"file://" + file, 1, 4, {}},
      {missing, 9, 0, {"(error)There is no file at '" + missing + "'."}},
      // A name the bundle has no image for is a failed load.
      {"other://img/none.png", 9, 0, {}},
      // The web folder's origins and "assets/" are read from the bundle, never fetched.
      {"http://localhost:8080/img/a.png", 1, 4, {}},
      {"vorna://localhost/img/a.png", 1, 4, {}},
      {"vorna://localhost/../secret.png", 9, 0, {}},
      {"https://example.invalid/x/assets/b.png?v=1", 1, 5, {}},
      {"https://example.invalid/assets/x/ASSETS/b.png", 1, 5, {}},
      {"http://localhost:8080/img/%61.png", 1, 4, {}},
      // Nothing leaves the web folder, however it is written.
      {"http://localhost:8080/../secret.png", 9, 0, {}},
      {"http://localhost:8080/%2E%2E/secret.png", 9, 0, {}},
      {"http://localhost:8080/img/link.png", 9, 0, {}},
      // A redirect to a file URL is not followed.
      {server.url("/redirect"), 9, 0, {}},
      // The capped decoder refuses a header of 100000 pixels; the byte cap a longer body.
      {server.url("/wide.png"), 9, 0, {}},
      {server.url("/huge"), 9, 0, {}},
  };
  server.redirectTarget = "file://" + file;
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = "s" + std::to_string(n++);
    platform::LogCapture log;
    auto answer = create({{"url", c.url}, {"bounds", square(1, 1, 1)}}, id);
    EXPECT_EQ(answer.status, c.status) << c.url;
    auto g = overlay("groundoverlay_" + id);
    ASSERT_TRUE(g) << c.url;
    EXPECT_EQ(g->icon() ? g->icon()->size().width : 0, c.width) << c.url;
    EXPECT_EQ(static_cast<bool>(store->propertyRecordForKey("groundoverlay_property_" + id)),
              c.status == 1)
        << c.url;
    // The last line logged (the ovnfile conversion logs its own reason first).
    if (!c.log.empty()) {
      ASSERT_FALSE(log.lines().empty()) << c.url;
      EXPECT_EQ(log.lines().back(), c.log.back()) << c.url;
    }
  }
  EXPECT_EQ(server.hitsOf("/a.png"), 1);
  EXPECT_EQ(server.hitsOf("/wide.png"), 1);
  // The same address again comes from the URL cache.
  EXPECT_EQ(create({{"url", server.url("/a.png")}}, "again").status, 1);
  EXPECT_EQ(server.hitsOf("/a.png"), 1);
}

TEST_F(GroundOverlayPluginTest, HttpsNeedsATrustedCertificate) {
  ImageServer server(true);
  // A certificate no trusted authority signed: the image is refused, not fetched blindly.
  EXPECT_EQ(create({{"url", server.url("/a.png")}}, "untrusted").status, 9);
  EXPECT_FALSE(overlay("groundoverlay_untrusted")->icon());
  platform::URLLoadingDriver::setAdditionalTrustedCertificates(server.caFile());
  EXPECT_EQ(create({{"url", server.url("/a.png")}}, "trusted").status, 1);
  EXPECT_EQ(overlay("groundoverlay_trusted")->icon()->size().width, 8);
}

TEST_F(GroundOverlayPluginTest, PageRelativeAddressesFollowTheUrlRules) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"vorna://localhost/index.html?x=1#top", "img/a.png", "vorna://localhost/img/a.png"},
      {"vorna://localhost/sub/p.html", "img/a.png", "vorna://localhost/sub/img/a.png"},
      {"vorna://localhost/sub/p.html", "www.example.com/a.png",
       "vorna://localhost/sub/www.example.com/a.png"},
  };
  for (const auto& [page, relative, expected] : cases) {
    EXPECT_EQ(overlayimages::pageRelativeURL(page, relative), expected) << relative;
  }
  bool mapped = false;
  EXPECT_EQ(PluginGroundOverlay::webFolderFile("vorna://localhost/img/a.png", mapped),
            fs::canonical(root_ / "app" / "www" / "img" / "a.png").string());
  EXPECT_TRUE(mapped);
  EXPECT_FALSE(PluginGroundOverlay::webFolderFile("http://127.0.0.1/img/a.png", mapped));
  EXPECT_FALSE(mapped);
}

TEST_F(GroundOverlayPluginTest, CreateOptionsAndMissingUrl) {
  auto refused = create({{"bounds", square(1, 1, 1)}}, "nourl");
  EXPECT_EQ(refused.status, 9);
  EXPECT_EQ(refused.message, json("Error: The url property is not specified."));
  // The overlay stays, without image or record.
  ASSERT_TRUE(overlay("groundoverlay_nourl"));
  EXPECT_FALSE(store->propertyRecordForKey("groundoverlay_property_nourl"));

  const std::string file = (root_ / "app" / "www" / "img" / "a.png").string();
  auto answer = create({{"url", file},
                        {"bounds", square(35.6895, 139.69, 0.01)},
                        {"opacity", 0.5},
                        {"bearing", 10.1},
                        {"anchor", {0.25, 0.75}},
                        {"zIndex", 2.9}},
                       "o");
  EXPECT_EQ(answer.message, json({{"__pgmId", "groundoverlay_o"}}));
  auto g = overlay("groundoverlay_o");
  ASSERT_TRUE(g);
  EXPECT_EQ(g->bounds().southWest().latitude, 35.68949890136719);
  EXPECT_EQ(g->bearing(), static_cast<float>(10.1));
  EXPECT_EQ(g->anchor().x, 0.25);
  EXPECT_EQ(g->zIndex(), 2);
  EXPECT_EQ(g->title(), "groundoverlay_o");
  EXPECT_FALSE(g->isTappable());
  // The opacity is baked into the pixels; the overlay's own stays whole.
  EXPECT_NEAR(g->icon()->pixelAt(1, 1).a, 128, 1);
  EXPECT_EQ(g->opacity(), 1.f);
  EXPECT_EQ(act("setOpacity", {"groundoverlay_o", 0.5}).status, 1);
  EXPECT_EQ(g->opacity(), 0.5f);
  // A new image is not faded again.
  EXPECT_EQ(act("setImage", {"groundoverlay_o", file}).status, 1);
  EXPECT_EQ(g->icon()->pixelAt(1, 1).a, 255);
  EXPECT_EQ(act("setImage", {"groundoverlay_o", "/no/such.png"}).status, 9);
  EXPECT_EQ(act("setImage", {"groundoverlay_o"}).status, 1);
  EXPECT_EQ(act("setBearing", {"groundoverlay_o", 45}).status, 1);
  EXPECT_EQ(g->bearing(), 45);
  EXPECT_EQ(act("setZIndex", {"groundoverlay_o", 7}).status, 1);
  EXPECT_EQ(store->propertyRecordForKey("groundoverlay_property_o")->zIndex, 7.f);
}

TEST_F(GroundOverlayPluginTest, BoundsAndTapsMoveTogether) {
  const std::string file = (root_ / "app" / "www" / "img" / "a.png").string();
  create({{"url", file}, {"bounds", square(10, 10, 1)}, {"clickable", true}}, "t");
  EXPECT_EQ(tap({10.5, 10.5}), "groundoverlay_click groundoverlay_t");
  EXPECT_EQ(act("setBounds", {"groundoverlay_t", square(20, 20, 1)}).status, 1);
  EXPECT_EQ(tap({20.5, 20.5}), "groundoverlay_click groundoverlay_t");
  EXPECT_EQ(tap({10.5, 10.5}), "map_click");
  EXPECT_EQ(act("remove", {"groundoverlay_t"}).status, 1);
  EXPECT_FALSE(overlay("groundoverlay_t"));
  EXPECT_FALSE(store->propertyRecordForKey("groundoverlay_property_t"));
}

// --- Loads that take long, and removal meanwhile ---

// Whether any key of the store is a ground overlay's.
bool holdsGroundOverlays(const PluginObjects& store) {
  for (const auto& key : store.allKeys()) {
    if (key.starts_with("groundoverlay_")) return true;
  }
  return false;
}

TEST_F(GroundOverlayPluginTest, RemovalDoesNotWaitForAStalledImage) {
  ImageServer server;
  auto mapView = ctrl->map();
  // Each way to end an overlay while its image is held by the server; the map's removal last.
  const std::vector<std::pair<std::string, std::string>> removals = {
      {"m1-groundoverlay", "remove"}, {"m1", "clear"}, {"OrvaneGoogleMaps", "removeMap"}};
  int n = 0;
  for (const auto& [service, action] : removals) {
    const std::string id = "g" + std::to_string(n++);
    call("m1", "loadPlugin",
         json::array({"GroundOverlay",
                      {{"url", server.url("/stall.png?n=" + id)}, {"bounds", square(1, 1, 1)}},
                      id}),
         "create-" + id);
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return server.hitsOf("/stall.png") == n; }, 20))
        << action;
    // A setter waits behind the load; the removal does not.
    call("m1-groundoverlay", "setOpacity", {"groundoverlay_" + id, 0.5}, "set-" + id);
    const json args = action == "remove"      ? json{"groundoverlay_" + id}
                      : action == "removeMap" ? json{"m1"}
                                              : json::array();
    call(service, action, args, "end-" + id);
    EXPECT_TRUE(platform::MainQueue::runUntil(
        [&] {
          return !answers("end-" + id).empty() && !answers("create-" + id).empty() &&
                 !answers("set-" + id).empty();
        },
        20))
        << action;
    if (action != "removeMap") {
      EXPECT_EQ(answers("end-" + id).at(0).status, 1) << action;
    }
    ASSERT_EQ(answers("create-" + id).size(), 1u) << action;
    EXPECT_EQ(answers("create-" + id)[0].status, 9) << action;
    EXPECT_EQ(answers("create-" + id)[0].message, json("The ground overlay has been removed"))
        << action;
    EXPECT_FALSE(holdsGroundOverlays(*store)) << action;
    EXPECT_TRUE(mapView->overlays().empty()) << action;
  }
  // What the server sends at last reaches nothing.
  server.release();
  settle();
  EXPECT_FALSE(holdsGroundOverlays(*store));
  EXPECT_TRUE(mapView->overlays().empty());
  for (const std::string id : {"g0", "g1", "g2"}) EXPECT_EQ(answers("create-" + id).size(), 1u);
}

TEST_F(GroundOverlayPluginTest, EveryImageDownloadHasATotalTimeLimit) {
  ImageServer server;
  platform::ScopedManualClock clock;
  // The loader that marker icons, tiles and ground overlays share.
  std::optional<bool> failed;
  overlayimages::downloadImage(server.url("/trickle.png"), {},
                               [&failed](std::shared_ptr<platform::Image>, bool f) {
                                 platform::MainQueue::post([&failed, f] { failed = f; });
                               });
  ASSERT_TRUE(
      platform::MainQueue::runUntil([&] { return server.hitsOf("/trickle.png") == 1; }, 20));
  clock.advance(overlayimages::kDownloadTotalLimit - 1);
  platform::MainQueue::runUntilIdle();
  EXPECT_FALSE(failed);
  clock.advance(1);
  EXPECT_TRUE(platform::MainQueue::runUntil([&] { return failed.has_value(); }, 20));
  EXPECT_EQ(failed, true);

  // A ground overlay's creation, and the setter behind it, are answered then.
  call("m1", "loadPlugin",
       json::array({"GroundOverlay", {{"url", server.url("/trickle.png?2")}}, "slow"}), "create");
  ASSERT_TRUE(
      platform::MainQueue::runUntil([&] { return server.hitsOf("/trickle.png") == 2; }, 20));
  call("m1-groundoverlay", "setBearing", {"groundoverlay_slow", 30}, "set");
  clock.advance(overlayimages::kDownloadTotalLimit);
  EXPECT_TRUE(platform::MainQueue::runUntil(
      [&] { return !answers("create").empty() && !answers("set").empty(); }, 20));
  ASSERT_EQ(answers("create").size(), 1u);
  EXPECT_EQ(answers("create")[0].status, 9);
  ASSERT_TRUE(overlay("groundoverlay_slow"));
  EXPECT_FALSE(overlay("groundoverlay_slow")->icon());
  EXPECT_FALSE(store->propertyRecordForKey("groundoverlay_property_slow"));
}

TEST_F(GroundOverlayPluginTest, ImageFilesAreReadUpToTheCapOnly) {
  // A real PNG padded past the cap, reached as a path, a file URL and through the web folder.
  std::string bytes = pngBytes(4, 4);
  bytes.resize(overlayimages::kMaxImageBytes + 1, '\0');
  mapstest::TestBundle::write(root_ / "app" / "www" / "img" / "big.png", bytes);
  const std::string big = (root_ / "app" / "www" / "img" / "big.png").string();
  int n = 0;
  for (const std::string& url : {big, "file://" + big, std::string("vorna://localhost/img/big.png")}) {
    const std::string id = "big" + std::to_string(n++);
    EXPECT_EQ(create({{"url", url}}, id).status, 9) << url;
    EXPECT_FALSE(overlay("groundoverlay_" + id)->icon()) << url;
  }
}

TEST_F(GroundOverlayPluginTest, APageRelativeImageNeverWaitsForTheMainThread) {
  // The map's removal waits on the main thread for its queue's operations: an operation that
  // waited for the main thread then would never end.
  call("m1", "loadPlugin", json::array({"GroundOverlay", {{"url", "img/a.png"}}, "rel"}),
       "create");
  ASSERT_TRUE(
      platform::MainQueue::runUntil([&] { return static_cast<bool>(overlay("groundoverlay_rel")); }, 20));
  // The load's first operation is queued now; the main thread waits without running its loop.
  auto queue = ctrl->executeQueue();
  auto idle = std::async(std::launch::async, [queue] { queue->waitUntilAllOperationsAreFinished(); });
  EXPECT_EQ(idle.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  // Unblocks an operation that did wait, before the test ends.
  EXPECT_TRUE(platform::MainQueue::runUntil([&] { return !answers("create").empty(); }, 20));
  idle.wait();
}

}  // namespace
