/*
 * Implements the page's push commands and delivers notifications to the page. init checks the
 * options, then hops through a background thread to the main queue to run voipStep or
 * registerStep. registerStep stores the callback id, topics, badge option and categories, asks for
 * authorisation, and chooses FCM or APNS from the bundle's property list. Tokens from any path end
 * in registerWithToken and notifications in notificationReceived; both send on the stored
 * callbackId with keep-callback set, so the page's callback stays open. Background completions
 * wait in handlerObj, keyed by notification id, until finish posts stopBackgroundTask.
 */
#include "plugins/push/PushPlugin.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "host/OVNAppDelegate.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/PropertyList.h"
#include "platform/foundation/Values.h"
#include "platform/notifications/MessagingClient.h"
#include "platform/notifications/NotificationStore.h"
#include "platform/ui/Application.h"
#include "plugins/push/AppDelegateNotification.h"

using platform::log;

namespace {

// Returns null for non-objects, absent keys and JSON null alike, so every caller treats an
// explicit null as absent.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() || it->is_null() ? nullptr : &*it;
}

// Yes/no options: the text "true" or a true boolean reading.
bool optionIsTrue(const nlohmann::json* value) {
  if (!value) return false;
  // Other texts, such as "yes", fall through to boolValue.
  if (value->is_string() && value->get<std::string>() == "true") return true;
  return platform::boolValue(value);
}

// "clearBadge": off when absent, the text "false" or a false reading; on otherwise.
bool clearBadgeOption(const nlohmann::json* value) {
  if (!value) return false;
  // Unlike optionIsTrue, only the exact text "false" is settled here; every other value, including
  // the text "true", goes to boolValue.
  if (value->is_string() && value->get<std::string>() == "false") return false;
  return platform::boolValue(value);
}

bool isText(const nlohmann::json* value) {
  return value && value->is_string();
}

// A button entry lacking a text "callback" or "title", if any; nothing when all are sound.
std::optional<std::string> badButton(const nlohmann::json& categories) {
  // Non-object categories and button sets are passed over here and in registerStep alike, so only
  // object entries under yes, no and maybe are checked.
  if (!categories.is_object()) return std::nullopt;
  for (const auto& [identifier, buttons] : categories.items()) {
    if (!buttons.is_object()) continue;
    for (const char* key : {"yes", "no", "maybe"}) {
      auto entry = member(buttons, key);
      if (!entry || !entry->is_object()) continue;
      if (!isText(member(*entry, "callback")) || !isText(member(*entry, "title")))
        return platform::format(
            "The button \"%@\" of category \"%@\" needs a text callback and title.", key,
            identifier);
    }
  }
  return std::nullopt;
}

platform::NotificationAction createAction(const nlohmann::json& entry) {
  unsigned options = 0;
  if (optionIsTrue(member(entry, "foreground")))
    options |= platform::kNotificationActionOptionForeground;
  if (optionIsTrue(member(entry, "destructive")))
    options |= platform::kNotificationActionOptionDestructive;
  // Dereferences callback and title without checks, so badButton must have passed first, as init
  // ensures before registerStep runs.
  return {member(entry, "callback")->get<std::string>(), member(entry, "title")->get<std::string>(),
          options};
}

// The key a notification id has in handlerObj: a text as it is, any other value by its
// text form, so that the number 7 the page received as "notId" finds the entry stored for it.
std::string notificationKey(const nlohmann::json& notId) {
  return notId.is_string() ? notId.get<std::string>() : platform::describe(notId);
}

