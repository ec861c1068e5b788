#include "plugins/maps/overlays/PluginTileProvider.h"

#include <cairo.h>

#include <cmath>

#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Font.h"
#include "platform/ui/Screen.h"
#include "platform/web/WebView.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/overlays/OverlayImages.h"

using nlohmann::json;
using platform::Image;

namespace {

// Downloaded tile data kept per provider, at most this many bytes.
constexpr std::uint64_t kImgCacheBytes = 32 << 20;

// The tile size of the options: 512 when absent or outside 1-4096 (the latter logged).
int tileSizeOf(const json& options) {
  const json* size = member(options, "tileSize");
  if (!size) return PluginTileProvider::kDefaultTileSize;
  const double value = std::trunc(static_cast<float>(platform::doubleValue(*size)));
  if (!(value >= 1 && value <= PluginTileProvider::kMaxTileSize)) {
    platform::log("(error)The tileSize %@ is not between 1 and 4096; the tile overlay uses 512.",
                  *size);
    return PluginTileProvider::kDefaultTileSize;
  }
  return static_cast<int>(value);
}

}  // namespace

// One answer to one tile request, whatever happens: a request dropped without one (its
// download cancelled, the provider stopped or gone) answers "no image for now" when its last
// holder lets go.
class PluginTileProvider::Answer {
 public:
  Answer(std::shared_ptr<platform::TileReceiver> receiver, unsigned x, unsigned y, unsigned zoom)
      : receiver_(std::move(receiver)), x_(x), y_(y), zoom_(zoom) {}
  ~Answer() { give(nullptr); }
  void give(std::shared_ptr<Image> image) {
    if (given_.exchange(true) || !receiver_) return;
    receiver_->receiveTile(x_, y_, zoom_, std::move(image));
  }

 private:
  std::shared_ptr<platform::TileReceiver> receiver_;
  const unsigned x_, y_, zoom_;
  std::atomic<bool> given_{false};
};

std::shared_ptr<PluginTileProvider> PluginTileProvider::create(
    const json& options, std::shared_ptr<platform::View> webView) {
  return std::shared_ptr<PluginTileProvider>(new PluginTileProvider(options, std::move(webView)));
}

PluginTileProvider::PluginTileProvider(const json& options, std::shared_ptr<platform::View> webView)
    : webView_(webView), executeQueue_(std::make_unique<platform::OperationQueue>()) {
  if (const json* id = member(options, "mapId")) mapId_ = platform::describe(*id);
  if (const json* id = member(options, "pluginId")) pluginId_ = platform::describe(*id);
  if (const json* debug = member(options, "debug")) isDebug_ = platform::boolValue(*debug);
  setTileSize(tileSizeOf(options));
  imgCache_.setTotalCostLimit(kImgCacheBytes);
}

PluginTileProvider::~PluginTileProvider() {
  // The queue waits for its running operations as it ends, so it must not end on one of its
  // own threads, where the last holder of a provider may let go.
  if (platform::isMainThread()) {
    executeQueue_.reset();
  } else {
    platform::MainQueue::post(
        [queue = std::shared_ptr<platform::OperationQueue>(std::move(executeQueue_))] {});
  }
}

std::string PluginTileProvider::tileKey(unsigned x, unsigned y, unsigned zoom) const {
  return platform::format("%@-%@-%d-%d-%d", mapId_, pluginId_, static_cast<int>(x),
                          static_cast<int>(y), static_cast<int>(zoom));
}

std::string PluginTileProvider::tileEvent(const std::string& key, unsigned x, unsigned y,
                                          unsigned zoom) const {
  return platform::format(
      "javascript:orvane.fireDocumentEvent('%@-%@-tileoverlay', {key: \"%@\", x: %d, y: %d, "
      "zoom: %d});",
      platform::jsStringContent(mapId_), platform::jsStringContent(pluginId_),
      platform::jsStringContent(key), static_cast<int>(x), static_cast<int>(y),
      static_cast<int>(zoom));
}

