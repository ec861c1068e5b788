/*
 * Finds the map entry service by name through the host view controller, or through the command
 * delegate when there is none, and returns that service's page layer.
 */
#include "plugins/maps/services/PluginLayerLookup.h"

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "plugins/maps/map/OrvaneGoogleMaps.h"
#include "plugins/maps/page/MyPluginLayer.h"

std::shared_ptr<MyPluginLayer> entryServicePluginLayer(const OVNPlugin& plugin) {
  std::shared_ptr<OVNPlugin> service;
  if (auto host = plugin.viewController()) {
    service = host->getCommandInstance("OrvaneGoogleMaps");
  } else if (auto delegate = plugin.commandDelegate()) {
    service = delegate->getCommandInstance("OrvaneGoogleMaps");
  }
  // A missing service, or one of another type, makes the cast null and the result null.
  auto maps = std::dynamic_pointer_cast<OrvaneGoogleMaps>(service);
  return maps ? maps->pluginLayer() : nullptr;
}
