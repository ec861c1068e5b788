#pragma once

#include "plugins/maps/overlays/PathOverlayPlugin.h"

// Polylines on one map. "polyline_<id>" names the map component's polyline in the object
// store, "polyline_property_<id>" its record, which keeps the line's path ("mutablePath"),
// its bounds and its geodesic flag for the map's tap test. Create options: "points",
// "color", "width", "zIndex", "visible", "clickable", "geodesic".
class PluginPolyline : public PathOverlayPlugin {
 public:
  PluginPolyline() : PathOverlayPlugin("polyline", "color", "width") {}

  Action actionFor(const std::string& name) override;

 protected:
  void readOptions(const nlohmann::json&, Creation&) override {}
  std::shared_ptr<platform::PathShape> makeShape(const Creation& creation) override;
  bool createsOnOperationQueue() const override { return false; }
  bool dropsBoundsWhenEmptied() const override { return false; }
  bool recordsGeodesic() const override { return true; }
  bool removesViaExecuteQueue() const override { return true; }
};
