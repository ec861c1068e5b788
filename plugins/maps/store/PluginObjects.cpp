/*
 * Keeps one map's entries in a hash map keyed by text, with every access guarded by the
 * process-wide recursive mutex from storeLock. The typed readers fetch a copy through objectForKey
 * and pick out one variant alternative.
 */
#include "plugins/maps/store/PluginObjects.h"

std::recursive_mutex& PluginObjects::storeLock() {
  static std::recursive_mutex lock;
  return lock;
}

PluginObjects::PluginObjects() {
  // Made with the first store, thread-safely.
  storeLock();
}

void PluginObjects::setObject(Object object, const std::string& key) {
  std::lock_guard lock(storeLock());
  objects_[key] = std::move(object);
}

std::optional<PluginObjects::Object> PluginObjects::objectForKey(const std::string& key) const {
  std::lock_guard lock(storeLock());
  auto it = objects_.find(key);
  if (it == objects_.end()) return std::nullopt;
  // Returns a copy of the variant, so the shared_ptr or text stays usable after the lock is
  // released, even if the entry is later replaced or removed.
  return it->second;
}

PluginObjects::PropertyRecord PluginObjects::propertyRecordForKey(const std::string& key) const {
  auto object = objectForKey(key);
  auto* record = object ? std::get_if<PropertyRecord>(&*object) : nullptr;
  return record ? *record : nullptr;
}

std::shared_ptr<platform::Image> PluginObjects::imageForKey(const std::string& key) const {
  auto object = objectForKey(key);
  auto* image = object ? std::get_if<std::shared_ptr<platform::Image>>(&*object) : nullptr;
  return image ? *image : nullptr;
}

std::optional<std::string> PluginObjects::textForKey(const std::string& key) const {
  auto object = objectForKey(key);
  auto* text = object ? std::get_if<std::string>(&*object) : nullptr;
  return text ? std::optional<std::string>(*text) : std::nullopt;
}

void PluginObjects::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(storeLock());
  objects_.erase(key);
}

void PluginObjects::removeAllObjects() {
  std::lock_guard lock(storeLock());
  objects_.clear();
}

std::vector<std::string> PluginObjects::allKeys() const {
  std::lock_guard lock(storeLock());
  std::vector<std::string> keys;
  keys.reserve(objects_.size());
  // The keys are copied under the lock; by the time the caller reads one, its entry may already be
  // gone.
  for (const auto& [key, object] : objects_) keys.push_back(key);
  return keys;
}

void PluginObjects::forEachObject(
    const std::function<void(const std::string& key, const Object& object)>& visit) const {
  std::lock_guard lock(storeLock());
  // Because the lock is recursive, visit may call this store's readers. It must not add or remove
  // entries, since that would disturb the map being iterated.
  for (const auto& [key, object] : objects_) visit(key, object);
}
