#pragma once

// The shell's read-only look at what the map views draw:
//   {"event":"mapOverlays"} answers {"maps":[{"frame":[x, y, width, height],
//     "overlays":[{"kind":"circle","title":"circle_a","zIndex":0}, ...]}, ...]}
// with each map view of the key window (frame in window points) and its overlays in drawing
// order, back to front. "kind" is "circle", "polyline", "polygon", "marker",
// "groundoverlay" or "tilelayer"; "title" is the overlay's title (a shape's object id) or
// null.
// A cluster's marker (user data "markercluster_<n>-<item id>") adds "cluster" (its cluster
// id), "item" (its item id) and "position" [lat, lng].

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::desktop {

// The answer's extra fields for "mapOverlays"; nothing for any other event.
std::optional<nlohmann::json> handleMapOverlayEvent(const std::string& event,
                                                    const nlohmann::json& message);

}  // namespace platform::desktop
