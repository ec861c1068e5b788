/*
 * Implements the map view's behaviour: its camera, its animations, its settings, its overlay list
 * and its touch input, plus the parsing of style JSON and the indoor building and level selection.
 * Every camera change goes through constrained(), which applies the zoom limits, the tilt range,
 * the Mercator latitude limit and the target bounds before the camera is stored. setCamera posts
 * its reports to the main queue for a later turn. An animation is ticked by AnimationTicker, which
 * calls tick() until animation_ is gone; tick() then runs the completion once. The delegate is
 * held weakly and locked for each report. After a delegate call that can reenter the view, the
 * code checks again whether the animation or the selection has changed.
 */
#include "platform/maps/MapView.h"
#include "platform/maps/MyLocationFollower.h"

#include <algorithm>
#include <bit>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/AnimationTicker.h"
#include "platform/maps/DefaultInfoWindowView.h"
#include "platform/maps/MapServices.h"
#include "platform/maps/ShapeDrawing.h"
#include "platform/maps/TileLayer.h"

namespace platform {

namespace {

// fmod keeps the sign of its first argument, so the result is moved into [0, 360): -30 gives 330,
// and 725 gives 5.
double normalizedBearing(double b) {
  double r = std::fmod(b, 360.0);
  return r < 0 ? r + 360.0 : r;
}

}  // namespace

// --- Small values ---

std::shared_ptr<MapStyle> MapStyle::styleWithJSONString(const std::string& json,
                                                        std::string* error) {
  // Returns nullptr so each failing branch is a single line; the message is stored only when the
  // caller passed somewhere to put it.
  auto fail = [error](std::string text) {
    if (error) *error = std::move(text);
    return nullptr;
  };
  // With no callback and exceptions off, invalid text produces a discarded value instead of
  // throwing.
  nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
  if (parsed.is_discarded()) return fail("The styling JSON could not be parsed.");
  if (!parsed.is_array()) return fail("The styling JSON must be an array of style objects.");
  // An empty array passes every check and gives a style with no rules.
  for (const auto& rule : parsed) {
    if (!rule.is_object()) return fail("Every entry of the styling JSON must be a style object.");
  }
  return std::make_shared<MapStyle>(std::move(parsed));
}

// Setting the same pointer again does nothing and sends no report; the delegate hears of the
// change only while it is still alive.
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
  // An out-of-range default index, or no building at all, makes the active level null; the level
  // change is reported after the building change.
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
  // The camera is constrained by the default zoom limits of 0 to 21, with no target bounds yet.
  camera_ = constrained(camera);
  setClipsToBounds(true);
  MapServices::mapViewCreated();
  imagery_ = MapServices::imageryLayer();
}

MapView::~MapView() = default;

std::shared_ptr<MapView> MapView::create(Rect frame, const CameraPosition& camera) {
  return std::make_shared<MapView>(frame, camera);
}

Projection MapView::projection() const {
  return Projection(camera_, bounds().size, padding_);
}

// The order matters: the latitude is clamped to the bounds first, and the longitude is changed
// only if the target is still outside. For example, with bounds spanning longitudes 10 to 20 and a
// target at 170, the gaps are 160 and 150, so the target moves to 20.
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
        // Distance around the circle: from -170 to 170 the plain gap is 340, but 20 is returned.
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

// Sends no delegate report; each caller reports in its own way.
void MapView::applyCamera(const CameraPosition& camera) {
  camera_ = constrained(camera);
  setNeedsDisplay();
}

// Runs on a later turn, so the reports follow setCamera's return; the weak pointer drops them if
// the map is gone by then.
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

