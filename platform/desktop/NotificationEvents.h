#pragma once

// The shell's control events that play remote notifications (pushes, taps, VoIP pushes,
// tokens, registration answers, the permission) and describe their state; the GTK dialog
// that asks for the notification permission; and a cold start from a notification.

#include <optional>
#include <string>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

namespace platform::desktop {

// The answer's extra fields for one of these events (with `error` set when the message is
// unusable); nothing when `event` is not one of them.
std::optional<nlohmann::json> handleNotificationEvent(const std::string& event,
                                                      const nlohmann::json& message,
                                                      std::string& error);

// What the `notifications` event answers: status, registration, categories, delivered
// notifications (without their payloads' values), badge, topics, completions and the banner
// shown now (with its buttons' frames).
nlohmann::json notificationState();

// Asks each waiting notification permission with a "Don't Allow" / "Allow" dialog over
// `parent`, naming the app `appName`.
void showNotificationPrompts(GtkWindow* parent, const std::string& appName);

// The launch options of a cold start from `payload` (a dictionary); empty without one.
nlohmann::json launchOptionsForNotification(const std::optional<nlohmann::json>& payload);
// Run while the launching app is inactive: the user's response to that notification, the
// default action or `action` (one of its category's buttons).
void respondToLaunchNotification(const std::optional<nlohmann::json>& payload,
                                 const std::optional<std::string>& action);

}  // namespace platform::desktop
