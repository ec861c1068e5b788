// The marker plugin on a map of the entry service, over a real host registry: what it
// answers, what it keeps in the map's object store, its icons and their shared cache, labels
// and animations.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "plugins/maps/PluginMapViewController.h"
#include "plugins/maps/PluginMarker.h"
#include "plugins/maps/PluginObjects.h"
#include "plugins/maps/UIImageCache.h"
#include "tests/plugins/maps/ImageTestSupport.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

using mapstest::json;
using platform::Marker;

// A PNG data address of a w x h image.
std::string pngDataUrl(double w, double h) {
  // The sizes the tests expect equal w and h, so pngDataUrl(32, 32) is answered as 32 x 32.
  auto image = platform::Image::create({w, h}, 1);
  auto png = image->pngData();
  return "data:image/png;base64," + platform::base64Encode(std::span<const uint8_t>(*png));
}

// Each test starts with map m1 open and the shared image cache emptied, so hold counts and cached
// sizes start from nothing.
class MarkerPluginTest : public mapstest::OneMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    UIImageCache::sharedInstance().removeAllCachedImages();
    openMap();
  }
  // The id given here becomes the marker id with "marker_" in front: 7 gives "marker_7", "z" gives
  // "marker_z".
  mapstest::AnswerRecorder::Sent create(json options, json id) {
    return loadPlugin("Marker", std::move(options), std::move(id));
  }
  mapstest::AnswerRecorder::Sent act(const std::string& action, json args) {
    // Actions go to the plugin instance "m1-marker", the map id joined to the plugin name.
    return run("m1-marker", action, std::move(args));
  }
  std::shared_ptr<Marker> marker(const std::string& id) const {
    return store->overlayForKey<Marker>(id);
  }
  // A marker that is stored but off the map, for instance hidden or missing its local icon file,
  // is not drawn.
  bool drawn(const std::string& id) const {
    auto m = marker(id);
    return m && m->map() == ctrl->map();
  }
};

TEST_F(MarkerPluginTest, CreateStoresMarkerAndRecordAndAnswersTheDefaultSize) {
  auto answer = create({{"position", {{"lat", 10.5}, {"lng", 20.25}}},
                        {"title", "Hello"},
                        {"snippet", "there"},
                        {"zIndex", 3.9},
                        {"styles", {{"text-align", "center"}}},
                        {"opacity", 0.5}},
                       7);
  EXPECT_EQ(answer.status, 1);
  // No icon was given, so the answer carries the default 24 x 40 next to the marker id.
  EXPECT_EQ(answer.message, json({{"__pgmId", "marker_7"}, {"width", 24}, {"height", 40}}));
  auto m = marker("marker_7");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->userData(), "marker_7");
  EXPECT_EQ(m->position().latitude, 10.5);
  EXPECT_EQ(m->title(), "Hello");
  EXPECT_EQ(m->snippet(), "there");
  // A zIndex of 3.9 arrives as 3, so the fraction is dropped rather than rounded.
  EXPECT_EQ(m->zIndex(), 3);
  EXPECT_FLOAT_EQ(m->opacity(), 0.5f);
  EXPECT_FALSE(m->tracksViewChanges());
  EXPECT_TRUE(drawn("marker_7"));
  // The record stands under the whole marker id.
  auto record = store->propertyRecordForKey("marker_property_marker_7");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->styles, json({{"text-align", "center"}}));
  EXPECT_FALSE(record->disableAutoPan);
  EXPECT_FALSE(record->visible);
  // No position: 0, 0.
  create(json::object(), "z");
  EXPECT_EQ(marker("marker_z")->position().latitude, 0);
}

// The cases show that false, 0, 0.0 and the text "0" keep the marker off the map. true, the text
// "false" and null leave it drawn.
TEST_F(MarkerPluginTest, VisibleHidesOnlyOnTheTextZero) {
  const std::vector<std::pair<json, bool>> cases = {
      {false, false}, {0, false},      {0.0, false},   {"0", false},
      {true, true},   {"false", true}, {json(), true},
  };
  int n = 0;
  for (const auto& [visible, shown] : cases) {
    // Each case gets its own id (v0, v1, …), so no marker replaces an earlier one.
    const std::string id = "v" + std::to_string(n++);
    create({{"visible", visible}}, id);
    EXPECT_EQ(drawn("marker_" + id), shown) << visible;
  }
  // setVisible puts the hidden v0 on the map and also sets the visible flag in its property
  // record.
  EXPECT_EQ(act("setVisible", {"marker_v0", true}).status, 1);
  EXPECT_TRUE(drawn("marker_v0"));
  EXPECT_EQ(store->propertyRecordForKey("marker_property_marker_v0")->visible, true);
}

