#include "platform/maps/MapView.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <bit>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/AnimationTicker.h"
#include "platform/maps/MapServices.h"
#include "platform/maps/ShapeDrawing.h"

namespace platform {

namespace {

constexpr double kRad = std::numbers::pi / 180.0;

double normalizedBearing(double b) {
  double r = std::fmod(b, 360.0);
  return r < 0 ? r + 360.0 : r;
}

// The map's own info window: the title over the snippet in a white rounded box that points
// down at the marker.
class DefaultInfoWindowView : public View {
 public:
  static constexpr double kPad = 10, kPointer = 10, kMaxTextWidth = 240;

  DefaultInfoWindowView(std::optional<std::string> title, std::optional<std::string> snippet)
      : title_(std::move(title)), snippet_(std::move(snippet)) {
    setOpaque(false);
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
    cairo_t* cr = cairo_create(surface);
    Size text = layout(cr, nullptr);
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    setFrame(Rect(0, 0, text.width + 2 * kPad, text.height + 2 * kPad + kPointer));
  }
  std::string typeName() const override { return "MapInfoWindow"; }

  void draw(cairo_t* cr) override {
    Rect b = bounds();
    double w = b.width(), h = b.height() - kPointer, r = 6;
    cairo_save(cr);
    cairo_translate(cr, b.x(), b.y());
    cairo_new_path(cr);
    cairo_arc(cr, r + 0.5, r + 0.5, r, M_PI, 1.5 * M_PI);
    cairo_arc(cr, w - r - 0.5, r + 0.5, r, 1.5 * M_PI, 2 * M_PI);
    cairo_arc(cr, w - r - 0.5, h - r - 0.5, r, 0, 0.5 * M_PI);
    cairo_line_to(cr, w / 2 + kPointer, h - 0.5);
    cairo_line_to(cr, w / 2, h + kPointer - 1);
    cairo_line_to(cr, w / 2 - kPointer, h - 0.5);
    cairo_arc(cr, r + 0.5, h - r - 0.5, r, 0.5 * M_PI, M_PI);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.3);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_translate(cr, kPad, kPad);
    layout(cr, cr);
    cairo_restore(cr);
  }

 private:
  // Lays the texts out; draws them too when `draw` is given. Answers their size.
  Size layout(cairo_t* measure, cairo_t* draw) const {
    double y = 0, width = 0;
    auto block = [&](const std::string& text, const char* font, double grey) {
      PangoLayout* l = pango_cairo_create_layout(measure);
      PangoFontDescription* desc = pango_font_description_from_string(font);
      pango_layout_set_font_description(l, desc);
      pango_font_description_free(desc);
      pango_layout_set_width(l, static_cast<int>(kMaxTextWidth * PANGO_SCALE));
      pango_layout_set_wrap(l, PANGO_WRAP_WORD_CHAR);
      pango_layout_set_text(l, text.c_str(), -1);
      int pw = 0, ph = 0;
      pango_layout_get_pixel_size(l, &pw, &ph);
      if (draw) {
        cairo_move_to(draw, 0, y);
        cairo_set_source_rgb(draw, grey, grey, grey);
        pango_cairo_show_layout(draw, l);
      }
      g_object_unref(l);
      y += ph + 2;
      width = std::max(width, static_cast<double>(pw));
    };
    if (title_ && !title_->empty()) block(*title_, "Sans Bold 13", 0.1);
    if (snippet_ && !snippet_->empty()) block(*snippet_, "Sans 11", 0.4);
    return {width, std::max(0.0, y - 2)};
  }

