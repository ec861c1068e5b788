/*
 * Each value is held with a cost under its key, in a map beside a list of keys kept in the order
 * they were set. Each map entry keeps its place in that list, so a removal touches no other entry.
 * Every public method takes the one mutex, and trim runs after each change of a limit or entry,
 * dropping keys from the front of the list. Reads never move a key, so eviction follows the order
 * of setting, not of use.
 */
#pragma once

// A thread-safe key-value cache with costs and limits, which discards its entries when the
// application receives a memory warning.

#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/NotificationCenter.h"

namespace platform {

// The application's memory warning (posted by platform::Application).
inline constexpr const char* kCacheMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";

template <class T>
class Cache {
 public:
  // The warning callback empties the cache through removeAllObjects, which takes the same mutex as
  // any other caller.
  Cache()
      : warning_(NotificationCenter::defaultCenter(),
                 NotificationCenter::defaultCenter().addObserver(
                     this, kCacheMemoryWarningNotification, nullptr,
                     [this](const Notification&) { removeAllObjects(); })) {}
  // Copying is refused because the observer callback captures this, and the iterators in entries_
  // point into this object's own list.
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

  // 0 means no limit. Over a limit, the oldest entries leave first.
  void setTotalCostLimit(uint64_t limit) {
    std::lock_guard lock(mutex_);
    costLimit_ = limit;
    trim();
  }
  void setCountLimit(std::size_t limit) {
    std::lock_guard lock(mutex_);
    countLimit_ = limit;
    trim();
  }

  void setObject(T object, const std::string& key, uint64_t cost = 0) {
    std::lock_guard lock(mutex_);
    // A key set again is removed first, so its old cost is subtracted and it moves to the back as
    // the newest entry. For example, with a count limit of 2, setting a, b, a and then c evicts b.
    eraseLocked(key);
    order_.push_back(key);
    entries_[key] = Entry{std::move(object), cost, std::prev(order_.end())};
    totalCost_ += cost;
    trim();
  }
  std::optional<T> objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return it->second.object;
  }
  void removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    eraseLocked(key);
  }
  void removeAllObjects() {
    std::lock_guard lock(mutex_);
    entries_.clear();
    order_.clear();
    totalCost_ = 0;
  }
  std::size_t count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }
  uint64_t totalCost() const {
    std::lock_guard lock(mutex_);
    return totalCost_;
  }

 private:
  struct Entry {
    T object;
    uint64_t cost = 0;
    std::list<std::string>::iterator position;
  };
  void eraseLocked(const std::string& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    totalCost_ -= it->second.cost;
    order_.erase(it->second.position);
    entries_.erase(it);
  }
  void trim() {
    // Entries are evicted from the oldest end until every nonzero limit holds. A single entry
    // costing more than the cost limit is evicted as well, which leaves the cache empty.
    while (!order_.empty() && ((countLimit_ && entries_.size() > countLimit_) ||
                               (costLimit_ && totalCost_ > costLimit_))) {
      eraseLocked(order_.front());
    }
  }

  mutable std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;
  uint64_t totalCost_ = 0, costLimit_ = 0;
  std::size_t countLimit_ = 0;
  ObservationToken warning_;
};

}  // namespace platform
