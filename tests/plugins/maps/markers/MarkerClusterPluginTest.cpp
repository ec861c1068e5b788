// The marker cluster plugin on a map of the entry service: geocells, creation, redraws with
// their answers and marker states, the delete pass and removal.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/map/OverlayTap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/markers/PluginMarkerCluster.h"
#include "plugins/maps/markers/UIImageCache.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/plugins/maps/ImageTestSupport.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

using mapstest::json;
using platform::Marker;

std::string pngDataUrl(double w, double h) {
  auto png = platform::Image::create({w, h}, 1)->pngData();
  return "data:image/png;base64," + platform::base64Encode(std::span<const uint8_t>(*png));
}

TEST(MarkerClusterGeocell, KnownCells) {
  const struct {
    double lat, lng;
    const char* cell;
  } cases[] = {
      {0, 0, "c00000000000"},           {10, 20, "c0fc0fc0fc0f"},    {90, 180, "ffffffffffff"},
      {-90, -180, "000000000000"},      {-91, -181, "fffd924bfd92"}, {1e308, 1e308, "ffffffffffff"},
      {-1e308, -1e308, "000000000000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PluginMarkerCluster::getGeocell(c.lat, c.lng, 12), c.cell) << c.lat << "," << c.lng;
  }
}

TEST(MarkerClusterIcon, LabelsOfClusterIcons) {
  const std::string cid = "markercluster_1";
  const std::string mid = cid + "-c9";
  const json dict = {{"url", "a.png"}};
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
  for (const auto& c : cases) {
    EXPECT_EQ(PluginMarkerCluster::iconOptionFor(c.item, mid, cid, c.debug), c.icon) << c.item;
  }
}

class MarkerClusterPluginTest : public mapstest::OneMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    UIImageCache::sharedInstance().removeAllCachedImages();
    openMap();
  }
  mapstest::AnswerRecorder::Sent create(json options) {
    return loadPlugin("MarkerCluster", std::move(options), nullptr);
  }
  mapstest::AnswerRecorder::Sent act(const std::string& action, json args) {
    return run("m1-markercluster", action, std::move(args));
  }
  std::shared_ptr<PluginMarkerCluster> plugin() const {
    auto plugins = ctrl->plugins();
    auto it = plugins.find("m1-markercluster");
    return it == plugins.end() ? nullptr
                               : std::dynamic_pointer_cast<PluginMarkerCluster>(it->second);
  }
  std::shared_ptr<Marker> marker(const std::string& id) const {
    return store->overlayForKey<Marker>(id);
  }
  bool drawn(const std::string& id) const {
    auto m = marker(id);
    return m && m->map() == ctrl->map();
  }
  // Runs the main queue until the delete pass has taken the marker.
  bool deletedSoon(const std::string& id) {
    return platform::MainQueue::runUntil([&] { return !marker(id); }, 5);
  }
};

TEST_F(MarkerClusterPluginTest, CreateAnswersGeocellsIdAndScale) {
  auto answer = create(
      {{"positionList", {{{"lat", 10}, {"lng", 20}}, {{"lat", 0}, {"lng", 0}}}}, {"debug", false}});
  EXPECT_EQ(answer.status, 1);
  const json message = answer.message.value_or(json());
  EXPECT_EQ(message["geocellList"], json({"c0fc0fc0fc0f", "c00000000000"}));
  EXPECT_TRUE(message["__pgmId"].get<std::string>().starts_with("markercluster_"));
  EXPECT_EQ(message["scale"], json(static_cast<float>(platform::Screen::main().scale())));
  // No positions: no cells; every cluster gets an id of its own.
  auto empty = create(json::object()).message.value_or(json());
  EXPECT_EQ(empty["geocellList"], json::array());
  EXPECT_NE(empty["__pgmId"], message["__pgmId"]);
}

