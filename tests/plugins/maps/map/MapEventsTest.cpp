// The texts of map events and the JSON they carry.

#include "plugins/maps/map/MapEvents.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/foundation/Json.h"

namespace {

using nlohmann::json;
using platform::Coordinate;

// Pairs a text built by an event function with the literal it must equal.
struct TextCase {
  std::string text;
  std::string expected;
};

TEST(MapEventsTest, EachFormatGivesItsTextWithSixDecimals) {
  const Coordinate c{35.5, -120.25};
  // Every text is guarded by the presence of the map id on the page. The callback name depends on
  // the family of event. Coordinates print with six decimals, so 35.5 becomes 35.500000.
  const TextCase cases[] = {
      {plainMapEventText("map_1", "map_loaded"),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'map_loaded', callback: '_onMapEvent', args: []});}"},
      {coordinateMapEventText("map_1", "map_click", c),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'map_click', callback: '_onMapEvent', args: [new "
       "plugin.google.maps.LatLng(35.500000,-120.250000)]});}"},
      {jsonMapEventText("map_1", "my_location_click", json{{"a", 1}}),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'my_location_click', callback: '_onMapEvent', args: [{\"a\":1}]});}"},
      {poiEventText("map_1", "poi_click", "ChIJ1", "Town Hall", c),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'poi_click', callback: '_onMapEvent', args: ['ChIJ1', \"Town Hall\", new "
       "plugin.google.maps.LatLng(35.500000,-120.250000)]});}"},
      {cameraEventText("map_1", "camera_move", json{{"zoom", 3}}),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'camera_move', callback: '_onCameraEvent', args: [{\"zoom\":3}]});}"},
      {markerEventText("map_1", "marker_click", "marker_7", c),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'marker_click', callback: '_onMarkerEvent', args: ['marker_7', new "
       "plugin.google.maps.LatLng(35.500000, -120.250000)]});}"},
      {clusterEventText("map_1", "cluster_click", "markercluster_2", "marker_7", c),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'cluster_click', callback: '_onClusterEvent', args: ['markercluster_2', 'marker_7', new "
       "plugin.google.maps.LatLng(35.500000, -120.250000)]});}"},
      {overlayEventText("map_1", "polygon_click", "polygon_3", c),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'polygon_click', callback: '_onOverlayEvent', args: ['polygon_3', new "
       "plugin.google.maps.LatLng(35.500000, -120.250000)]});}"},
      {syncEventText("map_1", {160.25, 80}),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'syncPosition', callback: '_onSyncInfoWndPosition', args: [{x: 160.250000, y: "
       "80.000000}]});}"},
      {buildingEventText("map_1"),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'indoor_building_focused', callback: '_onMapEvent'});}"},
      {levelEventText("map_1", json{{"levels", json::array({1})}}),
       "javascript:if('map_1' in plugin.google.maps){plugin.google.maps['map_1']({evtName: "
       "'indoor_level_activated', callback: '_onMapEvent', args: [{\n  \"levels\": [\n    1\n  "
       "]\n}]});}"},
      {kMapTouchNotice,
       "javascript:if(window.orvane){orvane.fireDocumentEvent('plugin_touch', {});}"},
  };
  // Each generated text is compared against its expected literal in turn.
  for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

TEST(MapEventsTest, IdsAndNamesAreEscapedForTheLiteralTheyStandIn) {
  // The id appears in two single-quoted literals, and both get the backslash before the quote.
  EXPECT_EQ(plainMapEventText("map_'1", "map_loaded"),
            "javascript:if('map_\\'1' in plugin.google.maps){plugin.google.maps['map_\\'1']({"
            "evtName: 'map_loaded', callback: '_onMapEvent', args: []});}");
  struct NameCase {
    std::string name, escaped;
  };
  const NameCase names[] = {
      {"Joe's", "Joe\\'s"},
      {"a \"b\"", "a \\\"b\\\""},
      {"back\\slash", "back\\\\slash"},
      {"one\r\ntwo", "one\\r\\ntwo"},
      {"line\u2028end", "line\\u2028end"},
  };
  for (const auto& n : names) {
    // The POI id is in single quotes and gets only its quote escaped, while the name follows the
    // double-quote rules.
    EXPECT_EQ(poiEventText("m", "poi_click", "id'", n.name, {0, 0}),
              "javascript:if('m' in plugin.google.maps){plugin.google.maps['m']({evtName: "
              "'poi_click', callback: '_onMapEvent', args: ['id\\'', \"" +
                  n.escaped + "\", new plugin.google.maps.LatLng(0.000000,0.000000)]});}");
  }
  // Every quote in the marker id is escaped, so the whole text stays one string argument.
  EXPECT_EQ(markerEventText("m", "marker_click", "x'); alert(1); ('", {0, 0}),
            "javascript:if('m' in plugin.google.maps){plugin.google.maps['m']({evtName: "
            "'marker_click', callback: '_onMarkerEvent', args: ['x\\'); alert(1); (\\'', new "
            "plugin.google.maps.LatLng(0.000000, 0.000000)]});}");
  // Cluster and item ids come from the page: each stays inside its own literal.
  EXPECT_EQ(clusterEventText("m", "cluster_click", "markercluster_1'", "c'); alert(1); ('", {0, 0}),
            "javascript:if('m' in plugin.google.maps){plugin.google.maps['m']({evtName: "
            "'cluster_click', callback: '_onClusterEvent', args: ['markercluster_1\\'', "
            "'c\\'); alert(1); (\\'', new plugin.google.maps.LatLng(0.000000, 0.000000)]});}");
}

TEST(MapEventsTest, MarkerAndClusterPartsOfIds) {
  struct IdCase {
    std::string id, markerPart, clusterId, itemId;
  };
  // Ids split at their first hyphen only: "markercluster_3-marker_9-x" keeps "marker_9-x" whole.
  // For an id without a hyphen, the cluster part is the whole id and the item part is empty.
  const IdCase cases[] = {
      {"marker_12", "marker_12", "marker_12", ""},
      {"marker_a-b", "marker_a-b", "marker_a", "b"},
      {"markercluster_3-marker_9", "marker_9", "markercluster_3", "marker_9"},
      {"markercluster_3-marker_9-x", "marker_9-x", "markercluster_3", "marker_9-x"},
      {"markercluster_3-7", "7", "markercluster_3", "7"},
  };
  for (const auto& c : cases) {
    // For a non-cluster id such as "marker_a-b" the marker part is the whole id, while
    // clusterPartsOfId still splits it.
    EXPECT_EQ(markerPartOfId(c.id), c.markerPart) << c.id;
    EXPECT_EQ(clusterPartsOfId(c.id), std::make_pair(c.clusterId, c.itemId)) << c.id;
  }
}

TEST(MapEventsTest, CameraJsonWritesFloatsShortAndTheCurrentViewsCorners) {
  // The projection's own view is centred on (10, 20) at zoom 4 in a 320 by 480 view.
  const auto current = platform::CameraPosition::make(10, 20, 4, 0, 0);
  const platform::Projection projection(current, {320, 480}, {});
  // The reported position differs from the projection's view, so the corner checks below can tell
  // the two apart.
  const auto other = platform::CameraPosition::make(-5.5, 7.25, 12.3f, 45.7, 30);
  const json camera = cameraJson(other, projection);
  const std::string text = platform::toJsonString(camera);
  EXPECT_NE(text.find("\"bearing\":45.7,"), std::string::npos) << text;
  // Zoom is a float, and it prints as 12.3 rather than the longer digits of its widened double
  // value.
  EXPECT_NE(text.find("\"zoom\":12.3}"), std::string::npos) << text;
  EXPECT_EQ(camera["tilt"], 30.0);
  EXPECT_EQ(camera["target"], (json{{"lat", -5.5}, {"lng", 7.25}}));
  // hashCode is the reported position's hash, not the projection's.
  EXPECT_EQ(camera["hashCode"].get<int64_t>(), other.hash());
  const platform::VisibleRegion region = projection.visibleRegion();
  const auto bounds = platform::CoordinateBounds::fromRegion(region);
  EXPECT_EQ(camera["farLeft"]["lat"], region.farLeft.latitude);
  EXPECT_EQ(camera["nearRight"]["lng"], region.nearRight.longitude);
  EXPECT_EQ(camera["northeast"]["lat"], bounds.northEast().latitude);
  EXPECT_EQ(camera["southwest"]["lng"], bounds.southWest().longitude);
  // The current view, not the position's: the corners lie around (10, 20).
  EXPECT_GT(camera["northeast"]["lat"].get<double>(), 10);
  EXPECT_LT(camera["southwest"]["lat"].get<double>(), 10);
}

TEST(MapEventsTest, MyLocationJsonWithAndWithoutAFix) {
  platform::Location fix;
  fix.coordinate = {1, 2};
  fix.speed = 3.3;
  fix.altitude = 120.7;
  fix.horizontalAccuracy = 5;
  fix.timestamp = 1700000000.5;
  // latLng comes from the first argument (1.5, 2.5), not the fix's own coordinate (1, 2).
  const std::string text = platform::toJsonString(myLocationJson({1.5, 2.5}, fix));
  // Keys come out in alphabetical order.
  EXPECT_EQ(text, "{\"accuracy\":5,\"altitude\":120.7,\"hashCode\":" + std::to_string(fix.hash()) +
                      ",\"latLng\":{\"lat\":1.5,\"lng\":2.5},\"speed\":3.3,\"time\":1700000000.5}");
  // Without a fix, every numeric field is 0 while latLng still comes from the given coordinate.
  EXPECT_EQ(platform::toJsonString(myLocationJson({1.5, 2.5}, std::nullopt)),
            "{\"accuracy\":0,\"altitude\":0,\"hashCode\":0,\"latLng\":{\"lat\":1.5,\"lng\":2.5},"
            "\"speed\":0,\"time\":0}");
}

TEST(MapEventsTest, FocusedBuildingRecordFindsTheLevelByIdentity) {
  platform::IndoorBuilding building;
  building.levels = {std::make_shared<platform::IndoorLevel>(platform::IndoorLevel{"Ground", "G"}),
                     std::make_shared<platform::IndoorLevel>(platform::IndoorLevel{"First", "1"})};
  building.defaultLevelIndex = 0;
  const json levels = json::array(
      {json{{"name", "Ground"}, {"shortName", "G"}}, json{{"name", "First"}, {"shortName", "1"}}});
  // The active level is the index of the very object passed in; here that is index 1.
  EXPECT_EQ(focusedBuildingRecord(building, building.levels[1]),
            (json{{"activeLevelIndex", 1}, {"defaultLevelIndex", 0}, {"levels", levels}}));
  // An equal level that is not one of the building's own.
  auto lookalike = std::make_shared<platform::IndoorLevel>(platform::IndoorLevel{"First", "1"});
  // A separate level with equal fields is not found, and the index becomes the int64 maximum.
  EXPECT_EQ(focusedBuildingRecord(building, lookalike)["activeLevelIndex"].get<int64_t>(),
            std::numeric_limits<int64_t>::max());
  // A null level is not found either and gives the same maximum.
  EXPECT_EQ(focusedBuildingRecord(building, nullptr)["activeLevelIndex"].get<int64_t>(),
            std::numeric_limits<int64_t>::max());
}

}  // namespace
