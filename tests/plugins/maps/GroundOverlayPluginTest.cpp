// The ground overlay plugin on a map of the entry service, over a real host registry: where
// its images come from (data, files, the web folder, a loopback HTTP server), what it
// answers and logs, and what it keeps in the map's object store.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/URLLoad.h"
#include "platform/maps/GroundOverlay.h"
#include "plugins/maps/OverlayTap.h"
#include "plugins/maps/PluginGroundOverlay.h"
#include "plugins/maps/PluginMapViewController.h"
#include "plugins/maps/PluginObjects.h"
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
    EXPECT_EQ(PluginGroundOverlay::pageRelativeURL(page, relative), expected) << relative;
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

}  // namespace
