/*
 * Answers the shell's notification control events, each a JSON message, by checking its fields and
 * calling push delivery, the VoIP registry, the messaging client, the application or the
 * notification center. handleNotificationEvent picks a handler by event name from a fixed table.
 * Each handler either sets `error` and returns null, or returns withState(), the resulting
 * snapshot under "notifications". notificationState builds that snapshot from the same services.
 * showNotificationPrompts ties the center's permission notifications to one GTK question dialog,
 * held in permissionDialog, which either the dialog's own buttons or an answer from the control
 * socket closes.
 */
#include "platform/desktop/NotificationEvents.h"

#include <functional>
#include <map>

#include "platform/desktop/NotificationBanner.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/MessagingClient.h"
#include "platform/notifications/NotificationStore.h"
#include "platform/notifications/PushDelivery.h"
#include "platform/notifications/PushRegistry.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/ui/Application.h"

namespace platform::desktop {

namespace {

using json = nlohmann::json;

// Tokens played over the socket: any length a registration could answer, within reason.
constexpr std::size_t kMaxTokenBytes = 1024;

// Returns a pointer into `message` for `key`, or null when the key is absent; the pointer is valid
// only as long as `message` is.
const json* fieldAt(const json& message, const char* key) {
  auto it = message.find(key);
  return it == message.end() ? nullptr : &*it;
}

// The dialog asking for the permission; cleared by GTK when it goes.
GtkWidget* permissionDialog = nullptr;

// A question answered through the control socket takes its dialog with it.
void closeAnsweredPermissionDialog() {
  // The dialog goes only once no request is pending, so a question still waiting keeps its dialog.
  if (permissionDialog && !UserNotificationCenter::current().hasPendingAuthorizationRequest())
    gtk_widget_destroy(permissionDialog);
}

// Every successful handler answers with this, so the caller sees the state after its own change.
json withState() {
  return {{"notifications", notificationState()}};
}

// "payload": a dictionary (required); "id": a text, when given.
bool readPayload(const json& message, const char* event, json& payload, std::string* id,
                 std::string& error) {
  auto value = fieldAt(message, "payload");
  auto identifier = fieldAt(message, "id");
  // A missing "id" is always fine; a present one fails when the caller passed no `id`
  // out-parameter or when it is not a text.
  if (!value || !value->is_object() || (identifier && (!id || !identifier->is_string()))) {
    error = std::string(event) + " needs a \"payload\" dictionary" +
            (id ? " (and an \"id\" text, if any)" : "");
    return false;
  }
  // `payload` and `id` are written only on success.
  payload = *value;
  if (id && identifier) *id = identifier->get<std::string>();
  return true;
}

json push(const json& message, std::string& error) {
  json payload;
  std::string id;
  // On failure `error` is already set by readPayload; the null result becomes an empty object in
  // handleNotificationEvent.
  if (!readPayload(message, "push", payload, &id, error)) return nullptr;
  if (!PushDelivery::push(payload, id)) {
    error = "the app is not registered for remote notifications";
    return nullptr;
  }
  return withState();
}

json tapNotification(const json& message, std::string& error) {
  auto action = fieldAt(message, "action");
  auto id = fieldAt(message, "id");
  auto payload = fieldAt(message, "payload");
  // Exactly one of "id" (a text) or "payload" (a dictionary) must be given: both, neither or a
  // wrong type fails. A missing "action" means the default action, but an empty one fails.
  bool byId = id && id->is_string() && !payload;
  bool byPayload = payload && payload->is_object() && !id;
  if ((action && (!action->is_string() || action->get<std::string>().empty())) ||
      (!byId && !byPayload)) {
    error =
        "tapNotification needs an \"id\" text or a \"payload\" dictionary (and an \"action\" "
        "text, if any)";
    return nullptr;
  }
  std::string identifier =
      action ? action->get<std::string>() : std::string(kNotificationDefaultActionIdentifier);
  // By id, a failure covers both an unknown id and a missing action; by payload, only a missing
  // action, as the two error texts below say.
  bool answered = byId ? PushDelivery::respond(id->get<std::string>(), identifier)
                       : PushDelivery::respond(*payload, identifier);
  if (!answered) {
    error = byId ? "no delivered notification has that id, or its category no such action"
                 : "the notification's category has no such action";
    return nullptr;
  }
  return withState();
}

json voipPush(const json& message, std::string& error) {
  json payload;
  // A null `id` means a VoIP push takes no "id": a message carrying one is rejected.
  if (!readPayload(message, "voipPush", payload, nullptr, error)) return nullptr;
  if (!PushRegistry::incomingPush(payload)) {
    error = "no VoIP registry";
    return nullptr;
  }
  return withState();
}

// "token": hexadecimal text, when given; `error` set when it is something else.
std::optional<std::vector<std::uint8_t>> hexToken(const json& message, const char* event,
                                                  std::string& error) {
  auto token = fieldAt(message, "token");
  // A missing token returns nullopt with `error` untouched, the same result a bad token gives, so
  // callers tell them apart by `error`, not by the result.
  if (!token) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> bytes;
  // The length is checked before decoding: 2 × 1024 = 2048 hex characters hold at most 1024 bytes,
  // so longer text fails without being decoded.
  if (token->is_string() && token->get<std::string>().size() <= 2 * kMaxTokenBytes)
    bytes = bytesFromHex(token->get<std::string>());
  if (!bytes)
    error = std::string(event) + "'s \"token\" must be hexadecimal text of at most " +
            std::to_string(kMaxTokenBytes) + " bytes";
  return bytes;
}

json voipToken(const json& message, std::string& error) {
  auto bytes = hexToken(message, "voipToken", error);
  // A missing token reaches updateCredentials as nullopt.
  if (!error.empty()) return nullptr;
  if (!PushRegistry::updateCredentials(bytes)) {
    error = "no VoIP registry";
    return nullptr;
  }
  return withState();
}

json messagingToken(const json& message, std::string& error) {
  auto token = fieldAt(message, "token");
  // Text longer than 4096 characters is refused with the same message as a value that is not a
  // text.
  if (token && (!token->is_string() || token->get<std::string>().size() > 4096)) {
    error = "messagingToken's \"token\" must be a text";
    return nullptr;
  }
  if (!MessagingClient::defaultInstance()) {
    error = "the messaging client is not configured";
    return nullptr;
  }
  // Without a "token", refresh receives nullopt.
  MessagingClient::refresh(token ? std::optional(token->get<std::string>()) : std::nullopt);
  return withState();
}

json pushRegistration(const json& message, std::string& error) {
  auto& app = Application::shared();
  auto failure = fieldAt(message, "error");
  // An "error" must be a non-empty text and may not come with a "token". A message with neither
  // clears both the error and the token.
  if (failure &&
      (!failure->is_string() || failure->get<std::string>().empty() || message.contains("token"))) {
    error = "pushRegistration takes an \"error\" text or a \"token\"";
    return nullptr;
  }
  auto bytes = hexToken(message, "pushRegistration", error);
  if (!error.empty()) return nullptr;
  // The error is set before the token, and each setter receives nullopt when its field is missing.
  app.setRemoteRegistrationError(failure ? std::optional(failure->get<std::string>())
                                         : std::nullopt);
  app.setRemoteRegistrationToken(bytes);
  return withState();
}

json notificationPermission(const json& message, std::string& error) {
  auto& center = UserNotificationCenter::current();
  auto answer = fieldAt(message, "answer");
  auto status = fieldAt(message, "status");
  // An "answer" together with a "status", or neither of them, falls through to the error below.
  if (answer && !status && answer->is_string() && (*answer == "allow" || *answer == "deny")) {
    if (!center.answerAuthorization(*answer == "allow")) {
      error = "no permission question waits";
      return nullptr;
    }
    // Closes the dialog for a question answered from the socket rather than through its buttons.
    closeAnsweredPermissionDialog();
    return withState();
  }
  // The range is checked on get<long> before the narrowing get<int>, so a value beyond int's range
  // cannot wrap into 0..kNotificationAuthorizationEphemeral.
  if (!answer && status && status->is_number_integer() && status->get<long>() >= 0 &&
      status->get<long>() <= kNotificationAuthorizationEphemeral) {
    center.setAuthorizationStatus(status->get<int>());
    return withState();
  }
  error =
      "notificationPermission needs an \"answer\" (\"allow\" or \"deny\") or a \"status\" from "
      "0 to 4";
  return nullptr;
}

void onPermissionResponse(GtkDialog* dialog, gint response, gpointer) {
  // Answering closes the asking dialog: this one goes here, once.
  if (permissionDialog == GTK_WIDGET(dialog)) {
    // The weak pointer is removed and permissionDialog cleared before answering. Then any call to
    // closeAnsweredPermissionDialog made while answering finds no dialog, and this one is
    // destroyed only once, below.
    g_object_remove_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&permissionDialog));
    permissionDialog = nullptr;
  }
  // Closing the dialog any other way leaves the question waiting: it was not answered.
  if (response == GTK_RESPONSE_ACCEPT || response == GTK_RESPONSE_REJECT)
    UserNotificationCenter::current().answerAuthorization(response == GTK_RESPONSE_ACCEPT);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

}  // namespace