TEST_F(MarkerClusterPluginTest, RedrawMakesMarkersAnswersSizesAndDeletes) {
  const std::string cid =
      create(json::object()).message.value_or(json())["__pgmId"].get<std::string>();
  const std::string pin = pngDataUrl(20, 30);
  platform::LogCapture log(true);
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
  EXPECT_EQ(log.lines().front().rfind("(error) ", 0), 0u);
  const std::vector<std::string> lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "--->allResults = " + answer.message->dump()),
            lines.end());
  auto self = plugin();
  ASSERT_TRUE(self);
  for (const char* item : {"c1", "c2", "marker_1", "marker_2"}) {
    const std::string id = cid + "-" + item;
    EXPECT_TRUE(drawn(id)) << id;
    EXPECT_EQ(marker(id)->userData(), id);
    EXPECT_EQ(self->stateOf(id), "CREATED") << id;
  }
  EXPECT_EQ(marker(cid + "-c1")->position().latitude, 1);
  // Without "position" a marker stands at 0, 0.
  EXPECT_EQ(marker(cid + "-marker_2")->position().latitude, 0);
  EXPECT_EQ(marker(cid + "-marker_2")->position().longitude, 0);
  EXPECT_TRUE(marker(cid + "-c1")->icon());

  // An existing single marker changes title and snippet only; an existing cluster marker
  // takes its title and stays put; a redraw with nothing new is answered at once and deletes.
  auto update = act(
      "redrawClusters",
      {cid,
       {{"new_or_update",
         {{{"__pgmId", "marker_2"},
           {"title", "changed"},
           {"snippet", "more"},
           {"position", {{"lat", 7}, {"lng", 7}}}},
          {{"__pgmId", "c2"}, {"title", "group"}, {"position", {{"lat", 50}, {"lng", 50}}}}}}}});
  EXPECT_EQ(update.message, json::object());
  EXPECT_EQ(marker(cid + "-marker_2")->title(), "changed");
  EXPECT_EQ(marker(cid + "-marker_2")->snippet(), "more");
  EXPECT_EQ(marker(cid + "-marker_2")->position().latitude, 0);
  EXPECT_EQ(marker(cid + "-c2")->title(), "group");
  EXPECT_EQ(marker(cid + "-c2")->position().latitude, 3);

  auto removal = act("redrawClusters", {cid, {{"delete", {"c1", "marker_1"}}}});
  EXPECT_EQ(removal.message, json::object());
  EXPECT_TRUE(deletedSoon(cid + "-c1"));
  EXPECT_TRUE(deletedSoon(cid + "-marker_1"));
  settle();  // the icon entry goes in a later operation of the map's queue
  EXPECT_FALSE(store->propertyRecordForKey("marker_property_" + cid + "-c1"));
  EXPECT_FALSE(store->textForKey("marker_icon_" + cid + "-marker_1"));
  EXPECT_EQ(self->stateOf(cid + "-c1"), "");
  EXPECT_TRUE(drawn(cid + "-c2"));
}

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
  EXPECT_EQ(plugin()->stateOf("markercluster_123-c"), "CREATED");
}

TEST_F(MarkerClusterPluginTest, UnloadTakesTheMarkersOff) {
  create(json::object());
  act("redrawClusters", {"markercluster_1", {{"new_or_update", {{{"__pgmId", "c"}}}}}});
  auto m = marker("markercluster_1-c");
  ASSERT_TRUE(m);
  auto self = plugin();
  self->pluginUnload();
  settle();
  EXPECT_FALSE(m->map());
  // Unloading wakes the loop for one last pass, which drops the state.
  EXPECT_TRUE(
      platform::MainQueue::runUntil([&] { return self->stateOf("markercluster_1-c").empty(); }, 5));
}

TEST_F(MarkerClusterPluginTest, ItemsOfAnyShapeAreReadDefensively) {
  create(json::object());
  const std::string cid = "markercluster_1";
  const json at = {{"lat", 10}, {"lng", 20}};
  const json bounds = {{"northeast", {{"lat", 11}, {"lng", 21}}},
                       {"southwest", {{"lat", 9}, {"lng", 19}}}};
  auto answer =
      act("redrawClusters",
          {cid,
           {{"new_or_update",
             {{{"__pgmId", "c1"}, {"position", at}, {"bounds", "everywhere"}, {"styles", 5}},
              {{"__pgmId", "c2"}, {"position", at}, {"bounds", bounds}, {"isVisible", true}},
              {{"__pgmId", "c3"}, {"position", "here"}, {"title", 7}, {"count", {1}}},
              {{"__pgmId", 4}, {"position", {{"lat", "x"}}}, {"isClusterIcon", "yes"}}}},
            {"delete", "c9"}}});
  EXPECT_EQ(answer.status, 1);
  for (const char* item : {"c1", "c2", "c3", "4"}) {
    const std::string id = cid + "-" + item;
    EXPECT_TRUE(drawn(id)) << id;
    // Page JSON is no bounds value: the records have none, so the overlay tap test passes
    // them over.
    auto record = store->propertyRecordForKey("marker_property_" + id);
    ASSERT_TRUE(record) << id;
    EXPECT_FALSE(record->bounds) << id;
  }
  EXPECT_TRUE(store->propertyRecordForKey("marker_property_" + cid + "-c1")->styles.is_null());
  EXPECT_EQ(marker(cid + "-c3")->position().latitude, 0);
  EXPECT_EQ(marker(cid + "-c3")->title(), "7");
  EXPECT_FALSE(overlayTapTest(*store, {10, 20}, ctrl->map()->projection()));
}

