// The map controller's events, driven through the map view's own gestures and reports: what
// reaches execJS, in order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "platform/maps/Shapes.h"
#include "platform/ui/ImageView.h"
#include "plugins/maps/map/MapEvents.h"
#include "plugins/maps/map/PluginMapViewController.h"

namespace {

using platform::CameraPosition;
using platform::Coordinate;
using platform::GesturePhase;
using platform::Point;

// Keeps what the controller sends instead of evaluating it.
class RecordingMapController : public PluginMapViewController {
 public:
  // Each script is appended in arrival order and never evaluated, so a test can index `sent` to
  // check both the text and the sequence of what the controller produced.
  void execJS(const std::string& script) override { sent.push_back(script); }
  // Tests clear this directly between steps, so each check sees only the texts caused by the step
  // just taken.
  std::vector<std::string> sent;

  // The event name of each text ("touch" for the touch notice), then forgets them.
  std::vector<std::string> takeNames() {
    // Names come out in the order the texts were sent, so comparing the whole vector checks the
    // event order as well as the event set.
    std::vector<std::string> names;
    for (const auto& text : sent) {
      // The touch notice is matched as a whole text because it carries no evtName field to parse.
      if (text == kMapTouchNotice) {
        names.push_back("touch");
        continue;
      }
      // The offset 10 is the length of "evtName: '", so the name starts just past it and runs to
      // the next quote; "evtName: 'info_open', ..." yields info_open.
      const auto at = text.find("evtName: '");
      const auto end = text.find('\'', at + 10);
      names.push_back(text.substr(at + 10, end - at - 10));
    }
    // Clearing here means a second call reports only what was sent after the first.
    sent.clear();
    return names;
  }
};

using Names = std::vector<std::string>;

// Every test gets a fresh 320 by 480 map and a fresh recording controller, so no sent text or
// selection carries over between tests.
class MapControllerEventsTest : public ::testing::Test {
 protected:
  // The id "map_1" set here is the first argument of every expected event text below; the
  // delegates are hooked after the map is set, so the map's taps, pans and reports reach this
  // controller.
  void SetUp() override {
    ctrl->setOverlayId("map_1");
    ctrl->setMap(map);
    ctrl->hookUpDelegates();
  }

  // The id goes into the marker's user data, which is the id the events report; the title defaults
  // to "Title", so a caller must pass std::nullopt to get a marker with no title.
  std::shared_ptr<platform::Marker> addMarker(const std::string& id, Coordinate at,
                                              std::optional<std::string> title = "Title",
                                              std::optional<std::string> snippet = {}) {
    auto marker = platform::Marker::create(at);
    marker->setUserData(id);
    marker->setTitle(title);
    marker->setSnippet(snippet);
    // Putting the marker on the map is what lets a tap on the map find it.
    marker->setMap(map);
    return marker;
  }
  std::shared_ptr<OverlayProperty> markerRecord(const std::string& id) {
    auto record = std::make_shared<OverlayProperty>();
    // The record is stored under "marker_property_" plus the marker id, which is where options
    // such as disableAutoPan and styles are set for that marker. Tests may create it before the
    // marker exists.
    ctrl->objects()->setObject(record, "marker_property_" + id);
    return record;
  }
  // A tap on the marker's icon, which stands above its position.
  void tapMarker(const platform::Marker& marker) {
    // Screen y grows downward here, so subtracting 10 from the projected position lands on the
    // icon above the anchor.
    Point p = map->projection().pointForCoordinate(marker.position());
    map->tap({p.x, p.y - 10});
  }
  void settle() {
    // Each step advances the manual clock by 0.05 while the camera animates, capped at 100 steps
    // (5 seconds of clock time) so a camera that never stops cannot hang the test; the queue is
    // drained after that so queued callbacks have run.
    for (int i = 0; i < 100 && map->isAnimatingCamera(); ++i) clock.advance(0.05);
    platform::MainQueue::runUntilIdle();
  }

