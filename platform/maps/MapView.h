#pragma once

#include <cairo.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include "platform/location/Location.h"
#include "platform/maps/BaseMapLabels.h"
#include "platform/maps/MapValues.h"

#include "platform/maps/Marker.h"
#include "platform/maps/Overlay.h"
#include "platform/maps/Projection.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform {

class MapView;
class MyLocationFollower;

// Map type codes.
enum class MapType : int { Normal = 1, Satellite = 2, Terrain = 3, Hybrid = 4, None = 5 };

// A style made from styling JSON: an array of style objects.
class MapStyle {
 public:
  // Nothing, with a description in `error`, unless the text is a JSON array of objects.
  static std::shared_ptr<MapStyle> styleWithJSONString(const std::string& json, std::string* error);
  const nlohmann::json& rules() const { return rules_; }
  explicit MapStyle(nlohmann::json rules) : rules_(std::move(rules)) {}

 private:
  nlohmann::json rules_;
};

// The controls and gestures of a map view.
struct MapUISettings {
  bool compassButton = false;
  bool myLocationButton = false;
  bool indoorPicker = true;
  bool rotateGestures = true;
  bool scrollGestures = true;
  bool tiltGestures = true;
  bool zoomGestures = true;
  void setAllGesturesEnabled(bool on) {
    rotateGestures = scrollGestures = tiltGestures = zoomGestures = on;
  }
};

struct IndoorLevel {
  std::optional<std::string> name;
  std::optional<std::string> shortName;
};

struct IndoorBuilding {
  std::vector<std::shared_ptr<IndoorLevel>> levels;
  std::size_t defaultLevelIndex = 0;
  bool underground = false;
};

class IndoorDisplayDelegate {
 public:
  virtual ~IndoorDisplayDelegate() = default;
  virtual void didChangeActiveBuilding(std::shared_ptr<IndoorBuilding> /*building*/) {}
  virtual void didChangeActiveLevel(std::shared_ptr<IndoorLevel> /*level*/) {}
};

// The building in focus and its active level. No indoor data exists here, so tests and the
// desktop driver put a building in focus with setActiveBuilding.
class IndoorDisplay {
 public:
  std::shared_ptr<IndoorBuilding> activeBuilding() const { return building_; }
  std::shared_ptr<IndoorLevel> activeLevel() const { return level_; }
  // Tells the delegate; a level that is not the current one only.
  void setActiveLevel(std::shared_ptr<IndoorLevel> level);
  // Driver: focuses a building (or none) and activates its default level.
  void setActiveBuilding(std::shared_ptr<IndoorBuilding> building);
  void setDelegate(std::weak_ptr<IndoorDisplayDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

 private:
  std::shared_ptr<IndoorBuilding> building_;
  std::shared_ptr<IndoorLevel> level_;
  std::weak_ptr<IndoorDisplayDelegate> delegate_;
};

// What the map view reports, on the main thread. Every method has a default.
class MapViewDelegate {
 public:
  virtual ~MapViewDelegate() = default;
  virtual void didTapAtCoordinate(MapView&, Coordinate) {}
  virtual void didLongPressAtCoordinate(MapView&, Coordinate) {}
  virtual void didTapPOI(MapView&, const std::string& /*placeId*/, const std::string& /*name*/,
                         Coordinate) {}
  // true: handled, the map does nothing of its own (else it moves to the location fix).
  virtual bool didTapMyLocationButton(MapView&) { return false; }
  virtual void didTapMyLocation(MapView&, Coordinate) {}
  virtual void willMove(MapView&, bool /*gesture*/) {}
  virtual void didChangeCameraPosition(MapView&, const CameraPosition&) {}
  virtual void idleAtCameraPosition(MapView&, const CameraPosition&) {}
  // true: handled, the map does nothing of its own (else it selects the marker and moves
  // the camera to it).
  virtual bool didTapMarker(MapView&, const std::shared_ptr<Marker>&) { return false; }
  virtual void didTapInfoWindowOfMarker(MapView&, const std::shared_ptr<Marker>&) {}
  virtual void didLongPressInfoWindowOfMarker(MapView&, const std::shared_ptr<Marker>&) {}
  virtual void didCloseInfoWindowOfMarker(MapView&, const std::shared_ptr<Marker>&) {}
  virtual void didBeginDraggingMarker(MapView&, const std::shared_ptr<Marker>&) {}
  virtual void didDragMarker(MapView&, const std::shared_ptr<Marker>&) {}
  virtual void didEndDraggingMarker(MapView&, const std::shared_ptr<Marker>&) {}
  virtual void didFinishTileRendering(MapView&) {}
  // The view of a marker's info window, or nothing for the map's own window.
  virtual std::shared_ptr<View> markerInfoWindow(MapView&, const std::shared_ptr<Marker>&) {
    return nullptr;
  }
};

enum class GesturePhase { Began, Changed, Ended, Cancelled };

// Map images from elsewhere (an online tile source) that a map view draws over its offline
// base map and under every overlay. Main thread only.
class MapImageryLayer {
 public:
  virtual ~MapImageryLayer() = default;
  // Draws what the layer has for the view, leaving the offline map showing wherever it has
  // nothing yet, and asks for what is missing; `requester` is redrawn as more arrives.
  virtual void draw(cairo_t* cr, const Projection& projection, MapType type, double screenScale,
                    const std::weak_ptr<View>& requester) = 0;
  // Whether the layer has images for the type (the hybrid type's names then go over them).
  virtual bool drawsType(MapType /*type*/) const { return true; }
  // Draws the credit its images need in a corner of `area`, over the overlays.
  virtual void drawAttribution(cairo_t* /*cr*/, Rect /*area*/, MapType /*type*/) {}
};

// A map: the offline base map in each map type's colours (a plain ground where its data is
// missing) with the overlays on it, a camera moved by code and by gestures, and its reports
// to a delegate. Main thread only.
class MapView : public View {
 public:
  MapView(Rect frame, const CameraPosition& camera);
  ~MapView() override;
  static std::shared_ptr<MapView> create(Rect frame, const CameraPosition& camera);
  std::string typeName() const override { return "MapView"; }

