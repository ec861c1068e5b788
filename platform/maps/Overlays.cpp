/*
 * Draws the overlay kinds on a map view and keeps them current: each setter stores its value, then
 * asks the map view it is on to redraw. Markers draw an icon or a shared default pin at an anchor,
 * rotate it, hit-test taps against it and move it through keyframe animations driven by the
 * animation ticker. Circles, polylines and polygons turn into rings of coordinates for drawShape.
 * Ground overlays stretch an image over bounds in world coordinates. Tile layers ask their
 * subclass for tiles on one worker thread per layer and get answers back on the main queue, where
 * the tiles are cached by x, y and zoom.
 */
#include "platform/maps/Overlays.h"

#include <algorithm>
#include <thread>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/AnimationTicker.h"
#include "platform/maps/MapView.h"
#include "platform/maps/ShapeDrawing.h"

namespace platform {

namespace {
// Multiplies degrees into radians for cairo and the trigonometry below.
constexpr double kRad = std::numbers::pi / 180.0;
}

// --- Overlay ---

void Overlay::setMap(const std::shared_ptr<MapView>& map) {
  auto current = map_.lock();
  if (current == map) return;
  auto self = shared_from_this();  // keeps this alive while it moves between maps
  if (current) current->removeOverlay(this);
  // The overlay is on no map from here until the new map is set; with nullptr it stays that way.
  map_.reset();
  if (map) {
    map_ = map;
    map->addOverlay(self);
  }
}

void Overlay::setTitle(std::optional<std::string> title) {
  title_ = std::move(title);
  changed();
}

void Overlay::setZIndex(int z) {
  zIndex_ = z;
  changed();
}

void Overlay::changed() const {
  if (auto m = map_.lock()) m->setNeedsDisplay();
}

// --- Marker ---

Marker::Marker(Coordinate position) : position_(position) {
  // Markers take taps from the start; every other overlay starts untappable.
  setTappable(true);
}

std::shared_ptr<Image> Marker::markerImage(Color color) {
  // A pin: a round head over a point, with a dark dot in the head.
  constexpr double kW = 22, kH = 36, kScale = 2;
  auto image = Image::create({kW, kH}, kScale);
  if (!image) return nullptr;
  cairo_t* cr = cairo_create(image->surface());
  // The pin is drawn in points, and the scale of 2 turns them into the surface's pixels.
  cairo_scale(cr, kScale, kScale);
  double r = kW / 2 - 1;
  cairo_move_to(cr, kW / 2, kH - 0.5);
  // The head has its centre at (11, 11) and a radius of 10. It runs from 0.8π to 2.2π over the
  // top, leaving a 72° gap at the bottom. The path joins the tip at (11, 35.5) to the arc's start,
  // and close_path joins the arc's end back to the tip.
  cairo_arc(cr, kW / 2, r + 1, r, M_PI * 0.8, M_PI * 2.2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_fill_preserve(cr);
  // The outline's alpha is 35% of the fill's alpha, so a translucent colour gets a matching
  // outline.
  cairo_set_source_rgba(cr, 0, 0, 0, 0.35 * color.a);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  cairo_arc(cr, kW / 2, r + 1, r * 0.35, 0, 2 * M_PI);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.45 * color.a);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image->surface());
  return image;
}

std::shared_ptr<Image> Marker::defaultMarkerImage() {
  // Built once, on the first call, and shared by every marker without an icon; if creating the
  // image fails, nullptr is kept for every later call.
  static const std::shared_ptr<Image> image = markerImage(Color::rgba(0.92, 0.26, 0.21));
  return image;
}

Coordinate Marker::position() const {
  std::lock_guard lock(mutex_);
  return position_;
}
void Marker::setPosition(Coordinate c) {
  {
    std::lock_guard lock(mutex_);
    position_ = c;
  }
  changed();
}
void Marker::setSnippet(std::optional<std::string> s) {
  snippet_ = std::move(s);
  changed();
}
std::shared_ptr<Image> Marker::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}
void Marker::setIcon(std::shared_ptr<Image> icon) {
  {
    std::lock_guard lock(mutex_);
    icon_.swap(icon);
  }
  changed();  // the old icon is released here, outside the lock
}
void Marker::setGroundAnchor(Point p) {
  groundAnchor_ = p;
  changed();
}
void Marker::setInfoWindowAnchor(Point p) {
  infoWindowAnchor_ = p;
  changed();
}
void Marker::setFlat(bool f) {
  flat_ = f;
  changed();
}
void Marker::setRotation(double degrees) {
  rotation_ = degrees;
  changed();
}
void Marker::setOpacity(float o) {
  opacity_ = std::clamp(o, 0.0f, 1.0f);
  changed();
}

