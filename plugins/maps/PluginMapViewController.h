#pragma once

#include <memory>
#include <mutex>

#include "platform/maps/MapView.h"
#include "plugins/maps/PluginViewController.h"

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

  // Camera reports of the map view. The entry service calls the idle handler itself when the
  // device turns, and the map plugin calls the change handler after options that carry no
  // camera, so the page hears of the camera again.
  void didChangeCameraPosition(platform::MapView& mapView,
                               const platform::CameraPosition& position) override;
  void idleAtCameraPosition(platform::MapView& mapView,
                            const platform::CameraPosition& position) override;

 private:
  mutable std::mutex mapLock_;  // map_ and activeMarker_: read from the map's work queue too
  std::shared_ptr<platform::MapView> map_;
  std::shared_ptr<platform::Marker> activeMarker_;
};