  std::optional<std::string> title_, snippet_;
};

struct BaseColors {
  Color ground;
  std::optional<Color> lines;
};

BaseColors baseColors(MapType type) {
  switch (type) {
    case MapType::Satellite:
      return {Color::rgba(0.18, 0.27, 0.20), Color::rgba(0.28, 0.37, 0.30)};
    case MapType::Terrain:
      return {Color::rgba(0.87, 0.90, 0.80), Color::rgba(0.74, 0.79, 0.66)};
    case MapType::Hybrid:
      return {Color::rgba(0.18, 0.27, 0.20), Color::rgba(0.85, 0.85, 0.85, 0.6)};
    case MapType::None:
      return {Color::rgba(0.96, 0.96, 0.96), std::nullopt};
    case MapType::Normal:
    default:
      return {Color::rgba(0.94, 0.93, 0.89), Color::rgba(0.82, 0.80, 0.75)};
  }
}

// "#rrggbb" to a colour.
std::optional<Color> parseHexColor(const std::string& s) {
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<unsigned>(d);
  }
  return Color::rgba(((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0);
}

// The ground colour a style gives: a "color" styler on all features or the landscape.
std::optional<Color> styledGround(const MapStyle& style) {
  std::optional<Color> ground;
  for (const auto& rule : style.rules()) {
    std::string feature = rule.value("featureType", std::string("all"));
    std::string element = rule.value("elementType", std::string("all"));
    if ((feature != "all" && feature != "landscape") ||
        (element != "all" && element != "geometry" && element != "geometry.fill")) {
      continue;
    }
    auto stylers = rule.find("stylers");
    if (stylers == rule.end() || !stylers->is_array()) continue;
    for (const auto& s : *stylers) {
      auto c = s.find("color");
      if (c != s.end() && c->is_string()) {
        if (auto parsed = parseHexColor(c->get<std::string>())) ground = parsed;
      }
    }
  }
  return ground;
}

}  // namespace

// --- Small values ---

std::shared_ptr<MapStyle> MapStyle::styleWithJSONString(const std::string& json,
                                                        std::string* error) {
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return nullptr;
  };
  nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return fail("The styling JSON could not be parsed.");
  if (!parsed.is_array()) return fail("The styling JSON must be an array of style objects.");
  for (const auto& rule : parsed) {
    if (!rule.is_object()) return fail("Every entry of the styling JSON must be a style object.");
  }
  return std::make_shared<MapStyle>(std::move(parsed));
}

void IndoorDisplay::setActiveLevel(std::shared_ptr<IndoorLevel> level) {
  if (level == level_) return;
  level_ = std::move(level);
  if (auto d = delegate_.lock()) d->didChangeActiveLevel(level_);
}

void IndoorDisplay::setActiveBuilding(std::shared_ptr<IndoorBuilding> building) {
  if (building == building_) return;
  building_ = std::move(building);
  if (auto d = delegate_.lock()) d->didChangeActiveBuilding(building_);
  std::shared_ptr<IndoorLevel> level;
  if (building_ && building_->defaultLevelIndex < building_->levels.size()) {
    level = building_->levels[building_->defaultLevelIndex];
  }
  setActiveLevel(level);
}

// --- MapView ---

struct MapView::CameraAnimation {
  CameraPosition from, to;
  double start = 0, duration = 0;
  Completion completion;
};

MapView::MapView(Rect frame, const CameraPosition& camera) : View(frame) {
  camera_ = constrained(camera);
  setClipsToBounds(true);
  MapServices::mapViewCreated();
}

MapView::~MapView() = default;

std::shared_ptr<MapView> MapView::create(Rect frame, const CameraPosition& camera) {
  return std::make_shared<MapView>(frame, camera);
}

Projection MapView::projection() const {
  return Projection(camera_, bounds().size, padding_);
}

CameraPosition MapView::constrained(CameraPosition c) const {
  c.zoom = std::clamp(c.zoom, minZoom_, maxZoom_);
  c.bearing = normalizedBearing(c.bearing);
  c.viewingAngle = std::clamp(c.viewingAngle, 0.0, 90.0);
  c.target.latitude = std::clamp(c.target.latitude, -kMaxMercatorLatitude, kMaxMercatorLatitude);
  c.target.longitude = wrapLongitude(c.target.longitude);
  if (targetBounds_ && targetBounds_->isValid() && !targetBounds_->contains(c.target)) {
    Coordinate sw = targetBounds_->southWest(), ne = targetBounds_->northEast();
    c.target.latitude = std::clamp(c.target.latitude, sw.latitude, ne.latitude);
    if (!targetBounds_->contains(c.target)) {
      // Outside the longitude span: take the nearer edge.
      auto gap = [](double a, double b) {
        double d = std::fabs(a - b);
        return std::min(d, 360 - d);
      };
      c.target.longitude =
          gap(c.target.longitude, sw.longitude) <= gap(c.target.longitude, ne.longitude)
              ? sw.longitude
              : ne.longitude;
    }
  }
  return c;
}