// A fresh snapshot is built on each call; nothing is kept between events.
json notificationState() {
  auto& center = UserNotificationCenter::current();
  json categories = json::array();
  for (const auto& category : center.notificationCategories())
    categories.push_back(toJson(category));
  json delivered = json::array();
  for (const auto& notification : center.deliveredNotifications()) {
    // The payload's values stay out: its key names say enough.
    auto record = toJson(notification);
    json keys = json::array();
    // For a userInfo of {"aps":{...},"id":7}, the record gets payloadKeys ["aps","id"] and loses
    // its userInfo.
    for (const auto& item : notification.content.userInfo.items()) keys.push_back(item.key());
    record.erase("userInfo");
    record["payloadKeys"] = keys;
    delivered.push_back(record);
  }
  auto& app = Application::shared();
  return {{"status", center.authorizationStatus()},
          {"permissionAsked", center.hasPendingAuthorizationRequest()},
          {"registered", app.isRegisteredForRemoteNotifications()},
          {"voipRegistered", PushRegistry::anyRegistered()},
          {"categories", categories},
          {"delivered", delivered},
          {"badge", app.applicationIconBadgeNumber()},
          {"topics", MessagingClient::topics()},
          {"completions", PushDelivery::completionsJson()},
          {"banner", NotificationBanner::describeShown()}};
}

