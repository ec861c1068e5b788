// The marker cluster plugin on a map of the entry service: geocells, creation, redraws with
// their answers and marker states, the delete pass and removal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/PluginMapViewController.h"
#include "plugins/maps/PluginMarkerCluster.h"
#include "plugins/maps/PluginObjects.h"
#include "plugins/maps/UIImageCache.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

using mapstest::json;
using platform::Marker;

// Builds a data address holding the PNG of a blank w x h image, base64-encoded. The redraw test
// reads the size back from the answer, so pngDataUrl(20, 30) must come back as width 20 and height
// 30.
std::string pngDataUrl(double w, double h) {
  auto png = platform::Image::create({w, h}, 1)->pngData();
  return "data:image/png;base64," + platform::base64Encode(std::span<const uint8_t>(*png));
}

// Each pair goes through getGeocell at precision 12. The table covers the origin, the two corners
// (90,180) and (-90,-180), a pair just past range, and ±1e308. The expected cells for ±1e308 are
// the same as for the two corners.
TEST(MarkerClusterGeocell, KnownCells) {
  const struct {
    double lat, lng;
    const char* cell;
  } cases[] = {
      {0, 0, "c00000000000"},           {10, 20, "c0fc0fc0fc0f"},    {90, 180, "ffffffffffff"},
      {-90, -180, "000000000000"},      {-91, -181, "fffd924bfd92"}, {1e308, 1e308, "ffffffffffff"},
      {-1e308, -1e308, "000000000000"},
  };
  // The coordinates are streamed into the failure message so a mismatch names the pair that
  // produced it.
  for (const auto& c : cases) {
    EXPECT_EQ(PluginMarkerCluster::getGeocell(c.lat, c.lng, 12), c.cell) << c.lat << "," << c.lng;
  }
}

TEST(MarkerClusterIcon, LabelsOfClusterIcons) {
  // The marker id is the cluster id plus "-c9". In debug mode the expected label text is that id
  // with the cluster id cut off: "markercluster_1-c9" less "markercluster_1" leaves "-c9".
  const std::string cid = "markercluster_1";
  const std::string mid = cid + "-c9";
  const json dict = {{"url", "a.png"}};
  // Each case holds the item as the page sends it, the debug flag, and the icon option expected
  // back, which is null where no icon option results.
  const struct {
    json item;
    bool debug;
    json icon;
  } cases[] = {
      // A text icon gets no label, even on a cluster.
      {{{"icon", "a.png"}, {"isClusterIcon", true}, {"count", 5}}, false, {{"url", "a.png"}}},
      {{{"icon", dict}, {"isClusterIcon", true}, {"count", 5}},
       false,
       {{"url", "a.png"}, {"label", {{"fontSize", 15}, {"bold", true}, {"text", 5}}}}},
      {{{"icon", dict}, {"isClusterIcon", true}, {"count", 5}},
       true,
       {{"url", "a.png"}, {"label", {{"text", "-c9"}}}}},
      {{{"icon", {{"url", "a.png"}, {"label", {{"color", "red"}}}}},
        {"isClusterIcon", true},
        {"count", 7}},
       false,
       {{"url", "a.png"}, {"label", {{"color", "red"}, {"text", 7}}}}},
      {{{"icon", dict}, {"count", 5}}, false, dict},
      {{{"icon", 3}}, false, nullptr},
      {json::object(), false, nullptr},
  };
  // Going by the cases, a dictionary icon on a cluster gets a label holding the count, and a label
  // already present keeps its own keys, such as color. An item without isClusterIcon gets its
  // dictionary back unchanged. A number as icon, or no icon at all, gives null.
  for (const auto& c : cases) {
    EXPECT_EQ(PluginMarkerCluster::iconOptionFor(c.item, mid, cid, c.debug), c.icon) << c.item;
  }
}

