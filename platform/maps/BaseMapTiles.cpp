#include "platform/maps/BaseMapTiles.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ThreadStarter.h"
#include "platform/maps/ShapeDrawing.h"

namespace platform {

namespace {

constexpr double kTileSize = 256;
constexpr unsigned kMaxTileZoom = 22;
// A tile not drawn for this many frames (of any map) is no longer wanted: its job is dropped.
constexpr std::uint64_t kStaleFrames = 8;
// Geometry reaches this far past a tile's edge, so antialiased edges and strokes meet.
constexpr double kMargin = 4;
// More tiles than this in one view is not a view we draw tile by tile.
constexpr long kMaxTilesPerView = 512;

bool disjoint(const BaseMapRun& run, const std::int64_t box[4]) {
  return run.maxX < box[0] || run.minX > box[2] || run.maxY < box[1] || run.minY > box[3];
}

// Sutherland-Hodgman: the ring cut to the square [lo, hi]^2. Concave rings may gain edges
// along the square's sides, which enclose nothing.
void clipRing(std::vector<Point>& ring, std::vector<Point>& scratch, double lo, double hi) {
  for (int side = 0; side < 4 && !ring.empty(); ++side) {
    auto inside = [&](Point p) {
      switch (side) {
        case 0: return p.x >= lo;
        case 1: return p.x <= hi;
        case 2: return p.y >= lo;
        default: return p.y <= hi;
      }
    };
    auto cross = [&](Point a, Point b) {
      double edge = side == 0 || side == 2 ? lo : hi;
      if (side < 2) {
        double t = (edge - a.x) / (b.x - a.x);
        return Point{edge, a.y + t * (b.y - a.y)};
      }
      double t = (edge - a.y) / (b.y - a.y);
      return Point{a.x + t * (b.x - a.x), edge};
    };
    scratch.clear();
    Point prev = ring.back();
    bool prevIn = inside(prev);
    for (Point cur : ring) {
      bool curIn = inside(cur);
      if (curIn != prevIn) scratch.push_back(cross(prev, cur));
      if (curIn) scratch.push_back(cur);
      prev = cur, prevIn = curIn;
    }
    ring.swap(scratch);
  }
}

}  // namespace

std::string BaseMapPalette::key() const {
  std::string key;
  char buf[12];
  for (const Color* c : {&water, &land, &border, &text, &halo}) {
    auto v = [](double x) { return static_cast<unsigned>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
    std::snprintf(buf, sizeof buf, "%02x%02x%02x%02x", v(c->r), v(c->g), v(c->b), v(c->a));
    key += buf;
  }
  key += borders ? 'b' : '-';
  key += labels ? 'l' : '-';
  return key;
}

Rect visibleWorldRect(const Projection& projection) {
  return visibleWorldRect(projection, Rect({0, 0}, projection.viewSize()));
}

Rect visibleWorldRect(const Projection& projection, Rect part) {
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (Point corner : {Point{part.minX(), part.minY()}, Point{part.maxX(), part.minY()},
                       Point{part.minX(), part.maxY()}, Point{part.maxX(), part.maxY()}}) {
    Point w = projection.screenToWorld(corner);
    minX = std::min(minX, w.x), maxX = std::max(maxX, w.x);
    minY = std::min(minY, w.y), maxY = std::max(maxY, w.y);
  }
  return Rect(minX, minY, maxX - minX, maxY - minY);
}

unsigned baseMapTileZoom(double cameraZoom) {
  if (!std::isfinite(cameraZoom)) return 0;
  return static_cast<unsigned>(std::clamp(std::floor(cameraZoom + 0.5), 0.0, double(kMaxTileZoom)));
}

std::shared_ptr<Image> renderBaseMapTile(const BaseMapData& data, const BaseMapPalette& palette,
                                         unsigned z, unsigned x, unsigned y, double scale) {
  auto image = Image::create({kTileSize, kTileSize}, scale);
  if (!image) return nullptr;
  cairo_t* cr = cairo_create(image->surface());
  cairo_scale(cr, scale, scale);
  auto fill = [&](const Color& c) { cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a); };
  fill(palette.water);
  cairo_paint(cr);

  const auto& levels = data.levels();
  if (!levels.empty()) {
    // 1:110m up to zoom 2, 1:50m up to 4, 1:10m from 5.
    std::size_t li = std::min<std::size_t>(z <= 2 ? 0 : z <= 4 ? 1 : 2, levels.size() - 1);
    const BaseMapLevel& level = levels[li];
    const auto& pts = data.points();
    double k = std::ldexp(1.0, static_cast<int>(z));  // tile points per world point
    double tileWorld = kWorldSize / k;
    double ox = x * tileWorld, oy = y * tileWorld;
    double m = kMargin / k;
    std::int64_t box[4] = {std::int64_t(std::floor((ox - m) / kBaseMapUnit)),
                           std::int64_t(std::floor((oy - m) / kBaseMapUnit)),
                           std::int64_t(std::ceil((ox + tileWorld + m) / kBaseMapUnit)),
                           std::int64_t(std::ceil((oy + tileWorld + m) / kBaseMapUnit))};
    auto toTile = [&](std::uint32_t i) {
      return Point{(pts[2 * i] * kBaseMapUnit - ox) * k, (pts[2 * i + 1] * kBaseMapUnit - oy) * k};
    };
    auto inside = [&](const BaseMapRun& r) {
      return r.minX >= box[0] && r.maxX <= box[2] && r.minY >= box[1] && r.maxY <= box[3];
    };

    std::vector<Point> ring, scratch;
    for (const BaseMapRun& run : level.land) {
      if (disjoint(run, box)) continue;
      ring.clear();
      for (std::uint32_t i = 0; i < run.count; ++i) ring.push_back(toTile(run.first + i));
      if (!inside(run)) clipRing(ring, scratch, -kMargin, kTileSize + kMargin);
      if (ring.size() < 3) continue;
      // Points closer than a quarter point to the last one drawn add nothing.
      Point last = ring[0];
      cairo_move_to(cr, last.x, last.y);
      for (std::size_t i = 1; i < ring.size(); ++i) {
        Point p = ring[i];
        if (std::abs(p.x - last.x) < 0.25 && std::abs(p.y - last.y) < 0.25) continue;
        cairo_line_to(cr, p.x, p.y);
        last = p;
      }
      cairo_close_path(cr);
    }
    // Even-odd: lakes cut out of the land are holes whatever their winding.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    fill(palette.land);
    cairo_fill(cr);

    if (palette.borders) {
      double lo = -kMargin, hi = kTileSize + kMargin;
      for (const BaseMapRun& run : level.borders) {
        if (disjoint(run, box)) continue;
        bool pen = false;
        Point a = toTile(run.first);
        for (std::uint32_t i = 1; i < run.count; ++i) {
          Point b = toTile(run.first + i);
          if (std::max(a.x, b.x) < lo || std::min(a.x, b.x) > hi || std::max(a.y, b.y) < lo ||
              std::min(a.y, b.y) > hi) {
            pen = false;
          } else {
            if (!pen) cairo_move_to(cr, a.x, a.y);
            cairo_line_to(cr, b.x, b.y);
            pen = true;
          }
          a = b;
        }
      }
      fill(palette.border);
      cairo_set_line_width(cr, z < 4 ? 0.6 : 1.0);
      cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
      cairo_stroke(cr);
    }
  }
  cairo_destroy(cr);
  cairo_surface_flush(image->surface());
  return image;
}

BaseMapTiles& BaseMapTiles::shared() {
  // Never destroyed: its workers wait for jobs for as long as the process lives.
  static BaseMapTiles* tiles = new BaseMapTiles();
  return *tiles;
}

BaseMapTiles::BaseMapTiles() {
  unsigned n = std::clamp(std::thread::hardware_concurrency() / 2, 1u, 2u);
  std::lock_guard lock(mutex_);
  for (unsigned i = 0; i < n; ++i) startWorkerLocked();
}

void BaseMapTiles::startWorkerLocked() {
  ++startingWorkers_;
  startDetachedThread(
      [this] {
        {
          std::lock_guard lock(mutex_);
          --startingWorkers_;
          ++workers_;
        }
        workerLoop();
      },
      [this] { drawWithoutWorkers(); });
}

void BaseMapTiles::workerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      if (!takeJobLocked(job)) continue;
    }
    draw(job);
  }
}

