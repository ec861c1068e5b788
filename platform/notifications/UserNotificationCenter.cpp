/*
 * Holds the notification centre's authorisation status, categories and delivered list in the
 * per-home store, plus an in-memory delegate and a queue of pending authorisation requests. A
 * request made while the status is undetermined waits until answerAuthorization() resolves every
 * waiting completion at once; later requests resolve from the stored status. Completions are
 * handed to the default-priority global queue. The JSON converters define the stored shape of
 * categories and delivered notifications and also read push payloads.
 */
#include "platform/notifications/UserNotificationCenter.h"

#include <algorithm>

#include "platform/foundation/Clock.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/notifications/NotificationStore.h"

namespace platform {

namespace {

// Null when value is not an object or lacks key; the pointer refers into value, so it must not
// outlive it.
const nlohmann::json* member(const nlohmann::json& value, const char* key) {
  if (!value.is_object()) return nullptr;
  auto it = value.find(key);
  return it == value.end() ? nullptr : &*it;
}

// A missing or non-string value reads as empty text.
std::string textOf(const nlohmann::json* value) {
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

// Authorized, Provisional and Ephemeral grant; NotDetermined and Denied do not.
bool grants(int status) {
  return status == kNotificationAuthorizationAuthorized ||
         status == kNotificationAuthorizationProvisional ||
         status == kNotificationAuthorizationEphemeral;
}

}  // namespace

nlohmann::json toJson(const NotificationCategory& category) {
  nlohmann::json actions = nlohmann::json::array();
  for (const auto& action : category.actions)
    actions.push_back(
        {{"identifier", action.identifier}, {"title", action.title}, {"options", action.options}});
  return {{"identifier", category.identifier}, {"actions", actions}, {"options", category.options}};
}

nlohmann::json toJson(const UserNotification& notification) {
  nlohmann::json record = {{"identifier", notification.identifier},
                           {"date", notification.date},
                           {"title", notification.content.title},
                           {"body", notification.content.body},
                           {"category", notification.content.categoryIdentifier},
                           {"userInfo", notification.content.userInfo}};
  // The badge key is written only when set, so a missing badge round-trips as unset.
  if (notification.content.badge) record["badge"] = *notification.content.badge;
  return record;
}

std::optional<NotificationCategory> categoryFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  NotificationCategory category;
  category.identifier = textOf(member(value, "identifier"));
  if (auto actions = member(value, "actions"); actions && actions->is_array()) {
    for (const auto& item : *actions) {
      auto options = member(item, "options");
      // Options that are missing or not an unsigned number become 0; an item that is not an object
      // gives an action with empty identifier and title.
      category.actions.push_back(
          {textOf(member(item, "identifier")), textOf(member(item, "title")),
           options && options->is_number_unsigned() ? options->get<unsigned>() : 0u});
    }
  }
  return category;
}

std::optional<UserNotification> notificationFromJson(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  UserNotification notification;
  notification.identifier = textOf(member(value, "identifier"));
  // Fields of the wrong type keep their defaults rather than rejecting the record.
  if (auto date = member(value, "date"); date && date->is_number())
    notification.date = date->get<double>();
  notification.content.title = textOf(member(value, "title"));
  notification.content.body = textOf(member(value, "body"));
  notification.content.categoryIdentifier = textOf(member(value, "category"));
  if (auto badge = member(value, "badge"); badge && badge->is_number_integer())
    notification.content.badge = badge->get<std::int64_t>();
  if (auto info = member(value, "userInfo"); info && info->is_object())
    notification.content.userInfo = *info;
  return notification;
}

UserNotification notificationFromPayload(const nlohmann::json& payload, std::string identifier) {
  UserNotification notification;
  notification.identifier = std::move(identifier);
  notification.date = Clock::current().now();
  // The whole payload is kept as userInfo; a non-object payload becomes an empty object.
  notification.content.userInfo = payload.is_object() ? payload : nlohmann::json::object();
  auto aps = member(payload, "aps");
  // An alert object gives title and body, a string alert gives only the body, and an "aps" "title"
  // then overrides. Example: {"aps": {"alert": "Hi", "badge": 3}} gives body "Hi", no title, badge
  // 3.
  if (auto alert = aps ? member(*aps, "alert") : nullptr) {
    if (alert->is_object()) {
      notification.content.title = textOf(member(*alert, "title"));
      notification.content.body = textOf(member(*alert, "body"));
    } else {
      notification.content.body = textOf(alert);
    }
  }
  if (aps) {
    if (auto title = member(*aps, "title"); title && title->is_string())
      notification.content.title = title->get<std::string>();
    if (auto badge = member(*aps, "badge"); badge && badge->is_number_integer())
      notification.content.badge = badge->get<std::int64_t>();
    notification.content.categoryIdentifier = textOf(member(*aps, "category"));
  }
  return notification;
}

UserNotificationCenter& UserNotificationCenter::current() {
  static UserNotificationCenter center;
  return center;
}

void UserNotificationCenter::setDelegate(std::weak_ptr<UserNotificationCenterDelegate> delegate) {
  std::lock_guard lock(mutex_);
  delegate_ = std::move(delegate);
}

std::shared_ptr<UserNotificationCenterDelegate> UserNotificationCenter::delegate() const {
  std::lock_guard lock(mutex_);
  return delegate_.lock();
}

void UserNotificationCenter::requestAuthorization(unsigned options,
                                                  AuthorizationCompletion completion) {
  std::unique_lock lock(mutex_);
  // The status is read under the lock, so an answer cannot land between this check and the
  // queueing below.
  int status = authorizationStatus();
  if (status != kNotificationAuthorizationNotDetermined) {
    lock.unlock();
    GlobalQueue::defaultPriority().async(
        [completion = std::move(completion), status] { completion(grants(status), std::nullopt); });
    return;
  }
  // Only the first waiting request posts the requested notification; later ones join the queue and
  // add their options. The posted options are those gathered by that first call: options 1 then 4
  // post 1 while waitingOptions_ becomes 5.
  bool first = waiting_.empty();
  waiting_.push_back(std::move(completion));
  waitingOptions_ |= options;
  unsigned asked = waitingOptions_;
  lock.unlock();
  if (first) {
    MainQueue::post([this, asked] {
      NotificationCenter::defaultCenter().post(kNotificationAuthorizationRequestedNotification,
                                               this, {{"options", asked}});
    });
  }
}

bool UserNotificationCenter::hasPendingAuthorizationRequest() const {
  std::lock_guard lock(mutex_);
  return !waiting_.empty();
}

bool UserNotificationCenter::answerAuthorization(bool allow) {
  std::vector<AuthorizationCompletion> waiting;
  {
    std::lock_guard lock(mutex_);
    if (waiting_.empty()) return false;
    // Swapping under the lock empties the queue, and the status is stored in the same locked step,
    // so a request arriving afterwards resolves from that status instead of waiting.
    waiting.swap(waiting_);
    waitingOptions_ = 0;
    setAuthorizationStatus(allow ? kNotificationAuthorizationAuthorized
                                 : kNotificationAuthorizationDenied);
  }
  // Completions are queued outside the lock, each with the user's choice, and the answered
  // notification follows.
  for (auto& completion : waiting)
    GlobalQueue::defaultPriority().async(
        [completion = std::move(completion), allow] { completion(allow, std::nullopt); });
  NotificationCenter::defaultCenter().post(kNotificationAuthorizationAnsweredNotification, this);
  return true;
}

void UserNotificationCenter::getNotificationSettings(
    std::function<void(NotificationSettings)> completion) {
  // The status is read now on the calling thread, and the completion receives that snapshot.
  NotificationSettings settings{authorizationStatus()};
  GlobalQueue::defaultPriority().async(
      [completion = std::move(completion), settings] { completion(settings); });
}

int UserNotificationCenter::authorizationStatus() const {
  auto status = NotificationStore::shared().get("authorizationStatus");
  // A missing or non-integer status reads as NotDetermined.
  return status.is_number_integer() ? status.get<int>() : kNotificationAuthorizationNotDetermined;
}

void UserNotificationCenter::setAuthorizationStatus(int status) {
  // Clamped to 0..4: 7 is stored as 4 and -1 as 0.
  NotificationStore::shared().set("authorizationStatus", std::clamp(status, 0, 4));
}

void UserNotificationCenter::setNotificationCategories(
    const std::vector<NotificationCategory>& categories) {
  nlohmann::json list = nlohmann::json::array();
  for (const auto& category : categories) list.push_back(toJson(category));
  NotificationStore::shared().set("categories", list);
}

std::vector<NotificationCategory> UserNotificationCenter::notificationCategories() const {
  std::vector<NotificationCategory> categories;
  auto list = NotificationStore::shared().get("categories");
  // Entries that are not objects are dropped.
  if (list.is_array())
    for (const auto& item : list)
      if (auto category = categoryFromJson(item)) categories.push_back(*category);
  return categories;
}

std::vector<UserNotification> UserNotificationCenter::deliveredNotifications() const {
  std::vector<UserNotification> delivered;
  auto list = NotificationStore::shared().get("delivered");
  if (list.is_array())
    for (const auto& item : list)
      if (auto notification = notificationFromJson(item)) delivered.push_back(*notification);
  return delivered;
}

void UserNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<UserNotification>)> completion) {
  auto delivered = deliveredNotifications();
  GlobalQueue::defaultPriority().async(
      [completion = std::move(completion), delivered = std::move(delivered)] {
        completion(delivered);
      });
}

