// Marker icons: where an icon's image comes from, the process-wide icon image cache and the
// counts of the markers that hold each cached icon.

#include <cmath>
#include <filesystem>
#include <functional>
#include <memory>

#include "host/OVNViewController.h"
#include "host/OVNWebViewEngineProtocol.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URLLoad.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/markers/PluginMarker.h"
#include "plugins/maps/markers/UIImageCache.h"
#include "plugins/maps/overlays/OverlayImages.h"

using nlohmann::json;
using overlayimages::inlineImage;
using platform::Image;
using platform::Marker;

namespace {

const json* entry(const json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() || it->is_null() ? nullptr : &*it;
}

std::string replaceRegex(const std::string& text, const char* pattern, const std::string& with) {
  // The replacement is literal text. PCRE2 with match limits, since the text is the page's.
  std::string literal;
  for (char c : with) {
    if (c == '$' || c == '\\') literal += '\\';
    literal += c;
  }
  return regReplace(text, pattern, literal, RegularExpressionCaseInsensitive).value_or(text);
}

// "/./" and runs of "/" become one "/", then ":/" becomes "://".
std::string tidyAddress(std::string text) {
  text = replaceRegex(text, R"(\/\.\/)", "/");
  text = replaceRegex(text, R"(\/+)", "/");
  return replaceAll(text, ":/", "://");
}

bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// An image file the app may read: inside the app's own folders only, whatever the page asks.
std::shared_ptr<Image> namedFile(const std::string& path) {
  auto confined = platform::confineToAppFolders(path);
  return confined ? Image::named(*confined) : nullptr;
}

// Whether an icon may be drawn at width x height points (truncated): a size that is not
// finite, under one point or beyond what the image decoder accepts (at the screen's scale)
// keeps the image's own size, so that no page's size costs more memory than a decoded image
// may.
bool drawable(double width, double height) {
  if (!std::isfinite(width) || !std::isfinite(height) || width < 1 || height < 1) return false;
  const double scale = platform::Screen::main().scale();
  const platform::ImageDecodeLimits limits;
  const double pixelWidth = std::ceil(width * scale), pixelHeight = std::ceil(height * scale);
  return pixelWidth <= limits.maxSide && pixelHeight <= limits.maxSide &&
         pixelWidth * pixelHeight <= static_cast<double>(limits.maxPixels);
}

}  // namespace

std::string PluginMarker::iconCacheKey(const std::string& url, double width, double height) {
  const unsigned long hash = std::hash<std::string>{}(url);
  // Truncated; a part no int holds (a page's 1e30 or NaN) is no size.
  auto part = [](double v) {
    constexpr double kBeyond = 2147483648.0;  // 2^31
    return std::isfinite(v) && v > -kBeyond && v < kBeyond ? static_cast<int>(v) : -1;
  };
  return platform::format("%lu/%d,%d", hash, part(width), part(height));
}

bool PluginMarker::assignIconKey(const std::shared_ptr<Marker>& marker, const std::string& key,
                                 const std::shared_ptr<Image>& loadedImage) {
  auto store = objects();
  const auto userData = marker->userData();
  if (!store || !userData) return false;
  auto& cache = UIImageCache::sharedInstance();
  // Measured before the lock: the cost is the PNG encoding's length.
  const std::size_t cost = loadedImage ? UIImageCache::costOf(*loadedImage) : 0;
  std::lock_guard lock(PluginObjects::storeLock());
  // Removal takes the same lock: the marker is either still stored here, and a removal after
  // this step releases the hold taken now, or gone, and nothing is held for it.
  if (store->overlayForKey(*userData) != marker) return false;
  const std::string iconEntry = iconEntryOf(*userData);
  cache.assignIconKey(store->textForKey(iconEntry), key, loadedImage != nullptr);
  if (loadedImage) cache.imageCache().setObject(loadedImage, key, cost);
  return storeObject(iconEntry, key);
}

void PluginMarker::completeRemoved(Completion completion) {
  platform::MainQueue::post(
      [completion] { completion(false, nullptr, "marker has been removed"); });
}