std::int32_t clampTo32(std::int64_t value) {
  // Example: a badge of 5000000000 becomes 2147483647 and -5000000000 becomes -2147483648, so the
  // conversion never wraps.
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(
      value, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

std::string redactedToken(const std::string& token) {
  // Example: token "abcd1234" logs as (token of 8 characters, ending "1234"); a token of four
  // characters or fewer shows only "…".
  return platform::format("(token of %lu characters, ending \"%@\")",
                          static_cast<unsigned long>(token.size()),
                          token.size() > 4 ? token.substr(token.size() - 4) : std::string("…"));
}

std::string payloadKeys(const nlohmann::json& payload) {
  nlohmann::json keys = nlohmann::json::array();
  if (payload.is_object())
    for (const auto& [key, value] : payload.items()) keys.push_back(key);
  // Only top-level key names are logged, never values; a non-object payload gives (payload with
  // keys []).
  return "(payload with keys " + keys.dump() + ")";
}

OVNPlugin::Action PushPlugin::actionFor(const std::string& name) {
  static const ActionTable<PushPlugin> table = {
      {"init", &PushPlugin::init},
      {"unregister", &PushPlugin::unregister},
      {"finish", &PushPlugin::finish},
      {"subscribe", &PushPlugin::subscribe},
      {"unsubscribe", &PushPlugin::unsubscribe},
      {"setApplicationIconBadgeNumber", &PushPlugin::setApplicationIconBadgeNumber},
      {"getApplicationIconBadgeNumber", &PushPlugin::getApplicationIconBadgeNumber},
      {"clearAllNotifications", &PushPlugin::clearAllNotifications},
      {"clearNotification", &PushPlugin::clearNotification},
      {"hasPermission", &PushPlugin::hasPermission},
  };
  // Names missing from the table fall back to OVNPlugin's own lookup.
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void PushPlugin::onReset() {
  // The new page has callbacks of its own; the old id would swallow notifications.
  callbackId.reset();
}

void PushPlugin::send(std::shared_ptr<OVNPluginResult> result,
                      const std::optional<std::string>& id) {
  // Without a command delegate the result is dropped.
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, id);
}

void PushPlugin::successWithMessage(const std::optional<std::string>& id, const std::string& text) {
  // Success needs a callback id; failWithMessage has no such check and passes a missing id on to
  // the delegate.
  if (!id) return;
  send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, text), id);
}

void PushPlugin::failWithMessage(const std::optional<std::string>& id, const std::string& text,
                                 const std::optional<std::string>& error, bool keepCallback) {
  // Example: text "" with error "denied" gives the message " - denied".
  auto message = error ? platform::format("%@ - %@", text, *error) : text;
  auto result = OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, message);
  result->setKeepCallbackAsBool(keepCallback);
  send(result, id);
}

// --- Registration ---

void PushPlugin::init(Command command) {
  auto options = command->argumentAtIndex(0);
  // Option errors fail at once on the command's own callback; registration results come later on
  // the id that the step stores.
  if (!options || !options->is_object()) {
    failWithMessage(command->callbackId(), "The options must be a dictionary.", std::nullopt);
    return;
  }
  nlohmann::json ios = nlohmann::json::object();
  // A missing or non-object "ios" entry acts as an empty object, so every option below reads as
  // off.
  if (auto value = member(*options, "ios"); value && value->is_object()) ios = *value;
  if (auto categories = member(ios, "categories")) {
    if (auto problem = badButton(*categories)) {
      failWithMessage(command->callbackId(), *problem, std::nullopt);
      return;
    }
  }
  auto delegate = commandDelegate();
  if (!delegate) return;
  // Cleared so that the activation observer resumes its settings checks after an unregister.
  unregistered_ = false;
  std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
  auto id = command->callbackId();
  if (optionIsTrue(member(ios, "voip"))) {
    // The VoIP path skips topics, badge, categories and authorisation; on the main queue it only
    // sets up the push registry.
    delegate->runInBackground([weak, id] {
      log("Push Plugin VoIP set to true");
      platform::MainQueue::post([weak, id] {
        if (auto self = weak.lock()) self->voipStep(id);
      });
    });
    return;
  }
  log("Push Plugin VoIP missing or false");
  // Observers are added on the first non-VoIP init only, so repeated inits do not stack them; each
  // closure holds the plugin weakly.
  if (clientObservers_.empty()) {
    auto observe = [&](const char* name, std::function<void(PushPlugin&)> handler) {
      clientObservers_.push_back(
          platform::observe(name, nullptr, [weak, handler](const platform::Notification&) {
            if (auto self = weak.lock()) handler(*self);
          }));
    };
    observe(platform::kMessagingTokenRefreshNotification,
            [](PushPlugin& self) { self.onTokenRefresh(); });
    observe(platform::kMessagingSendErrorNotification,
            [](PushPlugin&) { log("sendDataMessageFailure"); });
    observe(platform::kMessagingSendSuccessNotification,
            [](PushPlugin&) { log("sendDataMessageSuccess"); });
    observe(platform::kMessagingMessagesDeletedNotification,
            [](PushPlugin&) { log("didDeleteMessagesOnServer"); });
  }
  // ios is a JSON value captured by copy in both hops, so the step reads this init's options as
  // they were when the command ran.
  delegate->runInBackground([weak, ios, id] {
    log("Push Plugin register called");
    // The step's fields belong to the main thread.
    platform::MainQueue::post([weak, ios, id] {
      if (auto self = weak.lock()) self->registerStep(ios, id);
    });
  });
}

