#include "plugins/maps/markers/UIImageCache.h"

UIImageCache& UIImageCache::sharedInstance() {
  // Never destroyed: markers may release their keys while the process ends.
  static UIImageCache* const instance = new UIImageCache();
  return *instance;
}

UIImageCache::UIImageCache() {
  // 2^64 - 2^30: never reached; entries leave when removed or on a memory warning.
  imageCache_.setTotalCostLimit(UINT64_MAX - ((uint64_t{1} << 30) - 1));
  imageCache_.setCountLimit(0);
}

std::size_t UIImageCache::costOf(const platform::Image& image) {
  const auto png = image.pngData();
  return png ? png->size() : 0;
}

void UIImageCache::cacheImage(const std::shared_ptr<platform::Image>& image,
                              const std::string& key) {
  if (!image) return;
  imageCache_.setObject(image, key, costOf(*image));
}

std::shared_ptr<platform::Image> UIImageCache::getCachedImageForKey(const std::string& key) const {
  return imageCache_.objectForKey(key).value_or(nullptr);
}

void UIImageCache::removeCachedImageForKey(const std::string& key) {
  imageCache_.removeObjectForKey(key);
}

void UIImageCache::removeAllCachedImages() {
  imageCache_.removeAllObjects();
}

void UIImageCache::dropHold(const std::string& key) {
  auto it = iconCacheKeys_.find(key);
  if (it == iconCacheKeys_.end()) return;
  if (--it->second <= 0) {
    iconCacheKeys_.erase(it);
    imageCache_.removeObjectForKey(key);
  }
}

void UIImageCache::assignIconKey(const std::optional<std::string>& previous, const std::string& key,
                                 bool loaded) {
  std::lock_guard lock(countsLock_);
  const bool heldAlready = previous && *previous == key;
  if (previous && !heldAlready) dropHold(*previous);
  if (loaded) {
    iconCacheKeys_[key] = 1;
  } else if (!heldAlready) {
    ++iconCacheKeys_[key];
  }
}

void UIImageCache::releaseIconKey(const std::string& key) {
  std::lock_guard lock(countsLock_);
  dropHold(key);
}

void UIImageCache::forgetIconKey(const std::string& key) {
  std::lock_guard lock(countsLock_);
  iconCacheKeys_.erase(key);
}

std::optional<int> UIImageCache::iconCount(const std::string& key) const {
  std::lock_guard lock(countsLock_);
  auto it = iconCacheKeys_.find(key);
  return it == iconCacheKeys_.end() ? std::nullopt : std::optional(it->second);
}