void MapView::applyCamera(const CameraPosition& camera) {
  camera_ = constrained(camera);
  setNeedsDisplay();
}

void MapView::reportSet() {
  std::weak_ptr<View> weak = weak_from_this();
  MainQueue::post([weak] {
    auto self = std::static_pointer_cast<MapView>(weak.lock());
    if (!self) return;
    auto d = self->delegate();
    if (!d) return;
    d->willMove(*self, false);
    d->didChangeCameraPosition(*self, self->camera_);
    // A move begun meanwhile reports its own rest.
    if (!self->animation_ && !self->pan_ && !self->pinch_)
      d->idleAtCameraPosition(*self, self->camera_);
  });
}

void MapView::setCamera(const CameraPosition& camera) {
  stopCameraAnimation();
  applyCamera(camera);
  reportSet();
}

void MapView::startAnimation(const CameraPosition& to, double duration, Completion completion) {
  if (animation_) {
    auto old = std::move(animation_);
    if (old->completion) old->completion(false);
  }
  animation_ = std::make_unique<CameraAnimation>(
      CameraAnimation{camera_, constrained(to), Clock::current().now(), std::max(0.0, duration),
                      std::move(completion)});
  std::weak_ptr<View> weak = weak_from_this();
  MainQueue::post([weak] {
    auto self = std::static_pointer_cast<MapView>(weak.lock());
    if (!self) return;
    if (auto d = self->delegate()) d->willMove(*self, false);
  });
  if (!ticking_) {
    ticking_ = true;
    AnimationTicker::add(weak, [weak](double now) {
      auto self = std::static_pointer_cast<MapView>(weak.lock());
      if (!self) return false;
      self->tick(now);
      if (!self->animation_) self->ticking_ = false;
      return self->ticking_;
    });
  }
}

void MapView::tick(double now) {
  if (!animation_) return;
  const CameraAnimation& a = *animation_;
  double t = a.duration > 0 ? (now - a.start) / a.duration : 1;
  bool done = t >= 1;
  double p = easeInEaseOut(std::clamp(t, 0.0, 1.0));
  CameraPosition c = a.to;
  if (!done) {
    Point f = worldPoint(a.from.target), g = worldPoint(a.to.target);
    double dx = g.x - f.x;
    dx -= kWorldSize * std::floor((dx + kWorldSize / 2) / kWorldSize);
    double x = std::fmod(f.x + dx * p + kWorldSize, kWorldSize);
    c.target = coordinateForWorldPoint({x, f.y + (g.y - f.y) * p});
    c.zoom = static_cast<float>(a.from.zoom + (a.to.zoom - a.from.zoom) * p);
    double db = std::fmod(a.to.bearing - a.from.bearing + 540.0, 360.0) - 180.0;
    c.bearing = a.from.bearing + db * p;
    c.viewingAngle = a.from.viewingAngle + (a.to.viewingAngle - a.from.viewingAngle) * p;
  }
  applyCamera(c);
  const CameraAnimation* running = animation_.get();
  auto d = delegate();
  if (d) d->didChangeCameraPosition(*this, camera_);
  // The delegate may have set the camera or started another move; that one has ended this.
  if (!done || animation_.get() != running) return;
  auto completion = std::move(animation_->completion);
  animation_.reset();
  if (d) d->idleAtCameraPosition(*this, camera_);
  if (completion) completion(true);
}

void MapView::stopCameraAnimation() {
  if (!animation_) return;
  auto old = std::move(animation_);
  if (old->completion) old->completion(false);
}

void MapView::animateToCameraPosition(const CameraPosition& camera, double duration,
                                      Completion completion) {
  startAnimation(camera, duration, std::move(completion));
}

void MapView::animateToLocation(Coordinate target, double duration, Completion completion) {
  CameraPosition c = camera_;
  c.target = target;
  startAnimation(c, duration, std::move(completion));
}

void MapView::animateToZoom(float zoom, double duration, Completion completion) {
  CameraPosition c = camera_;
  c.zoom = zoom;
  startAnimation(c, duration, std::move(completion));
}

