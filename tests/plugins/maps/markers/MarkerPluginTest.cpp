// The marker plugin on a map of the entry service, over a real host registry: what it
// answers, what it keeps in the map's object store, its icons and their shared cache, labels
// and animations.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "plugins/maps/kml/PluginKmlOverlay.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/markers/PluginMarker.h"
#include "plugins/maps/markers/UIImageCache.h"
#include "plugins/maps/overlays/OverlayImages.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/plugins/maps/ImageTestSupport.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

using mapstest::json;
using platform::Marker;

// A PNG data address of a w x h image.
std::string pngDataUrl(double w, double h) {
  // The image is encoded as PNG, then base64 under a data: prefix, so an icon can be given inline
  // with no file or server behind it.
  auto image = platform::Image::create({w, h}, 1);
  auto png = image->pngData();
  return "data:image/png;base64," + platform::base64Encode(std::span<const uint8_t>(*png));
}

// Each test starts from an emptied shared image cache and one open map; store, ctrl, host, engine
// and the call helpers come from the base fixture.
class MarkerPluginTest : public mapstest::OneMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    // The cache is one shared instance across tests, so it is emptied here to keep earlier tests'
    // holds out of the iconCount values asserted below.
    UIImageCache::sharedInstance().removeAllCachedImages();
    openMap();
  }
  mapstest::AnswerRecorder::Sent create(json options, json id) {
    // The id given here becomes the marker id with a "marker_" prefix, so 7 gives "marker_7" and
    // "z" gives "marker_z".
    return loadPlugin("Marker", std::move(options), std::move(id));
  }
  mapstest::AnswerRecorder::Sent act(const std::string& action, json args) {
    // Actions go to "m1-marker", the marker plugin of map m1, and the answer is returned once it
    // is sent.
    return run("m1-marker", action, std::move(args));
  }
  std::shared_ptr<Marker> marker(const std::string& id) const {
    // Looks the full marker id up in the map's object store; the result is null when nothing is
    // stored under it.
    return store->overlayForKey<Marker>(id);
  }
  bool drawn(const std::string& id) const {
    auto m = marker(id);
    // A marker that exists but is hidden or still waiting for its icon has no map, so this is
    // false for it.
    return m && m->map() == ctrl->map();
  }
  // The markers the map view draws.
  std::size_t markersOnTheMap() const {
    std::size_t n = 0;
    for (const auto& overlay : ctrl->map()->overlays()) {
      // The cast filters out overlays of other kinds, so only markers are counted.
      if (std::dynamic_pointer_cast<Marker>(overlay)) ++n;
    }
    return n;
  }
  // The page the host's web view shows, as the engine reports it.
  void showPage(const std::string& url) {
    // The address is set before the engine is handed to the host, so relative icon addresses in
    // later creates resolve against this page.
    engine->url = platform::Url::parse(url);
    host->setWebViewEngine(engine);
  }
  // Starts a create: without waiting for its answer (answers(callbackId) has it later).
  void startCreate(json options, const std::string& id, const std::string& callbackId) {
    // The answer is not awaited here; answers(callbackId) collects it when it is sent, which lets
    // a test act while the create is still pending.
    call("m1", "loadPlugin", json::array({"Marker", std::move(options), id}), callbackId);
  }
  // Starts a create: whose animation runs until the test's clock moves, and waits until it does.
  void startAnimatedCreate(json options, const std::string& id, const std::string& callbackId) {
    startCreate(std::move(options), id, callbackId);
    // An ASSERT inside a helper returns only from the helper, so the calling test carries on even
    // if the animation never starts within the limit.
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] {
          auto m = marker("marker_" + id);
          return m && m->hasAnimations();
        },
        10));
  }
  bool answeredSoon(const std::string& callbackId) {
    // True as soon as at least one answer for this callback id has arrived within the limit of 20.
    return platform::MainQueue::runUntil([&] { return !answers(callbackId).empty(); }, 20);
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
  // Status 1 is the success answer and 9 the error answer in every case below.
  EXPECT_EQ(answer.status, 1);
  // With no icon the answer carries the standard image size, 24 by 40.
  EXPECT_EQ(answer.message, json({{"__pgmId", "marker_7"}, {"width", 24}, {"height", 40}}));
  auto m = marker("marker_7");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->userData(), "marker_7");
  EXPECT_EQ(m->position().latitude, 10.5);
  EXPECT_EQ(m->title(), "Hello");
  EXPECT_EQ(m->snippet(), "there");
  // The z index 3.9 is cut down to 3, not rounded up.
  EXPECT_EQ(m->zIndex(), 3);
  EXPECT_FLOAT_EQ(m->opacity(), 0.5f);
  // Views are not tracked for changes after the create.
  EXPECT_FALSE(m->tracksViewChanges());
  EXPECT_TRUE(drawn("marker_7"));
  // The record stands under the whole marker id.
  auto record = store->propertyRecordForKey("marker_property_marker_7");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->styles, json({{"text-align", "center"}}));
  EXPECT_FALSE(record->disableAutoPan);
  // Here the record's visible flag reads false even though the marker is drawn; setVisible: in the
  // next test writes it.
  EXPECT_FALSE(record->visible);
  // No position: 0, 0.
  create(json::object(), "z");
  // An empty options object places the marker at latitude 0.
  EXPECT_EQ(marker("marker_z")->position().latitude, 0);
}

