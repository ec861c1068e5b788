#pragma once

// The script texts by which a map reports to the page, and the JSON values they carry. Web
// content keeps one script object per map in plugin.google.maps under the map id; each text
// calls it with an event name, the name of a script callback and the event's arguments, and
// does nothing when the page has no object for the map.
//
// Ids and names from outside stand inside quoted literals of these texts: each is escaped
// for its literal (platform::jsStringContent), so a plain id comes out as it is and no id can
// end the literal it stands in. JSON goes in as a script literal.

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/location/Coordinate.h"
#include "platform/location/Location.h"
#include "platform/maps/MapValues.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Projection.h"
#include "platform/ui/Geometry.h"

// Sent before a marker's click: fires the document event "plugin_touch".
inline constexpr const char* kMapTouchNotice =
    "javascript:if(window.orvane){orvane.fireDocumentEvent('plugin_touch', {});}";

// _onMapEvent with no arguments.
std::string plainMapEventText(const std::string& mapId, const std::string& eventName);
// _onMapEvent with a LatLng.
std::string coordinateMapEventText(const std::string& mapId, const std::string& eventName,
                                   platform::Coordinate coordinate);
// _onMapEvent with a JSON value.
std::string jsonMapEventText(const std::string& mapId, const std::string& eventName,
                             const nlohmann::json& value);
// _onMapEvent with a place id, a place name and a LatLng.
std::string poiEventText(const std::string& mapId, const std::string& eventName,
                         const std::string& placeId, const std::string& name,
                         platform::Coordinate coordinate);
// _onCameraEvent with the camera JSON.
std::string cameraEventText(const std::string& mapId, const std::string& eventName,
                            const nlohmann::json& camera);
// _onMarkerEvent with the marker part of a marker id and the marker's position.
std::string markerEventText(const std::string& mapId, const std::string& eventName,
                            const std::string& markerPart, platform::Coordinate position);
// _onClusterEvent with a cluster id, an item id and the marker's position.
std::string clusterEventText(const std::string& mapId, const std::string& eventName,
                             const std::string& clusterId, const std::string& itemId,
                             platform::Coordinate position);
// _onOverlayEvent with an overlay object id and a LatLng.
std::string overlayEventText(const std::string& mapId, const std::string& eventName,
                             const std::string& overlayId, platform::Coordinate coordinate);
// "syncPosition" with the active marker's point in the map view.
std::string syncEventText(const std::string& mapId, platform::Point point);
// "indoor_building_focused".
std::string buildingEventText(const std::string& mapId);
// "indoor_level_activated" with the level JSON, written with line breaks.
std::string levelEventText(const std::string& mapId, const nlohmann::json& level);

// The marker ids of the overlay plugins: "marker_<id>" for a marker, and for a marker that
// the cluster plugin draws the cluster id ("markercluster_..."), "-" and the item id.
bool isClusterMarkerId(const std::string& markerId);
// What a marker event names: the item id of a cluster's marker (all after the first "-"),
// the whole id otherwise (web content's ids may hold "-" themselves).
std::string markerPartOfId(const std::string& markerId);
// Cluster id and item id: the id split at its first "-"; an id without one is all cluster id.
std::pair<std::string, std::string> clusterPartsOfId(const std::string& markerId);

// The camera as the page reads it: target, bearing, tilt, hash and zoom of `position`, and
// the corners and bounds of what `current` (the map's projection now) shows.
nlohmann::json cameraJson(const platform::CameraPosition& position,
                          const platform::Projection& current);
// The tapped coordinate with speed, altitude, accuracy, time and hash of the map's location
// fix; all 0 without one.
nlohmann::json myLocationJson(platform::Coordinate tapped,
                              const std::optional<platform::Location>& fix);
// The building's levels, its default level index and the index of `active` among its levels
// (the same level object), or the largest 64-bit integer when it is not one of them. The
// level event and the map's focused-building answer share it.
nlohmann::json focusedBuildingRecord(const platform::IndoorBuilding& building,
                                     const std::shared_ptr<platform::IndoorLevel>& active);
