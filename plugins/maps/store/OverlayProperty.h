#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/maps/MapValues.h"

// The overlay property record: what an overlay plugin keeps in the map's object store about
// one overlay, under the type, "_property_" and the id web content chose (for example
// "marker_property_<id>"; the key always contains "property"). The map controller reads it
// for tap tests and info windows. Shared: edit and read it while holding
// PluginObjects::storeLock() when another thread may touch it. A field the overlay never set
// reads as a missing entry would: NO, 0 or nothing.
struct OverlayProperty {
  bool isVisible = false;
  bool isClickable = false;
  // The overlay's coordinate bounds.
  std::optional<platform::CoordinateBounds> bounds;
  float zIndex = 0;
  // Polylines: drawn along great circles.
  bool geodesic = false;
  // Polylines: the line's path; polygons: the outline's path.
  std::shared_ptr<platform::MutablePath> mutablePath;
  // Polygons: the holes cut out of the area, in order (empty when there are none).
  std::shared_ptr<const std::vector<platform::MutablePath>> holePaths;
  // Markers: a tap on the marker leaves the camera still.
  bool disableAutoPan = false;
  // Markers: the info window's styles ("width", "maxWidth", "font-weight", "font-style",
  // "text-align" as texts, "color" as [r, g, b, a] of 0-255); null when none were given.
  nlohmann::json styles;
  // Markers: the last visibility setVisible: gave; nothing before it.
  std::optional<bool> visible;
};
