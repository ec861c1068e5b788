// Marker icons: where an icon's image comes from, the process-wide icon image cache and the
// counts of the markers that hold each cached icon.

#include <filesystem>
#include <functional>
#include <memory>

#include "host/OVNViewController.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/URLLoad.h"
#include "platform/foundation/Values.h"
#include "platform/web/WebView.h"
#include "plugins/maps/OverlayImages.h"
#include "plugins/maps/PluginMapViewController.h"
#include "plugins/maps/PluginMarker.h"
#include "plugins/maps/PluginUtil.h"
#include "plugins/maps/UIImageCache.h"

using nlohmann::json;
using overlayimages::inlineImage;
using overlayimages::webFolder;
using platform::Image;
using platform::Marker;

namespace {

// The value under `key` in an object record, or null when the record is no object, lacks the key
// or holds JSON null there; callers treat all three as "not given".
const json* entry(const json& record, const char* key) {
  if (!record.is_object()) return nullptr;
  auto it = record.find(key);
  return it == record.end() || it->is_null() ? nullptr : &*it;
}

std::string replaceRegex(const std::string& text, const char* pattern, const std::string& with) {
  // The replacement is literal text. PCRE2 with match limits, since the text is the page's.
  std::string literal;
  // Each "$" or "\" gets a backslash in front, so "a$1" reaches the engine as "a\$1" and is not
  // read as a group reference; a failed replacement returns `text` unchanged rather than empty.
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

// Only regular files count; a directory, or a check that fails (its error is caught in `error`),
// gives false instead of throwing.
bool fileExists(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_regular_file(path, error);
}

// An image file the app may read: inside the app's own folders only, whatever the page asks.
std::shared_ptr<Image> namedFile(const std::string& path) {
  // A path outside the app folders yields no image at all, so callers move on to their next
  // source.
  auto confined = platform::confineToAppFolders(path);
  return confined ? Image::named(*confined) : nullptr;
}

}  // namespace

// The URL's std::hash joined with the size truncated to integers: width 32.7 and height 40 give
// "<hash>/32,40". The unsized -1 gives "-1,-1", so sized and unsized icons of one URL are cached
// apart.
std::string PluginMarker::iconCacheKey(const std::string& url, double width, double height) {
  const unsigned long hash = std::hash<std::string>{}(url);
  return platform::format("%lu/%d,%d", hash, static_cast<int>(width), static_cast<int>(height));
}

// Under the store lock, the marker's icon entry still holds its previous key when the cache is
// given the old key, `key` and `loaded`; only afterwards is the entry overwritten with `key`.
// Without a store or user data nothing is recorded.
void PluginMarker::assignIconKey(const std::shared_ptr<Marker>& marker, const std::string& key,
                                 bool loaded) {
  auto store = objects();
  if (!store || !marker->userData()) return;
  std::lock_guard lock(PluginObjects::storeLock());
  const std::string iconEntry = iconEntryOf(*marker->userData());
  UIImageCache::sharedInstance().assignIconKey(store->textForKey(iconEntry), key, loaded);
  storeObject(iconEntry, key);
}

void PluginMarker::applyVisible(const std::shared_ptr<Marker>& marker, const json& iconProperty) {
  // Only an explicit "visible" option changes visibility; without one, or without a map
  // controller, the marker is left as it is.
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
  // `self` keeps the plugin alive until the posted block has run.
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  platform::MainQueue::post([=] {
    marker->setIcon(image);
    const auto size = image->size();
    // Anchors come in image pixels and become fractions of the icon's size: [16, 32] on a 32 by 32
    // icon gives (0.5, 1.0). A pair with fewer than two entries is ignored.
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
    // The completion is handed on, so the caller hears only once visibility and any animation have
    // been dealt with.
    self->animateThenComplete(marker, animation, completion);
  });
}

void PluginMarker::iconLoaded(const std::shared_ptr<Marker>& marker, std::shared_ptr<Image> image,
                              const std::string& key, double width, double height,
                              const json& iconProperty, const std::optional<std::string>& animation,
                              Completion completion) {
  // The image is resized only when both sizes are positive, and before caching, so the cache holds
  // the icon at the requested size; the label is drawn after caching, so the cached image carries
  // none and serves markers with other labels.
  if (width > 0 && height > 0) image = resize(image, width, height);
  assignIconKey(marker, key, true);
  UIImageCache::sharedInstance().cacheImage(image, key);
  if (const json* label = entry(iconProperty, "label")) image = drawLabel(image, *label);
  applyIcon(marker, image, iconProperty, animation, std::move(completion));
}

void PluginMarker::iconFailed(const std::shared_ptr<Marker>& marker, const std::string& url,
                              const std::string& key, const json& iconProperty,
                              Completion completion) {
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  // Even on failure the visibility option is applied; the completion gets no marker and a message
  // naming the address that failed.
  platform::MainQueue::post([=] {
    platform::log("[fail] url = %@", url);
    self->applyVisible(marker, iconProperty);
    UIImageCache::sharedInstance().forgetIconKey(key);
    completion(false, nullptr, platform::format("Can not load image from '%@'.", url));
  });
}

void PluginMarker::setIcon_(const std::shared_ptr<Marker>& marker, const json& iconProperty,
                            Completion completion) {
  // A null marker is answered at once on the calling thread.
  if (!marker) {
    completion(false, nullptr, "marker is null");
    return;
  }
  std::optional<std::string> animation;
  if (const json* a = entry(iconProperty, "animation")) animation = platform::describe(*a);
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());

