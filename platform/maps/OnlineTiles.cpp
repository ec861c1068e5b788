#include "platform/maps/OnlineTiles.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/URLSession.h"
#include "platform/foundation/Url.h"
#include "platform/maps/BaseMapTiles.h"
#include "platform/ui/Font.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

constexpr std::size_t kMaxTemplateLength = 2048;
// One rule for a tile's load: it may take this long in all, connecting and silence
// included, so a slow but working server's tiles appear.
constexpr double kTileTimeLimit = 60;
// A tile that failed is asked for again, when still shown, after this long; a server's
// Retry-After is kept up to an hour.
constexpr double kTileRetryAfter = 60;
constexpr double kMaxRetryAfter = 3600;
// More tiles than this in one view is not a view we fetch tile by tile.
constexpr long kMaxFetchedPerView = 256;
// Tiles of up to 512 pixels a side (servers' tiles for dense screens) decode; nothing bigger.
constexpr ImageDecodeLimits kTileDecodeLimits{512, 512 * 512};

const std::set<std::string> kPlaceholders = {"{z}", "{x}", "{y}", "{-y}", "{s}", "{r}"};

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
  std::set<std::string> found;
  for (std::size_t at = text.find('{'); at != std::string::npos; at = text.find('{', at + 1)) {
    std::size_t close = text.find('}', at);
    std::string placeholder =
        close == std::string::npos ? text.substr(at, 32) : text.substr(at, close - at + 1);
    if (!kPlaceholders.count(placeholder)) {
      return "the tile URL template has the unknown placeholder " + placeholder +
             " (it takes {z}, {x}, {y} or {-y}, {s} and {r})";
    }
    found.insert(placeholder);
  }
  for (const char* part : {"{z}", "{x}"}) {
    if (!found.count(part)) {
      return std::string("the tile URL template has no ") + part +
             " (it looks like https://tiles.example.org/{z}/{x}/{y}.png)";
    }
  }
  if (!found.count("{y}") && !found.count("{-y}")) {
    return "the tile URL template has no {y} or {-y} (it looks like "
           "https://tiles.example.org/{z}/{x}/{y}.png)";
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

std::string tileURL(const std::string& tileTemplate, unsigned z, unsigned x, unsigned y,
                    double scale) {
  unsigned last = z < 32 ? unsigned((std::uint64_t{1} << z) - 1) : 0;
  std::string url = replaced(tileTemplate, "{z}", std::to_string(z));
  url = replaced(std::move(url), "{x}", std::to_string(x));
  url = replaced(std::move(url), "{-y}", std::to_string(last >= y ? last - y : 0));
  url = replaced(std::move(url), "{y}", std::to_string(y));
  // The same tile always from the same server, so caches see one URL for it.
  url = replaced(std::move(url), "{s}", std::string(1, "abc"[(x + y) % 3]));
  return replaced(std::move(url), "{r}", scale >= 2 ? "@2x" : "");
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
                           double screenScale, const std::weak_ptr<View>& requester) {
  int source = sourceFor(type);
  images_.beginFrame(requester);
  // Past the server's deepest zoom its deepest tiles are drawn larger.
  unsigned z = std::min(baseMapTileZoom(projection.camera().zoom), source_.maxZoom);
  TileSpan span = visibleTiles(projection, z);
  // What the requester shows now replaces what it showed before.
  std::erase_if(wants_, [&](const Want& w) {
    return w.view.expired() || (!w.view.owner_before(requester) && !requester.owner_before(w.view));
  });
  if (source < 0 || span.empty() || span.count() > kMaxFetchedPerView) return;
  int scale = screenScale >= 2 && templateOf(source).find("{r}") != std::string::npos ? 2 : 1;
  // Only the part of the view that reaches the screen asks for tiles: a map partly scrolled
  // out of its window, or clipped by a view it lies in, draws only there.
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  bool visible = x2 > x1 && y2 > y1 && onScreen(requester.lock());
  TileSpan shown = visible ? visibleTiles(projection, span.z, Rect(x1, y1, x2 - x1, y2 - y1)) : TileSpan{};
  if (visible) wants_.push_back(Want{requester, source, shown});

  double now = Clock::current().now();
  bool held = heldUntil_[source] > now;
  if (held) wakeAt(heldUntil_[source]);
  drawTileSpan(
      cr, projection, span,
      [&](unsigned z, unsigned x, unsigned y) { return images_.find(Key{source, z, x, y, scale}); },
      [&](unsigned z, unsigned x, unsigned y) {
        Key key{source, z, x, y, scale};
        if (auto failed = failed_.find(key); failed != failed_.end()) {
          // A coarser tile in memory stands in, else the offline map shows.
          if (failed->second > now) {
            if (visible) wakeAt(failed->second);
            return true;
          }
          failed_.erase(failed);
        }
        if (visible && !held && shown.contains(z, x, y)) enqueue(key);
        return true;
      });
  pump();
}

// Views showing tiles that wait to be asked again are drawn again when the first is due.
void OnlineTileLayer::wakeAt(double time) {
  if (wakeAt_ >= 0 && wakeAt_ <= time) return;
  wakeAt_ = time;
  std::weak_ptr<OnlineTileLayer> weak = weak_from_this();
  MainQueue::postAfter(std::max(0.0, time - Clock::current().now()), [weak, time] {
    auto self = weak.lock();
    if (!self || self->wakeAt_ != time) return;
    self->wakeAt_ = -1;
    for (const Want& w : self->wants_) {
      if (auto view = w.view.lock()) view->setNeedsDisplay();
    }
  });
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
  double now = Clock::current().now();
  while (active_ < source_.maxRequests && !queue_.empty()) {
    Key key = queue_.back();
    queue_.pop_back();
    queued_.erase(key);
    // Scrolled away, zoomed past or taken off screen while it waited: never loaded. A
    // source held by a 429 is asked again when the hold is over and the tile still shown.
    if (!wanted(key) || images_.contains(key) || heldUntil_[key.source] > now) continue;
    start(key);
  }
}

namespace {

// Seconds of a Retry-After (a number of seconds or an HTTP date), kept within an hour; -1
// for none or one that does not read.
double retryAfterSeconds(const URLResponse& response, double now) {
  auto text = response.valueForHTTPHeaderField("Retry-After");
  if (!text || text->empty()) return -1;
  double seconds;
  if (text->find_first_not_of("0123456789") == std::string::npos) {
    seconds = text->size() > 9 ? kMaxRetryAfter : std::stod(*text);
  } else {
    time_t at = curl_getdate(text->c_str(), nullptr);
    if (at == -1) return -1;
    seconds = double(at) - now;
  }
  return std::clamp(seconds, 0.0, kMaxRetryAfter);
}

// The kind of a failed load, as the log tells it.
std::string failureOf(const URLError& error) {
  switch (error.code) {
    case URLErrorCode::ServerCertificateUntrusted:
      return "the server's certificate is not trusted";
    case URLErrorCode::SecureConnectionFailed:
      return "no secure connection could be made";
    case URLErrorCode::TimedOut:
      return "no tile within " + std::to_string(int(kTileTimeLimit)) + " s";
    case URLErrorCode::CannotFindHost:
      return "the server's name is not found";
    case URLErrorCode::CannotConnectToHost:
      return "the server cannot be reached";
    case URLErrorCode::DataLengthExceedsMaximum:
      return "a tile larger than 1 MiB";
    case URLErrorCode::Cancelled:
      return "";  // the layer's own time limit, told as such
    default:
      return error.localizedDescription;
  }
}

}  // namespace

void OnlineTileLayer::start(const Key& key) {
  ++active_;
  loading_.insert(key);
  std::weak_ptr<OnlineTileLayer> weak = weak_from_this();
  std::string url = tileURL(templateOf(key.source), key.z, key.x, key.y, key.scale);
  // Answers the main thread once, whichever of the load, its time limit or an error ends it.
  auto once = std::make_shared<std::atomic<bool>>(false);
  auto answer = [weak, key, url, once](Outcome outcome) {
    if (once->exchange(true)) return;
    MainQueue::post([weak, key, url, outcome = std::move(outcome)]() mutable {
      if (auto self = weak.lock()) self->finished(key, url, std::move(outcome));
    });
  };
  auto session = URLSession::sessionWithDefaultConfiguration();
  // Holds nothing but the answer: once it is given, the time limit ending does nothing.
  MainQueue::postAfter(kTileTimeLimit, [weakSession = std::weak_ptr(session), answer] {
    if (auto s = weakSession.lock()) s->invalidateAndCancel();
    answer(Outcome{nullptr, "no tile within " + std::to_string(int(kTileTimeLimit)) + " s"});
  });
  GlobalQueue::defaultPriority().async([disk = disk_, url, session, answer,
                                        userAgent = source_.userAgent] {
    // Whatever throws here (a body out of memory) still answers, and frees the load's slot.
    try {
      std::optional<TileDiskCache::Entry> kept = disk ? disk->read(url) : std::nullopt;
      if (kept && kept->expires > Date::now()) {
        if (auto image = decodeTile(kept->body)) return answer(Outcome{image});
        disk->remove(url);
        kept.reset();
      }
      URLRequest request = URLRequest::withURL(url);
      request.timeoutInterval = kTileTimeLimit;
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
            try {
              session->finishTasksAndInvalidate();
              answer(loaded(disk, url, kept, validating, std::move(data), response, error));
            } catch (...) {
              answer(Outcome{nullptr, "the tile could not be handled"});
            }
          },
          kMaxTileBytes);
    } catch (...) {
      answer(Outcome{nullptr, "the tile could not be handled"});
    }
  });
}

