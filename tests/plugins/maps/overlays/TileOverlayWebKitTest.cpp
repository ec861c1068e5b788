// A tile overlay whose page draws its tiles, in real WebKit through the real bridge: the tile
// events reach the page's listener (orvane-maps.js), the page answers canvas data URLs, and
// the map, rendered, shows them. The layer's id holds a quote, which stays inside the
// literals of the tile event.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "plugins/maps/overlays/PluginTileProvider.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/plugins/maps/MapsWebKitSupport.h"
#include "tests/support/SourceDir.h"

namespace {

using enginetest::waitFor;
using nlohmann::json;

std::string readScript() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/plugins/maps/www/orvane-maps.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class TileOverlayWebKitTest : public mapswebkit::MapsWebKitTest {
 protected:
  void SetUp() override {
    MapsWebKitTest::SetUp();
    evaluate(readScript() + "; true");
    ASSERT_TRUE(getMap("m1"));
  }
};

TEST_F(TileOverlayWebKitTest, ThePageDrawsTheTilesTheMapShows) {
  // Each tile a green canvas; the page counts what it was asked.
  evaluate(
      "window.__asked = 0; window.__overlay = null;"
      "orvaneMaps.addTileOverlay('m1', {id: \"q'uote\", tileSize: 256}, function (x, y, zoom) {"
      "  window.__asked++;"
      "  var canvas = document.createElement('canvas');"
      "  canvas.width = canvas.height = 256;"
      "  var g = canvas.getContext('2d');"
      "  g.fillStyle = 'rgb(0, 160, 0)';"
      "  g.fillRect(0, 0, 256, 256);"
      "  return canvas.toDataURL('image/png');"
      "}).then(function (o) { window.__overlay = o.objectId; },"
      "        function (e) { window.__overlay = 'error ' + e; }); true");
  ASSERT_TRUE(waitFor([&] { return evaluate("window.__overlay").is_string(); }));
  EXPECT_EQ(evaluate("window.__overlay"), "tileoverlay_q'uote");

  auto ctrl = mapCtrl();
  ASSERT_TRUE(ctrl);
  auto tiles = ctrl->objects()->overlayForKey<PluginTileProvider>("tileoverlay_q'uote");
  ASSERT_TRUE(tiles);
  auto view = ctrl->map();
  ASSERT_TRUE(view);
  // A map made without a container has no size of its own yet.
  view->setFrame(platform::Rect(0, 0, 300, 200));
  view->setCamera(platform::CameraPosition::make(10, 20, 3));
  const platform::Size size = view->bounds().size;
  ASSERT_GT(size.width, 0);
  // A first drawing asks for the tiles in sight; the page answers each in turn.
  view->renderToImage(1);
  ASSERT_TRUE(waitFor([&] { return tiles->tileCount() > 0 && tiles->pendingCount() == 0; }));
  EXPECT_GE(evaluate("window.__asked").get<int>(), static_cast<int>(tiles->tileCount()));
  auto shown = view->renderToImage(1);
  ASSERT_TRUE(shown);
  const auto middle =
      shown->pixelAt(static_cast<int>(size.width / 2), static_cast<int>(size.height / 2));
  EXPECT_LT(middle.r, 40);
  EXPECT_NEAR(middle.g, 160, 20);
  EXPECT_LT(middle.b, 40);
}

}  // namespace
