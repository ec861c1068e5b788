#pragma once

// Control events that play the URL loading system's outside world:
//   {"event":"trustCertificates","path":PEM}  -> {"ok":true,"trusted":true}
//     authorities trusted besides the system's (a local test server's own CA, as a phone's
//     installed profile would); "path" null or absent trusts the system's alone again.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::desktop {

// The answer's extra fields for one of these events (with `error` set when the message is
// unusable); nothing when `event` is not one of them.
std::optional<nlohmann::json> handleURLLoadingEvent(const std::string& event,
                                                    const nlohmann::json& message,
                                                    std::string& error);

}  // namespace platform::desktop
