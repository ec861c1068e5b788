#pragma once

// Registers the installation for remote notifications (the platform's push service, the
// messaging service or VoIP pushes), hands delivered notifications to the page on the
// callback of the latest init:, and offers small actions on topics, the badge, delivered
// notifications and the permission.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/PushRegistry.h"
#include "platform/notifications/UserNotificationCenter.h"

inline constexpr const char* kPushPluginApplicationDidBecomeActiveNotification =
    "pushPluginApplicationDidBecomeActiveNotification";

class PushPlugin : public OVNPlugin, public platform::PushRegistryDelegate {
 public:
  using StoredCompletion = std::function<void(int)>;

  Action actionFor(const std::string& name) override;
  void onReset() override;

  // Actions.
  void init(Command command);
  void unregister(Command command);
  void finish(Command command);
  void subscribe(Command command);
  void unsubscribe(Command command);
  void setApplicationIconBadgeNumber(Command command);
  void getApplicationIconBadgeNumber(Command command);
  void clearAllNotifications(Command command);
  void clearNotification(Command command);
  void hasPermission(Command command);

  // Platform callbacks (main thread).
  void didRegisterForRemoteNotificationsWithDeviceToken(const std::vector<std::uint8_t>& token);
  void didFailToRegisterForRemoteNotificationsWithError(const std::string& localizedDescription);
  void didUpdatePushCredentials(platform::PushRegistry& registry,
                                const std::vector<std::uint8_t>& token,
                                const std::string& type) override;
  void didReceiveIncomingPush(platform::PushRegistry& registry, const nlohmann::json& payload,
                              const std::string& type) override;
  void onTokenRefresh();
  void handleNotificationSettings();

  // Delivery.
  void notificationReceived();
  // Keeps a completion under the payload's "notId" (or "handler") until finish:.
  void storeCompletionFor(const nlohmann::json& payload, StoredCompletion completion);
  void stopBackgroundTask(const std::string& notId);

  void initRegistration();
  void registerWithToken(const std::string& token);
  void handleNotificationSettingsWithAuthorizationOptions(unsigned options);
  void registerForRemoteNotifications();
  void successWithMessage(const std::optional<std::string>& callbackId, const std::string& text);
  void failWithMessage(const std::optional<std::string>& callbackId, const std::string& text,
                       const std::optional<std::string>& error, bool keepCallback = false);

  static std::string hexadecimalStringFromData(const std::vector<std::uint8_t>& data);
  static std::string voipTokenText(const std::vector<std::uint8_t>& data);
  // The notification dictionary the page receives for a payload.
  static nlohmann::json notificationDictionary(const nlohmann::json& payload, bool isInline,
                                               bool coldstart);
  // A topic the messaging client may be given.
  static bool isValidTopic(const nlohmann::json& topic);

  // Fields (main thread, apart from usesFCM which answers read off it).
  std::optional<nlohmann::json> notificationMessage;
  bool isInline = false;
  bool clearBadge = false;
  std::optional<std::map<std::string, StoredCompletion>> handlerObj;
  StoredCompletion completionHandler;
  bool coldstart = false;
  std::atomic<bool> usesFCM{false};
  std::optional<std::string> callbackId;
  bool fcmSandbox = false;
  std::optional<std::string> fcmSenderId;
  std::optional<std::string> fcmRegistrationToken;
  std::vector<std::string> fcmTopics;
  const std::shared_ptr<platform::PushRegistry>& pushRegistry() const { return pushRegistry_; }

 private:
  void registerStep(const nlohmann::json& ios, const std::optional<std::string>& callbackId);
  void voipStep(const std::optional<std::string>& callbackId);
  void send(std::shared_ptr<class OVNPluginResult> result,
            const std::optional<std::string>& callbackId);
  void topicAction(Command command, bool subscribing);

  std::shared_ptr<platform::PushRegistry> pushRegistry_;
  std::vector<platform::ObservationToken> clientObservers_;
  platform::ObservationToken activationObserver_;
  bool observingActivation_ = false;
  // unregister: without topics ran and no init: since: activation registers nothing.
  bool unregistered_ = false;
};

// Text for logs: a token by its length and last four characters, a payload by its keys.
std::string redactedToken(const std::string& token);
std::string payloadKeys(const nlohmann::json& payload);

// Registers "PushPlugin" and installs the application delegate's notification extension;
// once however often called.
void registerPushClasses();
