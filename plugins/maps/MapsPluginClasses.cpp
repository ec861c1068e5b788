#include "plugins/maps/MapsPluginClasses.h"

#include "plugins/maps/OrvaneGoogleMaps.h"

void registerMapsPluginClasses() {
  // The map entry service; maps and their controllers are made by it directly.
  registerPluginClass<OrvaneGoogleMaps>("OrvaneGoogleMaps");
}
