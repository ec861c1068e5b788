#pragma once

// The shell's control events that play the location world, background time, and read the
// recorded sounds and notices; and the GTK dialog that shows a pending location prompt.

#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace platform::desktop {

// The answer's extra fields for one of these events (with `error` set when the message is
// unusable); nothing when `event` is not one of them.
std::optional<nlohmann::json> handleLocationEvent(const std::string& event,
                                                  const nlohmann::json& message,
                                                  std::string& error);

// Shows every location prompt as a dialog over `parent` and answers it with the user's choice.
void showLocationPrompts(GtkWindow* parent);

}  // namespace platform::desktop