TEST_F(MarkerPluginTest, VisibleHidesOnlyOnTheTextZero) {
  // Hidden for false, 0, 0.0 and the text "0"; shown for true, the text "false" and null.
  const std::vector<std::pair<json, bool>> cases = {
      {false, false}, {0, false},      {0.0, false},   {"0", false},
      {true, true},   {"false", true}, {json(), true},
  };
  int n = 0;
  for (const auto& [visible, shown] : cases) {
    const std::string id = "v" + std::to_string(n++);
    create({{"visible", visible}}, id);
    EXPECT_EQ(drawn("marker_" + id), shown) << visible;
  }
  // The marker hidden by false is drawn again, and its record now says visible.
  EXPECT_EQ(act("setVisible", {"marker_v0", true}).status, 1);
  EXPECT_TRUE(drawn("marker_v0"));
  EXPECT_EQ(store->propertyRecordForKey("marker_property_marker_v0")->visible, true);
}

TEST_F(MarkerPluginTest, InfoWindowFollowsShowAndHide) {
  create({{"title", "T"}}, "a");
  EXPECT_EQ(act("showInfoWindow", {"marker_a"}).status, 1);
  // showInfoWindow: selects the marker on the map view and makes it the controller's active
  // marker.
  EXPECT_EQ(ctrl->map()->selectedMarker(), marker("marker_a"));
  EXPECT_EQ(ctrl->activeMarker(), marker("marker_a"));
  // hideInfoWindow: ignores the id it is given: "anything" still clears both the selection and the
  // active marker.
  EXPECT_EQ(act("hideInfoWindow", {"anything"}).status, 1);
  EXPECT_FALSE(ctrl->map()->selectedMarker());
  EXPECT_FALSE(ctrl->activeMarker());
}

TEST_F(MarkerPluginTest, SettersAndPositionReadings) {
  create(json::object(), "a");
  EXPECT_EQ(act("setPosition", {"marker_a", 1.1, 2.2}).status, 1);
  auto position = act("getPosition", {"marker_a"});
  // The position comes back in single precision, so 1.1 reads as 1.1f (about 1.10000002) and is
  // compared to float values rather than to the doubles that were sent.
  EXPECT_EQ(position.message, json({{"lat", 1.1f}, {"lng", 2.2f}}));
  // An unknown id answers 0, 0 rather than an error.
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

  // Log lines are captured from here on, so only the next action's output is compared.
  platform::LogCapture log;
  EXPECT_EQ(act("setDisableAutoPan", {"marker_a", true}).status, 1);
  EXPECT_TRUE(store->propertyRecordForKey("marker_property_marker_a")->disableAutoPan);
  // The auto pan flag is written into the property record, and the action logs exactly one line
  // naming that record's key.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"--->propertyId = marker_property_marker_a"});

  // Anchors need an icon of the marker's own.
  EXPECT_EQ(act("setIconAnchor", {"marker_a", 1, 2}).status, 1);
  auto anchor = act("setInfoWindowAnchor", {"marker_a", 1, 2});
  // The info window anchor is refused with status 9 and no message, while the icon anchor above
  // answered 1.
  EXPECT_EQ(anchor.status, 9);
  EXPECT_FALSE(anchor.message);
  // Unknown ids answer OK, except setIcon:.
  EXPECT_EQ(act("setTitle", {"marker_none", "x"}).status, 1);
  // The log is emptied so only setIcon:'s own line is compared.
  log.clear();
  auto icon = act("setIcon", {"marker_none", "img.png"});
  EXPECT_EQ(icon.status, 9);
  EXPECT_EQ(icon.message, json("Cannot find the marker : marker_none"));
  // The log line is compared literally, text included.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"--> can not find the maker : marker_none"});
}