  void setDelegate(std::weak_ptr<MapViewDelegate> delegate) { delegate_ = std::move(delegate); }
  IndoorDisplay& indoorDisplay() { return indoor_; }
  MapUISettings& settings() { return settings_; }
  const MapUISettings& settings() const { return settings_; }

  // --- Camera ---
  CameraPosition camera() const { return camera_; }
  // Shows the camera at once (held within the zoom limits and target bounds); stops a
  // running camera animation. Reports will move, changed and idle on a later turn.
  void setCamera(const CameraPosition& camera);
  // Animated moves over `duration` seconds with ease-in-ease-out timing. `completion` runs
  // once: true at the end, false when the move was stopped or replaced.
  using Completion = std::function<void(bool finished)>;
  void animateToCameraPosition(const CameraPosition& camera,
                               double duration = kDefaultAnimationDuration,
                               Completion completion = {});
  void animateToLocation(Coordinate target, double duration = kDefaultAnimationDuration,
                         Completion completion = {});
  void animateToZoom(float zoom, double duration = kDefaultAnimationDuration,
                     Completion completion = {});
  // Moves the view's centre by dx, dy points (x right, y down).
  void animateWithScrollBy(double dx, double dy, double duration = kDefaultAnimationDuration,
                           Completion completion = {});
  // Stops the map's own animation: the camera stays where it stands and rests. Markers keep
  // theirs (each marker's removeAllAnimations stops those), so that stopping the camera does
  // not cut short a marker's drop whose end someone waits for.
  void removeAllAnimations();
  bool isAnimatingCamera() const { return animation_ != nullptr; }
  std::optional<CameraPosition> cameraForBounds(const CoordinateBounds& bounds,
                                                EdgeInsets insets) const;
  Projection projection() const;

  // --- Settings ---
  int mapType() const { return static_cast<int>(mapType_); }
  // Codes 1-5; others change nothing.
  void setMapType(int code);
  std::shared_ptr<MapStyle> mapStyle() const { return style_; }
  void setMapStyle(std::shared_ptr<MapStyle> style);
  EdgeInsets padding() const { return padding_; }
  void setPadding(EdgeInsets padding);
  float minZoom() const { return minZoom_; }
  float maxZoom() const { return maxZoom_; }
  // Ignored when min > max; the camera is brought within the new limits.
  void setMinZoom(float min, float max);
  std::optional<CoordinateBounds> cameraTargetBounds() const { return targetBounds_; }
  // Empty (invalid) bounds lift the limit.
  void setCameraTargetBounds(std::optional<CoordinateBounds> bounds);
  bool isMyLocationEnabled() const { return myLocationEnabled_; }
  void setMyLocationEnabled(bool on);
  bool isTrafficEnabled() const { return trafficEnabled_; }
  void setTrafficEnabled(bool on) { trafficEnabled_ = on; }
  bool isIndoorEnabled() const { return indoorEnabled_; }
  void setIndoorEnabled(bool on) { indoorEnabled_ = on; }
  std::optional<Location> myLocation() const { return myLocation_; }
  // The location fix the map shows (none hides the dot). While my-location is on, the map
  // follows the device's position in the location world.
  void setMyLocation(std::optional<Location> fix);

  // --- Overlays ---
  std::shared_ptr<Marker> selectedMarker() const { return selected_; }
  // Opens the marker's info window (closing another); nothing closes it. A marker that is
  // not on this map is not selected.
  void setSelectedMarker(std::shared_ptr<Marker> marker);
  // The view shown as the selected marker's info window, if any.
  std::shared_ptr<View> infoWindowView() const { return infoWindow_; }
  Rect infoWindowFrame() const;
  // Takes every overlay off the map.
  void clear();
  // The overlays on the map, in drawing order (back to front).
  std::vector<std::shared_ptr<Overlay>> overlays() const;