void BaseMapTiles::drawWithoutWorkers() {
  // No worker could be made: while there is none, the tiles are drawn here, on the starter's
  // thread (or the main thread), and the next request asks for a worker again. A tile drawn
  // from the data in memory is short and waits on nothing, so it may.
  std::unique_lock lock(mutex_);
  while (workers_ == 0 && !jobs_.empty()) {
    Job job;
    if (!takeJobLocked(job)) continue;
    lock.unlock();
    draw(job);
    lock.lock();
  }
  --startingWorkers_;
}

bool BaseMapTiles::takeJobLocked(Job& job) {
  job = std::move(jobs_.back());
  jobs_.pop_back();
  auto it = pending_.find(job.key);
  if (it == pending_.end()) return false;
  if (it->second + kStaleFrames < frame_) {
    // Scrolled away before its turn; whoever still shows it asks again.
    pending_.erase(it);
    MainQueue::post([] { shared().notifyRequesters(); });
    return false;
  }
  return true;
}

void BaseMapTiles::draw(const Job& job) {
  std::shared_ptr<Image> image;
  if (auto data = BaseMapData::shared()) {
    image = renderBaseMapTile(*data, job.palette, job.key.z, job.key.x, job.key.y, job.scale);
  }
  MainQueue::post([key = job.key, image = std::move(image)]() mutable {
    BaseMapTiles& tiles = shared();
    {
      std::lock_guard lock(tiles.mutex_);
      tiles.pending_.erase(key);
    }
    if (image) tiles.cache_.store(key, std::move(image));
    tiles.notifyRequesters();
  });
}