// --- Icons that take their time: the loopback server holds them until the test lets go ---

class MarkerClusterLoadingTest : public MarkerClusterPluginTest {
 protected:
  // The loop's one-second wait reads the platform clock: the manual one, from before the
  // plugin starts it.
  void SetUp() override {
    clock = std::make_unique<platform::ScopedManualClock>();
    MarkerClusterPluginTest::SetUp();
  }
  void TearDown() override {
    server.release();
    MarkerClusterPluginTest::TearDown();
    clock.reset();
  }
  std::string newCluster() {
    return create(json::object()).message.value_or(json())["__pgmId"].get<std::string>();
  }
  // Starts a redraw without waiting for its answer; answers(<the id returned>) has it later.
  std::string startRedraw(const std::string& cid, json argument) {
    const std::string callbackId = "redraw" + std::to_string(++redraws_);
    call("m1-markercluster", "redrawClusters", {cid, std::move(argument)}, callbackId);
    return callbackId;
  }
  // Runs the loop until `n` icon requests wait at the server.
  bool held(int n) {
    return platform::MainQueue::runUntil([&] { return server.hitsOf("/stall.png") >= n; }, 10);
  }
  bool answered(const std::string& callbackId) {
    const bool any =
        platform::MainQueue::runUntil([&] { return !answers(callbackId).empty(); }, 10);
    settle();
    return any;
  }
  // The pass that comes without a signal: once the delete loop waits, half a second of the
  // manual clock brings nothing, the other half brings the pass, which makes `done` true.
  bool afterASecond(const std::function<bool()>& done) {
    auto self = plugin();
    if (!self || !platform::MainQueue::runUntil([&] { return self->deleteLoopWaiting(); }, 10)) {
      return false;
    }
    clock->advance(0.5);
    platform::MainQueue::runUntilIdle();
    EXPECT_FALSE(done()) << "a pass before the second was up";
    clock->advance(0.5);
    return platform::MainQueue::runUntil(done, 10);
  }
  std::string stalled(const std::string& tag) const { return server.url("/stall.png?" + tag); }
  static json clusterItem(const std::string& id, json icon) {
    return {{"__pgmId", id},
            {"position", {{"lat", 1}, {"lng", 2}}},
            {"isClusterIcon", true},
            {"count", 12},
            {"icon", std::move(icon)}};
  }
  static json singleItem(const std::string& id, const std::string& icon) {
    return {{"__pgmId", id}, {"position", {{"lat", 3}, {"lng", 4}}}, {"icon", icon}};
  }
  static std::optional<int> iconCount(const std::string& url) {
    return UIImageCache::sharedInstance().iconCount(PluginMarker::iconCacheKey(url, -1, -1));
  }

  std::unique_ptr<platform::ScopedManualClock> clock;
  imagetest::ImageServer server;

 private:
  int redraws_ = 0;
};