void Marker::addAnimation(const std::string& key, MarkerAnimation animation) {
  auto old = animations_.find(key);
  if (old != animations_.end()) {
    auto completion = std::move(old->second.animation.completion);
    animations_.erase(old);
    if (completion) completion(false);
  }
  // A duration of zero or less would divide by zero or end at once in tick, so the default is used
  // instead.
  if (animation.duration <= 0) animation.duration = kDefaultAnimationDuration;
  // The start time taken here is what tick measures progress from.
  animations_[key] = Running{std::move(animation), Clock::current().now()};
  ensureTicking();
  changed();
}

void Marker::removeAnimation(const std::string& key) {
  auto it = animations_.find(key);
  if (it == animations_.end()) return;
  auto completion = std::move(it->second.animation.completion);
  animations_.erase(it);
  // Only once no animation is left does the drawn position fall back to position_; otherwise the
  // last animated value stays until the next tick.
  if (animations_.empty()) animatedPosition_.reset();
  changed();
  if (completion) completion(false);
}

void Marker::removeAllAnimations() {
  // The map is emptied and the redraw asked for before any completion runs, so a completion that
  // adds an animation starts it afresh instead of having it cleared.
  auto running = std::move(animations_);
  animations_.clear();
  animatedPosition_.reset();
  changed();
  for (auto& [key, r] : running) {
    if (r.animation.completion) r.animation.completion(false);
  }
}

// While an animation runs, its latest value is drawn in place of the set position.
Coordinate Marker::drawnPosition() const {
  return animatedPosition_.value_or(position_);
}

void Marker::ensureTicking() {
  // ticking_ keeps a marker from being registered with the ticker twice.
  if (ticking_) return;
  ticking_ = true;
  std::weak_ptr<Overlay> weak = weak_from_this();
  // The callback returns false once the marker is gone or has no animations left, and returning
  // false ends its registration.
  AnimationTicker::add(weak, [weak](double now) {
    auto self = std::static_pointer_cast<Marker>(weak.lock());
    if (!self) return false;
    self->tick(now);
    if (self->animations_.empty()) self->ticking_ = false;
    return self->ticking_;
  });
}

void Marker::tick(double now) {
  // Completions are gathered and only called at the end, after the state and the redraw are
  // settled.
  std::vector<std::function<void(bool)>> finished;
  std::optional<Coordinate> value;
  for (auto it = animations_.begin(); it != animations_.end();) {
    const auto& a = it->second.animation;
    double t = (now - it->second.start) / a.duration;
    // An animation ends once its time is up, or at once when it has no keyframes.
    if (t >= 1 || a.keyframes.empty()) {
      if (a.completion) finished.push_back(a.completion);
      it = animations_.erase(it);
      continue;
    }
    // Evenly spread keyframes, joined linearly.
    std::size_t n = a.keyframes.size();
    if (n == 1) {
      value = a.keyframes[0];
    } else {
      // With 3 keyframes and t = 0.75, pos = 1.5, so i = 1 and f = 0.5: halfway between keyframes
      // 1 and 2. A negative t counts as 0, and n − 2 caps i so that i + 1 stays in range.
      double pos = std::max(0.0, t) * static_cast<double>(n - 1);
      std::size_t i = std::min(n - 2, static_cast<std::size_t>(pos));
      double f = pos - static_cast<double>(i);
      Coordinate p = a.keyframes[i], q = a.keyframes[i + 1];
      value = Coordinate{p.latitude + (q.latitude - p.latitude) * f,
                         p.longitude + (q.longitude - p.longitude) * f};
    }
    ++it;
  }
  // With several animations running, the value from the last one visited is drawn.
  animatedPosition_ = animations_.empty() ? std::nullopt : value;
  changed();
  for (auto& f : finished) f(true);
}

