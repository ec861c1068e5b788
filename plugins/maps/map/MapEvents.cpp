/*
 * Builds the JavaScript texts that hand native map events to web content, and the JSON records
 * some of those events carry. Each text function makes a "javascript:" statement. The statement
 * first checks that the map id is a key of plugin.google.maps, then calls that entry with evtName,
 * a callback name and, in most cases, an args array. The map id and the ids and names put inside
 * quotes go through jsStringContent, and JSON values are written in as literals. The id helpers
 * split clustered marker ids at their first dash, and none of these functions keeps state between
 * calls.
 */
#include "plugins/maps/map/MapEvents.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/foundation/FloatText.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"

using nlohmann::json;
using platform::jsStringContent;

namespace {

// Every coordinate in the camera and location records takes this {"lat", "lng"} form.
json latLng(platform::Coordinate c) {
  return json{{"lat", c.latitude}, {"lng", c.longitude}};
}

}  // namespace

// The escaped id appears twice, once in the `in` check and once in the lookup, so an unknown map
// id makes the statement do nothing. This event is sent with an empty args array.
std::string plainMapEventText(const std::string& mapId, const std::string& eventName) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
      "callback: '_onMapEvent', args: []});}",
      id, id, eventName);
}

// The coordinate becomes a plugin.google.maps.LatLng built from the two numbers that %f writes.
std::string coordinateMapEventText(const std::string& mapId, const std::string& eventName,
                                   platform::Coordinate coordinate) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
      "callback: '_onMapEvent', args: [new plugin.google.maps.LatLng(%f,%f)]});}",
      id, id, eventName, coordinate.latitude, coordinate.longitude);
}

// platform::jsLiteral writes the value into args as a JavaScript literal, so objects and arrays
// arrive as they are and need no quoting.
std::string jsonMapEventText(const std::string& mapId, const std::string& eventName,
                             const json& value) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
      "callback: '_onMapEvent', args: [%@]});}",
      id, id, eventName, platform::jsLiteral(value));
}

// The place id goes in single quotes and the name in double quotes; both pass through
// jsStringContent first.
std::string poiEventText(const std::string& mapId, const std::string& eventName,
                         const std::string& placeId, const std::string& name,
                         platform::Coordinate coordinate) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
      "callback: '_onMapEvent', args: ['%@', \"%@\", new plugin.google.maps.LatLng(%f,%f)]});}",
      id, id, eventName, jsStringContent(placeId), jsStringContent(name), coordinate.latitude,
      coordinate.longitude);
}

// Camera events go to _onCameraEvent rather than _onMapEvent, with the camera record (as
// cameraJson builds it) as their only argument.
std::string cameraEventText(const std::string& mapId, const std::string& eventName,
                            const json& camera) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
      "callback: '_onCameraEvent', args: [%@]});}",
      id, id, eventName, platform::jsLiteral(camera));
}

// The marker part and the marker's position are the two arguments given to _onMarkerEvent.
std::string markerEventText(const std::string& mapId, const std::string& eventName,
                            const std::string& markerPart, platform::Coordinate position) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
      "callback: '_onMarkerEvent', args: ['%@', new plugin.google.maps.LatLng(%f, %f)]});}",
      id, id, eventName, jsStringContent(markerPart), position.latitude, position.longitude);
}

// The cluster id and the item id are passed separately, in the two halves that clusterPartsOfId
// gives.
std::string clusterEventText(const std::string& mapId, const std::string& eventName,
                             const std::string& clusterId, const std::string& itemId,
                             platform::Coordinate position) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
      "callback: '_onClusterEvent', args: ['%@', '%@', new plugin.google.maps.LatLng(%f, "
      "%f)]});}",
      id, id, eventName, jsStringContent(clusterId), jsStringContent(itemId), position.latitude,
      position.longitude);
}

std::string overlayEventText(const std::string& mapId, const std::string& eventName,
                             const std::string& overlayId, platform::Coordinate coordinate) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
      "callback: '_onOverlayEvent', args: ['%@', new plugin.google.maps.LatLng(%f, %f)]});}",
      id, id, eventName, jsStringContent(overlayId), coordinate.latitude, coordinate.longitude);
}

// The event name is fixed here, and the point goes in as a plain {x, y} object literal.
std::string syncEventText(const std::string& mapId, platform::Point point) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: "
      "'syncPosition', callback: '_onSyncInfoWndPosition', args: [{x: %f, y: %f}]});}",
      id, id, point.x, point.y);
}

