/*
 * Plays remote notifications reaching the app. push() turns a JSON payload into a notification,
 * shows it according to the app state and the centre delegate's choice, then hands the payload to
 * the application delegate. respond() plays the user opening a notification or pressing a category
 * action, routing the response to the centre delegate as the app comes forward. Each handler given
 * a completion gets a record in one shared list, and the completion writes its result into that
 * record by index.
 */
#include "platform/notifications/PushDelivery.h"

#include <algorithm>
#include <limits>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

namespace platform {

namespace {

// Records are only appended, so a captured index stays valid until reset() clears the list.
std::vector<PushDelivery::Completion>& records() {
  static std::vector<PushDelivery::Completion> list;
  return list;
}
// Counter behind made identifiers: "push-1", "push-2", and so on.
unsigned long nextIdentifier = 1;

std::string makeIdentifier() {
  return "push-" + std::to_string(nextIdentifier++);
}

// Shows a notification outside the app: the banner, the delivered list and the badge.
void show(const UserNotification& notification, unsigned options) {
  auto& center = UserNotificationCenter::current();
  // The alert option puts the notification in the delivered list and posts the banner notification
  // carrying its JSON form.
  if (options & kNotificationOptionAlert) {
    center.addDeliveredNotification(notification);
    NotificationCenter::defaultCenter().post(kNotificationBannerNotification, &center,
                                             toJson(notification));
  }
  if ((options & kNotificationOptionBadge) && notification.content.badge) {
    // The badge is clamped into the 32-bit range: -3 shows 0 and 5000000000 shows 2147483647.
    auto badge = std::clamp<std::int64_t>(*notification.content.badge, 0,
                                          std::numeric_limits<std::int32_t>::max());
    Application::shared().setApplicationIconBadgeNumber(static_cast<long>(badge));
  }
}

// A payload with neither title nor body skips the centre and reaches only the application
// delegate.
bool visible(const UserNotification& notification) {
  return !notification.content.title.empty() || !notification.content.body.empty();
}

std::size_t record(std::string kind, std::string identifier) {
  records().push_back({std::move(kind), std::move(identifier), std::nullopt});
  return records().size() - 1;
}

}  // namespace

bool PushDelivery::push(const nlohmann::json& payload, std::string identifier) {
  auto& app = Application::shared();
  if (!app.isRegisteredForRemoteNotifications() || !payload.is_object()) return false;
  if (identifier.empty()) identifier = makeIdentifier();
  auto notification = notificationFromPayload(payload, identifier);
  auto& center = UserNotificationCenter::current();
  if (visible(notification)) {
    if (app.applicationState() == ApplicationState::Active) {
      if (auto delegate = center.delegate()) {
        // The delegate's chosen options decide what shows; if it never calls the completion,
        // nothing is shown.
        delegate->willPresentNotification(center, notification, [notification](unsigned options) {
          MainQueue::sync([&] { show(notification, options); });
        });
      }
    } else {
      int status = center.authorizationStatus();
      // When not active, the centre delegate is not asked; a status at or above Authorized shows
      // both the banner and the badge.
      if (status >= kNotificationAuthorizationAuthorized)
        show(notification, kNotificationOptionAlert | kNotificationOptionBadge);
    }
  }
  if (auto delegate = app.delegate()) {
    // The record is made before the call, so a completion invoked at once still finds its slot.
    auto index = record("fetch", identifier);
    bool taken = delegate->didReceiveRemoteNotification(app, payload, [index](int result) {
      MainQueue::sync([&] { records()[index].result = result; });
    });
    (void)taken;  // a delegate that does not take it leaves the record unanswered
  }
  return true;
}

bool PushDelivery::respond(const std::string& identifier, const std::string& actionIdentifier) {
  auto delivered = UserNotificationCenter::current().deliveredNotifications();
  auto it = std::find_if(delivered.begin(), delivered.end(),
                         [&](const auto& n) { return n.identifier == identifier; });
  if (it == delivered.end()) return false;
  return respondTo(*it, actionIdentifier);
}

bool PushDelivery::respond(const nlohmann::json& payload, const std::string& actionIdentifier) {
  if (!payload.is_object()) return false;
  return respondTo(notificationFromPayload(payload, makeIdentifier()), actionIdentifier);
}

bool PushDelivery::respondTo(const UserNotification& notification, const std::string& action) {
  auto& center = UserNotificationCenter::current();
  // The default action always counts as foreground; any other action must be found among the
  // actions of the notification's category, and its foreground option decides.
  bool foreground = action == kNotificationDefaultActionIdentifier;
  if (!foreground) {
    bool known = false;
    for (const auto& category : center.notificationCategories()) {
      if (category.identifier != notification.content.categoryIdentifier) continue;
      for (const auto& candidate : category.actions) {
        if (candidate.identifier != action) continue;
        known = true;
        foreground = candidate.options & kNotificationActionOptionForeground;
      }
    }
    if (!known) return false;
  }
  // The notification leaves the delivered list before the delegate hears, whatever state follows.
  center.removeDeliveredNotifications({notification.identifier});
  NotificationResponse response{notification, action};
  auto answer = [&center, response] {
    auto delegate = center.delegate();
    if (!delegate) return;
    auto index = record("response", response.notification.identifier);
    delegate->didReceiveNotificationResponse(
        center, response, [index] { MainQueue::sync([&] { records()[index].result = 0; }); });
  };
  auto& app = Application::shared();
  auto state = app.applicationState();
  // Active apps and background actions get the response at once; from the background it runs
  // through enterForeground; otherwise it is delivered first and the app then becomes active.
  if (state == ApplicationState::Active || !foreground) {
    answer();
  } else if (state == ApplicationState::Background) {
    app.enterForeground(answer);
  } else {
    answer();
    app.becomeActive();
  }
  return true;
}

const std::vector<PushDelivery::Completion>& PushDelivery::completions() {
  return records();
}

nlohmann::json PushDelivery::completionsJson() {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& completion : records()) {
    nlohmann::json item = {{"kind", completion.kind}, {"id", completion.identifier}};
    // A record whose completion has not run shows a null result.
    item["result"] = completion.result ? nlohmann::json(*completion.result) : nlohmann::json();
    list.push_back(item);
  }
  return list;
}

void PushDelivery::reset() {
  records().clear();
}

}  // namespace platform