// Each test starts with map m1 open and the shared image cache emptied, so icons cached by an
// earlier test cannot show up in this test's sizes.
class MarkerClusterPluginTest : public mapstest::OneMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    UIImageCache::sharedInstance().removeAllCachedImages();
    openMap();
  }
  // Loads the MarkerCluster plugin with a null id. The answer carries the cluster id the plugin
  // chose, of the form "markercluster_...".
  mapstest::AnswerRecorder::Sent create(json options) {
    return loadPlugin("MarkerCluster", std::move(options), nullptr);
  }
  // Actions go to the plugin instance registered under the map id joined to the plugin name,
  // "m1-markercluster".
  mapstest::AnswerRecorder::Sent act(const std::string& action, json args) {
    return run("m1-markercluster", action, std::move(args));
  }
  // Returns null when the plugin is not in the controller's table or is not a PluginMarkerCluster,
  // so callers can ASSERT on it.
  std::shared_ptr<PluginMarkerCluster> plugin() const {
    auto plugins = ctrl->plugins();
    auto it = plugins.find("m1-markercluster");
    return it == plugins.end() ? nullptr
                               : std::dynamic_pointer_cast<PluginMarkerCluster>(it->second);
  }
  std::shared_ptr<Marker> marker(const std::string& id) const {
    return store->overlayForKey<Marker>(id);
  }
  // A marker that is still stored but has been taken off the map does not count as drawn. Unload
  // relies on this distinction.
  bool drawn(const std::string& id) const {
    auto m = marker(id);
    return m && m->map() == ctrl->map();
  }
  // Runs the main queue until the delete pass has taken the marker.
  bool deletedSoon(const std::string& id) {
    // The delete pass runs later on the main queue, not before the answer, so the store is polled
    // until the marker is gone.
    return platform::MainQueue::runUntil([&] { return !marker(id); }, 5);
  }
};

// The answer's geocellList follows the order of positionList. (10,20) gives "c0fc0fc0fc0f" and
// (0,0) gives "c00000000000", the same cells the KnownCells table expects.
TEST_F(MarkerClusterPluginTest, CreateAnswersGeocellsIdAndScale) {
  auto answer = create(
      {{"positionList", {{{"lat", 10}, {"lng", 20}}, {{"lat", 0}, {"lng", 0}}}}, {"debug", false}});
  EXPECT_EQ(answer.status, 1);
  const json message = answer.message.value_or(json());
  EXPECT_EQ(message["geocellList"], json({"c0fc0fc0fc0f", "c00000000000"}));
  EXPECT_TRUE(message["__pgmId"].get<std::string>().starts_with("markercluster_"));
  // The expected scale goes through the same cast to float, so both sides of the comparison carry
  // the same float value.
  EXPECT_EQ(message["scale"], json(static_cast<float>(platform::Screen::main().scale())));
  // No positions: no cells; every cluster gets an id of its own.
  auto empty = create(json::object()).message.value_or(json());
  EXPECT_EQ(empty["geocellList"], json::array());
  EXPECT_NE(empty["__pgmId"], message["__pgmId"]);
}