TEST_F(MarkerPluginTest, RemoveDropsMarkerRecordAndIconEntry) {
  create({{"icon", pngDataUrl(32, 32)}}, "a");
  // The icon entry is stored as text under "marker_icon_" plus the full marker id.
  ASSERT_TRUE(store->textForKey("marker_icon_marker_a"));
  EXPECT_EQ(act("remove", {"marker_a"}).status, 1);
  EXPECT_FALSE(marker("marker_a"));
  EXPECT_FALSE(store->propertyRecordForKey("marker_property_marker_a"));
  // remove: deletes all three stored entries for the marker: object, property record and icon
  // text.
  EXPECT_FALSE(store->textForKey("marker_icon_marker_a"));
}

TEST_F(MarkerPluginTest, ClearingTheMapEmptiesStoreAndImageCache) {
  const std::string url = pngDataUrl(20, 20);
  create({{"icon", url}}, "a");
  // Sides of -1, -1 mark an icon given without a size, and the key ends in "/-1,-1".
  const auto key = PluginMarker::iconCacheKey(url, -1, -1);
  ASSERT_TRUE(UIImageCache::sharedInstance().getCachedImageForKey(key));
  // The marker is held here so that it can still be inspected after the clear drops it from the
  // store.
  auto m = marker("marker_a");
  run("m1", "clear", json::array());
  EXPECT_TRUE(store->allKeys().empty());
  EXPECT_FALSE(UIImageCache::sharedInstance().getCachedImageForKey(key));
  EXPECT_FALSE(m->map());
  // The cleared marker loses both its map and its user data.
  EXPECT_FALSE(m->userData());
}

// --- Icons ---

TEST_F(MarkerPluginTest, IconSizesInTheCreateAnswer) {
  struct Case {
    json icon;
    int width, height;
  };
  // Cases: a plain data address keeps the image's size; a given size of 32 by 20 replaces 50 by
  // 30; a zero width falls back to 50 by 30; a colour array, given alone or as the url, answers
  // the standard 24 by 40.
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
    // value_or keeps the comparison valid when an answer has no message.
    EXPECT_EQ(answer.message.value_or(json())["width"], c.width) << c.icon;
    EXPECT_EQ(answer.message.value_or(json())["height"], c.height) << c.icon;
  }
}

TEST_F(MarkerPluginTest, MarkersShareOneCachedIconAndCountTheirHolds) {
  // iconCount gives how many markers hold a cache key; it reads false once no marker holds it.
  auto& cache = UIImageCache::sharedInstance();
  const std::string a = pngDataUrl(10, 10), b = pngDataUrl(12, 12);
  const auto keyA = PluginMarker::iconCacheKey(a, -1, -1);
  const auto keyB = PluginMarker::iconCacheKey(b, -1, -1);
  EXPECT_TRUE(keyA.ends_with("/-1,-1"));
  // A width of 32.9 is cut to 32 in the key.
  EXPECT_TRUE(PluginMarker::iconCacheKey(a, 32.9, 32).ends_with("/32,32"));
  create({{"icon", a}}, "one");
  create({{"icon", a}}, "two");
  // Two markers with one address share one key and count two holds.
  EXPECT_EQ(cache.iconCount(keyA), 2);
  // The same icon again from the cache keeps the count.
  act("setIcon", {"marker_one", a});
  // Setting the icon a marker already holds adds no hold.
  EXPECT_EQ(cache.iconCount(keyA), 2);
  // A to B: A loses one hold.
  act("setIcon", {"marker_one", b});
  EXPECT_EQ(cache.iconCount(keyA), 1);
  EXPECT_EQ(cache.iconCount(keyB), 1);
  act("remove", {"marker_two"});
  // When the last hold goes, the cached image goes too.
  EXPECT_FALSE(cache.iconCount(keyA));
  EXPECT_FALSE(cache.getCachedImageForKey(keyA));
  // A colour icon leaves entry and counts alone.
  act("setIcon", {"marker_one", json::array({1, 2, 3, 255})});
  // After a colour icon the stored text still names B's key, and B's hold stays at 1.
  EXPECT_EQ(store->textForKey("marker_icon_marker_one"), keyB);
  EXPECT_EQ(cache.iconCount(keyB), 1);
}

