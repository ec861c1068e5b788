/*
 * Keeps observers as shared entries in a vector guarded by a recursive mutex. Adding assigns
 * increasing ids, and removal erases the matching entries and flags them removed. Posting copies
 * the accepting entries under the lock and calls their handlers after releasing it. The flag makes
 * an entry removed after that copy be skipped. observe() registers with a null owner and returns a
 * token that removes the observation by id.
 */
#include "platform/foundation/NotificationCenter.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace platform {

// Held through shared_ptr so that a post's snapshot keeps an entry alive after it has been erased
// from the list.
struct NotificationCenter::Entry {
  ObserverId id;
  const void* owner;
  std::string name;
  const void* object;
  NotificationHandler handler;
  // Set on removal so a post already holding a snapshot skips it.
  std::atomic<bool> removed{false};

  // An entry with an empty name and a null object accepts every notification.
  bool accepts(const Notification& n) const {
    return (name.empty() || name == n.name) && (object == nullptr || object == n.object);
  }
};

NotificationCenter& NotificationCenter::defaultCenter() {
  // Never destroyed: observers may be removed by objects that outlive static destruction.
  static NotificationCenter* center = new NotificationCenter;
  return *center;
}

NotificationCenter::ObserverId NotificationCenter::addObserver(const void* owner, std::string name,
                                                               const void* object,
                                                               NotificationHandler handler) {
  auto entry = std::make_shared<Entry>();
  entry->owner = owner;
  entry->name = std::move(name);
  entry->object = object;
  entry->handler = std::move(handler);
  std::lock_guard lock(mutex_);
  // Ids start at 1 and are taken under the lock, so concurrent adds never share one.
  entry->id = nextId_++;
  entries_.push_back(entry);
  return entry->id;
}

void NotificationCenter::removeObserver(ObserverId id) {
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->id != id) return false;
    e->removed.store(true);
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner) {
  // A null owner stands for observations nobody owns; it never removes them all at once.
  if (owner == nullptr) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->owner != owner) return false;
    e->removed.store(true);
    return true;
  });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name,
                                        const void* object) {
  // Same null-owner rule as above. Within the owner, an empty name or a null object widens the
  // match to any name or sender.
  if (owner == nullptr) return;
  std::lock_guard lock(mutex_);
  std::erase_if(entries_, [&](const std::shared_ptr<Entry>& e) {
    if (e->owner != owner) return false;
    if (!name.empty() && e->name != name) return false;
    if (object != nullptr && e->object != object) return false;
    e->removed.store(true);
    return true;
  });
}

void NotificationCenter::post(const Notification& notification) {
  std::vector<std::shared_ptr<Entry>> snapshot;
  {
    std::lock_guard lock(mutex_);
    for (const auto& entry : entries_) {
      if (entry->accepts(notification)) snapshot.push_back(entry);
    }
  }
  // Handlers run without the lock so they may post, observe and remove freely.
  for (const auto& entry : snapshot) {
    // Checked just before each call, so a handler that removes a later observer in the same post
    // stops that call. A call that has already begun is not interrupted.
    if (entry->removed.load()) continue;
    entry->handler(notification);
  }
}

void NotificationCenter::post(const std::string& name, const void* object,
                              nlohmann::json userInfo) {
  post(Notification{name, object, std::move(userInfo)});
}

ObservationToken observe(const std::string& name, const void* object, NotificationHandler handler,
                         NotificationCenter& center) {
  // With a null owner, removeObserver(owner) can never drop this observation; only its id, held by
  // the token, can.
  return ObservationToken(center, center.addObserver(nullptr, name, object, std::move(handler)));
}

}  // namespace platform