void MapView::animateWithScrollBy(double dx, double dy, double duration, Completion completion) {
  Projection p = projection();
  Point center = p.centerPoint();
  CameraPosition c = camera_;
  c.target = p.coordinateForPoint({center.x + dx, center.y + dy});
  startAnimation(c, duration, std::move(completion));
}

void MapView::removeAllAnimations() {
  if (animation_) {
    stopCameraAnimation();
    std::weak_ptr<View> weak = weak_from_this();
    MainQueue::post([weak] {
      auto self = std::static_pointer_cast<MapView>(weak.lock());
      if (!self || self->animation_) return;
      if (auto d = self->delegate()) d->idleAtCameraPosition(*self, self->camera_);
    });
  }
}

std::optional<CameraPosition> MapView::cameraForBounds(const CoordinateBounds& bounds,
                                                       EdgeInsets insets) const {
  return platform::cameraForBounds(bounds, this->bounds().size, padding_, insets, minZoom_,
                                   maxZoom_);
}

// --- Settings ---

void MapView::setMapType(int code) {
  if (code < 1 || code > 5) return;
  mapType_ = static_cast<MapType>(code);
  setNeedsDisplay();
}

void MapView::setMapStyle(std::shared_ptr<MapStyle> style) {
  style_ = std::move(style);
  setNeedsDisplay();
}

void MapView::setPadding(EdgeInsets padding) {
  padding_ = padding;
  setNeedsDisplay();
}

void MapView::setMinZoom(float min, float max) {
  if (!(min <= max)) return;
  minZoom_ = min;
  maxZoom_ = max;
  if (camera_.zoom < min || camera_.zoom > max) setCamera(camera_);
}

void MapView::setCameraTargetBounds(std::optional<CoordinateBounds> bounds) {
  if (bounds && !bounds->isValid()) bounds.reset();
  targetBounds_ = bounds;
  if (targetBounds_ && !targetBounds_->contains(camera_.target)) setCamera(camera_);
}

void MapView::setMyLocationEnabled(bool on) {
  myLocationEnabled_ = on;
  setNeedsDisplay();
}

void MapView::setMyLocation(std::optional<Location> fix) {
  myLocation_ = fix;
  if (myLocationEnabled_) setNeedsDisplay();
}

// --- Overlays ---

void MapView::addOverlay(const std::shared_ptr<Overlay>& overlay) {
  overlay->order_ = ++nextOrder_;
  overlays_.push_back(overlay);
  setNeedsDisplay();
}

void MapView::removeOverlay(const Overlay* overlay) {
  auto it = std::find_if(overlays_.begin(), overlays_.end(),
                         [overlay](const auto& o) { return o.get() == overlay; });
  if (it == overlays_.end()) return;
  auto kept = *it;  // alive until the selection is cleared
  overlays_.erase(it);
  if (selected_ && selected_.get() == overlay) setSelectedMarker(nullptr);
  if (drag_ && drag_->marker.get() == overlay) drag_.reset();
  setNeedsDisplay();
}

std::vector<std::shared_ptr<Overlay>> MapView::overlays() const {
  auto rank = [](const Overlay& o) {
    if (dynamic_cast<const TileLayer*>(&o)) return 0;
    if (dynamic_cast<const Marker*>(&o)) return 2;
    return 1;
  };
  auto out = overlays_;
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) {
    int ra = rank(*a), rb = rank(*b);
    if (ra != rb) return ra < rb;
    if (a->zIndex() != b->zIndex()) return a->zIndex() < b->zIndex();
    return a->order_ < b->order_;
  });
  return out;
}

void MapView::clear() {
  auto all = overlays_;
  for (const auto& o : all) o->setMap(nullptr);
}

std::shared_ptr<View> MapView::makeDefaultInfoWindow(const Marker& marker) const {
  bool hasTitle = marker.title() && !marker.title()->empty();
  bool hasSnippet = marker.snippet() && !marker.snippet()->empty();
  if (!hasTitle && !hasSnippet) return nullptr;
  return std::make_shared<DefaultInfoWindowView>(marker.title(), marker.snippet());
}

