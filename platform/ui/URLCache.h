#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The shared HTTP cache's settings. The web view binds them to its own cache through the
// observer: a new shared cache, changed capacities, and "remove all cached responses".
class URLCache {
 public:
  enum class Event { SharedCacheChanged, CapacityChanged, RemovedAllCachedResponses };
  using Observer = std::function<void(URLCache& cache, Event event)>;
  using ObserverId = unsigned long;

  URLCache(std::uint64_t memoryCapacity, std::uint64_t diskCapacity, std::string diskPath);

  // The shared cache (4 MB memory, 20 MB disk, no path until one is installed).
  static std::shared_ptr<URLCache> shared();
  static void setShared(std::shared_ptr<URLCache> cache);

  std::uint64_t memoryCapacity() const { return memoryCapacity_; }
  void setMemoryCapacity(std::uint64_t bytes);
  std::uint64_t diskCapacity() const { return diskCapacity_; }
  void setDiskCapacity(std::uint64_t bytes);
  const std::string& diskPath() const { return diskPath_; }

  void removeAllCachedResponses();
  // Times removeAllCachedResponses ran on this cache.
  unsigned long removeAllCount() const { return removeAllCount_; }

  // Observers of the shared cache, whichever object it is. Main thread.
  static ObserverId addObserver(Observer observer);
  static void removeObserver(ObserverId id);
  // Back to a fresh shared cache with no observers (for tests).
  static void reset();

 private:
  void notify(Event event);

  std::uint64_t memoryCapacity_, diskCapacity_;
  std::string diskPath_;
  unsigned long removeAllCount_ = 0;
};

}  // namespace platform