  // A colour wins over everything else: "url", "size" and "label" are not read.
  if (const json* color = entry(iconProperty, "iconColor")) {
    const auto tint = parsePluginColor(*color);
    platform::MainQueue::post([=] {
      marker->setIcon(Marker::markerImage(tint));
      self->applyVisible(marker, iconProperty);
      self->animateThenComplete(marker, animation, completion);
    });
    return;
  }
  const json* urlEntry = entry(iconProperty, "url");
  // Neither colour nor URL: success at once, with icon, anchors and visibility untouched.
  if (!urlEntry) {
    completion(true, marker, {});
    return;
  }
  std::string url = platform::describe(*urlEntry);
  // -1 means "no size given"; a "size" object that lacks width or height gives 0 for it. Either
  // way iconLoaded does not resize.
  double width = -1, height = -1;
  if (const json* size = entry(iconProperty, "size"); size && size->is_object()) {
    width = static_cast<float>(platform::doubleValue(size->value("width", json(0))));
    height = static_cast<float>(platform::doubleValue(size->value("height", json(0))));
  }
  const std::string key = iconCacheKey(url, width, height);

  // A cache hit still records the marker under the key, with `loaded` false, and never touches the
  // network.
  if (auto cached = UIImageCache::sharedInstance().getCachedImageForKey(key)) {
    assignIconKey(marker, key, false);
    if (const json* label = entry(iconProperty, "label")) cached = drawLabel(cached, *label);
    applyIcon(marker, cached, iconProperty, animation, std::move(completion));
    return;
  }

  // Both helpers capture by value, so they outlive this call inside the asynchronous callbacks.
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
  // Any URL beginning "http", including "https", is tidied and downloaded directly.
  if (url.starts_with("http")) {
    download(tidyAddress(url));
    return;
  }
  // A bare name such as "img/pin.png" becomes "./img/pin.png" and is resolved against the page;
  // "/", "www" and anything with a scheme keep their form.
  if (url.find("://") == std::string::npos && !url.starts_with("/") && !url.starts_with("www") &&
      !url.starts_with("./") && !url.starts_with("../")) {
    url = "./" + url;
  }
  if (url.starts_with("./") || url.starts_with("../")) {
    // Runs of "./" shrink to one: "././a.png" becomes "./a.png".
    const std::string relative = replaceRegex(url, R"((\.\/)+)", "./");
    platform::MainQueue::post([=] {
      std::string base;
      auto host = self->viewController();
      auto webView = host ? std::dynamic_pointer_cast<platform::WebView>(host->webView()) : nullptr;
      // Without a web view the base stays "", and "./a.png" ends up as "/a.png".
      if (webView) base = webView->url().value_or("");
      const auto schemeEnd = base.find("://");
      const auto pathStart =
          schemeEnd == std::string::npos ? std::string::npos : base.find('/', schemeEnd + 3);
      const std::string path = pathStart == std::string::npos ? "" : base.substr(pathStart);
      if (path != "/" && !path.empty()) {
        base = replaceRegex(base, R"(\/+)", "/");
        const auto slash = base.rfind('/');
        if (slash != std::string::npos) base.erase(slash);
      }
      base = replaceRegex(base, R"([#\?].*$)", "");
      base = replaceRegex(base, R"(\/[^\/]+\.[^\/]+$)", "");
      std::string joined = platform::format("%@/%@", base, relative);
      joined = replaceRegex(joined, R"(\/\.\/)", "/");
      joined = replaceRegex(joined, R"(\/+)", "/");
      joined = replaceAll(joined, ":/", "://");
      joined = replaceAll(joined, ":///", "://");
      download(joined);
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
  // Absolute paths load only from inside the app folders; other text is looked up as a named
  // image.
  auto image = path.starts_with("/") ? namedFile(path) : Image::named(path);
  if (image) {
    loaded(image);
    return;
  }
  // When nothing local loads, the original URL, not the resolved path, is tidied and downloaded.
  download(tidyAddress(url));
}

void PluginMarker::downloadImageWithURL(const std::string& url,
                                        std::function<void(bool, std::shared_ptr<Image>)> done) {
  auto work = [url, done] {
    std::string text = url;
    const std::string folder = webFolder();
    // Everything up to the last "assets" is swapped for the web folder's assets folder:
    // ".../www/assets/i.png" becomes "<folder>/assets//i.png".
    if (text.find("assets/") != std::string::npos) {
      text = replaceRegex(text, "^.*assets", platform::format("%@/assets/", folder));
    }
    text = replaceAll(text, "http://localhost:8080", folder);
    text = replaceAll(text, "vorna://localhost", folder);
    // A missing file fails without trying the network; an existing file that namedFile rejects
    // falls through to the download.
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
    // The download gets `url` as it was passed in, and success means only that an image came back.
    overlayimages::downloadImage(url, iconCache, [done](std::shared_ptr<Image> image, bool) {
      done(static_cast<bool>(image), image);
    });
  };
  // When the work cannot be queued, `done` hears false at once on the calling thread.
  if (!onExecuteQueue(work)) done(false, nullptr);
}