void MapView::setSelectedMarker(std::shared_ptr<Marker> marker) {
  if (marker == selected_) return;
  if (marker && marker->map().get() != this) return;
  auto old = std::move(selected_);
  selected_ = marker;
  infoWindow_.reset();
  auto d = delegate();
  if (old && d) d->didCloseInfoWindowOfMarker(*this, old);
  if (marker) {
    std::shared_ptr<View> view = d ? d->markerInfoWindow(*this, marker) : nullptr;
    // The delegate may have chosen another marker meanwhile.
    if (selected_ != marker) return;
    infoWindow_ = view ? view : makeDefaultInfoWindow(*marker);
  }
  setNeedsDisplay();
}

Rect MapView::infoWindowFrame() const {
  if (!selected_ || !infoWindow_) return {};
  Size s = infoWindow_->frame().size;
  Point anchor = selected_->infoWindowAnchorPoint(projection());
  return {anchor.x - s.width / 2, anchor.y - s.height, s.width, s.height};
}

// --- Input ---

std::shared_ptr<Marker> MapView::markerAt(Point p, const Projection& projection) const {
  std::shared_ptr<Marker> best;
  for (const auto& o : overlays_) {
    auto m = std::dynamic_pointer_cast<Marker>(o);
    if (!m || !m->isTappable() || m->opacity() <= 0 || !m->hitTest(p, projection)) continue;
    if (!best || m->zIndex() > best->zIndex() ||
        (m->zIndex() == best->zIndex() && m->order_ > best->order_)) {
      best = m;
    }
  }
  return best;
}

Rect MapView::myLocationButtonFrame() const {
  if (!myLocationEnabled_ || !settings_.myLocationButton) return {};
  Size s = bounds().size;
  constexpr double kSide = 40, kMargin = 12;
  return {s.width - padding_.right - kMargin - kSide, s.height - padding_.bottom - kMargin - kSide,
          kSide, kSide};
}

void MapView::tap(Point p) {
  auto d = delegate();
  if (infoWindow_ && infoWindowFrame().contains(p)) {
    if (d) d->didTapInfoWindowOfMarker(*this, selected_);
    return;
  }
  Projection proj = projection();
  if (auto marker = markerAt(p, proj)) {
    if (!d || !d->didTapMarker(*this, marker)) {
      setSelectedMarker(marker);
      animateToLocation(marker->position());
    }
    return;
  }
  if (myLocationButtonFrame().contains(p)) {
    if ((!d || !d->didTapMyLocationButton(*this)) && myLocation_) {
      animateToLocation(myLocation_->coordinate);
    }
    return;
  }
  if (myLocationEnabled_ && myLocation_) {
    Point dot = proj.pointForCoordinate(myLocation_->coordinate);
    if (std::hypot(dot.x - p.x, dot.y - p.y) <= 12) {
      if (d) d->didTapMyLocation(*this, myLocation_->coordinate);
      return;
    }
  }
  setSelectedMarker(nullptr);
  if (d) d->didTapAtCoordinate(*this, proj.coordinateForPoint(p));
}

void MapView::longPress(GesturePhase phase, Point p) {
  auto d = delegate();
  Projection proj = projection();
  switch (phase) {
    case GesturePhase::Began: {
      drag_.reset();
      longPressOnInfoWindow_ = false;
      if (infoWindow_ && infoWindowFrame().contains(p)) {
        longPressOnInfoWindow_ = true;
        if (d) d->didLongPressInfoWindowOfMarker(*this, selected_);
        return;
      }
      auto marker = markerAt(p, proj);
      if (marker && marker->isDraggable()) {
        Point at = proj.pointForCoordinate(marker->position());
        drag_ = DragState{marker, {at.x - p.x, at.y - p.y}};
        if (d) d->didBeginDraggingMarker(*this, marker);
        return;
      }
      if (d) d->didLongPressAtCoordinate(*this, proj.coordinateForPoint(p));
      return;
    }
    case GesturePhase::Changed:
    case GesturePhase::Ended:
    case GesturePhase::Cancelled: {
      if (!drag_) return;
      auto marker = drag_->marker;
      if (phase != GesturePhase::Cancelled) {
        marker->setPosition(
            proj.coordinateForPoint({p.x + drag_->grabOffset.x, p.y + drag_->grabOffset.y}));
      }
      if (phase == GesturePhase::Changed) {
        if (d) d->didDragMarker(*this, marker);
        return;
      }
      drag_.reset();
      if (d) d->didEndDraggingMarker(*this, marker);
      return;
    }
  }
}

