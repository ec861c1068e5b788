// A ground overlay whose image the page names relative to itself, in real WebKit through the
// real bridge: the address is resolved against the page's own URL (its folder kept, query
// and fragment dropped) and read from the web folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/OVNWebViewEngineProtocol.h"
#include "platform/foundation/Url.h"
#include "platform/maps/GroundOverlay.h"
#include "platform/ui/Image.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/plugins/maps/MapsWebKitSupport.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

void writePng(const fs::path& path, double side) {
  fs::create_directories(path.parent_path());
  auto png = platform::Image::create({side, side}, 1)->pngData();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(png->data()), static_cast<std::streamsize>(png->size()));
}

using GroundOverlayWebKitTest = mapswebkit::MapsWebKitTest;

TEST_F(GroundOverlayWebKitTest, APageRelativeImageIsReadBesideThePage) {
  const fs::path www = wwwPath();
  writePng(www / "img" / "a.png", 4);
  writePng(www / "sub" / "img" / "a.png", 6);
  writePng(www / "sub" / "img" / "a b.png", 8);
  std::ofstream(www / "sub" / "p.html")
      << "<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
         "<script src=\"../orvane.js\"></script><script src=\"../fixture.js\"></script>"
         "</head><body></body></html>";
  struct Case {
    std::string page, address;
    double width;  // of the image the overlay shows
  };
  const std::vector<Case> cases = {
      {"vorna://localhost/index.html?x=1#top", "img/a.png", 4},
      {"vorna://localhost/sub/p.html", "img/a.png", 6},
      // A space is no URL character: the page means the file with one, as for marker icons.
      {"vorna://localhost/sub/p.html", "img/a b.png", 8},
  };
  std::size_t pages = callsOf("ready").size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page);
    engine()->loadRequest(OVNURLRequest::requestWithURL(*platform::Url::parse(c.page)));
    ASSERT_TRUE(waitForCalls("ready", ++pages));
    ASSERT_EQ(callsOf("ready").back().arguments, json({c.page}));
    const std::string mapId = "g" + std::to_string(pages);
    ASSERT_TRUE(getMap(mapId));
    EXPECT_EQ(exec(mapId, "loadPlugin",
                   {"GroundOverlay",
                    {{"url", c.address},
                     {"bounds", {{{"lat", 1}, {"lng", 1}}, {{"lat", 2}, {"lng", 2}}}}},
                    "rel"}),
              json({{"ok", {{"__pgmId", "groundoverlay_rel"}}}}));
    auto ctrl = mapCtrl(mapId);
    ASSERT_TRUE(ctrl);
    auto overlay = ctrl->objects()->overlayForKey<platform::GroundOverlay>("groundoverlay_rel");
    ASSERT_TRUE(overlay);
    ASSERT_TRUE(overlay->icon());
    EXPECT_EQ(overlay->icon()->size().width, c.width);
  }
}

}  // namespace