void BaseMapTiles::request(const Job& job) {
  std::lock_guard lock(mutex_);
  auto [it, added] = pending_.try_emplace(job.key, frame_);
  it->second = frame_;
  if (!added) return;
  jobs_.push_back(job);
  // Not one worker could be made so far: ask again.
  if (workers_ == 0 && startingWorkers_ == 0) startWorkerLocked();
  wake_.notify_one();
}

void BaseMapTiles::notifyRequesters() {
  auto requesters = std::move(requesters_);
  requesters_.clear();
  for (const auto& weak : requesters) {
    if (auto view = weak.lock()) view->setNeedsDisplay();
  }
}

BaseMapTiles::Draw BaseMapTiles::draw(cairo_t* cr, const Projection& projection,
                                      const BaseMapPalette& palette, double screenScale,
                                      const std::weak_ptr<View>& requester) {
  auto partial = [&] {
    bool known = std::any_of(requesters_.begin(), requesters_.end(), [&](const auto& w) {
      return !w.owner_before(requester) && !requester.owner_before(w);
    });
    if (!known) requesters_.push_back(requester);
    return Draw::Partial;
  };
  // What this view drew before no longer holds its tiles past the memory bound.
  cache_.beginFrame(requester);
  // Under tiles still missing the land colour stands in; beyond the world's north and south
  // edges there is no land, so water is drawn there.
  auto fillGround = [&] {
    Rect seen = visibleWorldRect(projection);
    cairo_save(cr);
    applyWorldTransform(cr, projection);
    const Color& w = palette.water;
    cairo_set_source_rgba(cr, w.r, w.g, w.b, w.a);
    cairo_rectangle(cr, seen.x(), seen.y(), seen.width(), seen.height());
    cairo_fill(cr);
    double top = std::max(seen.minY(), 0.0), bottom = std::min(seen.maxY(), kWorldSize);
    if (top < bottom) {
      const Color& l = palette.land;
      cairo_set_source_rgba(cr, l.r, l.g, l.b, l.a);
      cairo_rectangle(cr, seen.x(), top, seen.width(), bottom - top);
      cairo_fill(cr);
    }
    cairo_restore(cr);
  };
  if (dataState_ == DataState::Unknown) {
    dataState_ = DataState::Loading;
    GlobalQueue::defaultPriority().async([] {
      bool present = BaseMapData::shared() != nullptr;
      MainQueue::post([present] {
        shared().dataState_ = present ? DataState::Present : DataState::Missing;
        shared().notifyRequesters();
      });
    });
  }
  if (dataState_ == DataState::Missing) return Draw::Unavailable;
  if (dataState_ != DataState::Present) {
    fillGround();
    return partial();
  }

  TileSpan span = visibleTiles(projection, baseMapTileZoom(projection.camera().zoom));
  fillGround();
  if (span.empty()) return Draw::Complete;
  if (span.count() > kMaxTilesPerView) return partial();

  double pixelScale = std::clamp(screenScale, 1.0, 4.0);
  std::string paletteKey = palette.key();
  int scaleKey = int(std::lround(pixelScale * 1000));
  {
    std::lock_guard lock(mutex_);
    ++frame_;
  }
  bool complete = drawTileSpan(
      cr, projection, span,
      [&](unsigned z, unsigned x, unsigned y) { return cache_.find(Key{paletteKey, z, x, y, scaleKey}); },
      [&](unsigned z, unsigned x, unsigned y) {
        request(Job{Key{paletteKey, z, x, y, scaleKey}, palette, pixelScale});
        return true;
      });
  return complete ? Draw::Complete : partial();
}

}  // namespace platform