std::optional<json> handleNotificationEvent(const std::string& event, const json& message,
                                            std::string& error) {
  using Handler = std::function<json(const json&, std::string&)>;
  // Built once, on the first call. An unknown name returns nullopt, which differs from a known
  // event that failed.
  static const std::map<std::string, Handler> handlers = {
      {"push", push},
      {"tapNotification", tapNotification},
      {"voipPush", voipPush},
      {"voipToken", voipToken},
      {"messagingToken", messagingToken},
      {"pushRegistration", pushRegistration},
      {"notificationPermission", notificationPermission},
      {"notifications", [](const json&, std::string&) { return withState(); }},
  };
  auto handler = handlers.find(event);
  if (handler == handlers.end()) return std::nullopt;
  json extra = handler->second(message, error);
  // A failing handler returns null with `error` set, which becomes an empty object, so a known
  // event always yields an object.
  return extra.is_object() ? extra : json::object();
}

void showNotificationPrompts(GtkWindow* window, const std::string& appName) {
  // Cleared by GObject when the window goes, so a late question shows without a parent.
  static GtkWindow* parent = nullptr;
  static std::string name;
  // The weak pointer on the previous parent is dropped first, so destroying that window later
  // cannot clear `parent` once it names the new one.
  if (parent) g_object_remove_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
  parent = window;
  name = appName;
  if (parent) g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
  // As static locals, both observers are created only on the first call. Later calls just retarget
  // `parent` and `name`, which the lambdas read when a request arrives.
  static ObservationToken asked =
      observe(kNotificationAuthorizationRequestedNotification, nullptr, [](const Notification&) {
        // Skips a notification whose request is no longer pending.
        if (!UserNotificationCenter::current().hasPendingAuthorizationRequest()) return;
        // The app's name comes from its bundle: shown as plain text, never as markup.
        GtkWidget* dialog = gtk_message_dialog_new(
            parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s",
            ("\u201c" + name + "\u201d Would Like to Send You Notifications").c_str());
        gtk_message_dialog_format_secondary_text(
            GTK_MESSAGE_DIALOG(dialog), "%s",
            "Notifications may include alerts, sounds and icon badges.");
        gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Don't Allow", GTK_RESPONSE_REJECT, "Allow",
                               GTK_RESPONSE_ACCEPT, nullptr);
        g_signal_connect(dialog, "response", G_CALLBACK(onPermissionResponse), nullptr);
        // A newer question replaces an older dialog. Destroying the older one clears
        // permissionDialog through its weak pointer before the new dialog is stored.
        if (permissionDialog) gtk_widget_destroy(permissionDialog);
        permissionDialog = dialog;
        g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&permissionDialog));
        gtk_widget_show_all(dialog);
      });
  // An answer given elsewhere, such as through the control socket, closes the dialog through the
  // same pending check.
  static ObservationToken answered =
      observe(kNotificationAuthorizationAnsweredNotification, nullptr,
              [](const Notification&) { closeAnsweredPermissionDialog(); });
}

json launchOptionsForNotification(const std::optional<json>& payload) {
  // A payload that is missing or is not a dictionary gives empty launch options.
  if (!payload || !payload->is_object()) return json::object();
  return {{kLaunchOptionsRemoteNotificationKey, *payload}};
}

void respondToLaunchNotification(const std::optional<json>& payload,
                                 const std::optional<std::string>& action) {
  if (!payload || !payload->is_object()) return;
  // Without `action` the default action is used. A failure is only logged, and the launch carries
  // on.
  if (!PushDelivery::respond(*payload,
                             action ? *action : std::string(kNotificationDefaultActionIdentifier)))
    log("orvane-shell: the launch notification's category has no action %@", action.value_or(""));
}

}  // namespace platform::desktop
