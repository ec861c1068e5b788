/*
 * Routes the platform's push callbacks to the PushPlugin registered as "PushNotification", looking
 * it up again on each call through the owner's view controller. The application state decides the
 * path. A notification is handed to the plugin at once, or stored with its completion handler
 * until the page calls finish. Otherwise it is kept in launchNotification with coldstart until the
 * did-become-active observer set up in create delivers it. Completion handlers that are stored are
 * wrapped by onMain so that they finish on the main queue. Activation also posts a notification
 * that PushPlugin's own observer listens for.
 */
#include "plugins/push/AppDelegateNotification.h"

#include "host/OVNViewController.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Application.h"
#include "plugins/push/PushPlugin.h"

using platform::log;

std::shared_ptr<AppDelegateNotification> AppDelegateNotification::create(OVNAppDelegate& owner) {
  std::shared_ptr<AppDelegateNotification> self(new AppDelegateNotification(owner));
  // The notification centre is handed a shared_ptr, while the activation closure below captures
  // only a weak one, so that closure does not keep the extension alive.
  platform::UserNotificationCenter::current().setDelegate(self);
  std::weak_ptr<AppDelegateNotification> weak = self;
  self->activeObserver_ = platform::observe(platform::kApplicationDidBecomeActiveNotification,
                                            nullptr, [weak](const platform::Notification&) {
                                              if (auto strong = weak.lock())
                                                strong->pushPluginOnApplicationDidBecomeActive();
                                            });
  return self;
}

std::shared_ptr<AppDelegateNotification> AppDelegateNotification::current() {
  // Null when the shared application's delegate is not an OVNAppDelegate, or when its extension is
  // of another type.
  auto delegate =
      std::dynamic_pointer_cast<OVNAppDelegate>(platform::Application::shared().delegate());
  if (!delegate) return nullptr;
  return std::dynamic_pointer_cast<AppDelegateNotification>(delegate->extension());
}

std::shared_ptr<PushPlugin> AppDelegateNotification::getCommandInstance(
    const std::string& name) const {
  // Null until the host has a view controller; each caller treats null as no plugin and skips it.
  auto controller = owner_.viewController();
  if (!controller) return nullptr;
  return std::dynamic_pointer_cast<PushPlugin>(controller->getCommandInstance(name));
}

void AppDelegateNotification::didRegisterForRemoteNotificationsWithDeviceToken(
    platform::Application&, const std::vector<std::uint8_t>& deviceToken) {
  if (auto plugin = getCommandInstance("PushNotification"))
    plugin->didRegisterForRemoteNotificationsWithDeviceToken(deviceToken);
}

void AppDelegateNotification::didFailToRegisterForRemoteNotificationsWithError(
    platform::Application&, const std::string& localizedDescription) {
  if (auto plugin = getCommandInstance("PushNotification"))
    plugin->didFailToRegisterForRemoteNotificationsWithError(localizedDescription);
}

namespace {

// A stored completion that runs the platform's handler on the main queue.
PushPlugin::StoredCompletion onMain(std::function<void(int)> handler) {
  return [handler = std::move(handler)](int result) {
    // handler is copied into the posted closure, so the stored completion may be called from any
    // thread and still finishes on the main queue.
    platform::MainQueue::post([handler, result] { handler(result); });
  };
}

// Example: "content-available" of "1", true or 1.0 counts as silent; "0", 2 or an array does not.
bool isSilent(const nlohmann::json& payload) {
  if (!payload.is_object()) return false;
  auto aps = payload.find("aps");
  if (aps == payload.end() || !aps->is_object()) return false;
  auto value = aps->find("content-available");
  if (value == aps->end()) return false;
  if (value->is_string()) return value->get<std::string>() == "1";
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number()) return value->get<double>() == 1;
  return false;
}

}  // namespace

bool AppDelegateNotification::didReceiveRemoteNotification(
    platform::Application& app, const nlohmann::json& userInfo,
    std::function<void(int)> completionHandler) {
  log("didReceiveNotification with fetchCompletionHandler");
  // An active app answers no data at once and hands nothing to the plugin.
  if (app.applicationState() == platform::ApplicationState::Active) {
    completionHandler(platform::kFetchResultNoData);
    return true;
  }
  log("app in-active");
  if (isSilent(userInfo)) {
    log("this should be a silent push");
    auto plugin = getCommandInstance("PushNotification");
    if (!plugin) {
      // No registry yet: nobody can finish it, so the platform is told at once.
      completionHandler(platform::kFetchResultNoData);
      return true;
    }
    // The completion is filed under the payload's "notId" (or "handler" when there is none). It is
    // called only when the page's finish reaches stopBackgroundTask, so the platform's fetch stays
    // open until then.
    plugin->storeCompletionFor(userInfo, onMain(std::move(completionHandler)));
    plugin->notificationMessage = userInfo;
    plugin->isInline = false;
    // notificationReceived sends only when the page has a callback. Otherwise the message stays in
    // notificationMessage, and registerStep delivers it after the next init.
    plugin->notificationReceived();
  } else {
    log("just put it in the shade");
    // A push that is neither silent nor foreground is kept for the next activation and reported as
    // new data right away.
    launchNotification = userInfo;
    completionHandler(platform::kFetchResultNewData);
  }
  return true;
}

