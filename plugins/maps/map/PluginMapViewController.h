#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "platform/maps/MapView.h"
#include "plugins/maps/page/PluginViewController.h"
#include "plugins/maps/store/OverlayProperty.h"

// The controller of one native map: its view is the map view, and it is the delegate of the
// map view and of its indoor display, turning their reports into events for the page.
// The map entry service makes it (initWithOptions), sets `map` and hooks it up as delegate
// (hookUpDelegates). Main thread, except the guarded fields.
class PluginMapViewController : public PluginViewController,
                                public platform::MapViewDelegate,
                                public platform::IndoorDisplayDelegate {
 public:
  // The options are not read.
  static std::shared_ptr<PluginMapViewController> initWithOptions(
      const nlohmann::json& options = nullptr);
  PluginMapViewController();
  ~PluginMapViewController() override;
  std::string typeName() const override { return "PluginMapViewController"; }

  // The map view; also the controller's view while the map is attached.
  std::shared_ptr<platform::MapView> map() const;
  void setMap(std::shared_ptr<platform::MapView> map);
  // The marker whose info window is open, or nothing.
  std::shared_ptr<platform::Marker> activeMarker() const;
  void setActiveMarker(std::shared_ptr<platform::Marker> marker);

  // Makes the controller the delegate of its map view and of the view's indoor display.
  void hookUpDelegates();

  // ----- Map events (PluginMapViewControllerEvents.cpp) -----
  // Each sends one event text to the page through execJS. Main thread.
  void triggerMapEvent(const std::string& eventName);
  void triggerMapEvent(const std::string& eventName, platform::Coordinate coordinate);
  // Then syncInfoWndPosition.
  void triggerCameraEvent(const std::string& eventName, const platform::CameraPosition& position);
  void triggerMarkerEvent(const std::string& eventName,
                          const std::shared_ptr<platform::Marker>& marker);
  // Nothing for a marker without user data.
  void triggerClusterEvent(const std::string& eventName,
                           const std::shared_ptr<platform::Marker>& marker);
  void triggerOverlayEvent(const std::string& eventName, const std::string& overlayId,
                           platform::Coordinate coordinate);
  // "syncPosition" with the active marker's point in the map view; nothing without one.
  void syncInfoWndPosition();
  // Makes the marker the active one, then the map's selected marker: the map asks for its
  // info window at once, and the window's events already speak of this marker.
  void selectMarker(const std::shared_ptr<platform::Marker>& marker);
  // The map component's resource image of that name, or nothing.
  static std::shared_ptr<platform::Image> loadImageFromGoogleMap(const std::string& name);

  // The map view's reports. The entry service calls the idle handler itself when the device
  // turns, and the map plugin calls the change handler after options that carry no camera,
  // so the page hears of the camera again.
  void didTapAtCoordinate(platform::MapView& mapView, platform::Coordinate coordinate) override;
  void didLongPressAtCoordinate(platform::MapView& mapView,
                                platform::Coordinate coordinate) override;
  void didTapPOI(platform::MapView& mapView, const std::string& placeId, const std::string& name,
                 platform::Coordinate coordinate) override;
  bool didTapMyLocationButton(platform::MapView& mapView) override;
  void didTapMyLocation(platform::MapView& mapView, platform::Coordinate coordinate) override;
  void willMove(platform::MapView& mapView, bool gesture) override;
  void didChangeCameraPosition(platform::MapView& mapView,
                               const platform::CameraPosition& position) override;
  void idleAtCameraPosition(platform::MapView& mapView,
                            const platform::CameraPosition& position) override;
  bool didTapMarker(platform::MapView& mapView,
                    const std::shared_ptr<platform::Marker>& marker) override;
  void didTapInfoWindowOfMarker(platform::MapView& mapView,
                                const std::shared_ptr<platform::Marker>& marker) override;
  void didLongPressInfoWindowOfMarker(platform::MapView& mapView,
                                      const std::shared_ptr<platform::Marker>& marker) override;
  void didCloseInfoWindowOfMarker(platform::MapView& mapView,
                                  const std::shared_ptr<platform::Marker>& marker) override;
  void didBeginDraggingMarker(platform::MapView& mapView,
                              const std::shared_ptr<platform::Marker>& marker) override;
  void didDragMarker(platform::MapView& mapView,
                     const std::shared_ptr<platform::Marker>& marker) override;
  void didEndDraggingMarker(platform::MapView& mapView,
                            const std::shared_ptr<platform::Marker>& marker) override;
  void didFinishTileRendering(platform::MapView& mapView) override;
  // The info window: a bubble for a marker with a title, an empty 1 x 1 view for a marker
  // with neither title nor snippet, nothing (the map's own window) for a snippet alone.
  std::shared_ptr<platform::View> markerInfoWindow(
      platform::MapView& mapView, const std::shared_ptr<platform::Marker>& marker) override;
  void didChangeActiveBuilding(std::shared_ptr<platform::IndoorBuilding> building) override;
  void didChangeActiveLevel(std::shared_ptr<platform::IndoorLevel> level) override;

 private:
  // A marker or a cluster event for the marker, by whether its id names a cluster's marker.
  void triggerMarkerOrClusterEvent(const std::string& eventName,
                                   const std::shared_ptr<platform::Marker>& marker);
  std::shared_ptr<OverlayProperty> markerRecord(const std::string& markerId) const;

  mutable std::mutex mapLock_;  // map_ and activeMarker_: read from the map's work queue too
  std::shared_ptr<platform::MapView> map_;
  std::shared_ptr<platform::Marker> activeMarker_;
};
