/*
 * Maps the shell's control events onto the shared location world, the application's background
 * tasks, played sounds and local notifications, answering each with extra JSON fields. Most
 * handlers validate the message, act on the world and reply with its state; worldState also closes
 * a prompt dialog whose prompt was answered another way. showLocationPrompts registers an observer
 * that turns each location prompt into a GTK dialog, keeps at most one open, and passes the user's
 * choice back to the world. The dialog and its parent window are held through GObject weak
 * pointers, which null them when the widgets go.
 */
#include "platform/desktop/LocationEvents.h"

#include <functional>
#include <map>

#include "platform/desktop/MessageFields.h"
#include "platform/foundation/Date.h"
#include "platform/location/LocationWorld.h"
#include "platform/ui/Application.h"
#include "platform/ui/SystemSound.h"

namespace platform::desktop {

namespace {

using json = nlohmann::json;

// Missing keys and non-boolean values both give nothing; numbers or strings are not read as
// booleans.
std::optional<bool> boolAt(const json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_boolean()) return std::nullopt;
  return it->get<bool>();
}

// The dialog showing the pending prompt; cleared by GTK when it goes.
GtkWidget* promptDialog = nullptr;

// A prompt answered through the control socket takes its dialog with it.
void closeAnsweredPromptDialog() {
  // Destroys the dialog only when the world no longer has a pending prompt; the weak pointer then
  // clears promptDialog.
  if (promptDialog && !LocationWorld::shared().pendingPrompt()) gtk_widget_destroy(promptDialog);
}

// The reply of most handlers, so each one closes an answered prompt dialog first.
json worldState() {
  closeAnsweredPromptDialog();
  return {{"location", LocationWorld::shared().state()}};
}

json locationFix(const json& message, std::string& error) {
  auto latitude = numberAt(message, "latitude"), longitude = numberAt(message, "longitude");
  // Both numbers must be present and form a valid coordinate before anything changes.
  if (!latitude || !longitude || !isValidCoordinate({*latitude, *longitude})) {
    error = "locationFix needs a valid \"latitude\" and \"longitude\"";
    return nullptr;
  }
  Location fix;
  fix.coordinate = {*latitude, *longitude};
  // Defaults: accuracy 5, altitude 0, speed and course -1.
  fix.horizontalAccuracy = numberAt(message, "accuracy").value_or(5);
  fix.altitude = numberAt(message, "altitude").value_or(0);
  // Vertical accuracy is 10 whenever an "altitude" key exists, whatever its value, otherwise -1.
  fix.verticalAccuracy = message.contains("altitude") ? 10 : -1;
  fix.speed = numberAt(message, "speed").value_or(-1);
  fix.course = numberAt(message, "course").value_or(-1);
  // An "age" back-dates the fix from now; without one the fix is stamped now.
  fix.timestamp = Date::now() - numberAt(message, "age").value_or(0);
  // A fix counts as significant only when "significant" is true.
  LocationWorld::shared().playFix(fix, boolAt(message, "significant").value_or(false));
  return worldState();
}

json locationRoute(const json& message, std::string& error) {
  auto& world = LocationWorld::shared();
  // Stop is checked first, so a message with "stop": true ignores any "file".
  if (boolAt(message, "stop").value_or(false)) {
    world.stopRoute();
    return worldState();
  }
  auto file = message.find("file");
  if (file == message.end() || !file->is_string()) {
    error = "locationRoute needs a \"file\" (a GPX file) or {\"stop\": true}";
    return nullptr;
  }
  // Interval defaults to 1; on failure playRoute fills `error` and the reply is null.
  if (!world.playRoute(file->get<std::string>(), numberAt(message, "interval").value_or(1),
                       &error)) {
    return nullptr;
  }
  return worldState();
}

json locationAuthorization(const json& message, std::string& error) {
  auto& world = LocationWorld::shared();
  // An "answer" wins over "status". When no prompt waits, `error` is set but the world's state is
  // still returned.
  if (auto answer = boolAt(message, "answer")) {
    if (!world.answerPrompt(*answer)) error = "no location prompt is waiting";
    return worldState();
  }
  auto status = numberAt(message, "status");
  // Status must be a whole number 0 to 4: 3 passes, 2.5 fails because it differs from its integer
  // cast, 5 fails the range.
  if (!status || *status < 0 || *status > 4 || *status != static_cast<int>(*status)) {
    error = "locationAuthorization needs a \"status\" 0-4 or an \"answer\" true/false";
    return nullptr;
  }
  world.setAuthorizationStatus(static_cast<AuthorizationStatus>(static_cast<int>(*status)));
  return worldState();
}

json locationFailure(const json& message, std::string& error) {
  auto code = numberAt(message, "code");
  // Same whole-number test as status, with no range limit.
  if (!code || *code != static_cast<int>(*code)) {
    error = "locationFailure needs an integer \"code\"";
    return nullptr;
  }
  std::optional<std::string> text;
  // The message is passed on only when it is a string; otherwise the failure carries none.
  if (auto m = message.find("message"); m != message.end() && m->is_string()) text = *m;
  LocationWorld::shared().fail(static_cast<int>(*code), text);
  return worldState();
}

json sounds() {
  json list = json::array();
  // Each played sound becomes one entry, in the order SystemSound::played gives them.
  for (const auto& played : SystemSound::played()) {
    list.push_back({{"sound", played.sound}, {"path", played.path}, {"at", played.at}});
  }
  return {{"sounds", list}};
}

json localNotifications() {
  const Application& app = Application::shared();
  json list = json::array();
  for (const auto& n : app.scheduledLocalNotifications()) {
    list.push_back({{"fireDate", n.fireDate}, {"alertBody", n.alertBody}});
  }
  json settings = nullptr;
  // Settings stay null until the application has user notification settings.
  if (const auto& s = app.currentUserNotificationSettings()) {
    settings = {{"types", s->types}, {"categories", s->categories}};
  }
  return {{"localNotifications", list}, {"settings", settings}};
}

const char* promptTitle(LocationPrompt::Kind kind) {
  switch (kind) {
    case LocationPrompt::Kind::WhenInUse:
      return "Allow this app to use your location while you use it?";
    case LocationPrompt::Kind::Always:
      return "Allow this app to use your location even when you are not using it?";
    case LocationPrompt::Kind::TurnOnServices:
      return "Turn on Location Services to allow this app to determine your location";
  }
  // Only for a value outside the three kinds.
  return "";
}

// Only the accept button grants; reject, and any other response such as closing the dialog,
// answers false.
void onPromptResponse(GtkDialog* dialog, gint response, gpointer) {
  gtk_widget_destroy(GTK_WIDGET(dialog));
  LocationWorld::shared().answerPrompt(response == GTK_RESPONSE_ACCEPT);
}

}  // namespace