void PushPlugin::voipStep(const std::optional<std::string>& id) {
  // Replaces any callback from an earlier init. usesFCM is false, so registerWithToken labels the
  // VoIP token APNS.
  callbackId = id;
  usesFCM = false;
  // Each VoIP init makes a new registry, replacing the previous one.
  pushRegistry_ = platform::PushRegistry::create();
  pushRegistry_->setDelegate(std::static_pointer_cast<PushPlugin>(shared_from_this()));
  pushRegistry_->setDesiredPushTypes({platform::kPushTypeVoIP});
}

void PushPlugin::registerStep(const nlohmann::json& ios, const std::optional<std::string>& id) {
  callbackId = id;
  // Topics are rebuilt from this init's options alone; invalid entries are logged and skipped,
  // never reported to the page.
  fcmTopics.clear();
  if (auto topics = member(ios, "topics")) {
    if (topics->is_array()) {
      for (const auto& topic : *topics) {
        if (isValidTopic(topic)) {
          fcmTopics.push_back(topic.get<std::string>());
        } else {
          log("Push Plugin skips a topic that is not a valid topic name.");
        }
      }
    } else {
      log("Push Plugin ignores \"topics\": not an array.");
    }
  }
  unsigned bits = 0;
  if (optionIsTrue(member(ios, "badge"))) bits |= platform::kNotificationOptionBadge;
  if (optionIsTrue(member(ios, "sound"))) bits |= platform::kNotificationOptionSound;
  if (optionIsTrue(member(ios, "alert"))) bits |= platform::kNotificationOptionAlert;

  // Example: "clearBadge": "true" clears the badge now and again on each activation; an absent
  // value or "false" leaves it alone.
  if (!clearBadgeOption(member(ios, "clearBadge"))) {
    clearBadge = false;
    log("PushPlugin.register: setting badge to false");
  } else {
    clearBadge = true;
    log("PushPlugin.register: setting badge to true");
    platform::Application::shared().setApplicationIconBadgeNumber(0);
  }
  log("PushPlugin.register: clear badge is set to %d", clearBadge ? 1 : 0);
  isInline = false;
  log("PushPlugin.register: better button setup");

  std::vector<platform::NotificationCategory> categories;
  if (auto list = member(ios, "categories"); list && list->is_object()) {
    for (const auto& [identifier, buttons] : list->items()) {
      log("categories: key %@", identifier);
      // One category is made per key of "categories", even when none of its buttons are objects;
      // its actions follow the fixed order yes, no, maybe.
      platform::NotificationCategory category{identifier, {}, {}, 0};
      for (const char* key : {"yes", "no", "maybe"}) {
        if (auto entry = member(buttons, key); entry && entry->is_object())
          category.actions.push_back(createAction(*entry));
      }
      log("Adding category %@", identifier);
      categories.push_back(std::move(category));
    }
  }
  // Called with an empty list too when no categories are given.
  platform::UserNotificationCenter::current().setNotificationCategories(categories);
  handleNotificationSettingsWithAuthorizationOptions(bits);

  // One activation observer per plugin, made on the first registerStep and kept across later
  // inits.
  if (!observingActivation_) {
    observingActivation_ = true;
    std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
    activationObserver_ = platform::observe(kPushPluginApplicationDidBecomeActiveNotification,
                                            nullptr, [weak](const platform::Notification&) {
                                              auto self = weak.lock();
                                              // The page's unregister: holds until its next
                                              // init:.
                                              if (self && !self->unregistered_)
                                                self->handleNotificationSettings();
                                            });
  }

  // The sender and the enabled switch come from the bundle's service property list. Without the
  // file both read as absent, and APNS is used.
  std::optional<nlohmann::json> document;
  if (auto bundle = platform::Bundle::mainBundle()) {
    if (auto path = bundle->pathForResource("GoogleService-Info", "plist"))
      document = platform::PropertyList::readFile(*path);
  }
  fcmSenderId.reset();
  bool enabled = false;
  // Only a non-empty text names a sender.
  bool senderIsText = false;
  if (document && document->is_object()) {
    if (auto sender = member(*document, "GCM_SENDER_ID")) {
      senderIsText = sender->is_string() && !sender->get<std::string>().empty();
      // A non-text sender, such as the number 123, is kept in text form for the log; senderIsText
      // stays false, so it never turns on FCM.
      fcmSenderId = sender->is_string() ? sender->get<std::string>() : platform::describe(*sender);
    }
    enabled = platform::boolValue(member(*document, "IS_GCM_ENABLED"));
  }
  log("FCM Sender ID %@",
      fcmSenderId ? platform::FormatArg(*fcmSenderId) : platform::FormatArg(platform::nothing));
  if (enabled && senderIsText) {
    log("Using FCM Notification");
    usesFCM = true;
    std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
    // Configures the messaging client only when no default instance exists yet, then reads its
    // token on the main queue.
    platform::MainQueue::post([weak] {
      if (!platform::MessagingClient::defaultInstance()) platform::MessagingClient::configure();
      if (auto self = weak.lock()) self->initRegistration();
    });
  } else {
    log("Using APNS Notification");
    usesFCM = false;
  }
  // Reset on every init; it can only be set on the FCM path.
  fcmSandbox = false;
  if (usesFCM && optionIsTrue(member(ios, "fcmSandbox"))) {
    log("Using FCM Sandbox");
    fcmSandbox = true;
  }
  // A notification that arrived before the page registered is delivered half a second later, now
  // that callbackId is set.
  if (notificationMessage) {
    std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
    platform::MainQueue::postAfter(0.5, [weak] {
      if (auto self = weak.lock()) self->notificationReceived();
    });
  }
}