TEST_F(MarkerClusterLoadingTest, MarkersWorkUntilTheirIconsArriveThenAnswerOnce) {
  const std::string cid = newCluster();
  const std::string labelled = cid + "-c1", plain = cid + "-c2", single = cid + "-marker_a-b";
  const std::string redraw = startRedraw(
      cid, {{"new_or_update",
             {clusterItem("c1", {{"url", stalled("c1")}}), clusterItem("c2", stalled("c2")),
              singleItem("marker_a-b", stalled("s"))}}});
  ASSERT_TRUE(held(3));
  auto self = plugin();
  for (const auto& id : {labelled, plain, single}) {
    EXPECT_EQ(self->stateOf(id), "WORKING") << id;
    EXPECT_FALSE(drawn(id)) << id;
  }
  EXPECT_TRUE(answers(redraw).empty());

  server.release();
  ASSERT_TRUE(answered(redraw));
  const auto sent = answers(redraw);
  ASSERT_EQ(sent.size(), 1u);
  // Only the new single marker answers, under its item id (all after the first "-").
  EXPECT_EQ(sent.front().message, json({{"marker_a-b", {{"width", 16}, {"height", 16}}}}));
  for (const auto& id : {labelled, plain, single}) {
    EXPECT_EQ(self->stateOf(id), "CREATED") << id;
    EXPECT_TRUE(drawn(id)) << id;
    EXPECT_EQ(marker(id)->userData(), id);
  }
  // The cluster icon given as a dictionary carries the count label; a text icon shows the
  // image as loaded.
  auto cached = [](const std::string& url) {
    return UIImageCache::sharedInstance().getCachedImageForKey(
        PluginMarker::iconCacheKey(url, -1, -1));
  };
  EXPECT_EQ(marker(plain)->icon(), cached(stalled("c2")));
  ASSERT_TRUE(marker(labelled)->icon());
  EXPECT_NE(marker(labelled)->icon()->pngData(), cached(stalled("c1"))->pngData());
}

TEST_F(MarkerClusterLoadingTest, OverlappingRedrawsAreEachAnsweredOnce) {
  const std::string cid = newCluster(), other = newCluster();
  const std::string first = startRedraw(
      cid, {{"new_or_update",
             {singleItem("marker_1", stalled("1")), clusterItem("c1", stalled("c1"))}}});
  const std::string second =
      startRedraw(cid, {{"new_or_update", {singleItem("marker_2", stalled("2"))}}});
  const std::string third =
      startRedraw(other, {{"new_or_update", {singleItem("marker_3", stalled("3"))}}});
  ASSERT_TRUE(held(4));
  // The third's cluster goes while its icon loads: its redraw is still answered.
  EXPECT_EQ(act("remove", {other}).status, 1);

  server.release();
  ASSERT_TRUE(answered(first));
  ASSERT_TRUE(answered(second));
  ASSERT_TRUE(answered(third));
  settle();
  const json size = {{"width", 16}, {"height", 16}};
  ASSERT_EQ(answers(first).size(), 1u);
  EXPECT_EQ(answers(first).front().message, json({{"marker_1", size}}));
  ASSERT_EQ(answers(second).size(), 1u);
  EXPECT_EQ(answers(second).front().message, json({{"marker_2", size}}));
  ASSERT_EQ(answers(third).size(), 1u);
  EXPECT_EQ(answers(third).front().message, json::object());
  EXPECT_FALSE(drawn(other + "-marker_3"));
}

TEST_F(MarkerClusterLoadingTest, RemoveDuringIconLoadsKeepsMarkersOffAndReleasesIcons) {
  const std::string cid = newCluster();
  const std::string cluster = cid + "-c1", single = cid + "-marker_1";
  const std::string redraw = startRedraw(
      cid,
      {{"new_or_update",
        {clusterItem("c1", {{"url", stalled("r1")}}), singleItem("marker_1", stalled("r2"))}}});
  ASSERT_TRUE(held(2));
  auto clusterMarker = marker(cluster), singleMarker = marker(single);
  ASSERT_TRUE(clusterMarker);
  ASSERT_TRUE(singleMarker);
  auto self = plugin();

  // The signal of remove: brings a pass at once, without the clock moving: the markers are
  // "DELETED", not "WORKING", so it takes them.
  EXPECT_EQ(act("remove", {cid}).status, 1);
  EXPECT_TRUE(
      platform::MainQueue::runUntil([&] { return !marker(cluster) && !marker(single); }, 10));
  EXPECT_EQ(self->stateOf(cluster), "");

  platform::LogCapture log(true);
  server.release();
  ASSERT_TRUE(answered(redraw));
  EXPECT_EQ(answers(redraw).front().message, json::object());
  const std::vector<std::string> removed(2, "(error) marker has been removed");
  std::vector<std::string> errors;
  for (const auto& line : log.lines()) {
    if (line.starts_with("(error)")) errors.push_back(line);
  }
  EXPECT_EQ(errors, removed);
  // The late icons bring neither marker back.
  EXPECT_FALSE(clusterMarker->map());
  EXPECT_FALSE(singleMarker->map());
  EXPECT_EQ(self->stateOf(cluster), "DELETED");

  // Queued again without a signal: the next pass comes when the loop's second is up.
  EXPECT_TRUE(afterASecond(
      [&] { return self->stateOf(cluster).empty() && self->stateOf(single).empty(); }));
  settle();
  for (const auto& id : {cluster, single}) {
    EXPECT_FALSE(store->textForKey("marker_icon_" + id)) << id;
    EXPECT_FALSE(store->propertyRecordForKey("marker_property_" + id)) << id;
  }
  EXPECT_FALSE(iconCount(stalled("r1")));
  EXPECT_FALSE(iconCount(stalled("r2")));
}