void MapView::pan(GesturePhase phase, Point p) {
  auto d = delegate();
  if (phase == GesturePhase::Began) {
    if (!settings_.scrollGestures || pinch_) return;
    stopCameraAnimation();
    pan_ = PanState{p};
    if (d) d->willMove(*this, true);
    return;
  }
  if (!pan_) return;
  if (phase == GesturePhase::Changed || phase == GesturePhase::Ended) {
    Projection proj = projection();
    Point c = proj.centerPoint();
    CameraPosition next = camera_;
    next.target = proj.coordinateForPoint({c.x - (p.x - pan_->last.x), c.y - (p.y - pan_->last.y)});
    pan_->last = p;
    if (!(next == camera_)) {
      applyCamera(next);
      if (d) d->didChangeCameraPosition(*this, camera_);
    }
  }
  if (phase == GesturePhase::Ended || phase == GesturePhase::Cancelled) {
    pan_.reset();
    if (d) d->idleAtCameraPosition(*this, camera_);
  }
}

void MapView::pinch(GesturePhase phase, Point center, double scale) {
  auto d = delegate();
  if (phase == GesturePhase::Began) {
    if (!settings_.zoomGestures || pan_) return;
    stopCameraAnimation();
    pinch_ = PinchState{camera_, center, projection().coordinateForPoint(center)};
    if (d) d->willMove(*this, true);
    return;
  }
  if (!pinch_) return;
  if ((phase == GesturePhase::Changed || phase == GesturePhase::Ended) && scale > 0) {
    CameraPosition next = camera_;
    next.zoom =
        std::clamp(static_cast<float>(pinch_->start.zoom + std::log2(scale)), minZoom_, maxZoom_);
    // Keep the coordinate that began under the fingers under their centre.
    Projection zoomed(next, bounds().size, padding_);
    Point now = zoomed.pointForCoordinate(pinch_->anchor);
    Point c = zoomed.centerPoint();
    next.target = zoomed.coordinateForPoint({c.x + now.x - center.x, c.y + now.y - center.y});
    applyCamera(next);
    if (d) d->didChangeCameraPosition(*this, camera_);
  }
  if (phase == GesturePhase::Ended || phase == GesturePhase::Cancelled) {
    pinch_.reset();
    if (d) d->idleAtCameraPosition(*this, camera_);
  }
}

// --- Drawing ---

void MapView::drawBaseMap(cairo_t* cr, const Projection& proj) const {
  BaseColors colors = baseColors(mapType_);
  if (style_ && mapType_ == MapType::Normal) {
    if (auto ground = styledGround(*style_)) colors.ground = *ground;
  }
  Size size = bounds().size;
  cairo_set_source_rgba(cr, colors.ground.r, colors.ground.g, colors.ground.b, colors.ground.a);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_fill(cr);
  if (!colors.lines) return;

  // A graticule every 90 / 2^floor(zoom) degrees: lines 64 to 128 points apart.
  double step = 90.0 / std::exp2(std::floor(proj.camera().zoom));
  double minX = INFINITY, maxX = -INFINITY, minY = INFINITY, maxY = -INFINITY;
  for (Point corner :
       {Point{0, 0}, Point{size.width, 0}, Point{0, size.height}, Point{size.width, size.height}}) {
    Point w = proj.screenToWorld(corner);
    minX = std::min(minX, w.x), maxX = std::max(maxX, w.x);
    minY = std::min(minY, w.y), maxY = std::max(maxY, w.y);
  }
  minY = std::max(minY, 0.0), maxY = std::min(maxY, kWorldSize);
  if (minY >= maxY) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, colors.lines->r, colors.lines->g, colors.lines->b, colors.lines->a);
  cairo_set_line_width(cr, 1);
  auto line = [&](double x1, double y1, double x2, double y2) {
    Point a = proj.worldToScreen(x1, y1), b = proj.worldToScreen(x2, y2);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
  };
  constexpr int kMaxLines = 2000;
  int lines = 0;
  double lng0 = longitudeForWorldX(minX), lng1 = longitudeForWorldX(maxX);
  for (double lng = std::ceil(lng0 / step) * step; lng <= lng1 && lines < kMaxLines;
       lng += step, ++lines) {
    double x = worldX(lng);
    line(x, minY, x, maxY);
  }
  double lat0 = latitudeForWorldY(maxY), lat1 = latitudeForWorldY(minY);
  for (double lat = std::ceil(lat0 / step) * step; lat <= lat1 && lines < kMaxLines;
       lat += step, ++lines) {
    double y = worldY(lat);
    line(minX, y, maxX, y);
  }
  cairo_stroke(cr);
  cairo_restore(cr);
}