// Reads the settings asynchronously. A not-determined status asks for the given options and
// registers only if granted, and an authorised status registers at once. Any other status does
// nothing. Registration always runs on the main queue, and the closures hold the plugin strongly
// until then.
void PushPlugin::handleNotificationSettingsWithAuthorizationOptions(unsigned options) {
  auto self = std::static_pointer_cast<PushPlugin>(shared_from_this());
  auto& center = platform::UserNotificationCenter::current();
  center.getNotificationSettings([self, options, &center](platform::NotificationSettings settings) {
    if (settings.authorizationStatus == platform::kNotificationAuthorizationNotDetermined) {
      center.requestAuthorization(options, [self](bool granted, std::optional<std::string>) {
        if (granted) platform::MainQueue::post([self] { self->registerForRemoteNotifications(); });
      });
    } else if (settings.authorizationStatus == platform::kNotificationAuthorizationAuthorized) {
      platform::MainQueue::post([self] { self->registerForRemoteNotifications(); });
    }
  });
}

void PushPlugin::handleNotificationSettings() {
  // Used on each activation to register again when permission already exists; with 0, a
  // not-determined status requests no option bits.
  handleNotificationSettingsWithAuthorizationOptions(0);
}

void PushPlugin::registerForRemoteNotifications() {
  platform::Application::shared().registerForRemoteNotifications();
}