double Marker::screenRotation(const Projection& projection) const {
  // A flat marker turns with the map: a rotation of 30 under a camera bearing of 90 is drawn at
  // −60. A standing marker keeps its rotation on the screen.
  return flat_ ? rotation_ - projection.camera().bearing : rotation_;
}

Rect Marker::iconFrame(const Projection& projection) const {
  auto image = icon_ ? icon_ : defaultMarkerImage();
  Size s = image ? image->size() : Size{};
  Point p = projection.pointForCoordinate(drawnPosition());
  // The upright frame puts the ground anchor, given as a fraction of the icon, on the marker's
  // point. With anchor (0.5, 1) and a 22-by-36 icon, the frame spans p.x − 11 to p.x + 11 and p.y
  // − 36 to p.y.
  return {p.x - groundAnchor_.x * s.width, p.y - groundAnchor_.y * s.height, s.width, s.height};
}

Point Marker::infoWindowAnchorPoint(const Projection& projection) const {
  Rect f = iconFrame(projection);
  Point p = projection.pointForCoordinate(drawnPosition());
  // The gap between the two anchors is measured in icon fractions and then turned by the screen
  // rotation about the ground point. Unrotated, anchors (0.5, 0) and (0.5, 1) on a 36-high icon
  // put the info window 36 above the point.
  double dx = (infoWindowAnchor_.x - groundAnchor_.x) * f.width();
  double dy = (infoWindowAnchor_.y - groundAnchor_.y) * f.height();
  double r = screenRotation(projection) * kRad;
  return {p.x + dx * std::cos(r) - dy * std::sin(r), p.y + dx * std::sin(r) + dy * std::cos(r)};
}

bool Marker::hitTest(Point p, const Projection& projection) const {
  Rect f = iconFrame(projection);
  if (f.isEmpty()) return false;
  Point at = projection.pointForCoordinate(drawnPosition());
  // Undo the rotation about the anchor, then test the upright frame (edges included).
  double r = -screenRotation(projection) * kRad;
  double dx = p.x - at.x, dy = p.y - at.y;
  // Rotates the tap point by the negated rotation about the marker's point, so that it can be
  // tested against the upright frame.
  Point q{at.x + dx * std::cos(r) - dy * std::sin(r), at.y + dx * std::sin(r) + dy * std::cos(r)};
  return q.x >= f.minX() && q.x <= f.maxX() && q.y >= f.minY() && q.y <= f.maxY();
}

void Marker::draw(cairo_t* cr, const Projection& projection) const {
  auto image = icon_ ? icon_ : defaultMarkerImage();
  if (!image || opacity_ <= 0) return;
  Size s = image->size();
  Point p = projection.pointForCoordinate(drawnPosition());
  cairo_save(cr);
  cairo_translate(cr, p.x, p.y);
  cairo_rotate(cr, screenRotation(projection) * kRad);
  // After the translate and rotate, this rectangle puts the icon's ground anchor at the origin, so
  // the icon turns about that anchor.
  image->draw(cr, Rect(-groundAnchor_.x * s.width, -groundAnchor_.y * s.height, s.width, s.height),
              opacity_);
  cairo_restore(cr);
}

// --- Shape ---

void Shape::setStrokeColor(std::optional<Color> c) {
  style_.strokeColor = c;
  changed();
}
void Shape::setStrokeWidth(double w) {
  style_.strokeWidth = w;
  changed();
}
void Shape::setFillColor(std::optional<Color> c) {
  style_.fillColor = c;
  changed();
}

// --- Circle ---

Circle::Circle(Coordinate center, double radius)
    : Shape({std::nullopt, Color::black(), 1}), center_(center), radius_(radius) {}

void Circle::setPosition(Coordinate c) {
  center_ = c;
  changed();
}
void Circle::setRadius(double metres) {
  radius_ = metres;
  changed();
}

void Circle::draw(cairo_t* cr, const Projection& projection) const {
  if (radius_ <= 0) return;
  // 90 points, one every 4 degrees of heading, each `radius_` metres from the centre.
  constexpr int kSteps = 90;
  std::vector<Coordinate> ring;
  ring.reserve(kSteps);
  for (int i = 0; i < kSteps; ++i)
    ring.push_back(geometryOffset(center_, radius_, i * 360.0 / kSteps));
  drawShape(cr, projection, {ring}, false, true, shapeStyle());
}

// --- PathShape ---

