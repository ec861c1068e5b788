#pragma once

// The shell's control events that play what the map component has no data for: a tap on a
// point of interest and a change of the indoor level, each on the map view under a window
// point.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/Geometry.h"

namespace platform {
class MapView;
}

namespace platform::desktop {

// The map view that a press at the window point would reach (the page lets it through
// there), or nothing.
std::shared_ptr<MapView> mapViewAtWindowPoint(Point windowPoint);

// The answer's extra fields for one of these events (with `error` set when the message is
// unusable); nothing when `event` is not one of them.
//   {"event":"mapPOITap","x":x,"y":y,"placeId":text,"name":text}
//   {"event":"indoorLevel","x":x,"y":y,"index":n}: activates level n of the building in focus
std::optional<nlohmann::json> handleMapViewEvent(const std::string& event,
                                                 const nlohmann::json& message, std::string& error);

}  // namespace platform::desktop