void PushPlugin::didRegisterForRemoteNotificationsWithDeviceToken(
    const std::vector<std::uint8_t>& token) {
  auto text = hexadecimalStringFromData(token);
  // A token arriving with no stored callback, before any init or after onReset, is only logged.
  if (!callbackId) {
    log("Unexpected call to didRegisterForRemoteNotificationsWithDeviceToken, ignoring: %@",
        redactedToken(text));
    return;
  }
  log("Push Plugin register success: %@", redactedToken(text));
  if (text.empty()) {
    // No token is no registration: the page hears the failure instead of an empty id.
    failWithMessage(callbackId, "", std::string("The device token is empty."), true);
    return;
  }
  auto self = std::static_pointer_cast<PushPlugin>(shared_from_this());
  // The settings value itself is not used. Once it arrives, the token is sent on the main queue,
  // but only on the APNS path; with FCM, initRegistration sends the client's token instead.
  platform::UserNotificationCenter::current().getNotificationSettings(
      [self, text](platform::NotificationSettings) {
        platform::MainQueue::post([self, text] {
          if (!self->usesFCM) self->registerWithToken(text);
        });
      });
}

void PushPlugin::didFailToRegisterForRemoteNotificationsWithError(const std::string& description) {
  if (!callbackId) {
    log("Unexpected call to didFailToRegisterForRemoteNotificationsWithError, ignoring: %@",
        description);
    return;
  }
  log("Push Plugin register failed");
  // The callback stays open: notifications travel on it too.
  failWithMessage(callbackId, "", description, true);
}

void PushPlugin::initRegistration() {
  auto client = platform::MessagingClient::defaultInstance();
  auto token = client ? client->token() : std::nullopt;
  // A missing or empty client token sends nothing; a later token-refresh notification runs this
  // method again.
  if (!token || token->empty()) {
    log("FCM token is null");
    return;
  }
  log("FCM Registration Token: %@", redactedToken(*token));
  fcmRegistrationToken = token;
  // Each refresh subscribes every stored topic again before the new token is sent.
  for (const auto& topic : fcmTopics) {
    log("subscribe to topic: %@", topic);
    client->subscribe(topic);
  }
  registerWithToken(*token);
}

void PushPlugin::onTokenRefresh() {
  log("The FCM registration token needs to be changed.");
  initRegistration();
}

void PushPlugin::registerWithToken(const std::string& token) {
  // Example: with FCM off, token "ab12" sends {"registrationId":"ab12","registrationType":"APNS"},
  // and the callback stays open for later notifications.
  nlohmann::json message = {{"registrationId", token},
                            {"registrationType", usesFCM ? "FCM" : "APNS"}};
  auto result = OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK, message);
  result->setKeepCallbackAsBool(true);
  send(result, callbackId);
}

void PushPlugin::didUpdatePushCredentials(platform::PushRegistry&,
                                          const std::vector<std::uint8_t>& token,
                                          const std::string&) {
  if (token.empty()) {
    log("VoIPPush Plugin register error - No device token:");
    return;
  }
  log("VoIPPush Plugin register success");
  // The VoIP token reaches the page through the same callback and message shape as an APNS token.
  registerWithToken(voipTokenText(token));
}

void PushPlugin::didReceiveIncomingPush(platform::PushRegistry&, const nlohmann::json& payload,
                                        const std::string&) {
  log("VoIP Notification received");
  // A non-object VoIP payload is delivered as an empty object; delivery still needs callbackId.
  notificationMessage = payload.is_object() ? payload : nlohmann::json::object();
  notificationReceived();
}

