#pragma once

// Control events that play the photo library's outside world:
//   {"event":"addPhoto","path":FILE,"date":SECONDS?}  -> {"ok":true,"url":...}
//   {"event":"setPhotoLibraryAccess","status":0..3}   -> {"ok":true}
//   {"event":"photos"}                                -> {"ok":true,"photos":[...]}

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::desktop {

// What to add to the shell's answer to one of these events (or an errorAnswer), or nothing
// for any other event.
std::optional<nlohmann::json> handlePhotoLibraryEvent(const std::string& event,
                                                      const nlohmann::json& message);

}  // namespace platform::desktop