TEST_F(MarkerPluginTest, IconFailuresAnswerTheirTexts) {
  platform::LogCapture log;
  auto missing = create({{"icon", "file:///no/such.png"}}, "f");
  // A file address with no file answers 9 with the path alone, without the file: prefix.
  EXPECT_EQ(missing.status, 9);
  EXPECT_EQ(missing.message, json("There is no file at '/no/such.png'."));
  // The same text is logged with an "(error)" prefix.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"(error)There is no file at '/no/such.png'."});
  // A missing local file keeps the marker off the map.
  EXPECT_TRUE(marker("marker_f"));
  EXPECT_FALSE(drawn("marker_f"));
}

TEST_F(MarkerPluginTest, AVeryLongRelativeIconIsResolvedNotACrash) {
  // A long run of "./" in the page's address: resolved in one pass, without exhausting the
  // stack, to the web folder's file.
  imagetest::WebFolderBundle bundle("marker-long");
  showPage("vorna://localhost/index.html");
  std::string icon;
  // 100000 copies of "./" make 200000 characters before "img/a.png".
  for (int i = 0; i < 100000; i++) icon += "./";
  auto answer = create({{"icon", icon + "img/a.png"}}, "long");
  EXPECT_EQ(answer.status, 1);
  // The answer's 4 by 4 is the size of the image the web folder holds under img/a.png.
  EXPECT_EQ(answer.message, json({{"__pgmId", "marker_long"}, {"width", 4}, {"height", 4}}));
  EXPECT_TRUE(drawn("marker_long"));
}

TEST_F(MarkerPluginTest, CacheEmptiesOnAMemoryWarning) {
  auto& cache = UIImageCache::sharedInstance();
  // An image is cached directly under the key "k", with no marker holding it.
  cache.cacheImage(platform::Image::create({4, 4}, 1), "k");
  ASSERT_TRUE(cache.getCachedImageForKey("k"));
  // The post clears the cache before returning, since the check right after it needs no wait.
  platform::NotificationCenter::defaultCenter().post(
      "UIApplicationDidReceiveMemoryWarningNotification");
  EXPECT_FALSE(cache.getCachedImageForKey("k"));
}

TEST_F(MarkerPluginTest, NetworkIconsAreFetchedOnceAndFailuresShowTheMarker) {
  imagetest::ImageServer server;
  const std::string pin = server.url("/pin.png");
  // Two sizes make two icon keys, but the address is fetched once.
  auto first = create({{"icon", pin}}, "n1");
  // The served pin is 16 wide, and the second create scales it to 32.
  EXPECT_EQ(first.message.value_or(json())["width"], 16);
  auto second = create({{"icon", {{"url", pin}, {"size", {{"width", 32}, {"height", 32}}}}}}, "n2");
  EXPECT_EQ(second.message.value_or(json())["width"], 32);
  // Two keys from two sizes still lead to a single request for the address.
  EXPECT_EQ(server.hitsOf("/pin.png"), 1);

  platform::LogCapture log;
  const std::string page = server.url("/page");
  // The server's /page address does not give a usable image, and the answer says so with the full
  // address.
  auto failed = create({{"icon", page}}, "n3");
  EXPECT_EQ(failed.status, 9);
  EXPECT_EQ(failed.message, json("Can not load image from '" + page + "'."));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[fail] url = " + page});
  // A failed download still shows the marker, with the standard image.
  EXPECT_TRUE(drawn("marker_n3"));
  // The marker is drawn with no icon of its own, which leaves the map's standard image.
  EXPECT_FALSE(marker("marker_n3")->icon());
}

// --- Labels and animations ---

