#include "plugins/maps/MapsPluginClasses.h"

void registerMapsPluginClasses() {}
