#pragma once

// Which overlay a tap on the map hits. The map component takes no taps on circles, polygons,
// polylines and ground overlays (the overlay plugins make them untappable), so a tap on the
// map searches the map's object store for the topmost clickable overlay under it.

#include <optional>
#include <string>
#include <vector>

#include "platform/location/Coordinate.h"
#include "platform/maps/Projection.h"

class PluginObjects;

struct OverlayHit {
  // The overlay object id ("polygon_<id>" and so on).
  std::string overlayId;
  // Where: the tap, or for a polyline the coordinate that the line test answers.
  platform::Coordinate coordinate;
  // "polyline_click", "polygon_click", "circle_click" or "groundoverlay_click".
  std::string eventName() const;
};

// Walks a snapshot of the store's keys and keeps the property records that are visible,
// clickable and whose bounds hold the tap (keys with "property" and without "-marker"); of
// those the overlay that the shape's own test hits with the greatest z-index wins, for equal
// z-indexes the later in the snapshot. An overlay whose z-index is below -1 never wins, and a
// tap in a polygon's hole misses it. A record or object gone since the snapshot is passed
// over. The store is walked once under its lock (its snapshot, where the cheap filters run);
// no store lock is held while shapes are tested. Main thread (the projection).
std::optional<OverlayHit> overlayTapTest(const PluginObjects& objects, platform::Coordinate tap,
                                         const platform::Projection& projection);
// The same over a snapshot of keys taken before: a key whose record has gone since is passed
// over.
std::optional<OverlayHit> overlayTapTest(const PluginObjects& objects,
                                         const std::vector<std::string>& keys,
                                         platform::Coordinate tap,
                                         const platform::Projection& projection);