// showInfoWindow both selects the marker on the map view and makes it the controller's active
// marker. hideInfoWindow clears both whatever id it is given, here "anything".
TEST_F(MarkerPluginTest, InfoWindowFollowsShowAndHide) {
  create({{"title", "T"}}, "a");
  EXPECT_EQ(act("showInfoWindow", {"marker_a"}).status, 1);
  EXPECT_EQ(ctrl->map()->selectedMarker(), marker("marker_a"));
  EXPECT_EQ(ctrl->activeMarker(), marker("marker_a"));
  EXPECT_EQ(act("hideInfoWindow", {"anything"}).status, 1);
  EXPECT_FALSE(ctrl->map()->selectedMarker());
  EXPECT_FALSE(ctrl->activeMarker());
}

TEST_F(MarkerPluginTest, SettersAndPositionReadings) {
  create(json::object(), "a");
  // setPosition takes latitude and longitude as two separate arguments. getPosition answers them
  // as floats, so 1.1 comes back as 1.1f.
  EXPECT_EQ(act("setPosition", {"marker_a", 1.1, 2.2}).status, 1);
  auto position = act("getPosition", {"marker_a"});
  EXPECT_EQ(position.message, json({{"lat", 1.1f}, {"lng", 2.2f}}));
  // An unknown marker's position is answered as 0, 0, not as a failure.
  EXPECT_EQ(act("getPosition", {"marker_none"}).message, json({{"lat", 0}, {"lng", 0}}));
  act("setTitle", {"marker_a", "x"});
  act("setRotation", {"marker_a", 45});
  act("setDraggable", {"marker_a", true});
  act("setFlat", {"marker_a", true});
  act("setZIndex", {"marker_a", 4});
  auto m = marker("marker_a");
  EXPECT_EQ(m->title(), "x");
  EXPECT_EQ(m->rotation(), 45);
  EXPECT_TRUE(m->isDraggable());
  EXPECT_TRUE(m->isFlat());
  EXPECT_EQ(m->zIndex(), 4);

  // setDisableAutoPan stores the flag in the property record, and writes exactly one log line
  // naming the record's key.
  platform::LogCapture log;
  EXPECT_EQ(act("setDisableAutoPan", {"marker_a", true}).status, 1);
  EXPECT_TRUE(store->propertyRecordForKey("marker_property_marker_a")->disableAutoPan);
  EXPECT_EQ(log.lines(), std::vector<std::string>{"--->propertyId = marker_property_marker_a"});

  // Anchors need an icon of the marker's own.
  EXPECT_EQ(act("setIconAnchor", {"marker_a", 1, 2}).status, 1);
  auto anchor = act("setInfoWindowAnchor", {"marker_a", 1, 2});
  // This marker was made without an icon. setIconAnchor still answers status 1, while
  // setInfoWindowAnchor answers status 9 with no message.
  EXPECT_EQ(anchor.status, 9);
  EXPECT_FALSE(anchor.message);
  // Unknown ids answer OK, except setIcon:.
  EXPECT_EQ(act("setTitle", {"marker_none", "x"}).status, 1);
  // The log is cleared so only setIcon's own line is compared.
  log.clear();
  auto icon = act("setIcon", {"marker_none", "img.png"});
  EXPECT_EQ(icon.status, 9);
  EXPECT_EQ(icon.message, json("Cannot find the marker : marker_none"));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"--> can not find the maker : marker_none"});
}

TEST_F(MarkerPluginTest, RemoveDropsMarkerRecordAndIconEntry) {
  // A PNG icon is given so an icon entry exists. The asserts after remove can then show that the
  // overlay, the property record and the icon entry all go.
  create({{"icon", pngDataUrl(32, 32)}}, "a");
  ASSERT_TRUE(store->textForKey("marker_icon_marker_a"));
  EXPECT_EQ(act("remove", {"marker_a"}).status, 1);
  EXPECT_FALSE(marker("marker_a"));
  EXPECT_FALSE(store->propertyRecordForKey("marker_property_marker_a"));
  EXPECT_FALSE(store->textForKey("marker_icon_marker_a"));
}

TEST_F(MarkerPluginTest, ClearingTheMapEmptiesStoreAndImageCache) {
  const std::string url = pngDataUrl(20, 20);
  create({{"icon", url}}, "a");
  // -1, -1 stands for "no size given" in the key, the same form the create used for this icon.
  const auto key = PluginMarker::iconCacheKey(url, -1, -1);
  ASSERT_TRUE(UIImageCache::sharedInstance().getCachedImageForKey(key));
  auto m = marker("marker_a");
  // Clearing map m1 empties the whole store and drops the cached image. The marker object still
  // held here is left with no map and no user data.
  run("m1", "clear", json::array());
  EXPECT_TRUE(store->allKeys().empty());
  EXPECT_FALSE(UIImageCache::sharedInstance().getCachedImageForKey(key));
  EXPECT_FALSE(m->map());
  EXPECT_FALSE(m->userData());
}

