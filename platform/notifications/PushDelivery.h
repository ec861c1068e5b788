#pragma once

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/notifications/UserNotificationCenter.h"

namespace platform {

// The launch options' key of the notification whose response launched the app (its payload).
inline constexpr const char* kLaunchOptionsRemoteNotificationKey =
    "UIApplicationLaunchOptionsRemoteNotificationKey";

// Driver of remote notifications: plays a push arriving and the user answering a shown
// notification, in the application's current state. Main thread.
class PushDelivery {
 public:
  // A push: to the centre (active: its delegate's will-present, whose options decide what
  // shows; else, when authorised, a banner, a delivered entry and the "aps" "badge"), then to
  // the application delegate's remote-notification hook. False (nothing happens) unless the
  // application is registered for remote notifications. `identifier`: the request's id
  // (made when empty).
  static bool push(const nlohmann::json& payload, std::string identifier = "");
  // The user opens a delivered notification (by id) or the notification of a payload
  // (default action) or presses one of its category's buttons. From the background or
  // while inactive, the default action and foreground actions reach the centre's delegate
  // while inactive, then the app becomes active. False for an unknown id or action.
  static bool respond(const std::string& identifier, const std::string& actionIdentifier);
  static bool respond(const nlohmann::json& payload, const std::string& actionIdentifier);

  struct Completion {
    std::string kind;        // "fetch" or "response"
    std::string identifier;  // the notification's id
    std::optional<int> result;
  };
  static const std::vector<Completion>& completions();
  static nlohmann::json completionsJson();
  static void reset();

 private:
  static bool respondTo(const UserNotification& notification, const std::string& action);
};

}  // namespace platform
