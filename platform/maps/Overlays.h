#pragma once

// The objects drawn on a map view: markers, circles, polylines, polygons, ground overlays
// and tile layers. Each is made and changed on the main thread; putting it on a map view
// (setMap) draws it there, setMap(nullptr) takes it off. The map view keeps the objects it
// draws alive; an object points at its map view weakly.

#include <cairo.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/maps/MapValues.h"
#include "platform/maps/Projection.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace platform {

class MapView;

class Overlay : public std::enable_shared_from_this<Overlay> {
 public:
  virtual ~Overlay() = default;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  std::shared_ptr<MapView> map() const { return map_.lock(); }
  // Moves the overlay to `map` (or off every map with nullptr).
  void setMap(const std::shared_ptr<MapView>& map);

  // Shapes carry a name here; a marker's title is the title of its info window.
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title);
  int zIndex() const { return zIndex_; }
  void setZIndex(int z);
  // Whether the map view reports taps on it. Only markers take taps themselves.
  bool isTappable() const { return tappable_; }
  void setTappable(bool tappable) { tappable_ = tappable; }

  // Draws in the map view's coordinates for the projection.
  virtual void draw(cairo_t* cr, const Projection& projection) const = 0;

 protected:
  Overlay() = default;
  // Asks the map view that draws this overlay, if any, to redraw.
  void changed() const;

 private:
  friend class MapView;
  std::weak_ptr<MapView> map_;
  std::optional<std::string> title_;
  int zIndex_ = 0;
  bool tappable_ = false;
  std::uint64_t order_ = 0;  // when it was put on its map: later ones draw and hit first
};

// A keyframe animation of a marker's drawn position; the marker's position itself never
// changes. Keyframes are spread evenly over the duration and joined linearly.
struct MarkerAnimation {
  std::vector<Coordinate> keyframes;
  double duration = 0;  // seconds; 0 or less takes kDefaultAnimationDuration
  // Runs once on the main thread: true when the animation ran to its end, false when it was
  // removed or replaced first.
  std::function<void(bool finished)> completion;
};
inline constexpr double kDefaultAnimationDuration = 0.25;

class Marker : public Overlay {
 public:
  explicit Marker(Coordinate position = {});
  static std::shared_ptr<Marker> create(Coordinate position = {}) {
    return std::make_shared<Marker>(position);
  }
  // The standard marker image in a colour.
  static std::shared_ptr<Image> markerImage(Color color);
  static std::shared_ptr<Image> defaultMarkerImage();

  // Position and icon may also be read off the main thread (the overlay plugins' queues read
  // them); every other property belongs to the main thread.
  Coordinate position() const;
  void setPosition(Coordinate c);
  const std::optional<std::string>& snippet() const { return snippet_; }
  void setSnippet(std::optional<std::string> s);
  // None draws the standard marker image.
  std::shared_ptr<Image> icon() const;
  void setIcon(std::shared_ptr<Image> icon);
  // Fractions of the icon's width and height: the point on the position, and the point the
  // info window's bottom centre points at.
  Point groundAnchor() const { return groundAnchor_; }
  void setGroundAnchor(Point p);
  Point infoWindowAnchor() const { return infoWindowAnchor_; }
  void setInfoWindowAnchor(Point p);
  bool isDraggable() const { return draggable_; }
  void setDraggable(bool d) { draggable_ = d; }
  // A flat marker lies on the ground and turns with the map; others face the viewer.
  bool isFlat() const { return flat_; }
  void setFlat(bool f);
  double rotation() const { return rotation_; }
  void setRotation(double degrees);
  float opacity() const { return opacity_; }
  void setOpacity(float o);
  const std::optional<std::string>& userData() const { return userData_; }
  void setUserData(std::optional<std::string> data) { userData_ = std::move(data); }
  bool tracksViewChanges() const { return tracksViewChanges_; }
  void setTracksViewChanges(bool v) { tracksViewChanges_ = v; }
  bool tracksInfoWindowChanges() const { return tracksInfoWindowChanges_; }
  void setTracksInfoWindowChanges(bool v) { tracksInfoWindowChanges_ = v; }