void PluginMarker::applyVisible(const std::shared_ptr<Marker>& marker, const json& iconProperty) {
  const json* visible = entry(iconProperty, "visible");
  if (!visible) return;
  auto ctrl = mapCtrl();
  if (!ctrl) return;
  showOn(*ctrl, *marker, platform::boolValue(*visible));
}

// A1-A4, on the main queue.
void PluginMarker::applyIcon(const std::shared_ptr<Marker>& marker, std::shared_ptr<Image> image,
                             const json& iconProperty, const std::optional<std::string>& animation,
                             Completion completion) {
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  platform::MainQueue::post([=] {
    if (!self->isLive(marker)) {
      completion(false, nullptr, "marker has been removed");
      return;
    }
    marker->setIcon(image);
    const auto size = image->size();
    auto fraction = [&](const json& pair) -> std::optional<platform::Point> {
      if (!pair.is_array() || pair.size() < 2) return std::nullopt;
      return platform::Point{static_cast<float>(platform::doubleValue(pair[0])) / size.width,
                             static_cast<float>(platform::doubleValue(pair[1])) / size.height};
    };
    if (const json* anchor = entry(iconProperty, "anchor")) {
      if (auto p = fraction(*anchor)) marker->setGroundAnchor(*p);
    }
    if (const json* anchor = entry(iconProperty, "infoWindowAnchor")) {
      if (auto p = fraction(*anchor)) marker->setInfoWindowAnchor(*p);
    }
    self->applyVisible(marker, iconProperty);
    self->animateThenComplete(marker, animation, completion);
  });
}

void PluginMarker::iconLoaded(const std::shared_ptr<Marker>& marker, std::shared_ptr<Image> image,
                              const std::string& key, double width, double height,
                              const json& iconProperty, const std::optional<std::string>& animation,
                              Completion completion) {
  if (drawable(width, height)) {
    // At the size the cache key names, so that the image under a key is the same whichever
    // request for it ("32.9" or "32.1" wide) came first.
    if (auto resized = resize(image, std::trunc(width), std::trunc(height))) {
      image = std::move(resized);
    }
  }
  if (!assignIconKey(marker, key, image)) {
    completeRemoved(std::move(completion));
    return;
  }
  if (const json* label = entry(iconProperty, "label")) image = drawLabel(image, *label);
  applyIcon(marker, image, iconProperty, animation, std::move(completion));
}

void PluginMarker::iconFailed(const std::shared_ptr<Marker>& marker, const std::string& url,
                              const std::string& key, const json& iconProperty,
                              Completion completion) {
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  platform::MainQueue::post([=] {
    platform::log("[fail] url = %@", overlayimages::loggableURL(url));
    UIImageCache::sharedInstance().forgetIconKey(key);
    if (!self->isLive(marker)) {
      completion(false, nullptr, "marker has been removed");
      return;
    }
    self->applyVisible(marker, iconProperty);
    completion(false, nullptr, platform::format("Can not load image from '%@'.", url));
  });
}