TEST_F(MarkerClusterLoadingTest, AWorkingMarkerSurvivesOnePassAndGoesInTheNext) {
  const std::string cid = newCluster();
  const std::string id = cid + "-c1";
  const std::string redraw =
      startRedraw(cid, {{"new_or_update", {clusterItem("c1", stalled("w"))}}});
  ASSERT_TRUE(held(1));
  auto self = plugin();
  auto clusterMarker = marker(id);
  // The redraw's own signal taken (it found nothing to delete), only "delete": answered at
  // once, and its signal brings the one pass, which finds the marker still loading and marks
  // it.
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return self->deleteLoopWaiting(); }, 10));
  EXPECT_EQ(act("redrawClusters", {cid, {{"delete", {"c1"}}}}).message, json::object());
  EXPECT_TRUE(platform::MainQueue::runUntil([&] { return self->stateOf(id) == "DELETED"; }, 10));
  EXPECT_TRUE(marker(id));

  server.release();
  ASSERT_TRUE(answered(redraw));
  EXPECT_EQ(answers(redraw).front().message, json::object());
  EXPECT_FALSE(clusterMarker->map());
  EXPECT_TRUE(afterASecond([&] { return !marker(id) && self->stateOf(id).empty(); }));
  settle();
  EXPECT_FALSE(iconCount(stalled("w")));
}

TEST_F(MarkerClusterLoadingTest, UnloadDuringIconLoadsKeepsMarkersOff) {
  const std::string cid = newCluster();
  const std::string redraw = startRedraw(
      cid, {{"new_or_update",
             {clusterItem("c1", stalled("u1")), singleItem("marker_1", stalled("u2"))}}});
  ASSERT_TRUE(held(2));
  auto clusterMarker = marker(cid + "-c1"), singleMarker = marker(cid + "-marker_1");
  ASSERT_TRUE(clusterMarker);
  ASSERT_TRUE(singleMarker);
  plugin()->pluginUnload();
  settle();

  server.release();
  ASSERT_TRUE(answered(redraw));
  EXPECT_EQ(answers(redraw).size(), 1u);
  EXPECT_FALSE(clusterMarker->map());
  EXPECT_FALSE(singleMarker->map());
}

// The map's clear: and its removal while icons load: the redraw is answered, its markers stay
// off the map and nothing is stored or held for them.
TEST_F(MarkerClusterLoadingTest, ClearOrMapRemovalDuringIconLoadsKeepsMarkersOff) {
  for (const std::string how : {"clear", "removeMap"}) {
    SCOPED_TRACE(how);
    imagetest::ImageServer icons;
    const std::string clusterIcon = icons.url("/stall.png?c"), singleIcon = icons.url("/stall.png?s");
    const std::string cid = newCluster();
    const std::string redraw = startRedraw(
        cid, {{"new_or_update", {clusterItem("c1", clusterIcon), singleItem("marker_1", singleIcon)}}});
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return icons.hitsOf("/stall.png") >= 2; }, 10));
    auto clusterMarker = marker(cid + "-c1"), singleMarker = marker(cid + "-marker_1");
    ASSERT_TRUE(clusterMarker);
    ASSERT_TRUE(singleMarker);
    auto mapView = ctrl->map();
    if (how == "clear") {
      EXPECT_EQ(run("m1", "clear", json::array()).status, 1);
    } else {
      EXPECT_EQ(run("OrvaneGoogleMaps", "removeMap", {"m1"}).status, 1);
    }

    icons.release();
    ASSERT_TRUE(answered(redraw));
    EXPECT_EQ(answers(redraw).size(), 1u);
    EXPECT_EQ(answers(redraw).front().message, json::object());
    EXPECT_FALSE(clusterMarker->map());
    EXPECT_FALSE(singleMarker->map());
    EXPECT_TRUE(mapView->overlays().empty());
    EXPECT_TRUE(store->allKeys().empty());
    EXPECT_FALSE(iconCount(clusterIcon));
    EXPECT_FALSE(iconCount(singleIcon));
  }
}

}  // namespace
