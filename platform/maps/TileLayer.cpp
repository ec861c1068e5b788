#include "platform/maps/TileLayer.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/ThreadStarter.h"
#include "platform/maps/ShapeDrawing.h"
#include "platform/maps/TileGrid.h"

namespace platform {

// One worker thread per layer, so that a layer whose answers are slow holds up only itself.
// The thread owns the shared state and ends by itself once the layer is gone.
struct TileLayer::Worker {
  // A tile request, and its answer for when it cannot be asked.
  struct Job {
    std::function<void()> ask;
    std::function<void()> fail;
  };

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Job> jobs;
  bool stopped = false;
  bool started = false;

  void post(const std::shared_ptr<Worker>& self, Job job) {
    std::lock_guard lock(mutex);
    if (stopped) return;
    jobs.push_back(std::move(job));
    if (!started) {
      started = true;
      startDetachedThread([self] { self->run(); }, [self] { self->failWithoutThread(); });
    }
    cv.notify_one();
  }
  // Its thread could not be made. A request may wait long for its answer (a page's, 10 s),
  // so none runs on the starter's thread: each waiting one fails as a tile that could not be
  // had (asked again on a later drawing), and the next request asks for a thread again.
  void failWithoutThread() {
    std::deque<Job> failed;
    {
      std::lock_guard lock(mutex);
      started = false;
      failed.swap(jobs);
    }
    for (auto& job : failed) job.fail();
  }
  void run() {
    for (;;) {
      std::function<void()> ask;
      {
        std::unique_lock lock(mutex);
        cv.wait(lock, [this] { return stopped || !jobs.empty(); });
        if (jobs.empty()) return;
        ask = std::move(jobs.front().ask);
        jobs.pop_front();
      }
      ask();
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
  // Named one by one: clang 14 cannot capture a structured binding.
  const unsigned x = std::get<0>(key), y = std::get<1>(key), zoom = std::get<2>(key);
  worker_->post(worker_, {[weak, x, y, zoom, receiver] {
                            if (auto layer = weak.lock()) layer->requestTile(x, y, zoom, receiver);
                          },
                          [x, y, zoom, receiver] { receiver->receiveTile(x, y, zoom, nullptr); }});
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
  TileSpan span = visibleTiles(projection, tileZoomFor(projection.camera().zoom, screenScale));
  constexpr long kMaxTilesPerDraw = 400;
  if (span.empty() || span.count() > kMaxTilesPerDraw) return;
  cairo_save(cr);
  applyWorldTransform(cr, projection);
  for (long ty = span.y0; ty <= span.y1; ++ty) {
    for (long tx = span.x0; tx <= span.x1; ++tx) {
      Key key{span.column(tx), static_cast<unsigned>(ty), span.z};
      auto it = tiles_.find(key);
      if (it == tiles_.end()) {
        if (!pending_.count(key)) request(key);
        continue;
      }
      if (it->second == noTile()) continue;
      it->second->draw(
          cr, Rect(tx * span.tileWorld, ty * span.tileWorld, span.tileWorld, span.tileWorld),
          opacity_);
    }
  }
  cairo_restore(cr);
}

}  // namespace platform