TEST_F(MarkerPluginTest, LabelsKeepTheIconSizeAndDrawOnlyWithText) {
  auto icon = platform::Image::create({40, 40}, 1);
  // With no text the same image object comes back, not a copy.
  EXPECT_EQ(PluginMarker::drawLabel(icon, json::object()), icon);
  // A number is accepted as label text.
  auto labelled = PluginMarker::drawLabel(icon, {{"text", 12}, {"bold", true}, {"fontSize", 15}});
  ASSERT_TRUE(labelled);
  EXPECT_NE(labelled, icon);
  EXPECT_EQ(labelled->size().width, 40);
  // The labelled image keeps the icon's 40 by 40 point size.
  EXPECT_EQ(labelled->size().height, 40);
  // The text is drawn in its colour, centred: ink in the middle, none in the corners; an
  // empty text draws nothing.
  auto blue = PluginMarker::drawLabel(icon, {{"text", "88"}, {"color", {0, 0, 255, 255}}});
  // Pixel positions are divided by the image's scale to compare them with the 40 point icon.
  const double scale = blue->scale();
  int inkLeft = INT_MAX, inkRight = -1, inkTop = INT_MAX, inkBottom = -1;
  for (int y = 0; y < blue->pixelHeight(); ++y) {
    for (int x = 0; x < blue->pixelWidth(); ++x) {
      const auto p = blue->pixelAt(x, y);
      // Only pixels with some ink count; every inked pixel must be blue, with no red.
      if (p.a == 0) continue;
      EXPECT_EQ(p.r, 0) << x << "," << y;
      EXPECT_GT(p.b, 0) << x << "," << y;
      inkLeft = std::min(inkLeft, x), inkRight = std::max(inkRight, x);
      inkTop = std::min(inkTop, y), inkBottom = std::max(inkBottom, y);
    }
  }
  ASSERT_GE(inkRight, 0) << "no ink";
  // The middle of the ink box must lie within 2 points of 20, the icon's centre, across, and
  // within 3 points down.
  EXPECT_NEAR((inkLeft + inkRight) / 2.0 / scale, 20, 2);
  EXPECT_NEAR((inkTop + inkBottom) / 2.0 / scale, 20, 3);
  // The ink box must be narrower than 20 points, half the icon.
  EXPECT_LT(inkRight - inkLeft, 20 * scale);
  // An empty text must leave every pixel transparent.
  auto empty = PluginMarker::drawLabel(icon, {{"text", ""}});
  for (int y = 0; y < empty->pixelHeight(); ++y) {
    for (int x = 0; x < empty->pixelWidth(); ++x) ASSERT_EQ(empty->pixelAt(x, y).a, 0);
  }
}

TEST(MarkerBounce, PeaksRiseTowardsTheMarker) {
  // For a marker 100 high the heights alternate between a peak and the resting height of 100, four
  // times.
  const auto heights = PluginMarker::bounceHeights(100);
  ASSERT_EQ(heights.size(), 8u);
  // The peaks climb by 15 each, from 50 to 95, ending closest to the resting height.
  const double peaks[] = {50, 65, 80, 95};
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(heights[2 * i], peaks[i], 1e-5) << i;
    EXPECT_EQ(heights[2 * i + 1], 100);
  }
  // A marker at the top edge does not move.
  for (double h : PluginMarker::bounceHeights(0)) EXPECT_EQ(h, 0);
}

TEST_F(MarkerPluginTest, AnimationsAnswerWhenTheyEnd) {
  // The clock moves only when advance() is called, so the bounce cannot end on its own.
  platform::ScopedManualClock clock;
  create({{"position", {{"lat", 0}, {"lng", 0}}}}, "a");
  auto m = marker("marker_a");
  // Unknown names answer at once; names count in any case.
  EXPECT_EQ(act("setAnimation", {"marker_a", "wobble"}).status, 1);
  const std::string callbackId = "bounce";
  call("m1-marker", "setAnimation", {"marker_a", "bounce"}, callbackId);
  settle();
  // The bounce's answer waits for the animation's end.
  EXPECT_TRUE(answers(callbackId).empty());
  EXPECT_TRUE(m->hasAnimations());
  // 1.1 seconds is enough for the bounce to end and its answer to be sent.
  clock.advance(1.1);
  platform::MainQueue::runUntil([&] { return !answers(callbackId).empty(); }, 5);
  EXPECT_EQ(answers(callbackId).size(), 1u);
  // Once the animation ends, the marker holds none.
  EXPECT_FALSE(m->hasAnimations());
}