  // Position animations, run on the current clock. A new animation under a key that holds
  // one replaces it.
  void addAnimation(const std::string& key, MarkerAnimation animation);
  void removeAnimation(const std::string& key);
  void removeAllAnimations();
  bool hasAnimations() const { return !animations_.empty(); }
  // Where the marker is drawn now: its position, or the running animation's value.
  Coordinate drawnPosition() const;

  // The icon's rectangle in view points for the projection (before rotation), and whether a
  // view point hits the marker.
  Rect iconFrame(const Projection& projection) const;
  Point infoWindowAnchorPoint(const Projection& projection) const;
  bool hitTest(Point p, const Projection& projection) const;
  void draw(cairo_t* cr, const Projection& projection) const override;

 private:
  struct Running {
    MarkerAnimation animation;
    double start = 0;
  };
  void tick(double now);
  void ensureTicking();
  double screenRotation(const Projection& projection) const;

  // Guards position_ and icon_ against readers off the main thread; the main thread, their
  // only writer, reads them without it.
  mutable std::mutex mutex_;
  Coordinate position_;
  std::optional<std::string> snippet_, userData_;
  std::shared_ptr<Image> icon_;
  Point groundAnchor_{0.5, 1.0};
  Point infoWindowAnchor_{0.5, 0.0};
  bool draggable_ = false, flat_ = false;
  double rotation_ = 0;
  float opacity_ = 1;
  bool tracksViewChanges_ = true, tracksInfoWindowChanges_ = false;
  std::map<std::string, Running> animations_;
  std::optional<Coordinate> animatedPosition_;
  bool ticking_ = false;
};

// Stroke and fill shared by the shapes. No colour means nothing is stroked or filled.
struct ShapeStyle {
  std::optional<Color> fillColor;
  std::optional<Color> strokeColor;
  double strokeWidth = 1;
};

// What every shape has: a stroke, and a fill that the filled shapes (circles and polygons)
// make public.
class Shape : public Overlay {
 public:
  std::optional<Color> strokeColor() const { return style_.strokeColor; }
  void setStrokeColor(std::optional<Color> c);
  double strokeWidth() const { return style_.strokeWidth; }
  void setStrokeWidth(double w);

 protected:
  explicit Shape(ShapeStyle style) : style_(style) {}
  std::optional<Color> fillColor() const { return style_.fillColor; }
  void setFillColor(std::optional<Color> c);
  const ShapeStyle& shapeStyle() const { return style_; }

 private:
  ShapeStyle style_;
};

class Circle : public Shape {
 public:
  Circle(Coordinate center, double radius);
  static std::shared_ptr<Circle> create(Coordinate center, double radius) {
    return std::make_shared<Circle>(center, radius);
  }
  Coordinate position() const { return center_; }
  void setPosition(Coordinate c);
  double radius() const { return radius_; }
  void setRadius(double metres);
  using Shape::fillColor;
  using Shape::setFillColor;
  void draw(cairo_t* cr, const Projection& projection) const override;

 private:
  Coordinate center_;
  double radius_;
};

// A shape along a path: polylines and polygons.
class PathShape : public Shape {
 public:
  // The shape keeps its own copy of the path.
  const MutablePath& path() const { return path_; }
  void setPath(const MutablePath& path);
  // Great-circle segments when set, straight ones on the map otherwise.
  bool isGeodesic() const { return geodesic_; }
  void setGeodesic(bool g);

 protected:
  PathShape(const MutablePath& path, ShapeStyle style) : Shape(style), path_(path) {}

 private:
  MutablePath path_;
  bool geodesic_ = false;
};

class Polyline : public PathShape {
 public:
  explicit Polyline(const MutablePath& path = {});
  static std::shared_ptr<Polyline> create(const MutablePath& path = {}) {
    return std::make_shared<Polyline>(path);
  }
  void draw(cairo_t* cr, const Projection& projection) const override;
};

