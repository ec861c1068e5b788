#pragma once

#include "plugins/maps/overlays/PathOverlayPlugin.h"

// Polygons with holes on one map. "polygon_<id>" names the map component's polygon in the
// object store, "polygon_property_<id>" its record: the outer path ("mutablePath", with
// "bounds" made from it; none once removePointAt: has emptied it) and the holes
// ("holePaths"). Create options: "points", "holes", "fillColor", "strokeColor",
// "strokeWidth", "zIndex", "visible", "clickable", "geodesic".
class PluginPolygon : public PathOverlayPlugin {
 public:
  PluginPolygon() : PathOverlayPlugin("polygon", "strokeColor", "strokeWidth") {}

  Action actionFor(const std::string& name) override;

  // [1] list of holes, each a list of points.
  void setHoles(Command command);
  // [1] hole index (0 to the number of holes), [2] list of points.
  void insertHoleAt(Command command);
  // [1] hole index, [2] point index, [3] point.
  void setPointOfHoleAt(Command command);
  // [1] hole index, [2] point index (0 to the number of points), [3] point.
  void insertPointOfHoleAt(Command command);
  // [1] hole index, [2] point index.
  void removePointOfHoleAt(Command command);
  void setFillColor(Command command);

 protected:
  void readOptions(const nlohmann::json& options, Creation& creation) override;
  std::shared_ptr<platform::PathShape> makeShape(const Creation& creation) override;
  bool createsOnOperationQueue() const override { return true; }
  bool dropsBoundsWhenEmptied() const override { return true; }
  bool recordsGeodesic() const override { return false; }

 private:
  using Holes = std::vector<platform::MutablePath>;
  // An edit of the hole list: answers an error text to refuse it.
  using HoleEdit = std::function<std::optional<std::string>(Holes& holes)>;
  // A copy of the record's hole list, edited, replaces it; the main step hands the new
  // list to the polygon and answers. "bounds" stays as it is.
  void runHoleEdit(const Command& command, const std::string& objectId, HoleEdit edit);
  // A point edit of hole [1] at point index [2].
  void runHolePointEdit(const Command& command, PointEdit kind);
  // The holes of a list of lists of points; nothing when it is not one.
  static std::optional<Holes> holesOf(const nlohmann::json& value);
};
