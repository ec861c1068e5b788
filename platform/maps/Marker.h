#pragma once

// A marker: an icon at a coordinate that takes taps, drags and position animations.

#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/maps/MapValues.h"
#include "platform/maps/Overlay.h"
#include "platform/maps/Projection.h"
#include "platform/ui/Color.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace platform {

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
  // Animations still running end here, cut short: their completions run with false.
  ~Marker() override;
  static std::shared_ptr<Marker> create(Coordinate position = {}) {
    return std::make_shared<Marker>(position);
  }
  // The standard marker image in a colour.
  static std::shared_ptr<Image> markerImage(Color color);
  static std::shared_ptr<Image> defaultMarkerImage();

  // Position, icon and user data may also be read off the main thread (the overlay plugins'
  // queues and downloads read them); every other property belongs to the main thread.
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
  // A copy: another thread may change it meanwhile.
  std::optional<std::string> userData() const;
  void setUserData(std::optional<std::string> data);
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

  // Guards position_, icon_ and userData_ against readers off the main thread; the main
  // thread, their only writer, reads the first two without it.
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

}  // namespace platform
