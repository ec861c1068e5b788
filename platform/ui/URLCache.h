#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/foundation/URLLoading.h"

namespace platform {

// A response kept by the cache with the body that came with it.
struct CachedURLResponse {
  URLResponse response;
  std::string data;
};

// The shared HTTP cache's settings. The web view binds them to its own cache through the
// observer: a new shared cache, changed capacities, and "remove all cached responses".
//
// The program's own loads (image downloads of the map overlays) keep their responses in the
// cache's memory store: one response per URL of a GET request, within the memory capacity
// (counted in body bytes), the least recently used going first when a new one needs room.
// The store may be used from any thread.
class URLCache {
 public:
  enum class Event { SharedCacheChanged, CapacityChanged, RemovedAllCachedResponses };
  using Observer = std::function<void(URLCache& cache, Event event)>;
  using ObserverId = unsigned long;

  URLCache(std::uint64_t memoryCapacity, std::uint64_t diskCapacity, std::string diskPath);

  // The shared cache (4 MB memory, 20 MB disk, no path until one is installed).
  static std::shared_ptr<URLCache> shared();
  static void setShared(std::shared_ptr<URLCache> cache);

  std::uint64_t memoryCapacity() const;
  void setMemoryCapacity(std::uint64_t bytes);
  std::uint64_t diskCapacity() const { return diskCapacity_; }
  void setDiskCapacity(std::uint64_t bytes);
  const std::string& diskPath() const { return diskPath_; }

  // Empties the response store and tells the observers.
  void removeAllCachedResponses();
  // Times removeAllCachedResponses ran on this cache.
  unsigned long removeAllCount() const { return removeAllCount_; }

  // The response stored for the request's URL, or nothing (and nothing for requests other
  // than GET). A hit makes the response the most recently used.
  std::optional<CachedURLResponse> cachedResponseForRequest(const URLRequest& request) const;
  // Keeps the response for the request's URL, replacing what was there. A body larger than
  // the memory capacity is not kept, and neither are responses to requests other than GET.
  void storeCachedResponse(CachedURLResponse cached, const URLRequest& request);
  void removeCachedResponseForRequest(const URLRequest& request);
  // Body bytes held by the response store now.
  std::uint64_t currentMemoryUsage() const;

  // Observers of the shared cache, whichever object it is. Main thread.
  static ObserverId addObserver(Observer observer);
  static void removeObserver(ObserverId id);
  // Back to a fresh shared cache with no observers (for tests).
  static void reset();

 private:
  void notify(Event event);
  // Drops the least recently used responses until `extra` more bytes fit. Holds storeLock_.
  void trimLocked(std::uint64_t extra);

  struct StoredResponse {
    std::string url;
    CachedURLResponse cached;
  };
  mutable std::mutex storeLock_;  // the response store, and memoryCapacity_ against it
  // Most recently used first; `index_` finds an URL's entry.
  mutable std::list<StoredResponse> responses_;
  std::unordered_map<std::string, std::list<StoredResponse>::iterator> index_;
  std::uint64_t memoryUsage_ = 0;

  std::uint64_t memoryCapacity_, diskCapacity_;
  std::string diskPath_;
  unsigned long removeAllCount_ = 0;
};

}  // namespace platform