void PluginTileProvider::execJS(const std::string& script) {
  if (auto webView = std::dynamic_pointer_cast<platform::WebView>(webView_.lock())) {
    webView->evaluateJavaScript(script);
  }
}

bool PluginTileProvider::isStopped() const {
  std::lock_guard lock(tileUrlMapLock_);
  return stopped_;
}

void PluginTileProvider::stop() {
  {
    std::lock_guard lock(tileUrlMapLock_);
    if (stopped_) return;
    stopped_ = true;
    tileUrlMap_.clear();
    // Wakes the waiting request, which finds no URL and answers no image.
    if (waitingKey_ && !signalled_) {
      signalled_ = true;
      semaphore_.signal();
    }
  }
  if (executeQueue_) executeQueue_->cancelAllOperations();
}

void PluginTileProvider::onGetTileUrlFromJS(const std::string& key,
                                            std::optional<std::string> url) {
  std::lock_guard lock(tileUrlMapLock_);
  // Only the answer the waiting request expects, and only once: a late or stray answer
  // would otherwise release a later request before its own answer came.
  if (stopped_ || signalled_ || waitingKey_ != key) return;
  tileUrlMap_[key] = std::move(url);
  signalled_ = true;
  semaphore_.signal();
}

void PluginTileProvider::requestTile(unsigned x, unsigned y, unsigned zoom,
                                     std::shared_ptr<platform::TileReceiver> receiver) {
  auto answer = std::make_shared<Answer>(std::move(receiver), x, y, zoom);
  const std::string key = tileKey(x, y, zoom);
  std::optional<std::string> url;
  bool answered = false;
  {
    std::lock_guard one(requestLock_);
    {
      std::lock_guard lock(tileUrlMapLock_);
      if (stopped_) return;  // no image
      waitingKey_ = key;
      signalled_ = false;
    }
    std::weak_ptr<PluginTileProvider> weak =
        std::static_pointer_cast<PluginTileProvider>(shared_from_this());
    platform::OperationQueue::mainQueue().addOperation([weak, script = tileEvent(key, x, y, zoom)] {
      if (auto self = weak.lock()) self->execJS(script);
    });
    const bool woken = semaphore_.wait(kAnswerWait);
    std::lock_guard lock(tileUrlMapLock_);
    // A signal given after the wait gave up is taken here, so it never releases the next
    // request.
    if (!woken && signalled_) semaphore_.tryWait();
    waitingKey_.reset();
    signalled_ = false;
    if (stopped_) return;  // no image
    if (auto it = tileUrlMap_.find(key); it != tileUrlMap_.end()) {
      url = std::move(it->second);
      answered = true;
      tileUrlMap_.erase(it);
    }
  }
  resolve(answered ? url : std::nullopt, x, y, zoom, answer);
}

std::shared_ptr<Image> PluginTileProvider::fitted(std::shared_ptr<Image> image) const {
  const double side = tileSize();
  if (image && (image->size().width != side || image->size().height != side)) {
    return resize(image, side, side);
  }
  return image;
}

std::shared_ptr<Image> PluginTileProvider::emptyTile(unsigned x, unsigned y, unsigned zoom,
                                                     const std::optional<std::string>& url) {
  return isDebug_ ? drawDebugInfoWithImage(nullptr, x, y, zoom, url) : TileLayer::noTile();
}