void PathShape::setPath(const MutablePath& path) {
  path_ = path;
  changed();
}
void PathShape::setGeodesic(bool g) {
  geodesic_ = g;
  changed();
}

// --- Polyline ---

Polyline::Polyline(const MutablePath& path) : PathShape(path, {std::nullopt, Color::blue(), 1}) {}

void Polyline::draw(cairo_t* cr, const Projection& projection) const {
  ShapeStyle style = shapeStyle();
  // The fill colour is dropped, so a fill set on a polyline is never drawn.
  style.fillColor.reset();
  drawShape(cr, projection, {path().coordinates()}, isGeodesic(), false, style);
}

// --- Polygon ---

Polygon::Polygon(const MutablePath& path) : PathShape(path, {Color::blue(), Color::black(), 1}) {}

void Polygon::setHoles(std::vector<MutablePath> holes) {
  holes_ = std::move(holes);
  changed();
}

void Polygon::draw(cairo_t* cr, const Projection& projection) const {
  // The outer path is the first ring and each hole follows it, in order.
  std::vector<std::vector<Coordinate>> rings{path().coordinates()};
  for (const auto& h : holes_) rings.push_back(h.coordinates());
  drawShape(cr, projection, rings, isGeodesic(), true, shapeStyle());
}

// --- GroundOverlay ---

GroundOverlay::GroundOverlay(const CoordinateBounds& bounds, std::shared_ptr<Image> icon)
    : bounds_(bounds), icon_(std::move(icon)) {}

void GroundOverlay::setBounds(const CoordinateBounds& b) {
  bounds_ = b;
  changed();
}
void GroundOverlay::setIcon(std::shared_ptr<Image> icon) {
  icon_ = std::move(icon);
  changed();
}
void GroundOverlay::setAnchor(Point p) {
  anchor_ = p;
  changed();
}
void GroundOverlay::setBearing(double degrees) {
  bearing_ = degrees;
  changed();
}
void GroundOverlay::setOpacity(float o) {
  opacity_ = std::clamp(o, 0.0f, 1.0f);
  changed();
}

void GroundOverlay::draw(cairo_t* cr, const Projection& projection) const {
  if (!icon_ || !bounds_.isValid() || opacity_ <= 0) return;
  Coordinate sw = bounds_.southWest(), ne = bounds_.northEast();
  // The eastward span in degrees. With sw −170 and ne 170 it is 340; with sw 170 and ne −170 it is
  // 20, across the antimeridian.
  double span = std::fmod(ne.longitude - sw.longitude + 360.0, 360.0);
  // Longitudes that differ by a whole turn, such as −180 and 180, mean the full width of the
  // world. Equal longitudes give 0 and draw nothing.
  if (span == 0 && ne.longitude != sw.longitude) span = 360;
  double x1 = projection.unwrappedWorldX(sw.longitude);
  double w = span / 360.0 * kWorldSize;
  // World y grows southward, so the north edge gives the top.
  double yTop = worldY(ne.latitude), h = worldY(sw.latitude) - yTop;
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  applyWorldTransform(cr, projection);
  // The image turns by the bearing about its anchor point, given as a fraction of the bounds.
  cairo_translate(cr, x1 + anchor_.x * w, yTop + anchor_.y * h);
  cairo_rotate(cr, bearing_ * kRad);
  icon_->draw(cr, Rect(-anchor_.x * w, -anchor_.y * h, w, h), opacity_);
  cairo_restore(cr);
}

