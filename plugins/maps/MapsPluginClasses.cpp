#include "plugins/maps/MapsPluginClasses.h"

#include "plugins/maps/PluginGeocoder.h"
#include "plugins/maps/PluginLocationService.h"

void registerMapsPluginClasses() {
  // Geocoding and the one-shot location: config.xml names their services.
  registerPluginClass<PluginGeocoder>("PluginGeocoder");
  registerPluginClass<PluginLocationService>("PluginLocationService");
}
