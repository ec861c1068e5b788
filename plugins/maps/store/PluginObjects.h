#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/maps/Overlay.h"
#include "platform/ui/Image.h"
#include "plugins/maps/store/OverlayProperty.h"

// The object store of one map: the overlay plugins keep the map component's overlays, their
// property records and images here under keys of their choosing; the map controller reads
// them. Every operation of every store in the process runs under one re-entrant lock, so a
// store may be used from any thread.
class PluginObjects {
 public:
  // A property record is shared: whoever holds it sees later edits made under the lock.
  using PropertyRecord = std::shared_ptr<OverlayProperty>;
  // Texts are small entries such as a marker's icon cache key.
  using Object = std::variant<std::shared_ptr<platform::Overlay>, PropertyRecord,
                              std::shared_ptr<platform::Image>, std::string>;

  PluginObjects();

  // Replaces what was under the key.
  void setObject(Object object, const std::string& key);
  std::optional<Object> objectForKey(const std::string& key) const;
  // Typed reads: nothing when the key is absent or holds another kind of object.
  template <class T = platform::Overlay>
  std::shared_ptr<T> overlayForKey(const std::string& key) const {
    auto object = objectForKey(key);
    if (!object) return nullptr;
    auto* overlay = std::get_if<std::shared_ptr<platform::Overlay>>(&*object);
    return overlay ? std::dynamic_pointer_cast<T>(*overlay) : nullptr;
  }
  PropertyRecord propertyRecordForKey(const std::string& key) const;
  std::shared_ptr<platform::Image> imageForKey(const std::string& key) const;
  std::optional<std::string> textForKey(const std::string& key) const;

  void removeObjectForKey(const std::string& key);
  void removeAllObjects();
  // The keys present now, in no particular order; walking them holds no lock.
  std::vector<std::string> allKeys() const;
  // Visits every entry as one consistent picture, holding the lock throughout (in the order
  // allKeys gives): for a walk over every key that keeps little, without copying the keys.
  void forEachObject(
      const std::function<void(const std::string& key, const Object& object)>& visit) const;

  // The one lock of all stores (re-entrant). Code that reads several entries as one
  // consistent picture may hold it around its reads.
  static std::recursive_mutex& storeLock();

 private:
  std::unordered_map<std::string, Object> objects_;
};
