// The map controller's events for the page: taps (with the overlay tap test), long presses,
// points of interest, my-location, camera moves, markers, info windows and indoor levels,
// and the marker info window itself.

#include <mutex>

#include "platform/maps/MapServices.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/map/InfoBubble.h"
#include "plugins/maps/map/MapEvents.h"
#include "plugins/maps/map/OverlayTap.h"
#include "plugins/maps/map/PluginMapViewController.h"

namespace {

// The marker id: the text of the marker's user data.
std::string markerId(const platform::Marker& marker) {
  // A marker without user data gets an empty id instead of failing, so the callers below can
  // always compare or split the id.
  return marker.userData().value_or("");
}

}  // namespace

void PluginMapViewController::triggerMapEvent(const std::string& eventName) {
  // Each event text starts with this controller's overlayId(), so the page knows which map the
  // event belongs to.
  execJS(plainMapEventText(overlayId(), eventName));
}

void PluginMapViewController::triggerMapEvent(const std::string& eventName,
                                              platform::Coordinate coordinate) {
  execJS(coordinateMapEventText(overlayId(), eventName, coordinate));
}

void PluginMapViewController::triggerCameraEvent(const std::string& eventName,
                                                 const platform::CameraPosition& position) {
  auto map = this->map();
  // Without a map view there is no projection, so neither the camera event nor the info window
  // sync is sent.
  if (!map) return;
  execJS(cameraEventText(overlayId(), eventName, cameraJson(position, map->projection())));
  // The sync follows every camera event, so a page-drawn info window keeps up with its marker
  // while the camera moves.
  syncInfoWndPosition();
}

void PluginMapViewController::triggerMarkerEvent(const std::string& eventName,
                                                 const std::shared_ptr<platform::Marker>& marker) {
  // Only the marker part of the id goes to the page, together with the marker's current position.
  execJS(markerEventText(overlayId(), eventName, markerPartOfId(markerId(*marker)),
                         marker->position()));
}

void PluginMapViewController::triggerClusterEvent(const std::string& eventName,
                                                  const std::shared_ptr<platform::Marker>& marker) {
  if (!marker->userData()) return;
  // The user data splits into a cluster id and an item id, and both go into the event text.
  auto [clusterId, itemId] = clusterPartsOfId(*marker->userData());
  execJS(clusterEventText(overlayId(), eventName, clusterId, itemId, marker->position()));
}

void PluginMapViewController::triggerOverlayEvent(const std::string& eventName,
                                                  const std::string& overlayObjectId,
                                                  platform::Coordinate coordinate) {
  execJS(overlayEventText(overlayId(), eventName, overlayObjectId, coordinate));
}

void PluginMapViewController::syncInfoWndPosition() {
  auto marker = activeMarker();
  auto map = this->map();
  if (!marker || !map) return;
  // The marker's coordinate becomes a point in the map view through the current projection, so the
  // page can place its window in view coordinates.
  execJS(syncEventText(overlayId(), map->projection().pointForCoordinate(marker->position())));
}

void PluginMapViewController::selectMarker(const std::shared_ptr<platform::Marker>& marker) {
  // The active marker is set first because setSelectedMarker makes the map ask for the info window
  // at once, and markerInfoWindow then syncs and reports the active marker.
  setActiveMarker(marker);
  if (auto map = this->map()) map->setSelectedMarker(marker);
}

void PluginMapViewController::triggerMarkerOrClusterEvent(
    const std::string& eventName, const std::shared_ptr<platform::Marker>& marker) {
  if (isClusterMarkerId(markerId(*marker))) {
    triggerClusterEvent(eventName, marker);
  } else {
    triggerMarkerEvent(eventName, marker);
  }
}

std::shared_ptr<OverlayProperty> PluginMapViewController::markerRecord(
    const std::string& id) const {
  auto store = objects();
  // For example, id "m1" looks up "marker_property_m1". With no object store the result is null,
  // which callers treat as a marker with default settings.
  return store ? store->propertyRecordForKey("marker_property_" + id) : nullptr;
}

std::shared_ptr<platform::Image> PluginMapViewController::loadImageFromGoogleMap(
    const std::string& name) {
  return platform::MapServices::resourceImage(name);
}

// ----- Reports of the map view -----

