#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

// Authorisation statuses of the notification centre.
inline constexpr int kNotificationAuthorizationNotDetermined = 0;
inline constexpr int kNotificationAuthorizationDenied = 1;
inline constexpr int kNotificationAuthorizationAuthorized = 2;
inline constexpr int kNotificationAuthorizationProvisional = 3;
inline constexpr int kNotificationAuthorizationEphemeral = 4;

// Authorisation options and presentation options share their bits.
inline constexpr unsigned kNotificationOptionBadge = 1;
inline constexpr unsigned kNotificationOptionSound = 2;
inline constexpr unsigned kNotificationOptionAlert = 4;

inline constexpr unsigned kNotificationActionOptionDestructive = 2;
inline constexpr unsigned kNotificationActionOptionForeground = 4;

// The action identifier of a response that opened the notification itself.
inline constexpr const char* kNotificationDefaultActionIdentifier =
    "com.apple.UNNotificationDefaultActionIdentifier";

// Posted on the default notification centre (object: the centre) for the desktop window:
// an authorisation question waits (userInfo {"options"}), and a notification is shown
// (userInfo: the notification record, see toJson).
inline constexpr const char* kNotificationAuthorizationRequestedNotification =
    "OrvaneNotificationAuthorizationRequestedNotification";
inline constexpr const char* kNotificationAuthorizationAnsweredNotification =
    "OrvaneNotificationAuthorizationAnsweredNotification";
inline constexpr const char* kNotificationBannerNotification =
    "OrvaneNotificationBannerNotification";

struct NotificationAction {
  std::string identifier;
  std::string title;
  unsigned options = 0;
};

struct NotificationCategory {
  std::string identifier;
  std::vector<NotificationAction> actions;
  std::vector<std::string> intentIdentifiers;
  unsigned options = 0;
};

struct NotificationContent {
  std::string title;
  std::string body;
  std::optional<std::int64_t> badge;
  std::string categoryIdentifier;
  nlohmann::json userInfo = nlohmann::json::object();
};

struct UserNotification {
  std::string identifier;  // the request's identifier
  double date = 0;
  NotificationContent content;
};

struct NotificationResponse {
  UserNotification notification;
  std::string actionIdentifier;
};

struct NotificationSettings {
  int authorizationStatus = kNotificationAuthorizationNotDetermined;
};

nlohmann::json toJson(const NotificationCategory& category);
nlohmann::json toJson(const UserNotification& notification);
std::optional<NotificationCategory> categoryFromJson(const nlohmann::json& value);
std::optional<UserNotification> notificationFromJson(const nlohmann::json& value);
// The notification a push payload shows: title and body from "aps" "alert" (a text or a
// dictionary) and "aps" "title", badge from "aps" "badge", category from "aps" "category".
UserNotification notificationFromPayload(const nlohmann::json& payload, std::string identifier);

class UserNotificationCenter;

class UserNotificationCenterDelegate {
 public:
  virtual ~UserNotificationCenterDelegate() = default;
  // A notification arriving while the app is active; the options say what shows.
  virtual void willPresentNotification(UserNotificationCenter& /*center*/,
                                       const UserNotification& /*notification*/,
                                       std::function<void(unsigned options)> completionHandler) {
    completionHandler(0);
  }
  virtual void didReceiveNotificationResponse(UserNotificationCenter& /*center*/,
                                              const NotificationResponse& /*response*/,
                                              std::function<void()> completionHandler) {
    completionHandler();
  }
};

// The user-notification centre. Completions run on a global-queue thread, as on a phone.
// Authorisation, categories and the delivered list are kept per home (NotificationStore).
class UserNotificationCenter {
 public:
  static UserNotificationCenter& current();

  void setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate);
  std::shared_ptr<UserNotificationCenterDelegate> delegate() const;

  // Undecided: waits for the driver's answer (later requests join the waiting one).
  void requestAuthorization(unsigned options,
                            std::function<void(bool granted, std::optional<std::string> error)>);
  void getNotificationSettings(std::function<void(NotificationSettings)> completion);
  void setNotificationCategories(const std::vector<NotificationCategory>& categories);
  std::vector<NotificationCategory> notificationCategories() const;
  void getDeliveredNotifications(std::function<void(std::vector<UserNotification>)> completion);
  void removeDeliveredNotifications(const std::vector<std::string>& identifiers);
  void removeAllDeliveredNotifications();

  // --- Driver face ---
  int authorizationStatus() const;
  void setAuthorizationStatus(int status);
  bool hasPendingAuthorizationRequest() const;
  // Answers the waiting question; false when none waits.
  bool answerAuthorization(bool allow);
  std::vector<UserNotification> deliveredNotifications() const;
  void addDeliveredNotification(const UserNotification& notification);
  // No delegate and no waiting question (the stored state belongs to the home).
  void reset();

 private:
  using AuthorizationCompletion = std::function<void(bool, std::optional<std::string>)>;
  mutable std::recursive_mutex mutex_;
  std::weak_ptr<UserNotificationCenterDelegate> delegate_;
  std::vector<AuthorizationCompletion> waiting_;
  unsigned waitingOptions_ = 0;
};

}  // namespace platform