TEST_F(MarkerClusterPluginTest, RedrawMakesMarkersAnswersSizesAndDeletes) {
  // The cluster id is taken from the create answer. Every marker the redraw makes is stored under
  // that id, a dash and the item's __pgmId, for example cid + "-c1".
  const std::string cid =
      create(json::object()).message.value_or(json())["__pgmId"].get<std::string>();
  const std::string pin = pngDataUrl(20, 30);
  platform::LogCapture log(true);
  // Five items are redrawn: two clusters (one with a labelled icon, count 12), one single marker
  // with a PNG icon, one with only a title, and one with no __pgmId.
  auto answer =
      act("redrawClusters",
          {cid,
           {{"new_or_update",
             {{{"__pgmId", "c1"},
               {"position", {{"lat", 1}, {"lng", 2}}},
               {"isClusterIcon", true},
               {"count", 12},
               {"icon", {{"url", pin}}}},
              {{"__pgmId", "c2"}, {"position", {{"lat", 3}, {"lng", 4}}}},
              {{"__pgmId", "marker_1"}, {"position", {{"lat", 5}, {"lng", 6}}}, {"icon", pin}},
              {{"__pgmId", "marker_2"}, {"title", "plain"}},
              {{"position", {{"lat", 0}, {"lng", 0}}}}}}}});
  EXPECT_EQ(answer.status, 1);
  // Only new single markers answer, with their icon size (24 x 40 without one).
  EXPECT_EQ(answer.message, json({{"marker_1", {{"width", 20}, {"height", 30}}},
                                  {"marker_2", {{"width", 24}, {"height", 40}}}}));
  // The fifth item has no __pgmId. The first captured log line has to be an error, while the four
  // items with ids are still made.
  EXPECT_EQ(log.lines().front().rfind("(error) ", 0), 0u);
  auto self = plugin();
  ASSERT_TRUE(self);
  // Each item with an id is on the map under its full id, carries that id as user data, and is
  // tracked in the state CREATED.
  for (const char* item : {"c1", "c2", "marker_1", "marker_2"}) {
    const std::string id = cid + "-" + item;
    EXPECT_TRUE(drawn(id)) << id;
    EXPECT_EQ(marker(id)->userData(), id);
    EXPECT_EQ(self->stateOf(id), "CREATED") << id;
  }
  EXPECT_EQ(marker(cid + "-c1")->position().latitude, 1);
  EXPECT_TRUE(marker(cid + "-c1")->icon());

  // An existing single marker changes title only; an existing cluster marker stays put; a
  // redraw with nothing new is answered at once and deletes.
  auto update =
      act("redrawClusters", {cid,
                             {{"new_or_update",
                               {{{"__pgmId", "marker_2"}, {"title", "changed"}},
                                {{"__pgmId", "c2"}, {"position", {{"lat", 50}, {"lng", 50}}}}}}}});
  EXPECT_EQ(update.message, json::object());
  EXPECT_EQ(marker(cid + "-marker_2")->title(), "changed");
  // c2 was sent again at (50,50) but still sits at latitude 1? No: it keeps the latitude 3 it was
  // made with, because an existing cluster marker is not moved by a redraw.
  EXPECT_EQ(marker(cid + "-c2")->position().latitude, 3);

  // The delete list names item ids, not full ids. The plugin puts the cluster id in front, so "c1"
  // removes cid + "-c1".
  auto removal = act("redrawClusters", {cid, {{"delete", {"c1", "marker_1"}}}});
  EXPECT_EQ(removal.message, json::object());
  EXPECT_TRUE(deletedSoon(cid + "-c1"));
  EXPECT_TRUE(deletedSoon(cid + "-marker_1"));
  // Once the delete pass has run, the property record ("marker_property_" + full id) and the icon
  // entry ("marker_icon_" + full id) are gone as well.
  EXPECT_FALSE(store->propertyRecordForKey("marker_property_" + cid + "-c1"));
  EXPECT_FALSE(store->textForKey("marker_icon_" + cid + "-marker_1"));
  // A forgotten marker's state reads as the empty text.
  EXPECT_EQ(self->stateOf(cid + "-c1"), "");
  // c2 was not in the delete list and stays on the map.
  EXPECT_TRUE(drawn(cid + "-c2"));
}

// "markercluster_123-c" also begins with "markercluster_12". Removing markercluster_12 must
// therefore match on the cluster id followed by its dash. A bare prefix match would take both
// markers and fail this test.
TEST_F(MarkerClusterPluginTest, RemoveTakesOnlyItsOwnClustersMarkers) {
  create(json::object());
  for (const char* cid : {"markercluster_12", "markercluster_123"}) {
    act("redrawClusters", {cid, {{"new_or_update", {{{"__pgmId", "c"}}}}}});
  }
  ASSERT_TRUE(drawn("markercluster_12-c"));
  ASSERT_TRUE(drawn("markercluster_123-c"));
  EXPECT_EQ(act("remove", {"markercluster_12"}).status, 1);
  EXPECT_TRUE(deletedSoon("markercluster_12-c"));
  EXPECT_TRUE(drawn("markercluster_123-c"));
  // The surviving marker keeps its state entry, not just its place on the map.
  EXPECT_EQ(plugin()->stateOf("markercluster_123-c"), "CREATED");
}

TEST_F(MarkerClusterPluginTest, UnloadTakesTheMarkersOff) {
  create(json::object());
  act("redrawClusters", {"markercluster_1", {{"new_or_update", {{{"__pgmId", "c"}}}}}});
  auto m = marker("markercluster_1-c");
  ASSERT_TRUE(m);
  auto self = plugin();
  // After pluginUnload and a settle of the queue, the marker object held here is detached from the
  // map even though the test still holds a reference to it.
  self->pluginUnload();
  settle();
  EXPECT_FALSE(m->map());
  // Unloading wakes the loop for one last pass, which drops the state.
  EXPECT_TRUE(
      platform::MainQueue::runUntil([&] { return self->stateOf("markercluster_1-c").empty(); }, 5));
}

}  // namespace
