/*
 * Keeps one shared messaging client, created by configure() only once a configuration property
 * list is found in the main bundle. All of its state, the registration token and the topic list,
 * lives in the per-home notification store rather than in the object. The mutex guards the shared
 * pointer and also serialises the topic read-modify-write, so two subscriptions cannot lose each
 * other. Token changes are announced on the default notification centre.
 */
#include "platform/notifications/MessagingClient.h"

#include <algorithm>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/PropertyList.h"
#include "platform/notifications/NotificationStore.h"

namespace platform {

namespace {
std::mutex clientMutex;
std::shared_ptr<MessagingClient>& instance() {
  static std::shared_ptr<MessagingClient> client;
  return client;
}
// Two hex parts joined by a colon: 11 bytes give 22 characters and 64 bytes give 128, so each made
// token is 151 characters long.
std::string newToken() {
  return hexString(randomBytes(11)) + ":" + hexString(randomBytes(64));
}
}  // namespace

std::shared_ptr<MessagingClient> MessagingClient::defaultInstance() {
  std::lock_guard lock(clientMutex);
  return instance();
}

bool MessagingClient::configure() {
  auto bundle = Bundle::mainBundle();
  auto path = bundle ? bundle->pathForResource("GoogleService-Info", "plist") : std::nullopt;
  auto document = path ? PropertyList::readFile(*path) : std::nullopt;
  if (!document || !document->is_object()) {
    log("Messaging client: no GoogleService-Info.plist in the bundle; not configured.");
    return false;
  }
  {
    std::lock_guard lock(clientMutex);
    // A repeated configuration keeps the existing instance.
    if (!instance()) instance() = std::make_shared<MessagingClient>();
  }
  if (!NotificationStore::shared().get("messagingToken").is_string()) {
    MainQueue::post([] {
      // Checked again inside the posted task, so a token set by refresh() before this turn runs is
      // not replaced.
      if (!NotificationStore::shared().get("messagingToken").is_string()) refresh(std::nullopt);
    });
  }
  return true;
}

std::optional<std::string> MessagingClient::token() const {
  auto token = NotificationStore::shared().get("messagingToken");
  // A stored empty string counts as no token.
  if (!token.is_string() || token.get<std::string>().empty()) return std::nullopt;
  return token.get<std::string>();
}

std::vector<std::string> MessagingClient::topics() {
  std::vector<std::string> list;
  auto stored = NotificationStore::shared().get("topics");
  if (stored.is_array())
    for (const auto& topic : stored)
      if (topic.is_string()) list.push_back(topic.get<std::string>());
  return list;
}

void MessagingClient::subscribe(const std::string& topic) {
  std::lock_guard lock(clientMutex);
  auto list = topics();
  // Adding a topic already present leaves the list unchanged; unsubscribe removes every copy.
  if (std::find(list.begin(), list.end(), topic) == list.end()) list.push_back(topic);
  NotificationStore::shared().set("topics", list);
}

void MessagingClient::unsubscribe(const std::string& topic) {
  std::lock_guard lock(clientMutex);
  auto list = topics();
  std::erase(list, topic);
  NotificationStore::shared().set("topics", list);
}

void MessagingClient::refresh(std::optional<std::string> token) {
  NotificationStore::shared().set("messagingToken", token ? *token : newToken());
  post(kMessagingTokenRefreshNotification);
}

void MessagingClient::post(const std::string& name) {
  // Before configure() succeeds, or after reset(), the sender is null.
  NotificationCenter::defaultCenter().post(name, defaultInstance().get());
}

void MessagingClient::reset() {
  std::lock_guard lock(clientMutex);
  instance().reset();
}

}  // namespace platform