std::string PushPlugin::hexadecimalStringFromData(const std::vector<std::uint8_t>& data) {
  return platform::hexString(data);
}

std::string PushPlugin::voipTokenText(const std::vector<std::uint8_t>& data) {
  // Exactly the first 32 bytes when there are that many; a token of another length is
  // shown whole, never read past its end.
  if (data.size() >= 32) return platform::hexString({data.begin(), data.begin() + 32});
  return platform::hexString(data);
}

void PushPlugin::unregister(Command command) {
  // With a topics argument, only those topics are unsubscribed and registration stays; without
  // one, the app unregisters from remote notifications.
  auto topics = command->argumentAtIndex(0);
  if (topics) {
    auto client = platform::MessagingClient::defaultInstance();
    if (topics->is_array()) {
      for (const auto& topic : *topics) {
        if (!isValidTopic(topic)) {
          log("Push Plugin skips a topic that is not a valid topic name.");
          continue;
        }
        log("unsubscribe from topic: %@", topic.get<std::string>());
        if (client) client->unsubscribe(topic.get<std::string>());
      }
    } else {
      failWithMessage(command->callbackId(), "The topics must be an array.", std::nullopt);
      return;
    }
    // Invalid topics and a missing client are skipped without error, so the page still hears
    // success.
    successWithMessage(command->callbackId(), "unsubscribed from topics");
    return;
  }
  platform::Application::shared().unregisterForRemoteNotifications();
  unregistered_ = true;
  successWithMessage(command->callbackId(), "unregistered");
}

// --- Delivery ---

nlohmann::json PushPlugin::notificationDictionary(const nlohmann::json& payload, bool inlineFlag,
                                                  bool coldstartFlag) {
  // Maps aps alert body and title, title, badge, sound and image to message, title, count, sound
  // and image; every other aps key and top-level key goes to additionalData. Example:
  // {"aps":{"alert":{"body":"Hi","loc-key":"k"},"badge":3},"notId":"7"} gives message "Hi", count
  // 3, and additionalData holding loc-key and notId.
  nlohmann::json message = nlohmann::json::object();
  nlohmann::json additional = nlohmann::json::object();
  if (payload.is_object()) {
    for (const auto& [key, value] : payload.items()) {
      // A non-object aps is copied whole into additionalData.
      if (key != "aps" || !value.is_object()) {
        additional[key] = value;
        continue;
      }
      for (const auto& [apsKey, apsValue] : value.items()) {
        log("Push Plugin key: %@", apsKey);
        if (apsKey == "alert") {
          if (apsValue.is_object()) {
            for (const auto& [alertKey, alertValue] : apsValue.items()) {
              if (alertKey == "body") {
                message["message"] = alertValue;
              } else if (alertKey == "title") {
                message["title"] = alertValue;
              } else {
                additional[alertKey] = alertValue;
              }
            }
          } else {
            // A plain alert value, not an object, is taken as the message.
            message["message"] = apsValue;
          }
        } else if (apsKey == "title") {
          message["title"] = apsValue;
        } else if (apsKey == "badge") {
          message["count"] = apsValue;
        } else if (apsKey == "sound") {
          message["sound"] = apsValue;
        } else if (apsKey == "image") {
          message["image"] = apsValue;
        } else {
          additional[apsKey] = apsValue;
        }
      }
    }
  }
  // Set after the loop, so these two override any payload keys of the same name.
  additional["foreground"] = inlineFlag;
  additional["coldstart"] = coldstartFlag;
  message["additionalData"] = additional;
  return message;
}

void PushPlugin::notificationReceived() {
  log("Notification received");
  // Without a message or a callback nothing is sent and the message is kept for a later call. Once
  // sent, the message and coldstart are cleared, so each is delivered once.
  if (!notificationMessage || !callbackId) return;
  auto result = OVNPluginResult::resultWithStatusMessageAsDictionary(
      OVNCommandStatusOK, notificationDictionary(*notificationMessage, isInline, coldstart));
  result->setKeepCallbackAsBool(true);
  send(result, callbackId);
  coldstart = false;
  notificationMessage.reset();
}