// --- Icons ---

TEST_F(MarkerPluginTest, IconSizesInTheCreateAnswer) {
  struct Case {
    json icon;
    int width, height;
  };
  // A size in the options overrides the image's own (50 x 30 becomes 32 x 20). A size with a zero
  // width falls back to the image's 50 x 30. Colour arrays, bare or as url, get the default 24 x
  // 40.
  const std::vector<Case> cases = {
      {pngDataUrl(32, 32), 32, 32},
      {{{"url", pngDataUrl(50, 30)}, {"size", {{"width", 32}, {"height", 20}}}}, 32, 20},
      {{{"url", pngDataUrl(50, 30)}, {"size", {{"width", 0}, {"height", 40}}}}, 50, 30},
      {json::array({255, 0, 0, 255}), 24, 40},
      {{{"url", json::array({0, 0, 255, 255})}}, 24, 40},
  };
  int n = 0;
  for (const auto& c : cases) {
    auto answer = create({{"icon", c.icon}}, "i" + std::to_string(n++));
    EXPECT_EQ(answer.status, 1) << c.icon;
    EXPECT_EQ(answer.message.value_or(json())["width"], c.width) << c.icon;
    EXPECT_EQ(answer.message.value_or(json())["height"], c.height) << c.icon;
  }
}

TEST_F(MarkerPluginTest, MarkersShareOneCachedIconAndCountTheirHolds) {
  auto& cache = UIImageCache::sharedInstance();
  const std::string a = pngDataUrl(10, 10), b = pngDataUrl(12, 12);
  const auto keyA = PluginMarker::iconCacheKey(a, -1, -1);
  const auto keyB = PluginMarker::iconCacheKey(b, -1, -1);
  // Keys end in "/width,height". A width of 32.9 is written as 32.
  EXPECT_TRUE(keyA.ends_with("/-1,-1"));
  EXPECT_TRUE(PluginMarker::iconCacheKey(a, 32.9, 32).ends_with("/32,32"));
  create({{"icon", a}}, "one");
  create({{"icon", a}}, "two");
  // Two markers with the same icon share one cache entry whose hold count is 2.
  EXPECT_EQ(cache.iconCount(keyA), 2);
  // The same icon again from the cache keeps the count.
  act("setIcon", {"marker_one", a});
  EXPECT_EQ(cache.iconCount(keyA), 2);
  // A to B: A loses one hold.
  act("setIcon", {"marker_one", b});
  // Switching marker_one from A to B moves one hold: A drops to 1 and B starts at 1.
  EXPECT_EQ(cache.iconCount(keyA), 1);
  EXPECT_EQ(cache.iconCount(keyB), 1);
  act("remove", {"marker_two"});
  // Removing marker_two drops A's last hold, and the image leaves the cache with it.
  EXPECT_FALSE(cache.iconCount(keyA));
  EXPECT_FALSE(cache.getCachedImageForKey(keyA));
  // A colour icon leaves entry and counts alone.
  act("setIcon", {"marker_one", json::array({1, 2, 3, 255})});
  // The colour icon does not replace marker_one's icon entry, which still names B's key, and B
  // keeps its single hold.
  EXPECT_EQ(store->textForKey("marker_icon_marker_one"), keyB);
  EXPECT_EQ(cache.iconCount(keyB), 1);
}

TEST_F(MarkerPluginTest, IconFailuresAnswerTheirTexts) {
  platform::LogCapture log;
  // A file address whose file does not exist answers status 9 with the path, and logs the same
  // text with an "(error)" prefix.
  auto missing = create({{"icon", "file:///no/such.png"}}, "f");
  EXPECT_EQ(missing.status, 9);
  EXPECT_EQ(missing.message, json("There is no file at '/no/such.png'."));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"(error)There is no file at '/no/such.png'."});
  // A missing local file keeps the marker off the map.
  EXPECT_TRUE(marker("marker_f"));
  EXPECT_FALSE(drawn("marker_f"));
}

TEST_F(MarkerPluginTest, AVeryLongRelativeIconIsAnsweredNotACrash) {
  // The page's address text goes through regular expressions: a long run must not exhaust
  // the stack.
  std::string icon;
  // 100000 runs of "./" make 200000 characters before "a.png". Either status is accepted; what
  // matters is that the create returns and the marker is stored.
  for (int i = 0; i < 100000; i++) icon += "./";
  auto answer = create({{"icon", icon + "a.png"}}, "long");
  EXPECT_TRUE(answer.status == 1 || answer.status == 9);
  EXPECT_TRUE(marker("marker_long"));
}