class Polygon : public PathShape {
 public:
  explicit Polygon(const MutablePath& path = {});
  static std::shared_ptr<Polygon> create(const MutablePath& path = {}) {
    return std::make_shared<Polygon>(path);
  }
  const std::vector<MutablePath>& holes() const { return holes_; }
  void setHoles(std::vector<MutablePath> holes);
  using Shape::fillColor;
  using Shape::setFillColor;
  void draw(cairo_t* cr, const Projection& projection) const override;

 private:
  std::vector<MutablePath> holes_;
};

// An image stretched over coordinate bounds, turned by a bearing about its anchor.
class GroundOverlay : public Overlay {
 public:
  GroundOverlay(const CoordinateBounds& bounds, std::shared_ptr<Image> icon);
  static std::shared_ptr<GroundOverlay> create(const CoordinateBounds& bounds,
                                               std::shared_ptr<Image> icon = nullptr) {
    return std::make_shared<GroundOverlay>(bounds, std::move(icon));
  }
  const CoordinateBounds& bounds() const { return bounds_; }
  void setBounds(const CoordinateBounds& b);
  std::shared_ptr<Image> icon() const { return icon_; }
  void setIcon(std::shared_ptr<Image> icon);
  // Fractions of the image; the point the bearing turns about.
  Point anchor() const { return anchor_; }
  void setAnchor(Point p);
  double bearing() const { return bearing_; }
  void setBearing(double degrees);
  float opacity() const { return opacity_; }
  void setOpacity(float o);
  void draw(cairo_t* cr, const Projection& projection) const override;

 private:
  CoordinateBounds bounds_;
  std::shared_ptr<Image> icon_;
  Point anchor_{0.5, 0.5};
  double bearing_ = 0;
  float opacity_ = 1;
};

// Answers one tile request exactly once (later answers are ignored), from any thread.
class TileReceiver {
 public:
  virtual ~TileReceiver() = default;
  // An image, TileLayer::noTile() (there is no tile here: not asked again), or nullptr (no
  // image for now: asked again when the map next draws for another reason).
  virtual void receiveTile(unsigned x, unsigned y, unsigned zoom, std::shared_ptr<Image> image) = 0;
};

// Square image tiles over the map. Subclasses answer requestTile(), which runs on the
// layer's own worker thread so that a slow answer holds up only this layer.
class TileLayer : public Overlay {
 public:
  TileLayer();
  ~TileLayer() override;
  static const std::shared_ptr<Image>& noTile();

  // Edge length of a tile image in pixels. Read on the request thread too.
  int tileSize() const { return tileSize_; }
  void setTileSize(int pixels);
  float opacity() const { return opacity_; }
  void setOpacity(float o);
  bool fadeIn() const { return fadeIn_; }
  void setFadeIn(bool f) { fadeIn_ = f; }
  // Forgets every tile, so each is asked for again.
  void clearTileCache();

  virtual void requestTile(unsigned x, unsigned y, unsigned zoom,
                           std::shared_ptr<TileReceiver> receiver) = 0;

  // The tile zoom level drawn at a camera zoom and screen scale.
  unsigned tileZoomFor(double cameraZoom, double screenScale) const;
  void draw(cairo_t* cr, const Projection& projection) const override;
  // Draws with tiles for a screen scale; requests the missing ones.
  void drawTiles(cairo_t* cr, const Projection& projection, double screenScale) const;

 private:
  using Key = std::tuple<unsigned, unsigned, unsigned>;
  struct Worker;
  class Receiver;
  void request(Key key) const;
  void store(Key key, std::shared_ptr<Image> image);

  std::atomic<int> tileSize_{256};
  float opacity_ = 1;
  bool fadeIn_ = true;
  // Main thread only.
  mutable std::map<Key, std::shared_ptr<Image>> tiles_;
  mutable std::set<Key> pending_;
  std::uint64_t generation_ = 0;  // bumped by clearTileCache: older answers are dropped
  std::shared_ptr<Worker> worker_;
};

}  // namespace platform