void AppDelegateNotification::willPresentNotification(
    platform::UserNotificationCenter&, const platform::UserNotification& notification,
    std::function<void(unsigned)> completionHandler) {
  log("NotificationCenter Handle push from foreground");
  if (auto plugin = getCommandInstance("PushNotification")) {
    plugin->notificationMessage = notification.content.userInfo;
    plugin->isInline = true;
    plugin->notificationReceived();
  }
  // The handler is given 0 whether or not a plugin was found.
  completionHandler(0);
}

void AppDelegateNotification::didReceiveNotificationResponse(
    platform::UserNotificationCenter&, const platform::NotificationResponse& response,
    std::function<void()> completionHandler) {
  const auto& payload = response.notification.content.userInfo;
  log("Push Plugin didReceiveNotificationResponse: actionIdentifier %@, notification: %@",
      response.actionIdentifier, payloadKeys(payload));
  // The copy adds actionCallback, the action's identifier, so the page learns which action was
  // taken; a non-object payload is replaced by an object holding only that key.
  nlohmann::json copy = payload.is_object() ? payload : nlohmann::json::object();
  copy["actionCallback"] = response.actionIdentifier;
  log("Push Plugin userInfo %@", payloadKeys(copy));
  // Active delivers now, inactive waits for the next activation, and background stores the
  // completion and delivers on a later main-queue turn.
  switch (platform::Application::shared().applicationState()) {
    case platform::ApplicationState::Active:
      if (auto plugin = getCommandInstance("PushNotification")) {
        plugin->notificationMessage = copy;
        plugin->isInline = false;
        plugin->notificationReceived();
      }
      completionHandler();
      break;
    case platform::ApplicationState::Inactive:
      log("coldstart");
      // A button keeps its identifier; opening the notification itself reads as a cold start.
      launchNotification =
          response.actionIdentifier == platform::kNotificationDefaultActionIdentifier ? payload
                                                                                      : copy;
      coldstart = true;
      completionHandler();
      break;
    case platform::ApplicationState::Background: {
      auto plugin = getCommandInstance("PushNotification");
      if (!plugin) {
        completionHandler();
        break;
      }
      // The platform's handler here takes no result, so the stored completion ignores the int it
      // is given.
      plugin->storeCompletionFor(
          copy,
          onMain([completionHandler = std::move(completionHandler)](int) { completionHandler(); }));
      plugin->notificationMessage = copy;
      plugin->isInline = false;
      std::weak_ptr<PushPlugin> weak = plugin;
      // Delivery is posted to the main queue and holds only a weak pointer, so a plugin released
      // in the meantime is skipped.
      platform::MainQueue::post([weak] {
        if (auto strong = weak.lock()) strong->notificationReceived();
      });
      break;
    }
  }
}

void AppDelegateNotification::pushPluginOnApplicationDidBecomeActive() {
  log("active");
  auto defaults = platform::UserDefaults::suite("skelmar-plugin-push");
  auto& app = platform::Application::shared();
  // Only the first activation with no flag in the defaults suite clears the badge here; storing
  // the flag skips this step on later activations.
  if (!defaults->boolForKey("firstLaunchKey")) {
    log("application first launch: remove badge icon number");
    defaults->setObject(true, "firstLaunchKey");
    defaults->synchronize();
    app.setApplicationIconBadgeNumber(0);
  }
  auto plugin = getCommandInstance("PushNotification");
  // After that first time, the badge is cleared on each activation only when the plugin's
  // clearBadge option is on.
  if (plugin && plugin->clearBadge) {
    log("PushPlugin clearing badge");
    app.setApplicationIconBadgeNumber(0);
  } else {
    log("PushPlugin skip clear badge");
  }
  // Without a plugin (no registry yet) the waiting notification stays for a later activation.
  if (plugin && launchNotification) {
    plugin->isInline = false;
    // A waiting notification with no coldstart flag counts as not cold. Both values are reset, so
    // the next activation does not deliver the same message again.
    plugin->coldstart = coldstart.value_or(false);
    plugin->notificationMessage = *launchNotification;
    launchNotification.reset();
    coldstart = false;
    std::weak_ptr<PushPlugin> weak = plugin;
    platform::MainQueue::post([weak] {
      if (auto strong = weak.lock()) strong->notificationReceived();
    });
  }
  // Posted whether or not a plugin exists; PushPlugin's observer re-checks the notification
  // settings when it arrives.
  platform::NotificationCenter::defaultCenter().post(
      kPushPluginApplicationDidBecomeActiveNotification);
}

void AppDelegateNotification::checkUserHasRemoteNotificationsEnabledWithCompletionHandler(
    std::function<void(bool)> completion) {
  platform::UserNotificationCenter::current().getNotificationSettings(
      [completion = std::move(completion)](platform::NotificationSettings settings) {
        // Relies on the statuses that answer true sorting at or above authorised, and the others
        // sorting below it.
        completion(settings.authorizationStatus >= platform::kNotificationAuthorizationAuthorized);
      });
}