void PluginTileProvider::resolve(const std::optional<std::string>& url, unsigned x, unsigned y,
                                 unsigned zoom, const std::shared_ptr<Answer>& answer) {
  // a. No answer.
  if (!url || url->find("(null)") != std::string::npos) {
    answer->give(emptyTile(x, y, zoom, std::nullopt));
    return;
  }
  // b. Inline data: no debug drawing; data that is no image gives no image.
  if (url->find("data:image/") != std::string::npos && url->find(";base64,") != std::string::npos) {
    answer->give(fitted(overlayimages::inlineImage(*url)));
    return;
  }
  // c. The network.
  if (url->starts_with("http")) {
    downloadImageWithX(x, y, zoom, *url, answer);
    return;
  }
  // d. A local file; "vorna://localhost" names the web folder, and nothing leaves it.
  std::string text = replaceAll(*url, "file://", "");
  constexpr std::string_view kLocalOrigin = "vorna://localhost";
  if (text.starts_with(kLocalOrigin)) {
    auto file =
        overlayimages::webFolderFile(std::string_view(text).substr(kLocalOrigin.size()), false);
    if (!file) {
      answer->give(emptyTile(x, y, zoom, std::nullopt));
      return;
    }
    text = *file;
  }
  if (text.starts_with("http://") || text.starts_with("https://")) {
    downloadImageWithX(x, y, zoom, text, answer);
    return;
  }
  // A relative path would be read from the working folder: it names no tile.
  auto image = text.starts_with("/")
                   ? overlayimages::imageFile(text, platform::Screen::main().scale())
                   : nullptr;
  if (!image) {
    answer->give(emptyTile(x, y, zoom, std::nullopt));
    return;
  }
  image = fitted(image);
  answer->give(isDebug_ ? drawDebugInfoWithImage(image, x, y, zoom, std::nullopt) : image);
}

void PluginTileProvider::downloadImageWithX(unsigned x, unsigned y, unsigned zoom,
                                            const std::string& url,
                                            const std::shared_ptr<Answer>& answer) {
  std::weak_ptr<PluginTileProvider> weak =
      std::static_pointer_cast<PluginTileProvider>(shared_from_this());
  // Downloaded images keep their own size.
  auto finish = [weak, x, y, zoom, url, answer](std::shared_ptr<Image> image, bool failed) {
    auto self = weak.lock();
    if (!self || self->isStopped()) return;  // no image
    if (failed) {
      answer->give(self->emptyTile(x, y, zoom, url));
    } else {
      answer->give(image && self->isDebug_ ? self->drawDebugInfoWithImage(image, x, y, zoom, url)
                                           : image);
    }
  };
  executeQueue_->addOperation([weak, url, finish] {
    auto self = weak.lock();
    if (!self) return;
    overlayimages::DownloadCache cache;
    cache.find = [weak](const std::string& address) -> std::shared_ptr<Image> {
      auto provider = weak.lock();
      auto data = provider ? provider->imgCache_.objectForKey(address) : std::nullopt;
      return data ? Image::fromData(*data, 1) : nullptr;
    };
    cache.keep = [weak](const std::string& address, const std::string& data,
                        const std::shared_ptr<Image>&) {
      if (auto provider = weak.lock()) provider->imgCache_.setObject(data, address, data.size());
    };
    self.reset();  // the download holds the provider only weakly
    overlayimages::downloadImage(url, cache, finish);
  });
}

std::shared_ptr<Image> PluginTileProvider::drawDebugInfoWithImage(
    std::shared_ptr<Image> image, unsigned x, unsigned y, unsigned zoom,
    const std::optional<std::string>& url) {
  const double side = tileSize();
  auto result = Image::create({side, side}, platform::Screen::main().scale());
  cairo_t* cr = cairo_create(result->surface());
  cairo_scale(cr, result->scale(), result->scale());
  if (image) image->draw(cr, platform::Rect(0, 0, side, side));
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_DEFAULT);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_set_line_width(cr, 2.0);
  cairo_move_to(cr, side, 0);
  cairo_line_to(cr, 0, 0);
  cairo_line_to(cr, 0, side);
  cairo_stroke(cr);
  const std::string text =
      platform::format("x = %d, y = %d, zoom = %d%@", static_cast<int>(x), static_cast<int>(y),
                       static_cast<int>(zoom), url ? platform::format("\n%@", *url) : "");
  platform::drawText(cr, text, platform::Rect(30, 30, side - 30, side - 30),
                     platform::TextStyle{platform::Font::systemFont(30.0), platform::Color::red(),
                                         platform::TextAlignment::Left});
  cairo_destroy(cr);
  cairo_surface_mark_dirty(result->surface());
  return result;
}