OnlineTileLayer::Outcome OnlineTileLayer::loaded(const std::shared_ptr<TileDiskCache>& disk,
                                                 const std::string& url,
                                                 const std::optional<TileDiskCache::Entry>& kept,
                                                 bool validating, std::string data,
                                                 const std::optional<URLResponse>& response,
                                                 const std::optional<URLError>& error) {
  double now = Date::now();
  if (error || !response) {
    // Offline: a stale tile is better than none.
    Outcome outcome{kept ? decodeTile(kept->body) : nullptr};
    if (!outcome.image) outcome.failure = error ? failureOf(*error) : "no response";
    return outcome;
  }
  int status = response->statusCode.value_or(0);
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
    return Outcome{image, image ? "" : "a kept tile that is no image"};
  }
  if (status != 200) {
    Outcome outcome{nullptr, "HTTP status " + std::to_string(status), status};
    if (status == 429 || status == 503) outcome.retryAfter = retryAfterSeconds(*response, now);
    return outcome;
  }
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
  return Outcome{image, image ? "" : "a body that is no image", status};
}

void OnlineTileLayer::finished(const Key& key, const std::string& url, Outcome outcome) {
  --active_;
  loading_.erase(key);
  if (outcome.image) {
    images_.store(key, std::move(outcome.image));
  } else {
    double now = Clock::current().now();
    double wait = outcome.retryAfter >= 0 ? std::max(1.0, outcome.retryAfter) : kTileRetryAfter;
    // Offline, every tile shown fails: those whose wait is over go when the list grows.
    if (failed_.size() >= 1024) std::erase_if(failed_, [now](const auto& f) { return f.second <= now; });
    failed_[key] = now + wait;
    // Too many requests: the whole source waits, not only this tile.
    if (outcome.status == 429) heldUntil_[key.source] = std::max(heldUntil_[key.source], now + wait);
    // One line per kind of failure and source, not per tile.
    if (!outcome.failure.empty() && told_.insert({key.source, outcome.failure}).second) {
      log("Map tiles: " + outcome.failure + " (first " + url +
          "); further tiles of this source failing so are not logged");
    }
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