// --- TileLayer ---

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
    // Jobs posted after stop are dropped.
    if (stopped) return;
    jobs.push_back(std::move(job));
    // The thread is started on the first job. It holds a shared pointer to the worker, so the
    // worker outlives the layer until the thread returns.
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
        // Waking with no jobs only happens after stop, which also clears the queue, so the thread
        // ends after at most the job it was running.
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
    // Only the first answer to each request counts; later calls on the same receiver are ignored.
    if (answered_.exchange(true)) return;
    MainQueue::post([layer = layer_, gen = generation_, key = Key{x, y, zoom}, image] {
      auto self = std::static_pointer_cast<TileLayer>(layer.lock());
      // An answer to a request made before the cache was last cleared, or for a layer that is
      // gone, is dropped.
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
  // Stands for a tile with no image. drawTiles tests for it by pointer identity and skips it, and
  // because the entry stays in the cache the tile is not asked for again.
  static const std::shared_ptr<Image> marker = Image::create({1, 1});
  return marker;
}

void TileLayer::setTileSize(int pixels) {
  if (pixels <= 0 || pixels == tileSize_) return;
  tileSize_ = pixels;
  // Keys are chosen by zoom, and the zoom depends on the tile size, so the tiles held no longer
  // fit.
  clearTileCache();
}

void TileLayer::setOpacity(float o) {
  opacity_ = std::clamp(o, 0.0f, 1.0f);
  changed();
}

void TileLayer::clearTileCache() {
  // Bumping the generation makes answers still in flight be ignored. Clearing pending_ lets the
  // next draw ask for every tile again.
  ++generation_;
  tiles_.clear();
  pending_.clear();
  changed();
}

unsigned TileLayer::tileZoomFor(double cameraZoom, double screenScale) const {
  // A tile is drawn at about tileSize / screenScale points.
  double points = tileSize_ / (screenScale > 0 ? screenScale : 1);
  // z is the camera zoom plus log2(kWorldSize / points), rounded. If a tile shows at half of
  // kWorldSize points, a camera zoom of 10.4 gives floor(10.4 + 1 + 0.5) = 11. The result is
  // clamped to 0–30.
  double z = std::floor(cameraZoom - std::log2(points / kWorldSize) + 0.5);
  return static_cast<unsigned>(std::clamp(z, 0.0, 30.0));
}

void TileLayer::request(Key key) const {
  // The tile is marked pending before the job is posted, so redraws before the answer arrives do
  // not ask for it again.
  pending_.insert(key);
  auto self =
      std::static_pointer_cast<TileLayer>(std::const_pointer_cast<Overlay>(shared_from_this()));
  auto receiver = std::make_shared<Receiver>(std::weak_ptr<Overlay>(self), generation_);
  std::weak_ptr<TileLayer> weak = self;
  // The job holds the layer only weakly, so a layer gone before the worker reaches it is not
  // asked. requestTile runs on the worker thread.
  worker_->post(worker_, [weak, key, receiver] {
    if (auto layer = weak.lock()) {
      layer->requestTile(std::get<0>(key), std::get<1>(key), std::get<2>(key), receiver);
    }
  });
}

void TileLayer::store(Key key, std::shared_ptr<Image> image) {
  pending_.erase(key);
  // A null image only clears the pending mark, so the next draw asks for the tile again.
  if (!image) return;  // nothing for now: asked again on a later drawing
  constexpr std::size_t kMaxTiles = 1024;
  // At 1024 tiles, those of other zooms than the arriving tile are dropped first; if the cache is
  // still full, every tile is dropped.
  if (tiles_.size() >= kMaxTiles) {
    unsigned zoom = std::get<2>(key);
    std::erase_if(tiles_, [zoom](const auto& e) { return std::get<2>(e.first) != zoom; });
    if (tiles_.size() >= kMaxTiles) tiles_.clear();
  }
  tiles_[key] = std::move(image);
  changed();
}

void TileLayer::draw(cairo_t* cr, const Projection& projection) const {
  // Draws at a screen scale of 1.
  drawTiles(cr, projection, 1);
}

void TileLayer::drawTiles(cairo_t* cr, const Projection& projection, double screenScale) const {
  Size size = projection.viewSize();
  if (size.width <= 0 || size.height <= 0) return;
  unsigned zoom = tileZoomFor(projection.camera().zoom, screenScale);
  double n = std::exp2(zoom), tileWorld = kWorldSize / n;
  // The corners' world bounds also cover a rotated view. Columns may run past the world's edge and
  // are wrapped below; rows are clamped to 0 to n − 1.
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
  // A view that needs more than 400 tiles draws nothing and asks for nothing.
  if ((x1 - x0 + 1) * (y1 - y0 + 1) > kMaxTilesPerDraw) return;
  cairo_save(cr);
  applyWorldTransform(cr, projection);
  for (long ty = y0; ty <= y1; ++ty) {
    for (long tx = x0; tx <= x1; ++tx) {
      // The column is wrapped into range for the key, but the tile is drawn at its unwrapped
      // place: with n = 4, column −1 uses tile 3 and is drawn left of the world.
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