// Unlike plainMapEventText, this statement has no args key at all.
std::string buildingEventText(const std::string& mapId) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: "
      "'indoor_building_focused', callback: '_onMapEvent'});}",
      id, id);
}

// The level record is written with jsLiteralPretty rather than jsLiteral.
std::string levelEventText(const std::string& mapId, const json& level) {
  const std::string id = jsStringContent(mapId);
  return platform::format(
      "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: "
      "'indoor_level_activated', callback: '_onMapEvent', args: [%@]});}",
      id, id, platform::jsLiteralPretty(level));
}

bool isClusterMarkerId(const std::string& markerId) {
  return markerId.starts_with("markercluster_");
}

// Only cluster ids lose their prefix: "markercluster_3-17" gives "17". Both "marker_5-2" and
// "markercluster_3" come back unchanged, the first because it lacks the prefix and the second
// because it has no dash.
std::string markerPartOfId(const std::string& markerId) {
  const auto dash = markerId.find('-');
  if (!isClusterMarkerId(markerId) || dash == std::string::npos) return markerId;
  return markerId.substr(dash + 1);
}

// This split does not check the prefix and cuts at the first dash: "a-b-c" gives {"a", "b-c"}, and
// an id with no dash gives {id, ""}.
std::pair<std::string, std::string> clusterPartsOfId(const std::string& markerId) {
  const auto dash = markerId.find('-');
  if (dash == std::string::npos) return {markerId, ""};
  return {markerId.substr(0, dash), markerId.substr(dash + 1)};
}

// The northeast and southwest bounds come from the same visible region as the four corner points,
// so they enclose those corners even when the camera is tilted.
json cameraJson(const platform::CameraPosition& position, const platform::Projection& current) {
  const platform::VisibleRegion region = current.visibleRegion();
  const auto bounds = platform::CoordinateBounds::fromRegion(region);
  return json{
      {"target", latLng(position.target)},
      {"bearing", platform::floatJson(static_cast<float>(position.bearing))},
      {"tilt", position.viewingAngle},
      {"hashCode", position.hash()},
      {"zoom", platform::floatJson(position.zoom)},
      {"northeast", latLng(bounds.northEast())},
      {"southwest", latLng(bounds.southWest())},
      {"farLeft", latLng(region.farLeft)},
      {"farRight", latLng(region.farRight)},
      {"nearLeft", latLng(region.nearLeft)},
      {"nearRight", latLng(region.nearRight)},
  };
}

// Without a fix, every number is 0 but latLng is still the tapped coordinate. With a fix, latLng
// also stays the tapped coordinate and not the fix's own position.
json myLocationJson(platform::Coordinate tapped, const std::optional<platform::Location>& fix) {
  if (!fix) {
    return json{{"latLng", latLng(tapped)},
                {"speed", 0},
                {"altitude", 0},
                {"accuracy", 0},
                {"time", 0},
                {"hashCode", 0}};
  }
  return json{
      {"latLng", latLng(tapped)},
      {"speed", platform::floatJson(static_cast<float>(fix->speed))},
      {"altitude", platform::floatJson(static_cast<float>(fix->altitude))},
      {"accuracy", platform::floatJson(static_cast<float>(fix->horizontalAccuracy))},
      {"time", fix->timestamp},
      {"hashCode", fix->hash()},
  };
}

json focusedBuildingRecord(const platform::IndoorBuilding& building,
                           const std::shared_ptr<platform::IndoorLevel>& active) {
  json levels = json::array();
  for (const auto& level : building.levels) {
    auto text = [](const std::optional<std::string>& value) {
      return value ? json(*value) : json(nullptr);
    };
    // A null level still takes its place in the list, with a null name and shortName, so that
    // indexes line up with building.levels.
    levels.push_back(json{{"name", level ? text(level->name) : json(nullptr)},
                          {"shortName", level ? text(level->shortName) : json(nullptr)}});
  }
  // std::find compares the shared_ptrs themselves, so only the very same level object counts as
  // active. When there is no active level or it is not found, activeLevelIndex is the largest
  // int64_t.
  const auto found = std::find(building.levels.begin(), building.levels.end(), active);
  const int64_t activeIndex = active && found != building.levels.end()
                                  ? found - building.levels.begin()
                                  : std::numeric_limits<int64_t>::max();
  return json{{"activeLevelIndex", activeIndex},
              {"defaultLevelIndex", building.defaultLevelIndex},
              {"levels", levels}};
}
