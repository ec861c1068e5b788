#include "platform/ui/URLCache.h"

#include <vector>

namespace platform {

namespace {
struct SharedState {
  std::shared_ptr<URLCache> cache;
  std::vector<std::pair<URLCache::ObserverId, URLCache::Observer>> observers;
  URLCache::ObserverId nextId = 1;
};
SharedState& state() {
  static SharedState s;
  return s;
}
std::shared_ptr<URLCache> defaultCache() {
  return std::make_shared<URLCache>(4 * 1024 * 1024, 20 * 1024 * 1024, "");
}
}  // namespace

URLCache::URLCache(std::uint64_t memoryCapacity, std::uint64_t diskCapacity, std::string diskPath)
    : memoryCapacity_(memoryCapacity),
      diskCapacity_(diskCapacity),
      diskPath_(std::move(diskPath)) {}

std::shared_ptr<URLCache> URLCache::shared() {
  auto& s = state();
  if (!s.cache) s.cache = defaultCache();
  return s.cache;
}

void URLCache::setShared(std::shared_ptr<URLCache> cache) {
  if (!cache) return;
  state().cache = std::move(cache);
  state().cache->notify(Event::SharedCacheChanged);
}

void URLCache::setMemoryCapacity(std::uint64_t bytes) {
  memoryCapacity_ = bytes;
  notify(Event::CapacityChanged);
}

void URLCache::setDiskCapacity(std::uint64_t bytes) {
  diskCapacity_ = bytes;
  notify(Event::CapacityChanged);
}

void URLCache::removeAllCachedResponses() {
  ++removeAllCount_;
  notify(Event::RemovedAllCachedResponses);
}

void URLCache::notify(Event event) {
  // Only the shared cache is bound to anything.
  if (state().cache.get() != this) return;
  auto observers = state().observers;  // an observer may remove itself
  for (auto& [id, observer] : observers) observer(*this, event);
}

URLCache::ObserverId URLCache::addObserver(Observer observer) {
  auto& s = state();
  ObserverId id = s.nextId++;
  if (observer) s.observers.emplace_back(id, std::move(observer));
  return id;
}

void URLCache::removeObserver(ObserverId id) {
  auto& list = state().observers;
  std::erase_if(list, [id](const auto& entry) { return entry.first == id; });
}

void URLCache::reset() {
  state().observers.clear();
  state().cache = defaultCache();
}

}  // namespace platform
