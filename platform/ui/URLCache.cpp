/*
 * Keeps a process-wide shared cache and its observer list in function-local static state, and
 * gives each cache an LRU store of GET responses keyed by URL. The store is a list ordered most
 * recently used first plus a map from URL to list position. Store operations take storeLock_.
 * Events are sent after the lock is released, only when the cache is the shared one, and to a copy
 * of the observer list.
 */
#include "platform/ui/URLCache.h"

#include <vector>

#include "platform/foundation/Text.h"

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
  // The default shared cache: 4 MiB of memory, 20 MiB of disk and an empty disk path.
  return std::make_shared<URLCache>(4 * 1024 * 1024, 20 * 1024 * 1024, "");
}
}  // namespace

URLCache::URLCache(std::uint64_t memoryCapacity, std::uint64_t diskCapacity, std::string diskPath)
    : memoryCapacity_(memoryCapacity),
      diskCapacity_(diskCapacity),
      diskPath_(std::move(diskPath)) {}

std::shared_ptr<URLCache> URLCache::shared() {
  auto& s = state();
  // Created lazily on first use, and again by reset.
  if (!s.cache) s.cache = defaultCache();
  return s.cache;
}

void URLCache::setShared(std::shared_ptr<URLCache> cache) {
  if (!cache) return;
  state().cache = std::move(cache);
  // The event goes out after installation because notify only speaks for the current shared cache.
  state().cache->notify(Event::SharedCacheChanged);
}

std::uint64_t URLCache::memoryCapacity() const {
  std::lock_guard lock(storeLock_);
  return memoryCapacity_;
}

void URLCache::setMemoryCapacity(std::uint64_t bytes) {
  {
    std::lock_guard lock(storeLock_);
    memoryCapacity_ = bytes;
    // Trimming with no extra bytes evicts least recently used responses until usage fits the new
    // capacity.
    trimLocked(0);
  }
  // Sent outside the lock, so an observer may call back into the locking getters.
  notify(Event::CapacityChanged);
}

void URLCache::setDiskCapacity(std::uint64_t bytes) {
  diskCapacity_ = bytes;
  notify(Event::CapacityChanged);
}

void URLCache::removeAllCachedResponses() {
  {
    std::lock_guard lock(storeLock_);
    responses_.clear();
    index_.clear();
    memoryUsage_ = 0;
  }
  ++removeAllCount_;
  notify(Event::RemovedAllCachedResponses);
}

namespace {
bool isCacheable(const URLRequest& request) {
  // The method is compared case-insensitively, so "Get" qualifies; an empty URL never does.
  return !request.url.empty() && asciiLowercase(request.httpMethod) == "get";
}
}  // namespace

std::optional<CachedURLResponse> URLCache::cachedResponseForRequest(
    const URLRequest& request) const {
  if (!isCacheable(request)) return std::nullopt;
  std::lock_guard lock(storeLock_);
  auto it = index_.find(request.url);
  if (it == index_.end()) return std::nullopt;
  // splice moves the node without invalidating iterators, so index_ stays correct; the mutable
  // list lets a const lookup reorder it.
  responses_.splice(responses_.begin(), responses_, it->second);
  return it->second->cached;
}

void URLCache::storeCachedResponse(CachedURLResponse cached, const URLRequest& request) {
  if (!isCacheable(request)) return;
  std::lock_guard lock(storeLock_);
  if (auto it = index_.find(request.url); it != index_.end()) {
    // The old entry goes first even when the new body is then too large, so such a store leaves
    // the URL with nothing.
    memoryUsage_ -= it->second->cached.data.size();
    responses_.erase(it->second);
    index_.erase(it);
  }
  const std::uint64_t size = cached.data.size();
  if (size > memoryCapacity_) return;
  // Capacity 100, usage 80 from A (50, older) and B (30): storing C of 40 evicts A (usage 30),
  // then 70 fits and C goes in front.
  trimLocked(size);
  responses_.push_front({request.url, std::move(cached)});
  index_[request.url] = responses_.begin();
  memoryUsage_ += size;
}

void URLCache::removeCachedResponseForRequest(const URLRequest& request) {
  std::lock_guard lock(storeLock_);
  auto it = index_.find(request.url);
  // No method check here: the URL's entry is removed whatever the request's method.
  if (it == index_.end()) return;
  memoryUsage_ -= it->second->cached.data.size();
  responses_.erase(it->second);
  index_.erase(it);
}

std::uint64_t URLCache::currentMemoryUsage() const {
  std::lock_guard lock(storeLock_);
  return memoryUsage_;
}

void URLCache::trimLocked(std::uint64_t extra) {
  // The caller holds storeLock_; the loop also stops when the store is empty.
  while (!responses_.empty() && memoryUsage_ + extra > memoryCapacity_) {
    memoryUsage_ -= responses_.back().cached.data.size();
    index_.erase(responses_.back().url);
    responses_.pop_back();
  }
}

void URLCache::notify(Event event) {
  // Only the shared cache is bound to anything.
  if (state().cache.get() != this) return;
  // Observers run in the order they were added.
  auto observers = state().observers;  // an observer may remove itself
  for (auto& [id, observer] : observers) observer(*this, event);
}

URLCache::ObserverId URLCache::addObserver(Observer observer) {
  auto& s = state();
  ObserverId id = s.nextId++;
  // An empty observer still takes an id but is never stored.
  if (observer) s.observers.emplace_back(id, std::move(observer));
  return id;
}

void URLCache::removeObserver(ObserverId id) {
  auto& list = state().observers;
  // An unknown id is a no-op.
  std::erase_if(list, [id](const auto& entry) { return entry.first == id; });
}

void URLCache::reset() {
  state().observers.clear();
  // Observers are cleared first and no event is sent; holders of the old cache keep it.
  state().cache = defaultCache();
}

}  // namespace platform
