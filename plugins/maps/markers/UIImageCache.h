#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/Cache.h"
#include "platform/ui/Image.h"

// The one icon image cache of the process, shared by every marker of every map: decoded and
// resized icon images under their icon cache keys, downloaded images under their address,
// and how many markers hold each icon cache key. Safe from any thread.
class UIImageCache {
 public:
  // Made once, on first use.
  static UIImageCache& sharedInstance();

  // The byte length of the image's PNG encoding: its cost in the cache.
  static std::size_t costOf(const platform::Image& image);
  // Stores with costOf as its cost.
  void cacheImage(const std::shared_ptr<platform::Image>& image, const std::string& key);
  std::shared_ptr<platform::Image> getCachedImageForKey(const std::string& key) const;
  void removeCachedImageForKey(const std::string& key);
  // Empties the images; the counts stay.
  void removeAllCachedImages();

  // ----- iconCacheKeys: how many markers hold each key -----
  // Moves a marker's hold from `previous` (when it differs) to `key`: the hit form adds one
  // unless the marker held `key` already; the load form sets the count to 1.
  void assignIconKey(const std::optional<std::string>& previous, const std::string& key,
                     bool loaded);
  // One marker lets go of `key`: at zero its image and count leave the cache; a key without a
  // count is left alone.
  void releaseIconKey(const std::string& key);
  // A failed download: the key's count goes.
  void forgetIconKey(const std::string& key);
  std::optional<int> iconCount(const std::string& key) const;

  platform::Cache<std::shared_ptr<platform::Image>>& imageCache() { return imageCache_; }

 private:
  UIImageCache();
  void dropHold(const std::string& key);

  platform::Cache<std::shared_ptr<platform::Image>> imageCache_;
  mutable std::mutex countsLock_;
  std::map<std::string, int> iconCacheKeys_;
};