// --- Sizes, removal while loading, same ids, animations cut short, addresses ---

TEST_F(MarkerPluginTest, ASizeThatCannotBeDrawnKeepsTheImagesOwnSize) {
  // A 50 x 30 image: a size is drawn only when both sides are finite, positive and within
  // what a decoded image may be.
  const std::string url = pngDataUrl(50, 30);
  struct Case {
    json width, height;
    int answeredWidth, answeredHeight;
    const char* keyEnd;
  };
  // 0 and negative sides, 40000 and 16000 fall back to 50 by 30; 32.9 is cut to 32; 1e30 and NaN
  // keep the image's own size and show as -1 in the key, so width 1e30 gives "/-1,1".
  const std::vector<Case> cases = {
      {0, 40, 50, 30, "/0,40"},
      {32.9, 32, 32, 32, "/32,32"},
      {40000, 40000, 50, 30, "/40000,40000"},
      {16000, 16000, 50, 30, "/16000,16000"},
      {1e30, 1, 50, 30, "/-1,1"},
      {json(std::nan("")), 5, 50, 30, "/-1,5"},
      {-3, 5, 50, 30, "/-3,5"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(json({c.width, c.height}).dump());
    const std::string id = "s" + std::to_string(n++);
    auto answer = create({{"icon", {{"url", url}, {"size", {{"width", c.width}, {"height", c.height}}}}}},
                         id);
    EXPECT_EQ(answer.status, 1);
    EXPECT_EQ(answer.message.value_or(json())["width"], c.answeredWidth);
    EXPECT_EQ(answer.message.value_or(json())["height"], c.answeredHeight);
    // The key stored for the marker keeps the requested sides even when they are not drawn.
    const auto key = store->textForKey("marker_icon_marker_" + id);
    ASSERT_TRUE(key);
    EXPECT_TRUE(key->ends_with(c.keyEnd)) << *key;
    ASSERT_TRUE(marker("marker_" + id)->icon());
    // The drawn icon's width matches the width in the answer.
    EXPECT_EQ(static_cast<int>(marker("marker_" + id)->icon()->size().width), c.answeredWidth);
  }
}

// remove:, clear: and the map's removal while the marker's icon is held at the server.
TEST_F(MarkerPluginTest, AMarkerGoneWhileItsIconLoadsStaysGone) {
  // The map's removal comes last: the map is gone after it.
  for (const std::string how : {"remove", "clear", "removeMap"}) {
    SCOPED_TRACE(how);
    imagetest::ImageServer server;  // holds its icons until released, once
    // The query keeps each round's address distinct, while hitsOf below counts the path alone.
    const std::string url = server.url("/stall.png?" + how);
    startCreate({{"icon", url}}, "a", "create-" + how);
    // Once the server has seen the request, the icon is loading and the marker exists but is not
    // yet on the map.
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return server.hitsOf("/stall.png") > 0; }, 10));
    auto m = marker("marker_a");
    ASSERT_TRUE(m);
    EXPECT_FALSE(m->map());
    // The map view is held so its overlays can still be checked after the map is removed.
    auto mapView = ctrl->map();
    // Answered at once, the icon still loading.
    if (how == "remove") {
      EXPECT_EQ(act("remove", {"marker_a"}).status, 1);
    } else if (how == "clear") {
      EXPECT_EQ(run("m1", "clear", json::array()).status, 1);
    } else {
      EXPECT_EQ(run("OrvaneGoogleMaps", "removeMap", {"m1"}).status, 1);
    }
    // The create is still unanswered while its icon is held.
    EXPECT_TRUE(answers("create-" + how).empty());

    server.release();
    // Releasing the icon lets the pending create finish, and it answers with the removal error.
    ASSERT_TRUE(answeredSoon("create-" + how));
    settle();
    const auto sent = answers("create-" + how);
    // The create answers exactly once.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent.front().status, 9);
    EXPECT_EQ(sent.front().message, json("marker has been removed"));
    // Nothing drawn, nothing stored, nothing held.
    EXPECT_FALSE(m->map());
    for (const auto& overlay : mapView->overlays()) EXPECT_NE(overlay, m);
    EXPECT_FALSE(store->objectForKey("marker_a"));
    EXPECT_FALSE(store->objectForKey("marker_icon_marker_a"));
    EXPECT_FALSE(store->objectForKey("marker_property_marker_a"));
    // No hold on the icon's key is left after the late load.
    EXPECT_FALSE(UIImageCache::sharedInstance().iconCount(PluginMarker::iconCacheKey(url, -1, -1)));
  }
}

