#include "platform/maps/TileLayer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/maps/ShapeDrawing.h"

namespace platform {

// One worker thread per layer, so that a layer whose answers are slow holds up only itself.
// The thread owns the shared state and ends by itself once the layer is gone.
struct TileLayer::Worker {
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  bool stopped = false;
  bool started = false;

  void post(const std::shared_ptr<Worker>& self, std::function<void()> job) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    jobs.push_back(std::move(job));
    if (!started) {
      started = true;
      std::thread([self] { self->run(); }).detach();
    }
    cv.notify_one();
  }
  void run() {
    for (;;) {
      std::function<void()> job;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return stopped || !jobs.empty(); });
        if (jobs.empty()) return;
        job = std::move(jobs.front());
        jobs.pop_front();
      }
      job();
    }
  }
  void stop() {
    std::lock_guard lock(mutex);
    stopped = true;
    jobs.clear();
    cv.notify_all();
  }
};

class TileLayer::Receiver : public TileReceiver {
 public:
  Receiver(std::weak_ptr<Overlay> layer, std::uint64_t generation)
      : layer_(std::move(layer)), generation_(generation) {}
  void receiveTile(unsigned x, unsigned y, unsigned zoom, std::shared_ptr<Image> image) override {
    if (answered_.exchange(true)) return;
    MainQueue::post([layer = layer_, gen = generation_, key = Key{x, y, zoom}, image] {
      auto self = std::static_pointer_cast<TileLayer>(layer.lock());
      if (self && self->generation_ == gen) self->store(key, image);
    });
  }

 private:
  std::weak_ptr<Overlay> layer_;
  std::uint64_t generation_;
  std::atomic<bool> answered_{false};
};

TileLayer::TileLayer() : worker_(std::make_shared<Worker>()) {}

TileLayer::~TileLayer() {
  worker_->stop();
}

const std::shared_ptr<Image>& TileLayer::noTile() {
  static const std::shared_ptr<Image> marker = Image::create({1, 1});
  return marker;
}

void TileLayer::setTileSize(int pixels) {
  if (pixels <= 0 || pixels == tileSize_) return;
  tileSize_ = pixels;
  clearTileCache();
}

void TileLayer::setOpacity(float o) {
  opacity_ = std::clamp(o, 0.0f, 1.0f);
  changed();
}

void TileLayer::clearTileCache() {
  ++generation_;
  tiles_.clear();
  pending_.clear();
  changed();
}

unsigned TileLayer::tileZoomFor(double cameraZoom, double screenScale) const {
  // A tile is drawn at about tileSize / screenScale points.
  double points = tileSize_ / (screenScale > 0 ? screenScale : 1);
  double z = std::floor(cameraZoom - std::log2(points / kWorldSize) + 0.5);
  return static_cast<unsigned>(std::clamp(z, 0.0, 30.0));
}

void TileLayer::request(Key key) const {
  pending_.insert(key);
  auto self =
      std::static_pointer_cast<TileLayer>(std::const_pointer_cast<Overlay>(shared_from_this()));
  auto receiver = std::make_shared<Receiver>(std::weak_ptr<Overlay>(self), generation_);
  std::weak_ptr<TileLayer> weak = self;
  worker_->post(worker_, [weak, key, receiver] {
    if (auto layer = weak.lock()) {
      layer->requestTile(std::get<0>(key), std::get<1>(key), std::get<2>(key), receiver);
    }
  });
}

void TileLayer::store(Key key, std::shared_ptr<Image> image) {
  pending_.erase(key);
  if (!image) return;  // nothing for now: asked again on a later drawing
  constexpr std::size_t kMaxTiles = 1024;
  if (tiles_.size() >= kMaxTiles) {
    unsigned zoom = std::get<2>(key);
    std::erase_if(tiles_, [zoom](const auto& e) { return std::get<2>(e.first) != zoom; });
    if (tiles_.size() >= kMaxTiles) tiles_.clear();
  }
  tiles_[key] = std::move(image);
  changed();
}

void TileLayer::draw(cairo_t* cr, const Projection& projection) const {
  drawTiles(cr, projection, 1);
}

void TileLayer::drawTiles(cairo_t* cr, const Projection& projection, double screenScale) const {
  Size size = projection.viewSize();
  if (size.width <= 0 || size.height <= 0) return;
  unsigned zoom = tileZoomFor(projection.camera().zoom, screenScale);
  double n = std::exp2(zoom), tileWorld = kWorldSize / n;
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (Point corner :
       {Point{0, 0}, Point{size.width, 0}, Point{0, size.height}, Point{size.width, size.height}}) {
    Point w = projection.screenToWorld(corner);
    minX = std::min(minX, w.x), maxX = std::max(maxX, w.x);
    minY = std::min(minY, w.y), maxY = std::max(maxY, w.y);
  }
  long x0 = static_cast<long>(std::floor(minX / tileWorld)),
       x1 = static_cast<long>(std::floor(maxX / tileWorld));
  long y0 = std::max(0L, static_cast<long>(std::floor(minY / tileWorld)));
  long y1 = std::min(static_cast<long>(n) - 1, static_cast<long>(std::floor(maxY / tileWorld)));
  constexpr long kMaxTilesPerDraw = 400;
  if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxTilesPerDraw) return;
  cairo_save(cr);
  applyWorldTransform(cr, projection);
  for (long ty = y0; ty <= y1; ++ty) {
    for (long tx = x0; tx <= x1; ++tx) {
      long wrapped = ((tx % static_cast<long>(n)) + static_cast<long>(n)) % static_cast<long>(n);
      Key key{static_cast<unsigned>(wrapped), static_cast<unsigned>(ty), zoom};
      auto it = tiles_.find(key);
      if (it == tiles_.end()) {
        if (!pending_.count(key)) request(key);
        continue;
      }
      if (it->second == noTile()) continue;
      it->second->draw(cr, Rect(tx * tileWorld, ty * tileWorld, tileWorld, tileWorld), opacity_);
    }
  }
  cairo_restore(cr);
}

}  // namespace platform
