#include "platform/maps/Marker.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <numbers>
#include <utility>

#include "platform/foundation/Clock.h"
#include "platform/maps/AnimationTicker.h"

namespace platform {

namespace {

// The icon in the pixels of a drawing at `deviceScale` pixels per point. A 2x or 3x icon drawn
// into a 1x drawing is rescaled through a filter each time, which for a thousand markers takes
// most of a frame; the rescaled copy is made once per icon and scale and then drawn pixel for
// pixel. An icon already at that scale is its own copy.
std::shared_ptr<Image> iconAtScale(const std::shared_ptr<Image>& icon, double deviceScale) {
  if (icon->scale() == deviceScale && icon->orientation() == Image::Orientation::Up) return icon;
  struct Copy {
    std::weak_ptr<Image> icon;  // the address alone could be a later icon's
    std::shared_ptr<Image> copy;
  };
  static std::mutex lock;
  static std::map<std::pair<const Image*, double>, Copy> copies;
  std::lock_guard guard(lock);
  const auto key = std::make_pair(icon.get(), deviceScale);
  if (auto it = copies.find(key); it != copies.end() && it->second.icon.lock() == icon) {
    return it->second.copy;
  }
  // Copies of icons that are gone go first; a drawing with very many icons keeps a bounded
  // number of copies and draws the rest as they are.
  constexpr std::size_t kMostCopies = 256;
  if (copies.size() >= kMostCopies) {
    std::erase_if(copies, [](const auto& entry) { return entry.second.icon.expired(); });
    if (copies.size() >= kMostCopies) return icon;
  }
  const Size size = icon->size();
  auto copy = Image::create(size, deviceScale);
  if (!copy) return icon;
  cairo_t* cr = cairo_create(copy->surface());
  cairo_scale(cr, deviceScale, deviceScale);
  icon->draw(cr, Rect(Point{}, size));
  cairo_destroy(cr);
  cairo_surface_flush(copy->surface());
  copies[key] = {icon, copy};
  return copy;
}

}  // namespace

Marker::Marker(Coordinate position) : position_(position) {
  setTappable(true);
}

Marker::~Marker() {
  // Whoever waits for an animation hears of its end, also when the marker goes first.
  for (auto& [key, r] : animations_) {
    if (r.animation.completion) r.animation.completion(false);
  }
}

std::shared_ptr<Image> Marker::markerImage(Color color) {
  // A pin: a round head over a point, with a dark dot in the head.
  constexpr double kW = 22, kH = 36, kScale = 2;
  auto image = Image::create({kW, kH}, kScale);
  if (!image) return nullptr;
  cairo_t* cr = cairo_create(image->surface());
  cairo_scale(cr, kScale, kScale);
  double r = kW / 2 - 1;
  cairo_move_to(cr, kW / 2, kH - 0.5);
  cairo_arc(cr, kW / 2, r + 1, r, M_PI * 0.8, M_PI * 2.2);
  cairo_close_path(cr);
  cairo_set_source_rgba(cr, color.r, color.g, color.b, color.a);
  cairo_fill_preserve(cr);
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
std::optional<std::string> Marker::userData() const {
  std::lock_guard lock(mutex_);
  return userData_;
}
void Marker::setUserData(std::optional<std::string> data) {
  std::lock_guard lock(mutex_);
  userData_.swap(data);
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
  if (animation.duration <= 0) animation.duration = kDefaultAnimationDuration;
  animations_[key] = Running{std::move(animation), Clock::current().now()};
  ensureTicking();
  changed();
}

void Marker::removeAnimation(const std::string& key) {
  auto it = animations_.find(key);
  if (it == animations_.end()) return;
  auto completion = std::move(it->second.animation.completion);
  animations_.erase(it);
  if (animations_.empty()) animatedPosition_.reset();
  changed();
  if (completion) completion(false);
}

void Marker::removeAllAnimations() {
  auto running = std::move(animations_);
  animations_.clear();
  animatedPosition_.reset();
  changed();
  for (auto& [key, r] : running) {
    if (r.animation.completion) r.animation.completion(false);
  }
}

Coordinate Marker::drawnPosition() const {
  return animatedPosition_.value_or(position_);
}

void Marker::ensureTicking() {
  if (ticking_) return;
  ticking_ = true;
  std::weak_ptr<Overlay> weak = weak_from_this();
  AnimationTicker::add(weak, [weak](double now) {
    auto self = std::static_pointer_cast<Marker>(weak.lock());
    if (!self) return false;
    self->tick(now);
    if (self->animations_.empty()) self->ticking_ = false;
    return self->ticking_;
  });
}

void Marker::tick(double now) {
  std::vector<std::function<void(bool)>> finished;
  std::optional<Coordinate> value;
  for (auto it = animations_.begin(); it != animations_.end();) {
    const auto& a = it->second.animation;
    double t = (now - it->second.start) / a.duration;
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
      double pos = std::max(0.0, t) * static_cast<double>(n - 1);
      std::size_t i = std::min(n - 2, static_cast<std::size_t>(pos));
      double f = pos - static_cast<double>(i);
      Coordinate p = a.keyframes[i], q = a.keyframes[i + 1];
      value = Coordinate{p.latitude + (q.latitude - p.latitude) * f,
                         p.longitude + (q.longitude - p.longitude) * f};
    }
    ++it;
  }
  animatedPosition_ = animations_.empty() ? std::nullopt : value;
  changed();
  for (auto& f : finished) f(true);
}

double Marker::screenRotation(const Projection& projection) const {
  return flat_ ? rotation_ - projection.camera().bearing : rotation_;
}

Rect Marker::iconFrame(const Projection& projection) const {
  auto image = icon_ ? icon_ : defaultMarkerImage();
  Size s = image ? image->size() : Size{};
  Point p = projection.pointForCoordinate(drawnPosition());
  return {p.x - groundAnchor_.x * s.width, p.y - groundAnchor_.y * s.height, s.width, s.height};
}

Point Marker::infoWindowAnchorPoint(const Projection& projection) const {
  Rect f = iconFrame(projection);
  Point p = projection.pointForCoordinate(drawnPosition());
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
  Rect frame(-groundAnchor_.x * s.width, -groundAnchor_.y * s.height, s.width, s.height);
  // Upright and evenly scaled (as nearly every marker is): the icon in the drawing's pixels,
  // on whole pixels.
  cairo_matrix_t m;
  cairo_get_matrix(cr, &m);
  if (m.xy == 0 && m.yx == 0 && m.xx == m.yy && m.xx > 0) {
    image = iconAtScale(image, m.xx);
    double x = frame.x(), y = frame.y();
    cairo_user_to_device(cr, &x, &y);
    x = std::round(x);
    y = std::round(y);
    cairo_device_to_user(cr, &x, &y);
    frame = Rect(x, y, s.width, s.height);
  }
  image->draw(cr, frame, opacity_);
  cairo_restore(cr);
}

}  // namespace platform