std::optional<json> handleLocationEvent(const std::string& event, const json& message,
                                        std::string& error) {
  using Handler = std::function<json(const json&, std::string&)>;
  // Built once, on the first call.
  static const std::map<std::string, Handler> handlers = {
      {"locationFix", locationFix},
      {"locationRoute", locationRoute},
      {"locationServices",
       [](const json& m, std::string& e) -> json {
         // Requires a boolean "enabled"; anything else sets `error` and changes nothing.
         auto on = boolAt(m, "enabled");
         if (!on) {
           e = "locationServices needs \"enabled\" true/false";
           return nullptr;
         }
         LocationWorld::shared().setServicesEnabled(*on);
         return worldState();
       }},
      {"locationAuthorization", locationAuthorization},
      {"locationServicesPrompt",
       [](const json&, std::string&) -> json {
         LocationWorld::shared().promptForServices();
         return worldState();
       }},
      {"locationFailure", locationFailure},
      {"locationRegionExit",
       [](const json&, std::string&) -> json {
         LocationWorld::shared().exitRegions();
         return worldState();
       }},
      {"locationPause",
       [](const json&, std::string&) -> json {
         LocationWorld::shared().pauseUpdates();
         return worldState();
       }},
      {"locationResume",
       [](const json&, std::string&) -> json {
         LocationWorld::shared().resumeUpdates();
         return worldState();
       }},
      {"locationState", [](const json&, std::string&) -> json { return worldState(); }},
      {"expireBackgroundTasks",
       [](const json&, std::string&) -> json {
         // Replies with the count of background tasks still active after the expiry.
         Application::shared().expireBackgroundTasks();
         return json{{"backgroundTasks", Application::shared().activeBackgroundTaskCount()}};
       }},
      {"sounds", [](const json&, std::string&) -> json { return sounds(); }},
      {"localNotifications",
       [](const json&, std::string&) -> json { return localNotifications(); }},
  };
  auto it = handlers.find(event);
  // Unknown events give nothing, so the caller can look for them elsewhere.
  if (it == handlers.end()) return std::nullopt;
  json extra = it->second(message, error);
  // Null or other non-object replies become an empty object: a locationFix without latitude sets
  // `error` and answers {}.
  return extra.is_object() ? extra : json::object();
}

void showLocationPrompts(GtkWindow* window) {
  // Cleared by GObject when the window goes, so a late prompt shows without a parent.
  static GtkWindow* parent = nullptr;
  // Moves the weak pointer from the previous window to the new one; a null window simply clears
  // it.
  if (parent) g_object_remove_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
  parent = window;
  if (parent) g_object_add_weak_pointer(G_OBJECT(parent), reinterpret_cast<gpointer*>(&parent));
  // The observer reads the static parent at prompt time, so it follows later calls and a destroyed
  // window.
  LocationWorld::shared().setPromptObserver([](const LocationPrompt& prompt) {
    bool services = prompt.kind == LocationPrompt::Kind::TurnOnServices;
    // The usage text comes from the bundle: shown as plain text, never as markup.
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                               GTK_BUTTONS_NONE, "%s", promptTitle(prompt.kind));
    if (!prompt.message.empty()) {
      gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                               prompt.message.c_str());
    }
    // A services prompt offers Cancel and Settings; the others offer Don't Allow and Allow, with
    // the same two responses.
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), services ? "Cancel" : "Don't Allow",
                           GTK_RESPONSE_REJECT, services ? "Settings" : "Allow",
                           GTK_RESPONSE_ACCEPT, nullptr);
    g_signal_connect(dialog, "response", G_CALLBACK(onPromptResponse), nullptr);
    // A new prompt replaces any dialog still open, so at most one shows.
    if (promptDialog) gtk_widget_destroy(promptDialog);
    promptDialog = dialog;
    // Nulls promptDialog when this dialog goes, however it is closed.
    g_object_add_weak_pointer(G_OBJECT(dialog), reinterpret_cast<gpointer*>(&promptDialog));
    gtk_widget_show_all(dialog);
  });
}

}  // namespace platform::desktop