void PushPlugin::storeCompletionFor(const nlohmann::json& payload, StoredCompletion completion) {
  if (!handlerObj) handlerObj.emplace();
  std::string key = "handler";
  // A payload without notId is filed under "handler", so a later such payload replaces the earlier
  // completion.
  if (auto notId = member(payload, "notId")) {
    key = notificationKey(*notId);
    log("Push Plugin notId %@", key);
  } else {
    log("Push Plugin notId handler");
  }
  (*handlerObj)[key] = std::move(completion);
}

void PushPlugin::finish(Command command) {
  log("Push Plugin finish called");
  auto delegate = commandDelegate();
  if (!delegate) return;
  std::weak_ptr<PushPlugin> weak = std::static_pointer_cast<PushPlugin>(shared_from_this());
  // The argument check and the reply run on a background thread; the completion itself runs on the
  // main queue, 0.1 s after a main-queue hop.
  delegate->runInBackground([weak, command] {
    auto self = weak.lock();
    if (!self) return;
    auto notId = command->argumentAtIndex(0);
    if (!notId) {
      self->failWithMessage(command->callbackId(), "finish needs a notification id.", std::nullopt);
      return;
    }
    auto id = notificationKey(*notId);
    platform::MainQueue::post([weak, id] {
      platform::MainQueue::postAfter(0.1, [weak, id] {
        if (auto strong = weak.lock()) strong->stopBackgroundTask(id);
      });
    });
    // The page hears OK before the completion runs, and also when no completion is stored under
    // that id.
    self->send(OVNPluginResult::resultWithStatus(OVNCommandStatusOK), command->callbackId());
  });
}

void PushPlugin::stopBackgroundTask(const std::string& notId) {
  log("Push Plugin stopBackgroundTask called");
  if (handlerObj) {
    log("Push Plugin handlerObj");
    auto it = handlerObj->find(notId);
    if (it != handlerObj->end()) {
      completionHandler = it->second;
      // Run once: a second finish: must not complete the platform's handler again.
      handlerObj->erase(it);
    }
  }
  if (completionHandler) {
    log("Push Plugin: stopBackgroundTask (remaining t: %f)",
        platform::Application::shared().backgroundTimeRemaining());
    // The platform is always told there was new data, whatever the page did.
    completionHandler(platform::kFetchResultNewData);
    completionHandler = nullptr;
  }
}

// --- Small actions ---

bool PushPlugin::isValidTopic(const nlohmann::json& topic) {
  // Example: "news.eu-1" is valid; "news eu" (with a space), "" and any text of 901 characters are
  // not.
  if (!topic.is_string()) return false;
  const auto& text = topic.get_ref<const std::string&>();
  if (text.empty() || text.size() > 900) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '.' || c == '~' || c == '%' || c == '-';
  });
}

void PushPlugin::topicAction(Command command, bool subscribing) {
  auto topic = command->argumentAtIndex(0);
  // A missing topic is answered with success, not failure, and nothing changes.
  if (!topic) {
    auto text = subscribing ? "There is no topic to subscribe" : "There is no topic to unsubscribe";
    log(text);
    successWithMessage(command->callbackId(), text);
    return;
  }
  if (!isValidTopic(*topic)) {
    failWithMessage(command->callbackId(),
                    "A topic is 1 to 900 letters, digits and the characters _.~%-.", std::nullopt);
    return;
  }
  auto name = topic->get<std::string>();
  auto client = platform::MessagingClient::defaultInstance();
  if (subscribing) {
    log("subscribe from topic: %@", name);
    // Without a messaging client nothing is subscribed, yet the page is still told the action
    // succeeded.
    if (client) client->subscribe(name);
  } else {
    log("unsubscribe from topic: %@", name);
    if (client) client->unsubscribe(name);
  }
  auto text = platform::format(
      subscribing ? "Successfully subscribe to topic %@" : "Successfully unsubscribe from topic %@",
      name);
  log(text);
  successWithMessage(command->callbackId(), text);
}

