#pragma once

// The shell's control events for the map stand-ins: turning the device and putting an
// indoor building in focus on the map under a window point.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::desktop {

// The answer's extra fields for one of these events (with `error` set when the message is
// unusable); nothing when `event` is not one of them. Main thread.
//   {"event":"orientation","value":"landscapeLeft"}: names as the device numbers them
//     (portrait, portraitUpsideDown, landscapeLeft, landscapeRight, faceUp, faceDown) or
//     their numbers 1-6; the window keeps its size.
//   {"event":"indoorBuilding","x":x,"y":y,"levels":[{"name","shortName"}...],"default":i}:
//     focuses a building with these levels (the default level active) on the map under the
//     window point; "levels": null takes the focus away.
std::optional<nlohmann::json> handleMapControlEvent(const std::string& event,
                                                    const nlohmann::json& message,
                                                    std::string& error);

}  // namespace platform::desktop
