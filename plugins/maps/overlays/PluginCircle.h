#pragma once

#include "platform/maps/Shapes.h"
#include "plugins/maps/overlays/OverlayPlugin.h"

// Circles on one map: a centre, a radius in metres, fill and stroke, a z-index, visibility
// and clickability. "circle_<id>" names the map component's circle in the object store,
// "circle_property_<id>" its record, whose "bounds" hold the circle's 360-point outline.
class PluginCircle : public OverlayPlugin {
 public:
  PluginCircle() : OverlayPlugin("circle") {}

  Action actionFor(const std::string& name) override;

  // [1] options {"center", "radius", "fillColor", "strokeColor", "strokeWidth", "zIndex",
  // "visible", "clickable"}, [2] the id web content chose.
  void create(Command command) override;
  // [1] latitude, [2] longitude.
  void setCenter(Command command);
  // [1] metres.
  void setRadius(Command command);
  void setFillColor(Command command);

  // The bounds of the outline of a circle with this centre and radius.
  static platform::CoordinateBounds outlineBounds(platform::Coordinate center, double radius);

 protected:
  bool zIndexInMainStep() const override { return true; }

 private:
  void renewBounds(const std::string& recordKey, const platform::Circle& circle);
};
