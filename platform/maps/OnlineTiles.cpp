#include "platform/maps/OnlineTiles.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/Url.h"
#include "platform/maps/BaseMapTiles.h"
#include "platform/ui/Font.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

constexpr std::size_t kMaxTemplateLength = 2048;
// A load may take this long to connect or stay silent, and this long in all.
constexpr double kTileTimeout = 15;
constexpr double kTileTotalLimit = 60;
// A tile that failed is asked for again, when still shown, after this long.
constexpr double kTileRetryAfter = 60;
// More tiles than this in one view is not a view we fetch tile by tile.
constexpr long kMaxFetchedPerView = 256;
// Tiles of up to 512 pixels a side (servers' tiles for dense screens) decode; nothing bigger.
constexpr ImageDecodeLimits kTileDecodeLimits{512, 512 * 512};

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

std::shared_ptr<Image> decodeTile(const std::string& body) {
  return body.empty() ? nullptr : Image::fromData(body, 1, kTileDecodeLimits);
}

// Whether a view is where a person sees it: in a window, and neither it nor any view it
// lies in hidden.
bool onScreen(const std::shared_ptr<View>& view) {
  if (!view || !view->window()) return false;
  for (auto v = view; v; v = v->superview()) {
    if (v->isHidden() || v->alpha() <= 0) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> tileTemplateError(const std::string& text) {
  if (text.empty()) return "the tile URL template is empty";
  if (text.size() > kMaxTemplateLength) return "the tile URL template is too long";
  for (const char* part : {"{z}", "{x}", "{y}"}) {
    if (text.find(part) == std::string::npos) {
      return std::string("the tile URL template has no ") + part +
             " (it looks like https://tiles.example.org/{z}/{x}/{y}.png)";
    }
  }
  auto url = Url::parse(tileURL(text, 0, 0, 0));
  std::string scheme = url && url->scheme() ? *url->scheme() : "";
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (scheme != "http" && scheme != "https") {
    return "the tile URL template must be an http or https URL";
  }
  if (!url->host() || url->host()->empty()) return "the tile URL template has no host";
  return std::nullopt;
}

std::string tileURL(const std::string& tileTemplate, unsigned z, unsigned x, unsigned y) {
  std::string url = replaced(tileTemplate, "{z}", std::to_string(z));
  url = replaced(std::move(url), "{x}", std::to_string(x));
  return replaced(std::move(url), "{y}", std::to_string(y));
}

std::shared_ptr<OnlineTileLayer> OnlineTileLayer::create(OnlineTileSource source,
                                                         std::string* error) {
  for (const std::string* t : {&source.tiles, &source.satellite}) {
    if (t->empty()) continue;
    if (auto problem = tileTemplateError(*t)) {
      if (error) *error = *problem;
      return nullptr;
    }
  }
  return std::shared_ptr<OnlineTileLayer>(new OnlineTileLayer(std::move(source)));
}

OnlineTileLayer::OnlineTileLayer(OnlineTileSource source) : source_(std::move(source)) {
  source_.maxRequests = std::max(1, source_.maxRequests);
  images_.setLimit(source_.memoryBytes);
  if (!source_.cacheFolder.empty()) {
    disk_ = std::make_shared<TileDiskCache>(source_.cacheFolder, source_.diskCacheBytes);
  }
}

int OnlineTileLayer::sourceFor(MapType type) const {
  switch (type) {
    case MapType::Normal:
    case MapType::Terrain:
      return source_.tiles.empty() ? -1 : 0;
    case MapType::Satellite:
    case MapType::Hybrid:
      return source_.satellite.empty() ? -1 : 1;
    default:
      return -1;
  }
}

const std::string& OnlineTileLayer::templateOf(int source) const {
  return source == 1 ? source_.satellite : source_.tiles;
}

bool OnlineTileLayer::drawsType(MapType type) const {
  return sourceFor(type) >= 0;
}

void OnlineTileLayer::draw(cairo_t* cr, const Projection& projection, MapType type,
                           double /*screenScale*/, const std::weak_ptr<View>& requester) {
  int source = sourceFor(type);
  TileSpan span = visibleTiles(projection, baseMapTileZoom(projection.camera().zoom));
  // What the requester shows now replaces what it showed before.
  std::erase_if(wants_, [&](const Want& w) {
    return w.view.expired() || (!w.view.owner_before(requester) && !requester.owner_before(w.view));
  });
  if (source < 0 || span.empty() || span.count() > kMaxFetchedPerView) return;
  // Only the part of the view that reaches the screen asks for tiles: a map partly scrolled
  // out of its window, or clipped by a view it lies in, draws only there.
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  bool visible = x2 > x1 && y2 > y1 && onScreen(requester.lock());
  TileSpan shown = visible ? visibleTiles(projection, span.z, Rect(x1, y1, x2 - x1, y2 - y1)) : TileSpan{};
  if (visible) wants_.push_back(Want{requester, source, shown});

  double now = Clock::current().now();
  drawTileSpan(
      cr, projection, span,
      [&](unsigned z, unsigned x, unsigned y) { return images_.find(Key{source, z, x, y}); },
      [&](unsigned z, unsigned x, unsigned y) {
        Key key{source, z, x, y};
        if (auto failed = failed_.find(key); failed != failed_.end()) {
          if (failed->second > now) return false;  // the offline map shows here
          failed_.erase(failed);
        }
        if (visible && shown.contains(z, x, y)) enqueue(key);
        return true;
      });
  pump();
}

void OnlineTileLayer::enqueue(const Key& key) {
  if (loading_.count(key) || !queued_.insert(key).second) return;
  queue_.push_back(key);
}

bool OnlineTileLayer::wanted(const Key& key) {
  for (const Want& w : wants_) {
    if (w.source != key.source || !w.span.contains(key.z, key.x, key.y)) continue;
    if (onScreen(w.view.lock())) return true;
  }
  return false;
}

void OnlineTileLayer::pump() {
  while (active_ < source_.maxRequests && !queue_.empty()) {
    Key key = queue_.back();
    queue_.pop_back();
    queued_.erase(key);
    // Scrolled away, zoomed past or taken off screen while it waited: never loaded.
    if (!wanted(key) || images_.contains(key)) continue;
    start(key);
  }
}

void OnlineTileLayer::start(const Key& key) {
  ++active_;
  loading_.insert(key);
  std::weak_ptr<OnlineTileLayer> weak = weak_from_this();
  // Answers the main thread once, whichever of the load, its time limit or an error ends it.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto answer = [weak, key, once](std::shared_ptr<Image> image) {
    if (once->exchange(true)) return;
    MainQueue::post([weak, key, image = std::move(image)]() mutable {
      if (auto self = weak.lock()) self->finished(key, std::move(image));
    });
  };
  std::string url = tileURL(templateOf(key.source), key.z, key.x, key.y);
  auto session = URLSession::sessionWithDefaultConfiguration();
  // Holds nothing but the answer: once it is given, the time limit ending does nothing.
  MainQueue::postAfter(kTileTotalLimit, [weakSession = std::weak_ptr(session), answer] {
    if (auto s = weakSession.lock()) s->invalidateAndCancel();
    answer(nullptr);
  });
  GlobalQueue::defaultPriority().async([disk = disk_, url, session, answer,
                                        userAgent = source_.userAgent] {
    std::optional<TileDiskCache::Entry> kept = disk ? disk->read(url) : std::nullopt;
    if (kept && kept->expires > Date::now()) {
      if (auto image = decodeTile(kept->body)) return answer(image);
      disk->remove(url);
      kept.reset();
    }
    URLRequest request = URLRequest::withURL(url);
    request.timeoutInterval = kTileTimeout;
    request.HTTPShouldHandleCookies = false;
    if (!userAgent.empty()) request.setValue(userAgent, "User-Agent");
    if (kept && !kept->etag.empty()) request.setValue(kept->etag, "If-None-Match");
    if (kept && !kept->lastModified.empty()) {
      request.setValue(kept->lastModified, "If-Modified-Since");
    }
    bool validating = kept && (!kept->etag.empty() || !kept->lastModified.empty());
    session->dataTaskWithRequest(
        request,
        [disk, url, kept, validating, answer, session](std::string data,
                                                        std::optional<URLResponse> response,
                                                        std::optional<URLError> error) {
          session->finishTasksAndInvalidate();
          double now = Date::now();
          int status = response ? response->statusCode.value_or(0) : 0;
          if (error || !response) {
            // Offline: a stale tile is better than none.
            return answer(kept ? decodeTile(kept->body) : nullptr);
          }
          if (status == 304 && validating) {
            // What the cache knew, updated with what the 304 says, is the response now.
            TileDiskCache::Entry entry = *kept;
            entry.headers = tileRevalidatedHeaders(kept->headers, *response, now);
            URLResponse merged = URLResponse::http(url, 200, entry.headers);
            TileFreshness freshness = tileFreshness(merged, now);
            entry.expires = freshness.expires;
            entry.etag = merged.valueForHTTPHeaderField("ETag").value_or("");
            entry.lastModified = merged.valueForHTTPHeaderField("Last-Modified").value_or("");
            auto image = decodeTile(entry.body);
            if (disk) {
              if (image && freshness.storable) {
                disk->write(url, entry);
              } else {
                disk->remove(url);
              }
            }
            return answer(image);
          }
          if (status != 200) return answer(nullptr);
          auto image = decodeTile(data);
          TileFreshness freshness = tileFreshness(*response, now);
          if (disk) {
            if (image && freshness.storable) {
              TileDiskCache::Entry entry;
              entry.body = std::move(data);
              entry.expires = freshness.expires;
              entry.etag = response->valueForHTTPHeaderField("ETag").value_or("");
              entry.lastModified = response->valueForHTTPHeaderField("Last-Modified").value_or("");
              entry.headers = tileCachingHeaders(*response, now);
              disk->write(url, entry);
            } else if (kept) {
              disk->remove(url);
            }
          }
          answer(image);
        },
        kMaxTileBytes);
  });
}

void OnlineTileLayer::finished(const Key& key, std::shared_ptr<Image> image) {
  --active_;
  loading_.erase(key);
  if (image) {
    images_.store(key, std::move(image));
  } else {
    double now = Clock::current().now();
    // Offline, every tile shown fails: those whose wait is over go when the list grows.
    if (failed_.size() >= 1024) std::erase_if(failed_, [now](const auto& f) { return f.second <= now; });
    failed_[key] = now + kTileRetryAfter;
  }
  for (const Want& w : wants_) {
    if (w.source != key.source || !w.span.contains(key.z, key.x, key.y)) continue;
    if (auto view = w.view.lock()) view->setNeedsDisplay();
  }
  pump();
}

void OnlineTileLayer::drawAttribution(cairo_t* cr, Rect area, MapType type) {
  if (sourceFor(type) < 0 || source_.attribution.empty()) return;
  constexpr double kPad = 3, kMarginPts = 4;
  Font font = Font::systemFont(10);
  double maxWidth = std::max(0.0, area.width() - 2 * kMarginPts - 2 * kPad);
  if (maxWidth <= 0) return;
  if (attributionWidth_ != maxWidth) {
    attributionWidth_ = maxWidth;
    attributionSize_ = measureText(source_.attribution, font, {maxWidth, 40});
  }
  Size text = attributionSize_;
  Rect box(area.minX() + kMarginPts, area.maxY() - kMarginPts - text.height - 2 * kPad,
           text.width + 2 * kPad, text.height + 2 * kPad);
  cairo_save(cr);
  cairo_rectangle(cr, box.x(), box.y(), box.width(), box.height());
  cairo_set_source_rgba(cr, 1, 1, 1, 0.8);
  cairo_fill(cr);
  drawText(cr, source_.attribution,
           Rect(box.x() + kPad, box.y() + kPad, maxWidth, text.height),
           TextStyle{font, Color::rgba(0.15, 0.15, 0.15), TextAlignment::Left});
  cairo_restore(cr);
}

}  // namespace platform