void UserNotificationCenter::addDeliveredNotification(const UserNotification& notification) {
  std::lock_guard lock(mutex_);
  // Read-modify-write under the centre's lock, so two additions do not overwrite each other's
  // entries.
  auto list = NotificationStore::shared().get("delivered");
  if (!list.is_array()) list = nlohmann::json::array();
  list.push_back(toJson(notification));
  NotificationStore::shared().set("delivered", list);
}

void UserNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& ids) {
  std::lock_guard lock(mutex_);
  auto list = NotificationStore::shared().get("delivered");
  // With no stored list there is nothing to remove, and the store is left untouched.
  if (!list.is_array()) return;
  nlohmann::json kept = nlohmann::json::array();
  for (const auto& item : list) {
    auto id = textOf(member(item, "identifier"));
    // Every entry whose identifier is in ids goes, duplicates included.
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) kept.push_back(item);
  }
  NotificationStore::shared().set("delivered", kept);
}

void UserNotificationCenter::removeAllDeliveredNotifications() {
  NotificationStore::shared().set("delivered", nlohmann::json::array());
}

void UserNotificationCenter::reset() {
  std::lock_guard lock(mutex_);
  // Only in-memory state is cleared; the stored status, categories and delivered list remain.
  delegate_.reset();
  waiting_.clear();
  waitingOptions_ = 0;
}

}  // namespace platform