void PluginMapViewController::didTapAtCoordinate(platform::MapView& mapView,
                                                 platform::Coordinate coordinate) {
  // Any tap on the map clears the active marker, so syncInfoWndPosition sends nothing until
  // another marker is selected.
  setActiveMarker(nullptr);
  auto store = objects();
  // The tap test runs only when there is an object store. With no store, or a miss, the tap is
  // reported as a plain map_click.
  auto hit = store ? overlayTapTest(*store, coordinate, mapView.projection()) : std::nullopt;
  if (hit) {
    // The event takes its name and coordinate from the hit, not the raw tap coordinate.
    triggerOverlayEvent(hit->eventName(), hit->overlayId, hit->coordinate);
  } else {
    triggerMapEvent("map_click", coordinate);
  }
}

void PluginMapViewController::didLongPressAtCoordinate(platform::MapView&,
                                                       platform::Coordinate coordinate) {
  triggerMapEvent("map_long_click", coordinate);
}

void PluginMapViewController::didTapPOI(platform::MapView&, const std::string& placeId,
                                        const std::string& name, platform::Coordinate coordinate) {
  execJS(poiEventText(overlayId(), "poi_click", placeId, name, coordinate));
}

bool PluginMapViewController::didTapMyLocationButton(platform::MapView&) {
  triggerMapEvent("my_location_button_click");
  return false;  // the map goes on to show the location fix
}

void PluginMapViewController::didTapMyLocation(platform::MapView& mapView,
                                               platform::Coordinate coordinate) {
  execJS(jsonMapEventText(overlayId(), "my_location_click",
                          myLocationJson(coordinate, mapView.myLocation())));
}

void PluginMapViewController::willMove(platform::MapView& mapView, bool gesture) {
  // The gesture flag is kept so that the later camera reports add map_drag and map_drag_end only
  // for moves the user started.
  setIsDragging(gesture);
  if (gesture) triggerMapEvent("map_drag_start");
  // The start is reported with the map's current camera, since willMove gets no position.
  triggerCameraEvent("camera_move_start", mapView.camera());
}

void PluginMapViewController::didChangeCameraPosition(platform::MapView&,
                                                      const platform::CameraPosition& position) {
  if (isDragging()) triggerMapEvent("map_drag");
  triggerCameraEvent("camera_move", position);
}

void PluginMapViewController::idleAtCameraPosition(platform::MapView&,
                                                   const platform::CameraPosition& position) {
  // The drag end is sent before camera_move_end, and the flag is cleared only after both, so a
  // later programmatic move does not count as a drag.
  if (isDragging()) triggerMapEvent("map_drag_end");
  triggerCameraEvent("camera_move_end", position);
  setIsDragging(false);
}

bool PluginMapViewController::didTapMarker(platform::MapView& mapView,
                                           const std::shared_ptr<platform::Marker>& marker) {
  const std::string id = markerId(*marker);
  // The kind comes from substrings of the id. Without "markercluster_" it is an ordinary marker,
  // with "-marker_" it is a single marker of a cluster, and otherwise it is the cluster icon.
  if (id.find("markercluster_") == std::string::npos) {
    // An ordinary marker.
    execJS(kMapTouchNotice);
    // For an ordinary marker the click goes out before selection, while a cluster's marker is
    // selected first. Either way the info window's events follow the click.
    triggerMarkerEvent("marker_click", marker);
    selectMarker(marker);
  } else if (id.find("-marker_") != std::string::npos) {
    // A single marker of a cluster.
    selectMarker(marker);
    triggerMarkerOrClusterEvent("marker_click", marker);
  } else {
    // A cluster icon: the window of a cluster's marker that is open closes first.
    auto active = activeMarker();
    const std::string activeId = active ? markerId(*active) : "";
    // The window counts as open only if the active marker is a cluster's single marker. An active
    // ordinary marker gets no info_close here.
    if (active && isClusterMarkerId(activeId) && activeId.find("-marker_") != std::string::npos) {
      triggerClusterEvent("info_close", active);
    }
    triggerClusterEvent("cluster_click", marker);
  }
  bool disableAutoPan = false;
  if (auto record = markerRecord(id)) {
    // The record's flag is read under the store lock. A marker without a record uses the default
    // and pans.
    std::lock_guard lock(PluginObjects::storeLock());
    disableAutoPan = record->disableAutoPan;
  }
  if (!disableAutoPan) {
    // The camera moves to the marker but keeps the current zoom.
    mapView.animateToCameraPosition(
        platform::CameraPosition::make(marker->position(), mapView.camera().zoom));
  }
  return true;
}