  // --- Input, in the view's own points ---
  void tap(Point p);
  // Driver: a tap on a point of interest at `p` (the map draws none of its own); reported
  // with the coordinate under the point.
  void tapPointOfInterest(Point p, const std::string& placeId, const std::string& name);
  void longPress(GesturePhase phase, Point p);
  void pan(GesturePhase phase, Point p);
  // `scale` is the pinch's scale since it began (1 at the start).
  void pinch(GesturePhase phase, Point center, double scale);

  // --- Drawing ---
  void draw(cairo_t* cr) override;
  // The map as the view shows it, at `scale` pixels per point (0: 1).
  std::shared_ptr<Image> renderToImage(double scale = 0);
  // Screen scale used to pick tile sizes (pixels per point).
  void setScreenScale(double s) { screenScale_ = s > 0 ? s : 1; }
  // The layer drawn between the offline base map and the overlays (by default the one
  // MapServices::setImageryLayer gave when the map was made).
  std::shared_ptr<MapImageryLayer> imageryLayer() const { return imagery_; }
  void setImageryLayer(std::shared_ptr<MapImageryLayer> layer);
  // The names the offline base map showed in the last drawing.
  const std::vector<BaseMapLabel>& baseMapLabels() const { return baseMapLabels_; }
  // Whether the last drawing showed the whole base map: false while its tiles or names were
  // still being made (the map redraws itself as they arrive).
  bool isBaseMapComplete() const { return baseMapComplete_; }

 private:
  friend class Overlay;
  friend class Marker;
  struct CameraAnimation;

  CameraPosition constrained(CameraPosition camera) const;
  void applyCamera(const CameraPosition& camera);
  void startAnimation(const CameraPosition& to, double duration, Completion completion);
  void stopCameraAnimation();
  void tick(double now);
  void reportSet();
  std::shared_ptr<MapViewDelegate> delegate() const { return delegate_.lock(); }
  void addOverlay(const std::shared_ptr<Overlay>& overlay);
  void removeOverlay(const Overlay* overlay);
  std::shared_ptr<Marker> markerAt(Point p, const Projection& projection) const;
  Rect myLocationButtonFrame() const;
  void drawTree(cairo_t* cr, const std::shared_ptr<View>& view);
  // With `namesLater`, answers the palette whose names are still to be drawn (none when the
  // base map shows none).
  std::optional<BaseMapPalette> drawBaseMap(cairo_t* cr, const Projection& projection,
                                            bool namesLater);
  void drawBaseMapNames(cairo_t* cr, const Projection& projection, const BaseMapPalette& palette);
  void drawPlainGround(cairo_t* cr, const Projection& projection, Color ground,
                       std::optional<Color> graticule) const;
  void drawMyLocation(cairo_t* cr, const Projection& projection) const;
  std::shared_ptr<View> makeDefaultInfoWindow(const Marker& marker) const;

  CameraPosition camera_;
  std::weak_ptr<MapViewDelegate> delegate_;
  IndoorDisplay indoor_;
  MapUISettings settings_;
  MapType mapType_ = MapType::Normal;
  std::shared_ptr<MapStyle> style_;
  EdgeInsets padding_;
  float minZoom_ = 0, maxZoom_ = 21;
  std::optional<CoordinateBounds> targetBounds_;
  bool myLocationEnabled_ = false, trafficEnabled_ = false, indoorEnabled_ = true;
  std::optional<Location> myLocation_;
  // Follows the location world while my-location is on.
  std::shared_ptr<MyLocationFollower> myLocationFollower_;
  std::vector<std::shared_ptr<Overlay>> overlays_;
  std::uint64_t nextOrder_ = 0;
  std::shared_ptr<Marker> selected_;
  std::shared_ptr<View> infoWindow_;
  std::unique_ptr<CameraAnimation> animation_;
  bool ticking_ = false;
  double screenScale_ = 1;
  std::shared_ptr<MapImageryLayer> imagery_;
  std::vector<BaseMapLabel> baseMapLabels_;
  bool baseMapComplete_ = true;

  // Gestures in progress.
  struct PanState {
    Point last;
  };
  std::optional<PanState> pan_;
  struct PinchState {
    CameraPosition start;
    Point center;
    Coordinate anchor;
  };
  std::optional<PinchState> pinch_;
  struct DragState {
    std::shared_ptr<Marker> marker;
    Point grabOffset;  // from the touch to the marker's position on screen
  };
  std::optional<DragState> drag_;
  bool longPressOnInfoWindow_ = false;
};

}  // namespace platform
