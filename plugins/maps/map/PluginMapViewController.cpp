/*
 * Builds map controllers and keeps each one's map view and active marker behind one mutex, because
 * the map's work queue reads them as well as the main thread. setMap must come before
 * hookUpDelegates, which does nothing while no map is set.
 */
#include "plugins/maps/map/PluginMapViewController.h"

std::shared_ptr<PluginMapViewController> PluginMapViewController::initWithOptions(
    const nlohmann::json& /*options*/) {
  // The options are not read; each call returns a new controller with no map and no active marker.
  return std::make_shared<PluginMapViewController>();
}

PluginMapViewController::PluginMapViewController() = default;
PluginMapViewController::~PluginMapViewController() = default;

std::shared_ptr<platform::MapView> PluginMapViewController::map() const {
  std::lock_guard lock(mapLock_);
  return map_;
}

void PluginMapViewController::setMap(std::shared_ptr<platform::MapView> map) {
  std::lock_guard lock(mapLock_);
  map_ = std::move(map);
}

std::shared_ptr<platform::Marker> PluginMapViewController::activeMarker() const {
  std::lock_guard lock(mapLock_);
  return activeMarker_;
}

void PluginMapViewController::setActiveMarker(std::shared_ptr<platform::Marker> marker) {
  std::lock_guard lock(mapLock_);
  activeMarker_ = std::move(marker);
}

void PluginMapViewController::hookUpDelegates() {
  auto map = this->map();
  if (!map) return;
  // shared_from_this needs the controller to be owned by a shared_ptr already, as initWithOptions
  // returns it; one object then serves as both delegates.
  auto self = std::static_pointer_cast<PluginMapViewController>(shared_from_this());
  map->setDelegate(std::static_pointer_cast<platform::MapViewDelegate>(self));
  map->indoorDisplay().setDelegate(std::static_pointer_cast<platform::IndoorDisplayDelegate>(self));
}
