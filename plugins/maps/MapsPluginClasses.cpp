#include "plugins/maps/MapsPluginClasses.h"

#include "plugins/maps/OrvaneGoogleMaps.h"
#include "plugins/maps/PluginGeocoder.h"
#include "plugins/maps/PluginLocationService.h"

void registerMapsPluginClasses() {
  // The map entry service; maps and their controllers are made by it directly.
  registerPluginClass<OrvaneGoogleMaps>("OrvaneGoogleMaps");
  // Geocoding and the one-shot location: config.xml names their services.
  registerPluginClass<PluginGeocoder>("PluginGeocoder");
  registerPluginClass<PluginLocationService>("PluginLocationService");
}
