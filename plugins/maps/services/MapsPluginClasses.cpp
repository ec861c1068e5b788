#include "plugins/maps/services/MapsPluginClasses.h"

#include "plugins/maps/map/OrvaneGoogleMaps.h"
#include "plugins/maps/services/PluginEnvironment.h"
#include "plugins/maps/services/PluginGeocoder.h"
#include "plugins/maps/services/PluginLocationService.h"
#include "plugins/maps/services/PluginStreetViewPanorama.h"
// Overlay plugins for shapes.
#include "plugins/maps/overlays/PluginCircle.h"
#include "plugins/maps/overlays/PluginPolygon.h"
#include "plugins/maps/overlays/PluginPolyline.h"
// Markers.
#include "plugins/maps/markers/PluginMarker.h"
// Marker clusters.
#include "plugins/maps/markers/PluginMarkerCluster.h"
// Ground overlays.
#include "plugins/maps/overlays/PluginGroundOverlay.h"
// Tile overlays.
#include "plugins/maps/overlays/PluginTileOverlay.h"
// KML layers.
#include "plugins/maps/kml/PluginKmlOverlay.h"

void registerMapsPluginClasses() {
  // The map entry service; maps and their controllers are made by it directly.
  registerPluginClass<OrvaneGoogleMaps>("OrvaneGoogleMaps");
  // Geocoding and the one-shot location: config.xml names their services.
  registerPluginClass<PluginGeocoder>("PluginGeocoder");
  registerPluginClass<PluginLocationService>("PluginLocationService");
  registerPluginClass<PluginEnvironment>("PluginEnvironment");
  // Made plain by the entry service for each street-level panorama.
  registerPluginClass<PluginStreetViewPanorama>(kPanoramaPluginClassName);
  // Overlay plugins for shapes: made plain by a map's loadPlugin: from its fixed type table.
  registerPluginClass<PluginCircle>("PluginCircle");
  registerPluginClass<PluginPolyline>("PluginPolyline");
  registerPluginClass<PluginPolygon>("PluginPolygon");
  // Markers: made plain by a map's loadPlugin: like the shapes.
  registerPluginClass<PluginMarker>("PluginMarker");
  // Marker clusters: one per map, made plain by loadPlugin: like the markers.
  registerPluginClass<PluginMarkerCluster>("PluginMarkerCluster");
  // Ground overlays: made plain by a map's loadPlugin: like the shapes.
  registerPluginClass<PluginGroundOverlay>("PluginGroundOverlay");
  // Tile overlays: made plain by a map's loadPlugin: like the shapes.
  registerPluginClass<PluginTileOverlay>("PluginTileOverlay");
  // KML layers: one per map, made plain by loadPlugin: like the shapes.
  registerPluginClass<PluginKmlOverlay>("PluginKmlOverlay");
}