void MapView::drawMyLocation(cairo_t* cr, const Projection& proj) const {
  if (!myLocationEnabled_) return;
  if (myLocation_) {
    Point p = proj.pointForCoordinate(myLocation_->coordinate);
    double accuracy =
        proj.pointsForMeters(myLocation_->horizontalAccuracy, myLocation_->coordinate);
    if (accuracy > 8 && accuracy < 4 * std::max(bounds().width(), bounds().height())) {
      cairo_arc(cr, p.x, p.y, accuracy, 0, 2 * M_PI);
      cairo_set_source_rgba(cr, 0.26, 0.52, 0.96, 0.15);
      cairo_fill(cr);
    }
    cairo_arc(cr, p.x, p.y, 8, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_arc(cr, p.x, p.y, 6, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.26, 0.52, 0.96);
    cairo_fill(cr);
  }
  Rect b = myLocationButtonFrame();
  if (!b.isEmpty()) {
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Point c = b.center();
    cairo_arc(cr, c.x, c.y, 7, 0, 2 * M_PI);
    cairo_move_to(cr, c.x, c.y - 12), cairo_line_to(cr, c.x, c.y + 12);
    cairo_move_to(cr, c.x - 12, c.y), cairo_line_to(cr, c.x + 12, c.y);
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
}

void MapView::drawTree(cairo_t* cr, const std::shared_ptr<View>& view) {
  if (view->isHidden() || view->alpha() <= 0) return;
  Rect b = view->bounds();
  cairo_save(cr);
  bool group = view->alpha() < 1;
  if (group) cairo_push_group(cr);
  if (view->clipsToBounds()) {
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_clip(cr);
  }
  Color bg = view->backgroundColor();
  if (!bg.isClear()) {
    cairo_set_source_rgba(cr, bg.r, bg.g, bg.b, bg.a);
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_fill(cr);
  }
  view->draw(cr);
  for (const auto& sub : view->subviews()) {
    Rect f = sub->frame(), sb = sub->bounds();
    cairo_save(cr);
    cairo_translate(cr, f.x() - sb.x(), f.y() - sb.y());
    drawTree(cr, sub);
    cairo_restore(cr);
  }
  if (group) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, view->alpha());
  }
  cairo_restore(cr);
}

void MapView::draw(cairo_t* cr) {
  Projection proj = projection();
  Rect b = bounds();
  cairo_save(cr);
  cairo_translate(cr, b.x(), b.y());
  cairo_rectangle(cr, 0, 0, b.width(), b.height());
  cairo_clip(cr);
  drawBaseMap(cr, proj);
  for (const auto& o : overlays()) {
    if (auto tiles = std::dynamic_pointer_cast<TileLayer>(o)) {
      tiles->drawTiles(cr, proj, screenScale_);
    } else {
      o->draw(cr, proj);
    }
  }
  drawMyLocation(cr, proj);
  if (infoWindow_) {
    Rect f = infoWindowFrame();
    Rect vb = infoWindow_->bounds();
    cairo_save(cr);
    cairo_translate(cr, f.x() - vb.x(), f.y() - vb.y());
    drawTree(cr, infoWindow_);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

std::shared_ptr<Image> MapView::renderToImage(double scale) {
  if (scale <= 0) scale = 1;
  Size size = bounds().size;
  if (size.width <= 0 || size.height <= 0) return nullptr;
  auto image = Image::create(size, scale);
  if (!image) return nullptr;
  cairo_t* cr = cairo_create(image->surface());
  cairo_scale(cr, scale, scale);
  Rect b = bounds();
  cairo_translate(cr, -b.x(), -b.y());
  double previous = screenScale_;
  screenScale_ = scale;
  draw(cr);
  screenScale_ = previous;
  cairo_destroy(cr);
  cairo_surface_flush(image->surface());
  return image;
}

}  // namespace platform