void PluginMarker::setIcon_(const std::shared_ptr<Marker>& marker, const json& iconProperty,
                            Completion completion) {
  if (!marker) {
    completion(false, nullptr, "marker is null");
    return;
  }
  std::optional<std::string> animation;
  if (const json* a = entry(iconProperty, "animation")) animation = platform::describe(*a);
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());

  if (const json* color = entry(iconProperty, "iconColor")) {
    const auto tint = parsePluginColor(*color);
    platform::MainQueue::post([=] {
      if (!self->isLive(marker)) {
        completion(false, nullptr, "marker has been removed");
        return;
      }
      marker->setIcon(Marker::markerImage(tint));
      self->applyVisible(marker, iconProperty);
      self->animateThenComplete(marker, animation, completion);
    });
    return;
  }
  const json* urlEntry = entry(iconProperty, "url");
  if (!urlEntry) {
    completion(true, marker, {});
    return;
  }
  std::string url = platform::describe(*urlEntry);
  double width = -1, height = -1;
  if (const json* size = entry(iconProperty, "size"); size && size->is_object()) {
    width = static_cast<float>(platform::doubleValue(size->value("width", json(0))));
    height = static_cast<float>(platform::doubleValue(size->value("height", json(0))));
  }
  const std::string key = iconCacheKey(url, width, height);

  if (auto cached = UIImageCache::sharedInstance().getCachedImageForKey(key)) {
    if (!assignIconKey(marker, key, nullptr)) {
      completeRemoved(std::move(completion));
      return;
    }
    if (const json* label = entry(iconProperty, "label")) cached = drawLabel(cached, *label);
    applyIcon(marker, cached, iconProperty, animation, std::move(completion));
    return;
  }

  auto loaded = [=](std::shared_ptr<Image> image) {
    self->iconLoaded(marker, std::move(image), key, width, height, iconProperty, animation,
                     completion);
  };
  auto download = [=](const std::string& address) {
    self->downloadImageWithURL(address, [=](bool ok, std::shared_ptr<Image> image) {
      if (ok && image) {
        loaded(image);
      } else {
        self->iconFailed(marker, address, key, iconProperty, completion);
      }
    });
  };

  if (auto image = inlineImage(url)) {
    loaded(image);
    return;
  }
  if (url.starts_with("http")) {
    download(tidyAddress(url));
    return;
  }
  if (url.find("://") == std::string::npos && !url.starts_with("/") && !url.starts_with("www") &&
      !url.starts_with("./") && !url.starts_with("../")) {
    url = "./" + url;
  }
  if (url.starts_with("./") || url.starts_with("../")) {
    // Relative to the page, whose URL the main thread reads.
    platform::MainQueue::post([=] {
      auto host = self->viewController();
      auto engine = host ? host->webViewEngine() : nullptr;
      auto page = engine ? engine->URL() : std::nullopt;
      auto address =
          page ? overlayimages::pageRelativeURL(page->absoluteString(), url) : std::nullopt;
      if (address) {
        download(*address);
      } else {
        self->iconFailed(marker, url, key, iconProperty, completion);
      }
    });
    return;
  }

  // S4: local.
  std::string path = url;
  if (path.starts_with("ovnfile://")) {
    auto host = viewController();
    auto resolved =
        PluginUtil::getAbsolutePathFromOVNFilePath(host ? host->webView() : nullptr, url);
    if (!resolved) {
      completion(false, nullptr,
                 platform::format("Can not convert '%@' to device full path.", url));
      return;
    }
    path = *resolved;
  }
  if (path.starts_with("file://")) {
    path = replaceAll(path, "file://", "");
    if (!fileExists(path)) {
      platform::log("(error)There is no file at '%@'.", path);
      completion(false, nullptr, platform::format("There is no file at '%@'.", path));
      return;
    }
  }
  auto image = path.starts_with("/") ? namedFile(path) : Image::named(path);
  if (image) {
    loaded(image);
    return;
  }
  download(tidyAddress(url));
}

void PluginMarker::downloadImageWithURL(const std::string& url,
                                        std::function<void(bool, std::shared_ptr<Image>)> done) {
  auto work = [url, done] {
    // The local origins and "…assets/" name files of the web folder, which they never leave.
    bool mapped = false;
    auto file = overlayimages::localWebFile(url, mapped);
    if (mapped && !file) {
      platform::log("(error)There is no file at '%@'.", overlayimages::loggableURL(url));
      done(false, nullptr);
      return;
    }
    const std::string text = file.value_or(url);
    if (text.starts_with("file:") || text.starts_with("/")) {
      const std::string path = replaceAll(text, "file:", "");
      if (!fileExists(path)) {
        platform::log("(error)There is no file at '%@'.", path);
        done(false, nullptr);
        return;
      }
      if (auto image = namedFile(path)) {
        done(true, image);
        return;
      }
    }
    // The shared icon cache serves between the URL cache and the network, and keeps what came.
    overlayimages::DownloadCache iconCache;
    iconCache.find = [](const std::string& address) {
      return UIImageCache::sharedInstance().getCachedImageForKey(address);
    };
    iconCache.keep = [](const std::string& address, const std::string&,
                        const std::shared_ptr<Image>& image) {
      if (image) UIImageCache::sharedInstance().cacheImage(image, address);
    };
    overlayimages::downloadImage(url, iconCache, [done](std::shared_ptr<Image> image, bool) {
      done(static_cast<bool>(image), image);
    });
  };
  if (!onExecuteQueue(work)) done(false, nullptr);
}