TEST_F(MarkerPluginTest, ASecondCreateWithTheSameIdReplacesTheFirst) {
  auto& cache = UIImageCache::sharedInstance();
  const std::string a = pngDataUrl(10, 10), b = pngDataUrl(12, 12);
  const auto keyA = PluginMarker::iconCacheKey(a, -1, -1);
  const auto keyB = PluginMarker::iconCacheKey(b, -1, -1);
  create({{"icon", a}, {"title", "first"}}, "x");
  auto first = marker("marker_x");
  ASSERT_EQ(cache.iconCount(keyA), 1);
  // Without an icon: the first one's hold goes with it.
  create({{"title", "second"}}, "x");
  EXPECT_FALSE(first->map());
  EXPECT_EQ(markersOnTheMap(), 1u);
  EXPECT_EQ(marker("marker_x")->title(), "second");
  EXPECT_FALSE(cache.iconCount(keyA));
  EXPECT_FALSE(store->textForKey("marker_icon_marker_x"));
  // With an icon, and again with the same one: one hold each time.
  create({{"icon", b}}, "x");
  // Repeating a create with the same icon under the same id still leaves one marker and a single
  // hold.
  create({{"icon", b}}, "x");
  EXPECT_EQ(markersOnTheMap(), 1u);
  EXPECT_EQ(cache.iconCount(keyB), 1);
  act("remove", {"marker_x"});
  EXPECT_EQ(markersOnTheMap(), 0u);
  // Removing the marker takes the last hold on B.
  EXPECT_FALSE(cache.iconCount(keyB));
}

TEST_F(MarkerPluginTest, AnAnimationCutShortAnswersItsCallOnce) {
  platform::ScopedManualClock clock;
  create({{"position", {{"lat", 0}, {"lng", 0}}}}, "s");
  // setAnimation: a second BOUNCE replaces the first, a removal ends the second.
  call("m1-marker", "setAnimation", {"marker_s", "BOUNCE"}, "bounce1");
  settle();
  call("m1-marker", "setAnimation", {"marker_s", "bounce"}, "bounce2");
  settle();
  // The replacing call answers the replaced one at once, while the second is still running.
  EXPECT_EQ(answers("bounce1").size(), 1u);
  EXPECT_TRUE(answers("bounce2").empty());
  act("remove", {"marker_s"});
  // remove: ends the running bounce, and its call answers then.
  EXPECT_EQ(answers("bounce2").size(), 1u);

  // create: whose animation a setAnimation: replaces, a second create: under the same id
  // ends, or the map's clear: unloads.
  startAnimatedCreate({{"animation", "BOUNCE"}}, "r", "replaced");
  call("m1-marker", "setAnimation", {"marker_r", "BOUNCE"}, "replacing");
  settle();
  startAnimatedCreate({{"animation", "DROP"}}, "d", "dropped");
  // A second create under "d" ends the first create's drop, and the first create answers.
  startCreate(json::object(), "d", "again");
  ASSERT_TRUE(answeredSoon("again"));
  startAnimatedCreate({{"animation", "DROP"}}, "u", "unloaded");
  run("m1", "clear", json::array());
  // Five seconds lets any animation still running end, so every call has answered before the
  // checks.
  clock.advance(5);
  settle();
  for (const char* callbackId : {"bounce1", "bounce2", "replaced", "replacing", "dropped",
                                 "again", "unloaded"}) {
    const auto sent = answers(callbackId);
    ASSERT_EQ(sent.size(), 1u) << callbackId;
    // Each call answers exactly once, with success, however its animation ended.
    EXPECT_EQ(sent.front().status, 1) << callbackId;
  }
  // A create cut short still answers its usual message with the standard size.
  EXPECT_EQ(answers("replaced").front().message,
            json({{"__pgmId", "marker_r"}, {"width", 24}, {"height", 40}}));
}