void PluginMapViewController::didTapInfoWindowOfMarker(
    platform::MapView&, const std::shared_ptr<platform::Marker>& marker) {
  triggerMarkerOrClusterEvent("info_click", marker);
  // The sync comes after the click here, while the long press and the drag reports send it first.
  syncInfoWndPosition();
}

void PluginMapViewController::didLongPressInfoWindowOfMarker(
    platform::MapView&, const std::shared_ptr<platform::Marker>& marker) {
  syncInfoWndPosition();
  triggerMarkerOrClusterEvent("info_long_click", marker);
}

void PluginMapViewController::didCloseInfoWindowOfMarker(
    platform::MapView&, const std::shared_ptr<platform::Marker>& marker) {
  const std::string id = markerId(*marker);
  // A closed cluster icon, meaning a cluster id without "-marker_", reports nothing.
  if (!isClusterMarkerId(id)) {
    triggerMarkerEvent("info_close", marker);
  } else if (id.find("-marker_") != std::string::npos) {
    triggerClusterEvent("info_close", marker);
  }
}

void PluginMapViewController::didBeginDraggingMarker(
    platform::MapView&, const std::shared_ptr<platform::Marker>& marker) {
  syncInfoWndPosition();
  triggerMarkerOrClusterEvent("marker_drag_start", marker);
}

void PluginMapViewController::didDragMarker(platform::MapView&,
                                            const std::shared_ptr<platform::Marker>& marker) {
  syncInfoWndPosition();
  triggerMarkerOrClusterEvent("marker_drag", marker);
}

void PluginMapViewController::didEndDraggingMarker(
    platform::MapView&, const std::shared_ptr<platform::Marker>& marker) {
  syncInfoWndPosition();
  triggerMarkerOrClusterEvent("marker_drag_end", marker);
}

// Tile rendering is not reported to the page.
void PluginMapViewController::didFinishTileRendering(platform::MapView&) {}

void PluginMapViewController::didChangeActiveBuilding(
    std::shared_ptr<platform::IndoorBuilding> building) {
  // The event carries no building data; leaving a building (null) sends nothing.
  if (building) execJS(buildingEventText(overlayId()));
}

void PluginMapViewController::didChangeActiveLevel(std::shared_ptr<platform::IndoorLevel> level) {
  if (!level) return;
  auto map = this->map();
  // When the map or its active building is missing, an empty IndoorBuilding stands in, so the
  // level is still reported.
  auto building = map ? map->indoorDisplay().activeBuilding() : nullptr;
  execJS(levelEventText(
      overlayId(),
      focusedBuildingRecord(building ? *building : platform::IndoorBuilding{}, level)));
}

// ----- The info window -----

std::shared_ptr<platform::View> PluginMapViewController::markerInfoWindow(
    platform::MapView& mapView, const std::shared_ptr<platform::Marker>& marker) {
  const std::optional<std::string> title = marker->title();
  const std::optional<std::string> snippet = marker->snippet();
  // With neither title nor snippet the page draws its own window. The 1 x 1 view keeps the map's
  // window out of sight but still makes the map treat the marker as having a window.
  if (!title && !snippet) {
    // No native window: the page shows its own, placed by "syncPosition".
    syncInfoWndPosition();
    triggerMarkerOrClusterEvent("info_open", marker);
    return platform::View::create(platform::Rect(0, 0, 1, 1));
  }
  // For a snippet alone the map draws its own window, and no info_open is sent for it.
  if (!title) return nullptr;  // the map's own window for the snippet
  triggerMarkerOrClusterEvent("info_open", marker);

  InfoBubbleRequest request;
  request.title = *title;
  request.snippet = snippet;
  if (auto record = markerRecord(markerId(*marker))) {
    std::lock_guard lock(PluginObjects::storeLock());
    // The styles are copied under the store lock. A marker without a record gets the default
    // bubble styles.
    request.styles = record->styles;
  }
  // The bubble is drawn for the map's size and the screen scale, using the component's left bubble
  // image at 2x.
  request.mapSize = mapView.bounds().size;
  request.bubblePicture = loadImageFromGoogleMap("bubble_left@2x");
  request.screenScale = platform::Screen::main().scale();
  InfoBubble bubble = drawInfoBubble(request);
  // The view's frame takes the bubble's size, and aspect-fit keeps the picture undistorted if the
  // map resizes the view.
  auto view =
      platform::ImageView::create(platform::Rect(0, 0, bubble.size.width, bubble.size.height));
  view->setContentMode(platform::ContentMode::ScaleAspectFit);
  view->setImage(bubble.picture);
  return view;
}