// The new move starts from the current camera, even partway through an earlier move. A negative
// duration becomes 0, which tick treats as already finished.
void MapView::startAnimation(const CameraPosition& to, double duration, Completion completion) {
  if (animation_) {
    // The replaced move is detached before its completion runs with false.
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
  // The ticker is registered only once. The callback returns false once no animation remains, and
  // it clears ticking_ so that a later move registers again.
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
  // With a zero duration, t is 1 and the first tick lands exactly on the target.
  double t = a.duration > 0 ? (now - a.start) / a.duration : 1;
  bool done = t >= 1;
  double p = easeInEaseOut(std::clamp(t, 0.0, 1.0));
  CameraPosition c = a.to;
  if (!done) {
    // The target is interpolated in world points, not in degrees, so the path follows the Mercator
    // projection.
    Point f = worldPoint(a.from.target), g = worldPoint(a.to.target);
    double dx = g.x - f.x;
    // Takes the shorter way around the world: a dx of 0.9 of the world size becomes -0.1 of it,
    // crossing the antimeridian.
    dx -= kWorldSize * std::floor((dx + kWorldSize / 2) / kWorldSize);
    // Adding one world size before fmod keeps x non-negative after a wrap to the west.
    double x = std::fmod(f.x + dx * p + kWorldSize, kWorldSize);
    c.target = coordinateForWorldPoint({x, f.y + (g.y - f.y) * p});
    c.zoom = static_cast<float>(a.from.zoom + (a.to.zoom - a.from.zoom) * p);
    // Shortest turn: from 350 to 10, (10 - 350 + 540) mod 360 is 200, minus 180 gives +20 rather
    // than -340. A result past 360 is normalized by constrained().
    double db = std::fmod(a.to.bearing - a.from.bearing + 540.0, 360.0) - 180.0;
    c.bearing = a.from.bearing + db * p;
    c.viewingAngle = a.from.viewingAngle + (a.to.viewingAngle - a.from.viewingAngle) * p;
  }
  applyCamera(c);
  // Records which animation this tick belongs to, because the delegate call below can replace or
  // stop it.
  const CameraAnimation* running = animation_.get();
  auto d = delegate();
  if (d) d->didChangeCameraPosition(*this, camera_);
  // The delegate may have set the camera or started another move; that one has ended this.
  if (!done || animation_.get() != running) return;
  // The completion is moved out and the animation cleared before the callbacks run, so the idle
  // report and the completion can start a new move.
  auto completion = std::move(animation_->completion);
  animation_.reset();
  if (d) d->idleAtCameraPosition(*this, camera_);
  if (completion) completion(true);
}

// Sends no idle report; only removeAllAnimations and setCamera's posted report tell the delegate
// that the camera rests.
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
  // The centre is shifted in screen points under the current projection, then turned back into a
  // coordinate.
  c.target = p.coordinateForPoint({center.x + dx, center.y + dy});
  startAnimation(c, duration, std::move(completion));
}

void MapView::removeAllAnimations() {
  // The idle report is posted only when an animation was actually running. It is skipped if
  // another move has started before it runs.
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
  // The accepted range matches the enum's values, Normal = 1 to None = 5.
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
  // Written as a negation so that a NaN limit is also rejected.
  if (!(min <= max)) return;
  minZoom_ = min;
  maxZoom_ = max;
  // The camera is reset only when it lies outside the new limits; setCamera also stops an
  // animation and reports on a later turn.
  if (camera_.zoom < min || camera_.zoom > max) setCamera(camera_);
}

void MapView::setCameraTargetBounds(std::optional<CoordinateBounds> bounds) {
  // An invalid bounds value is stored as no limit at all.
  if (bounds && !bounds->isValid()) bounds.reset();
  targetBounds_ = bounds;
  if (targetBounds_ && !targetBounds_->contains(camera_.target)) setCamera(camera_);
}

void MapView::setMyLocationEnabled(bool on) {
  myLocationEnabled_ = on;
  if (!on) {
    // Dropping the follower stops location updates; the last fix stays stored but is not drawn.
    myLocationFollower_.reset();
  } else if (!myLocationFollower_) {
    // The follower lives no longer than the map, so it may call back into it.
    myLocationFollower_ =
        MyLocationFollower::create([this](const Location& fix) { setMyLocation(fix); });
  }
  setNeedsDisplay();
}

void MapView::setMyLocation(std::optional<Location> fix) {
  // The fix is kept even while my-location is off, but a redraw is requested only while it is on.
  myLocation_ = fix;
  if (myLocationEnabled_) setNeedsDisplay();
}

// --- Overlays ---

void MapView::addOverlay(const std::shared_ptr<Overlay>& overlay) {
  // The counter only increases, so order_ breaks ties between equal z-indexes in favour of the
  // newer overlay.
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
  // A removed marker that was being dragged loses its drag without any end report.
  if (drag_ && drag_->marker.get() == overlay) drag_.reset();
  setNeedsDisplay();
}

std::vector<std::shared_ptr<Overlay>> MapView::overlays() const {
  // Tile layers are drawn first, then shapes, then markers. Within each group the lower zIndex is
  // drawn first, and equal zIndexes keep the order of adding.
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
  // Iterates over a copy, so the loop is not disturbed if setMap changes overlays_.
  auto all = overlays_;
  for (const auto& o : all) o->setMap(nullptr);
}

std::shared_ptr<View> MapView::makeDefaultInfoWindow(const Marker& marker) const {
  bool hasTitle = marker.title() && !marker.title()->empty();
  bool hasSnippet = marker.snippet() && !marker.snippet()->empty();
  // With no title and no snippet, the marker opens no window at all.
  if (!hasTitle && !hasSnippet) return nullptr;
  return std::make_shared<DefaultInfoWindowView>(marker.title(), marker.snippet());
}

void MapView::setSelectedMarker(std::shared_ptr<Marker> marker) {
  // Reselecting the current marker does nothing. A marker whose map() is not this view is refused.
  if (marker == selected_) return;
  if (marker && marker->map().get() != this) return;
  auto old = std::move(selected_);
  selected_ = marker;
  infoWindow_.reset();
  auto d = delegate();
  // The old window's close is reported before the delegate is asked for the new one.
  if (old && d) d->didCloseInfoWindowOfMarker(*this, old);
  if (marker) {
    std::shared_ptr<View> view = d ? d->markerInfoWindow(*this, marker) : nullptr;
    // The delegate may have chosen another marker meanwhile.
    if (selected_ != marker) return;
    // The delegate's view wins; otherwise the default window is used, which may be null.
    infoWindow_ = view ? view : makeDefaultInfoWindow(*marker);
  }
  setNeedsDisplay();
}

