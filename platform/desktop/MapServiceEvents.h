#pragma once

// The shell's control events for the map component's stand-ins: the panorama store and the
// geocoders' failures.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::desktop {

// The answer's extra fields for one of these events (with `error` set when the message is
// unusable); nothing when `event` is not one of them.
//   {"event":"loadPanoramas","file":"/abs/panoramas.json"}  replaces the panorama store
//   {"event":"loadPanoramas","builtIn":true}                 back to the built-in panoramas
//   {"event":"geocoderFailure","reverse":false,"description":"...","withResults":false}
std::optional<nlohmann::json> handleMapServiceEvent(const std::string& event,
                                                    const nlohmann::json& message,
                                                    std::string& error);

}  // namespace platform::desktop
