#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// Notifications the messaging client posts on the default notification centre.
inline constexpr const char* kMessagingTokenRefreshNotification =
    "OrvaneMessagingTokenRefreshNotification";
inline constexpr const char* kMessagingSendErrorNotification =
    "OrvaneMessagingSendErrorNotification";
inline constexpr const char* kMessagingSendSuccessNotification =
    "OrvaneMessagingSendSuccessNotification";
inline constexpr const char* kMessagingMessagesDeletedNotification =
    "OrvaneMessagingMessagesDeletedNotification";

// The push-messaging client. It configures itself from the bundle's
// "GoogleService-Info.plist"; the registration token is kept per home: none on a home's first
// configuration, made a turn later and announced with the token-refresh notification.
// Topic subscriptions are recorded (there is no service behind it).
class MessagingClient {
 public:
  // Nothing until configure() has succeeded.
  static std::shared_ptr<MessagingClient> defaultInstance();
  // Fails (false, logged) without the configuration document. Main thread.
  static bool configure();

  std::optional<std::string> token() const;
  void subscribe(const std::string& topic);
  void unsubscribe(const std::string& topic);

  // --- Driver face ---
  // The topics subscribed now (kept per home).
  static std::vector<std::string> topics();
  // A new token (nothing: a fresh random one) with the refresh notification.
  static void refresh(std::optional<std::string> token);
  // Posts one of the client's notifications by name.
  static void post(const std::string& name);
  // Forgets the default instance (the home keeps its token).
  static void reset();
};

}  // namespace platform