Rect MapView::infoWindowFrame() const {
  if (!selected_ || !infoWindow_) return {};
  Size s = infoWindow_->frame().size;
  Point anchor = selected_->infoWindowAnchorPoint(projection());
  // Centred over the anchor with its bottom edge on it. For example, a 100 by 40 window with its
  // anchor at (200, 300) gets the frame (150, 260, 100, 40).
  return {anchor.x - s.width / 2, anchor.y - s.height, s.width, s.height};
}

// --- Input ---

std::shared_ptr<Marker> MapView::markerAt(Point p, const Projection& projection) const {
  // Non-tappable, fully transparent and missed markers are skipped. Among those hit, the highest
  // zIndex wins, and on a tie the most recently added marker wins.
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
  // A 40-point square, 12 points inside the padded bottom-right corner. In a 320 by 480 view with
  // no padding, its frame is (268, 428, 40, 40). The frame is empty while the button is off.
  constexpr double kSide = 40, kMargin = 12;
  return {s.width - padding_.right - kMargin - kSide, s.height - padding_.bottom - kMargin - kSide,
          kSide, kSide};
}

void MapView::tapPointOfInterest(Point p, const std::string& placeId, const std::string& name) {
  if (auto d = delegate()) d->didTapPOI(*this, placeId, name, projection().coordinateForPoint(p));
}

// Precedence: the info window, then a marker, then the my-location button, then the location dot
// within 12 points, and finally a plain map tap, which also closes the selection.
void MapView::tap(Point p) {
  auto d = delegate();
  if (infoWindow_ && infoWindowFrame().contains(p)) {
    if (d) d->didTapInfoWindowOfMarker(*this, selected_);
    return;
  }
  Projection proj = projection();
  if (auto marker = markerAt(p, proj)) {
    // When the delegate returns true, the map neither selects the marker nor moves to it.
    if (!d || !d->didTapMarker(*this, marker)) {
      setSelectedMarker(marker);
      animateToLocation(marker->position());
    }
    return;
  }
  if (myLocationButtonFrame().contains(p)) {
    // If there is no fix, the button tap does nothing after the delegate is told.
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
        // The grab offset keeps the marker from jumping to the finger. For a marker at (100, 100)
        // and a touch at (110, 120), the offset is (-10, -20); when the finger reaches (150, 170),
        // the marker is at (140, 150).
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
      // A cancelled drag leaves the marker at its last changed position, yet still reports the
      // end.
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
    // A pan does not start while a pinch runs or while scroll gestures are off. Starting one stops
    // a camera animation, whose completion gets false.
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
    // Moves the centre against the finger's motion since the last event, so the map follows the
    // finger: dragging 10 points right moves the centre 10 points left.
    next.target = proj.coordinateForPoint({c.x - (p.x - pan_->last.x), c.y - (p.y - pan_->last.y)});
    pan_->last = p;
    // A changed report is sent only when the camera really moved.
    if (!(next == camera_)) {
      applyCamera(next);
      if (d) d->didChangeCameraPosition(*this, camera_);
    }
  }
  // A cancelled pan applies no final move but still reports idle.
  if (phase == GesturePhase::Ended || phase == GesturePhase::Cancelled) {
    pan_.reset();
    if (d) d->idleAtCameraPosition(*this, camera_);
  }
}

void MapView::pinch(GesturePhase phase, Point center, double scale) {
  auto d = delegate();
  if (phase == GesturePhase::Began) {
    // A pinch is refused while a pan is running, so only one gesture drives the camera at a time.
    if (!settings_.zoomGestures || pan_) return;
    stopCameraAnimation();
    pinch_ = PinchState{camera_, center, projection().coordinateForPoint(center)};
    if (d) d->willMove(*this, true);
    return;
  }
  if (!pinch_) return;
  // A non-positive scale is skipped, because log2 is undefined for it.
  if ((phase == GesturePhase::Changed || phase == GesturePhase::Ended) && scale > 0) {
    CameraPosition next = camera_;
    // Zoom grows by log2 of the scale since the start: a scale of 2 adds 1 and a scale of 0.5
    // removes 1. The result is clamped to the limits here so that the anchor maths uses the zoom
    // actually shown.
    next.zoom =
        std::clamp(static_cast<float>(pinch_->start.zoom + std::log2(scale)), minZoom_, maxZoom_);
    // Keep the coordinate that began under the fingers under their centre.
    Projection zoomed(next, bounds().size, padding_);
    // Finds where the anchor lands at the new zoom, then shifts the centre by its offset from the
    // current pinch centre.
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

}  // namespace platform