  // Members are built in declaration order, so the clock exists before the map is created.
  platform::ScopedManualClock clock;
  std::shared_ptr<platform::MapView> map =
      platform::MapView::create({0, 0, 320, 480}, CameraPosition::make(10, 20, 12, 30, 20));
  std::shared_ptr<RecordingMapController> ctrl = std::make_shared<RecordingMapController>();
};

TEST_F(MapControllerEventsTest, AnOrdinaryMarkerTapSendsTouchClickAndOpenAndCentresAtTheZoom) {
  auto marker = addMarker("marker_7", {10.001, 20.001});
  tapMarker(*marker);
  // Guards the index into sent[1] below.
  ASSERT_GE(ctrl->sent.size(), 3u);
  EXPECT_EQ(ctrl->sent[1], markerEventText("map_1", "marker_click", "marker_7", {10.001, 20.001}));
  EXPECT_EQ(ctrl->takeNames(), (Names{"touch", "marker_click", "info_open"}));
  EXPECT_EQ(ctrl->activeMarker(), marker);
  EXPECT_EQ(map->selectedMarker(), marker);
  EXPECT_TRUE(map->infoWindowView());
  // The centring animates, so the camera is checked only after the clock has run it out.
  settle();
  // Bearing and tilt are not carried over.
  EXPECT_EQ(map->camera(), CameraPosition::make({10.001, 20.001}, 12));
}

TEST_F(MapControllerEventsTest, DisableAutoPanLeavesTheCameraStill) {
  auto marker = addMarker("marker_7", {10.001, 20.001});
  markerRecord("marker_7")->disableAutoPan = true;
  tapMarker(*marker);
  settle();
  // The camera still holds all five starting values, bearing and tilt included.
  EXPECT_EQ(map->camera(), CameraPosition::make(10, 20, 12, 30, 20));
  EXPECT_EQ(ctrl->takeNames(), (Names{"touch", "marker_click", "info_open"}));
}

TEST_F(MapControllerEventsTest, AClusterMarkerAndAClusterIcon) {
  // The records are made before the markers are tapped so that disableAutoPan is already set when
  // each tap is handled.
  markerRecord("markercluster_1-marker_2")->disableAutoPan = true;
  markerRecord("markercluster_1-c9")->disableAutoPan = true;
  // The user data "markercluster_1-marker_2" is reported split at the hyphen, as cluster
  // "markercluster_1" and item "marker_2".
  auto single = addMarker("markercluster_1-marker_2", {10.001, 20});
  tapMarker(*single);
  EXPECT_EQ(ctrl->sent.front(),
            clusterEventText("map_1", "info_open", "markercluster_1", "marker_2", {10.001, 20}));
  // The window opens as the marker is selected, before its click.
  EXPECT_EQ(ctrl->takeNames(), (Names{"info_open", "marker_click"}));
  EXPECT_EQ(ctrl->activeMarker(), single);

  auto icon = addMarker("markercluster_1-c9", {9.999, 20});
  tapMarker(*icon);
  // Exactly two texts: the close of the window still open on marker_2, then the click on icon c9.
  ASSERT_EQ(ctrl->sent.size(), 2u);
  EXPECT_EQ(ctrl->sent[0],
            clusterEventText("map_1", "info_close", "markercluster_1", "marker_2", {10.001, 20}));
  EXPECT_EQ(ctrl->sent[1],
            clusterEventText("map_1", "cluster_click", "markercluster_1", "c9", {9.999, 20}));
  // The icon selects nothing.
  EXPECT_EQ(ctrl->activeMarker(), single);
  EXPECT_EQ(map->selectedMarker(), single);
}

TEST_F(MapControllerEventsTest, ClusterAndItemIdsReachTheirEventsEscaped) {
  // The page names the cluster and its items; the marker's user data carries both.
  auto icon = addMarker("markercluster_1'-c9\"'); alert(1); ('", {9.999, 20});
  tapMarker(*icon);
  auto single = addMarker("markercluster_1'-marker_2'", {10.001, 20});
  tapMarker(*single);
  // The icon sends one text (cluster_click); the single marker sends info_open and then
  // marker_click, as in the test above.
  ASSERT_EQ(ctrl->sent.size(), 3u);
  // Each search ends at the LatLng that follows the ids, so a match covers the whole id list and
  // not just a prefix of it.
  const std::string at = ", new plugin.google.maps.LatLng(";
  EXPECT_NE(ctrl->sent[0].find("args: ['markercluster_1\\'', 'c9\\\"\\'); alert(1); (\\''" + at),
            std::string::npos)
      << ctrl->sent[0];
  EXPECT_NE(ctrl->sent[1].find("evtName: 'info_open', callback: '_onClusterEvent', args: "
                               "['markercluster_1\\'', 'marker_2\\''" +
                               at),
            std::string::npos)
      << ctrl->sent[1];
  EXPECT_NE(ctrl->sent[2].find("args: ['markercluster_1\\'', 'marker_2\\''" + at),
            std::string::npos)
      << ctrl->sent[2];
}

TEST_F(MapControllerEventsTest, HyphenatedIdsKeepTheirHyphens) {
  // The hyphen in an ordinary marker id stays in the reported id instead of splitting it the way
  // cluster ids are split.
  auto marker = addMarker("marker_a-b", {10.001, 20.001});
  markerRecord("marker_a-b")->disableAutoPan = true;
  tapMarker(*marker);
  EXPECT_EQ(ctrl->sent[1],
            markerEventText("map_1", "marker_click", "marker_a-b", {10.001, 20.001}));
}

TEST_F(MapControllerEventsTest, Answers) {
  auto marker = addMarker("marker_1", {10, 20});
  // The controller answers true for a marker tap and false for a tap on the my-location button.
  EXPECT_TRUE(ctrl->didTapMarker(*map, marker));
  EXPECT_FALSE(ctrl->didTapMyLocationButton(*map));
}

TEST_F(MapControllerEventsTest, ATapOnTheMapClearsTheActiveMarkerAndRunsTheTapTest) {
  auto marker = addMarker("marker_1", {10.01, 20.01});
  ctrl->selectMarker(marker);
  // Drops the texts sent by the selection itself, so only the map tap's texts are counted.
  ctrl->sent.clear();
  const Coordinate c{10, 20};
  map->tap(map->projection().pointForCoordinate(c));
  EXPECT_FALSE(ctrl->activeMarker());
  ASSERT_EQ(ctrl->sent.size(), 2u);
  EXPECT_EQ(ctrl->takeNames(), (Names{"info_close", "map_click"}));

  // A clickable polygon under the tap.
  std::vector<Coordinate> square{{9.99, 19.99}, {9.99, 20.01}, {10.01, 20.01}, {10.01, 19.99}};
  auto record = std::make_shared<OverlayProperty>();
  record->isVisible = record->isClickable = true;
  record->bounds = platform::CoordinateBounds::fromCoordinates(square);
  record->mutablePath = std::make_shared<platform::MutablePath>(square);
  // The record key "polygon_property_p'1" is reported as "polygon_p'1".
  ctrl->objects()->setObject(record, "polygon_property_p'1");
  map->tap(map->projection().pointForCoordinate(c));
  // A single text: the active marker was already cleared by the first tap, and the polygon_click
  // is sent with no map_click.
  ASSERT_EQ(ctrl->sent.size(), 1u);
  // The position reported is the tap point converted back to a coordinate, which need not equal c
  // exactly, so the expectation uses the same round trip.
  const Coordinate at =
      map->projection().coordinateForPoint(map->projection().pointForCoordinate(c));
  EXPECT_EQ(ctrl->sent[0], overlayEventText("map_1", "polygon_click", "polygon_p'1", at));
  EXPECT_NE(ctrl->sent[0].find("'polygon_p\\'1'"), std::string::npos);
}

TEST_F(MapControllerEventsTest, LongPressPointOfInterestAndMyLocation) {
  const Point p{100, 200};
  const Coordinate c = map->projection().coordinateForPoint(p);
  // Only the Began phase is driven, and it alone sends map_long_click at the coordinate under the
  // point.
  map->longPress(GesturePhase::Began, p);
  EXPECT_EQ(ctrl->sent,
            (std::vector<std::string>{coordinateMapEventText("map_1", "map_long_click", c)}));
  ctrl->sent.clear();
  // A name with an apostrophe, double quotes and a newline must arrive intact inside the expected
  // POI text.
  map->tapPointOfInterest(p, "ChIJ", "Joe's \"Diner\"\n");
  EXPECT_EQ(ctrl->sent, (std::vector<std::string>{
                            poiEventText("map_1", "poi_click", "ChIJ", "Joe's \"Diner\"\n", c)}));
  ctrl->sent.clear();
  ctrl->didTapMyLocation(*map, c);
  EXPECT_EQ(ctrl->sent, (std::vector<std::string>{jsonMapEventText(
                            "map_1", "my_location_click", myLocationJson(c, std::nullopt))}));
}

TEST_F(MapControllerEventsTest, CameraMovesByGestureAndByCode) {
  auto marker = addMarker("marker_1", {10.001, 20});
  // A selected marker is what gives the syncPosition texts a screen position to report.
  ctrl->selectMarker(marker);
  ctrl->sent.clear();
  // A drag of the map.
  map->pan(GesturePhase::Began, {100, 100});
  map->pan(GesturePhase::Changed, {120, 130});
  map->pan(GesturePhase::Ended, {140, 160});
  // Began sends start events, Changed sends one drag and move, and Ended sends one more drag and
  // move before the end pair; a syncPosition follows each camera event.
  EXPECT_EQ(ctrl->takeNames(),
            (Names{"map_drag_start", "camera_move_start", "syncPosition", "map_drag", "camera_move",
                   "syncPosition", "map_drag", "camera_move", "syncPosition", "map_drag_end",
                   "camera_move_end", "syncPosition"}));
  EXPECT_FALSE(ctrl->isDragging());
  // A move by code: the camera events alone.
  map->setCamera(CameraPosition::make(11, 21, 10));
  // The camera events of a move by code are checked only after the main queue has drained.
  platform::MainQueue::runUntilIdle();
  // A copy is kept because takeNames empties `sent`.
  const auto sent = ctrl->sent;
  EXPECT_EQ(ctrl->takeNames(), (Names{"camera_move_start", "syncPosition", "camera_move",
                                      "syncPosition", "camera_move_end", "syncPosition"}));
  // The last syncPosition carries the selected marker's screen point under the new camera.
  EXPECT_EQ(sent.back(),
            syncEventText("map_1", map->projection().pointForCoordinate(marker->position())));
  EXPECT_EQ(sent[4], cameraEventText("map_1", "camera_move_end",
                                     cameraJson(map->camera(), map->projection())));
}

TEST_F(MapControllerEventsTest, InfoWindowTapsDragsAndCloses) {
  auto marker = addMarker("marker_1", {10, 20});
  ctrl->selectMarker(marker);
  ctrl->sent.clear();
  ctrl->didTapInfoWindowOfMarker(*map, marker);
  ctrl->didLongPressInfoWindowOfMarker(*map, marker);
  ctrl->didBeginDraggingMarker(*map, marker);
  ctrl->didDragMarker(*map, marker);
  ctrl->didEndDraggingMarker(*map, marker);
  ctrl->didCloseInfoWindowOfMarker(*map, marker);
  EXPECT_EQ(ctrl->takeNames(),
            (Names{"info_click", "syncPosition", "syncPosition", "info_long_click", "syncPosition",
                   "marker_drag_start", "syncPosition", "marker_drag", "syncPosition",
                   "marker_drag_end", "info_close"}));
  // A closed window leaves the marker active.
  EXPECT_EQ(ctrl->activeMarker(), marker);
  // Cluster icons send no close; cluster markers a cluster event.
  ctrl->didCloseInfoWindowOfMarker(*map, addMarker("markercluster_1-c", {10, 20}));
  EXPECT_TRUE(ctrl->sent.empty());
  ctrl->didCloseInfoWindowOfMarker(*map, addMarker("markercluster_1-marker_3", {10, 20}));
  EXPECT_EQ(ctrl->sent, (std::vector<std::string>{clusterEventText(
                            "map_1", "info_close", "markercluster_1", "marker_3", {10, 20})}));
}

TEST_F(MapControllerEventsTest, BuildingAndLevel) {
  auto building = std::make_shared<platform::IndoorBuilding>();
  building->levels = {std::make_shared<platform::IndoorLevel>(platform::IndoorLevel{"G", "G"}),
                      std::make_shared<platform::IndoorLevel>(platform::IndoorLevel{"1", "1"})};
  // Setting a building sends the building event, then a level event for its first level, "G".
  map->indoorDisplay().setActiveBuilding(building);
  EXPECT_EQ(ctrl->sent,
            (std::vector<std::string>{
                buildingEventText("map_1"),
                levelEventText("map_1", focusedBuildingRecord(*building, building->levels[0]))}));
  ctrl->sent.clear();
  map->indoorDisplay().setActiveLevel(building->levels[1]);
  ASSERT_EQ(ctrl->sent.size(), 1u);
  // Changing the level sends one text, naming the index of "1" in the levels list.
  EXPECT_NE(ctrl->sent[0].find("\"activeLevelIndex\": 1"), std::string::npos) << ctrl->sent[0];
  ctrl->sent.clear();
  map->indoorDisplay().setActiveBuilding(nullptr);
  // Clearing the building sends nothing.
  EXPECT_TRUE(ctrl->sent.empty());
}

TEST_F(MapControllerEventsTest, InfoWindowKinds) {
  // Neither title nor snippet: the page's own window, placed by "syncPosition".
  auto bare = addMarker("marker_bare", {10, 20}, std::nullopt);
  // The marker is made active first, since its window is placed by the syncPosition sent here.
  ctrl->setActiveMarker(bare);
  auto view = ctrl->markerInfoWindow(*map, bare);
  ASSERT_TRUE(view);
  // A 1 by 1 view at the origin stands in the map's window slot while the page draws its own.
  EXPECT_EQ(view->frame(), platform::Rect(0, 0, 1, 1));
  EXPECT_EQ(ctrl->takeNames(), (Names{"syncPosition", "info_open"}));
  // A snippet alone: the map's own window, nothing sent.
  auto snippetOnly = addMarker("marker_s", {10, 20}, std::nullopt, "snippet");
  EXPECT_FALSE(ctrl->markerInfoWindow(*map, snippetOnly));
  EXPECT_TRUE(ctrl->sent.empty());
  // A title: the bubble, its width from the marker's styles, scaled to fit its frame.
  auto titled = addMarker("marker_t", {10, 20}, "Title", "snippet");
  markerRecord("marker_t")->styles = {{"width", "50%"}};
  auto bubble =
      std::dynamic_pointer_cast<platform::ImageView>(ctrl->markerInfoWindow(*map, titled));
  ASSERT_TRUE(bubble);
  // A width of "50%" of the 320-point map gives 160, for both the frame and the rendered image.
  EXPECT_EQ(bubble->frame().width(), 160);
  EXPECT_EQ(bubble->frame().origin, (Point{0, 0}));
  EXPECT_EQ(bubble->contentMode(), platform::ContentMode::ScaleAspectFit);
  ASSERT_TRUE(bubble->image());
  EXPECT_EQ(bubble->image()->size().width, 160);
  EXPECT_EQ(ctrl->takeNames(), (Names{"info_open"}));
}

}  // namespace
