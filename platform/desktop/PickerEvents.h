#pragma once

// Control events that play the picker, the camera and the tablet popover:
//   {"event":"picker"}                              -> {"picker": {...} or null, "popover": ...}
//   {"event":"pickMedia","file":PATH}               -> picks a file (imported into the library)
//   {"event":"pickMedia","asset":URL}               -> picks a photo-library item
//   {"event":"takePhoto"}                           -> takes a photo of the camera's frame
//   {"event":"cancelPicker"}                        -> cancels the picker on screen
//   {"event":"dismissPopover"}                      -> a tap outside the popover
//   {"event":"camera","available":B?,"authorization":0..3?,"frame":PATH|null?,
//    "orientation":0..7|null?}                      -> {"camera": state}
//   {"event":"photoLibraryWrites","fail":B}         -> saving to the album fails or not
//   {"event":"device","idiom":"pad"|"phone"}        -> plays a tablet or a phone

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::desktop {

// What to add to the shell's answer to one of these events (or an errorAnswer), or nothing
// for any other event.
std::optional<nlohmann::json> handlePickerEvent(const std::string& event,
                                                const nlohmann::json& message);

}  // namespace platform::desktop
