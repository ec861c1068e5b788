#pragma once

#include <cairo.h>

#include <memory>
#include <optional>
#include <string>

#include "platform/location/Coordinate.h"
#include "platform/maps/MapView.h"
#include "platform/maps/PanoramaStore.h"
#include "platform/ui/View.h"

namespace platform {

class PanoramaView;

// Where the panorama view looks: heading (degrees clockwise from north, [0, 360)), pitch
// (degrees up from the horizon, [-90, 90]), zoom (1 to 5; each step halves the field of view)
// and the field of view at zoom 1 (degrees across the view's width).
struct PanoramaCamera {
  double heading = 0;
  double pitch = 0;
  float zoom = 1;
  double fov = 90;
  friend bool operator==(const PanoramaCamera&, const PanoramaCamera&) = default;
};

struct PanoramaOrientation {
  double heading = 0;
  double pitch = 0;
};

// Which panoramas a move near a coordinate may find.
enum class PanoramaSource { Default, Outdoor };

// What the panorama view reports, each on a later turn of the main run loop. Every method
// has a default.
class PanoramaViewDelegate {
 public:
  virtual ~PanoramaViewDelegate() = default;
  // A move by id (or along a link) arrived.
  virtual void didMoveToPanorama(PanoramaView&, const Panorama&) {}
  // A move near `coordinate` (the asked-for one) arrived.
  virtual void didMoveToPanoramaNearCoordinate(PanoramaView&, const Panorama&,
                                               Coordinate /*coordinate*/) {}
  virtual void didFailToMoveToPanoramaNearCoordinate(PanoramaView&, Coordinate /*coordinate*/) {}
  virtual void didFailToMoveToPanoramaID(PanoramaView&, const std::string& /*panoramaID*/) {}
  virtual void didMoveCamera(PanoramaView&, const PanoramaCamera&) {}
  virtual void didTap(PanoramaView&, Point /*point*/) {}
};

// A street-level panorama: a drawn scene of the panorama on show from the PanoramaStore
// (sky, ground, horizon, compass marks, the street's name and arrows to linked panoramas),
// seen through a camera. Moves find their panorama at once and report on a later turn, one
// report per move; a failed move leaves the panorama on show. Main thread only.
//
// Orientation at a point: the view's centre looks along the camera. Across the width the
// view spans the horizontal field of view fov / 2^(zoom - 1), across the height the same
// angle per point; heading and pitch change linearly with the distance from the centre
// (right is clockwise, up is positive pitch). Headings wrap into [0, 360), pitches are held
// within [-90, 90].
class PanoramaView : public View {
 public:
  static constexpr double kDefaultRadius = 50;
  static constexpr float kMinZoom = 1;
  static constexpr float kMaxZoom = 5;

  explicit PanoramaView(Rect frame);
  ~PanoramaView() override;
  // A view that moves near `coordinate` at once (default radius and source).
  static std::shared_ptr<PanoramaView> panoramaWithFrame(Rect frame, Coordinate coordinate);
  std::string typeName() const override { return "PanoramaView"; }

  void setDelegate(std::weak_ptr<PanoramaViewDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  PanoramaCamera camera() const { return camera_; }
  // Shown at once (heading wrapped, pitch and zoom held within range); reported as moved.
  void setCamera(const PanoramaCamera& camera);

  void moveToPanoramaID(const std::string& panoramaID);
  void moveNearCoordinate(Coordinate coordinate, std::optional<int> radius = std::nullopt,
                          PanoramaSource source = PanoramaSource::Default);

  // Switches; the default is every gesture on and every overlay shown.
  bool orientationGestures() const { return orientationGestures_; }
  void setOrientationGestures(bool on) { orientationGestures_ = on; }
  bool zoomGestures() const { return zoomGestures_; }
  void setZoomGestures(bool on) { zoomGestures_ = on; }
  bool navigationLinksHidden() const { return navigationLinksHidden_; }
  void setNavigationLinksHidden(bool hidden);
  bool streetNamesHidden() const { return streetNamesHidden_; }
  void setStreetNamesHidden(bool hidden);

  // The panorama on show; nothing before the first move arrives at one.
  const std::optional<Panorama>& panorama() const { return panorama_; }
  PanoramaOrientation orientationForPoint(Point point) const;
  double horizontalFieldOfView() const;

  // --- Input, in the view's own points ---
  // A tap on a link's arrow follows the link; any other tap is reported.
  void tap(Point point);
  // Dragging turns the view (with orientation gestures on): the scene follows the pointer.
  void pan(GesturePhase phase, Point point);
  // Wheel steps zoom (with zoom gestures on): positive steps zoom out by half a step each.
  void zoomBy(double steps);

  // Where the arrow of a link is drawn; nothing when it is out of sight or links are hidden.
  std::optional<Point> arrowCenter(const PanoramaLink& link) const;

  void draw(cairo_t* cr) override;

 private:
  std::shared_ptr<PanoramaViewDelegate> delegate() const { return delegate_.lock(); }
  void report(std::function<void(PanoramaViewDelegate&, PanoramaView&)> call);
  void show(const Panorama& panorama);
  void drawScene(cairo_t* cr) const;

  std::weak_ptr<PanoramaViewDelegate> delegate_;
  PanoramaCamera camera_;
  std::optional<Panorama> panorama_;
  bool orientationGestures_ = true;
  bool zoomGestures_ = true;
  bool navigationLinksHidden_ = false;
  bool streetNamesHidden_ = false;
  std::optional<Point> panLast_;
};

}  // namespace platform
