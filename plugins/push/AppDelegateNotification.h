#pragma once

// The application delegate's notification extension: made with the delegate (before the
// host's set-up), it is the notification centre's delegate and a did-become-active observer,
// keeps a notification waiting for the app to become active, resets the badge and forwards
// everything to the push plugin, found in the host registry as "PushNotification".

#include <functional>
#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "host/OVNAppDelegate.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/UserNotificationCenter.h"

class PushPlugin;

class AppDelegateNotification : public OVNAppDelegateExtension,
                                public platform::UserNotificationCenterDelegate,
                                public std::enable_shared_from_this<AppDelegateNotification> {
 public:
  // `owner` owns the extension, so it outlives it.
  static std::shared_ptr<AppDelegateNotification> create(OVNAppDelegate& owner);
  // The extension of the current application delegate, if it has one.
  static std::shared_ptr<AppDelegateNotification> current();

  std::shared_ptr<PushPlugin> getCommandInstance(const std::string& name) const;

  void didRegisterForRemoteNotificationsWithDeviceToken(
      platform::Application& app, const std::vector<std::uint8_t>& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(
      platform::Application& app, const std::string& localizedDescription) override;
  bool didReceiveRemoteNotification(platform::Application& app, const nlohmann::json& userInfo,
                                    std::function<void(int)> completionHandler) override;
  void willPresentNotification(platform::UserNotificationCenter& center,
                               const platform::UserNotification& notification,
                               std::function<void(unsigned)> completionHandler) override;
  void didReceiveNotificationResponse(platform::UserNotificationCenter& center,
                                      const platform::NotificationResponse& response,
                                      std::function<void()> completionHandler) override;
  void pushPluginOnApplicationDidBecomeActive();
  // Authorised, provisional and ephemeral answer true; not determined and denied false.
  void checkUserHasRemoteNotificationsEnabledWithCompletionHandler(
      std::function<void(bool)> completion);

  std::optional<nlohmann::json> launchNotification;
  std::optional<bool> coldstart;

 private:
  explicit AppDelegateNotification(OVNAppDelegate& owner) : owner_(owner) {}
  OVNAppDelegate& owner_;
  platform::ObservationToken activeObserver_;
};