TEST_F(MarkerPluginTest, CacheEmptiesOnAMemoryWarning) {
  auto& cache = UIImageCache::sharedInstance();
  cache.cacheImage(platform::Image::create({4, 4}, 1), "k");
  ASSERT_TRUE(cache.getCachedImageForKey("k"));
  // Posting the memory warning notification is enough to empty the shared cache synchronously, as
  // the check right after shows.
  platform::NotificationCenter::defaultCenter().post(
      "UIApplicationDidReceiveMemoryWarningNotification");
  EXPECT_FALSE(cache.getCachedImageForKey("k"));
}

TEST_F(MarkerPluginTest, NetworkIconsAreFetchedOnceAndFailuresShowTheMarker) {
  imagetest::ImageServer server;
  // The served pin is 16 pixels wide, which is the width the first answer reports.
  const std::string pin = server.url("/pin.png");
  // Two sizes make two icon keys, but the address is fetched once.
  auto first = create({{"icon", pin}}, "n1");
  EXPECT_EQ(first.message.value_or(json())["width"], 16);
  auto second = create({{"icon", {{"url", pin}, {"size", {{"width", 32}, {"height", 32}}}}}}, "n2");
  EXPECT_EQ(second.message.value_or(json())["width"], 32);
  // The second marker asks for 32 x 32, so it has its own icon key, but the server counts a single
  // fetch of the address.
  EXPECT_EQ(server.hitsOf("/pin.png"), 1);

  platform::LogCapture log;
  const std::string page = server.url("/page");
  // The "/page" path is not an image. It answers status 9, logs "[fail] url = " with the address,
  // and still leaves the marker drawn with no icon of its own.
  auto failed = create({{"icon", page}}, "n3");
  EXPECT_EQ(failed.status, 9);
  EXPECT_EQ(failed.message, json("Can not load image from '" + page + "'."));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[fail] url = " + page});
  // A failed download still shows the marker, with the standard image.
  EXPECT_TRUE(drawn("marker_n3"));
  EXPECT_FALSE(marker("marker_n3")->icon());
}

// --- Labels and animations ---

TEST_F(MarkerPluginTest, LabelsKeepTheIconSizeAndDrawOnlyWithText) {
  auto icon = platform::Image::create({40, 40}, 1);
  // With no text the label drawing hands back the very same image pointer.
  EXPECT_EQ(PluginMarker::drawLabel(icon, json::object()), icon);
  auto labelled = PluginMarker::drawLabel(icon, {{"text", 12}, {"bold", true}, {"fontSize", 15}});
  ASSERT_TRUE(labelled);
  EXPECT_NE(labelled, icon);
  EXPECT_EQ(labelled->size().width, 40);
  EXPECT_EQ(labelled->size().height, 40);
  // Something was drawn at the centre of the transparent icon.
  EXPECT_NE(labelled->pngData(), PluginMarker::drawLabel(icon, {{"text", ""}})->pngData());
}

TEST(MarkerBounce, PeaksRiseTowardsTheMarker) {
  // For a marker 100 units down, the heights alternate between a peak and 100. The peaks 50, 65,
  // 80 and 95 are 0.50, 0.65, 0.80 and 0.95 of the height.
  const auto heights = PluginMarker::bounceHeights(100);
  ASSERT_EQ(heights.size(), 8u);
  const double peaks[] = {50, 65, 80, 95};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(heights[2 * i], peaks[i], 1e-5) << i;
    EXPECT_EQ(heights[2 * i + 1], 100);
  }
  // A marker at the top edge does not move.
  for (double h : PluginMarker::bounceHeights(0)) EXPECT_EQ(h, 0);
}

TEST_F(MarkerPluginTest, AnimationsAnswerWhenTheyEnd) {
  // The manual clock lets the test move time past the bounce instead of waiting for it.
  platform::ScopedManualClock clock;
  create({{"position", {{"lat", 0}, {"lng", 0}}}}, "a");
  auto m = marker("marker_a");
  // Unknown names answer at once; names count in any case.
  EXPECT_EQ(act("setAnimation", {"marker_a", "wobble"}).status, 1);
  const std::string callbackId = "bounce";
  // The bounce is sent through call with its own callback id, so its answer can be found later
  // under "bounce".
  call("m1-marker", "setAnimation", {"marker_a", "bounce"}, callbackId);
  settle();
  // Before the clock moves, the animation is running and nothing has been answered.
  EXPECT_TRUE(answers(callbackId).empty());
  EXPECT_TRUE(m->hasAnimations());
  // Advancing 1.1 takes the clock past the bounce. The queue then delivers exactly one answer and
  // the animation is gone.
  clock.advance(1.1);
  platform::MainQueue::runUntil([&] { return !answers(callbackId).empty(); }, 5);
  EXPECT_EQ(answers(callbackId).size(), 1u);
  EXPECT_FALSE(m->hasAnimations());
}

}  // namespace