TEST_F(MarkerPluginTest, PageRelativeAddressesResolveAsTheOtherLoadersDo) {
  struct Case {
    std::string page, address, resolved;
  };
  // ".." climbs one folder and stops at the root: "/a/b.html" with "../p.png" gives "/p.png", and
  // from "/index.html" it also gives "/p.png".
  const std::vector<Case> cases = {
      {"vorna://localhost/index.html", "img/p.png", "vorna://localhost/img/p.png"},
      {"vorna://localhost/index.html", "../p.png", "vorna://localhost/p.png"},
      {"vorna://localhost/index.html", "./././p.png", "vorna://localhost/p.png"},
      {"http://127.0.0.1:8080/a/b.html", "img/p.png", "http://127.0.0.1:8080/a/img/p.png"},
      {"http://127.0.0.1:8080/a/b.html", "../p.png", "http://127.0.0.1:8080/p.png"},
      {"http://127.0.0.1:8080/a/b.html", "./././p.png", "http://127.0.0.1:8080/a/p.png"},
      {"https://example.com/index.html", "img/p.png", "https://example.com/img/p.png"},
      {"https://example.com/index.html", "../p.png", "https://example.com/p.png"},
      {"https://example.com/index.html", "./././p.png", "https://example.com/p.png"},
  };
  // With no local file found, the overlay resolver must reach the same address by rule alone.
  auto noFile = [](const std::string&) { return std::optional<std::string>(); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.page + " + " + c.address);
    EXPECT_EQ(overlayimages::pageRelativeURL(c.page, c.address), c.resolved);
    EXPECT_EQ(PluginKmlOverlay::resolveURL(c.address, c.page, noFile).url, c.resolved);
  }

  // A page on a host with dots: its icon comes from beside it.
  imagetest::ImageServer server;
  // The query and fragment of the page are dropped when "pin.png" is resolved beside
  // "/index.html".
  showPage(server.url("/index.html?v=1#top"));
  auto answer = create({{"icon", "pin.png"}}, "rel");
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.message.value_or(json())["width"], 16);
  // The relative icon is fetched from the server once and has the served 16 width.
  EXPECT_EQ(server.hitsOf("/pin.png"), 1);
}

TEST_F(MarkerPluginTest, LocalOriginsAndAssetsStayInTheWebFolder) {
  imagetest::WebFolderBundle bundle("marker-confined");
  // Beside the web folder, inside the app: readable as a file, never through the origins.
  mapstest::TestBundle::write(bundle.app / "Documents" / "x.png", imagetest::pngBytes(6, 6));
  struct Case {
    std::string icon;
    int width;  // 0: refused
  };
  // Addresses that climb out of the web folder, plainly, percent-encoded or through a server path,
  // are refused, as is "img/link.png".
  const std::vector<Case> cases = {
      {"vorna://localhost/img/a.png", 4},
      {"http://localhost:8080/img/a.png", 4},
      {"https://cdn.example/assets/b.png", 5},
      {"vorna://localhost/../Documents/x.png", 0},
      {"vorna://localhost/%2E%2E/Documents/x.png", 0},
      {"http://localhost:8080/img/../../Documents/x.png", 0},
      {"https://cdn.example/assets/../../Documents/x.png", 0},
      {"vorna://localhost/img/link.png", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.icon);
    const std::string id = "c" + std::to_string(n++);
    auto answer = create({{"icon", c.icon}}, id);
    if (c.width) {
      EXPECT_EQ(answer.status, 1);
      EXPECT_EQ(answer.message.value_or(json())["width"], c.width);
    } else {
      EXPECT_EQ(answer.status, 9);
      // A refused icon answers 9 and leaves the marker with no icon of its own.
      EXPECT_FALSE(marker("marker_" + id)->icon());
    }
  }
}

TEST_F(MarkerPluginTest, AFailedIconLogsItsAddressWithoutSecrets) {
  imagetest::ImageServer server;
  const std::string page = server.url("/page");
  // The same server address, with a user name and password placed before its host.
  const std::string secret = "http://user:pw@" + page.substr(std::string("http://").size());
  platform::LogCapture log;
  auto answer = create({{"icon", secret + "?token=abc#frag"}}, "s");
  EXPECT_EQ(answer.status, 9);
  // Only the plain address is logged: the user name, the password, the query and the fragment are
  // all absent from the line.
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[fail] url = " + page});
}

}  // namespace