void PushPlugin::subscribe(Command command) {
  topicAction(command, true);
}

void PushPlugin::unsubscribe(Command command) {
  topicAction(command, false);
}

void PushPlugin::setApplicationIconBadgeNumber(Command command) {
  auto options = command->argumentAtIndex(0);
  if (!options || !options->is_object()) {
    failWithMessage(command->callbackId(), "The badge options must be a dictionary.", std::nullopt);
    return;
  }
  // Example: {"badge": 3} sets the badge to 3 and replies "app badge count set to 3".
  auto badge = clampTo32(platform::integerValue(member(*options, "badge")));
  platform::Application::shared().setApplicationIconBadgeNumber(badge);
  send(OVNPluginResult::resultWithStatusMessageAsString(
           OVNCommandStatusOK, platform::format("app badge count set to %d", badge)),
       command->callbackId());
}

void PushPlugin::getApplicationIconBadgeNumber(Command command) {
  send(OVNPluginResult::resultWithStatusMessageAsInt(
           OVNCommandStatusOK,
           clampTo32(platform::Application::shared().applicationIconBadgeNumber())),
       command->callbackId());
}

void PushPlugin::clearAllNotifications(Command command) {
  // The badge only: delivered notifications stay (clearNotification: removes them one by one).
  platform::Application::shared().setApplicationIconBadgeNumber(0);
  send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK,
                                                        "cleared all notifications"),
       command->callbackId());
}

void PushPlugin::clearNotification(Command command) {
  auto id = command->argumentAtIndex(0);
  if (!id) {
    // Without an id every notification lacking "notId" would match.
    failWithMessage(command->callbackId(), "clearNotification needs a notification id.",
                    std::nullopt);
    return;
  }
  auto self = std::static_pointer_cast<PushPlugin>(shared_from_this());
  auto callback = command->callbackId();
  auto& center = platform::UserNotificationCenter::current();
  // Matching compares JSON values exactly, so the id 7 does not clear a notification whose notId
  // is "7". An id that matches nothing removes nothing and still reports success.
  center.getDeliveredNotifications([self, callback, value = *id,
                                    &center](std::vector<platform::UserNotification> delivered) {
    std::vector<std::string> identifiers;
    for (const auto& notification : delivered) {
      auto notId = member(notification.content.userInfo, "notId");
      if (notId && *notId == value) identifiers.push_back(notification.identifier);
    }
    center.removeDeliveredNotifications(identifiers);
    self->send(OVNPluginResult::resultWithStatusMessageAsString(
                   OVNCommandStatusOK, platform::format("Cleared notification with ID: %@", value)),
               callback);
  });
}

void PushPlugin::hasPermission(Command command) {
  auto extension = AppDelegateNotification::current();
  if (!extension) return;
  auto self = std::static_pointer_cast<PushPlugin>(shared_from_this());
  auto callback = command->callbackId();
  // The answer arrives asynchronously, and the closure holds the plugin strongly until then.
  extension->checkUserHasRemoteNotificationsEnabledWithCompletionHandler([self, callback](bool on) {
    self->send(OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK,
                                                                    {{"isEnabled", on}}),
               callback);
  });
}

void registerPushClasses() {
  static std::once_flag once;
  // call_once makes repeated calls harmless: the plugin class, the delegate-extension factory and
  // the token provider are each registered once per process.
  std::call_once(once, [] {
    registerPluginClass<PushPlugin>("PushPlugin");
    OVNAppDelegate::installExtension([](OVNAppDelegate& delegate) {
      return std::static_pointer_cast<OVNAppDelegateExtension>(
          AppDelegateNotification::create(delegate));
    });
    // Device and VoIP tokens are kept per home.
    platform::Application::shared().setDeviceTokenProvider(
        [] { return platform::NotificationStore::shared().token("deviceToken"); });
  });
}
