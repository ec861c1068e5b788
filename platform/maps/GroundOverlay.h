#pragma once

// An image laid on the ground of a map view.

#include <cairo.h>

#include <memory>

#include "platform/maps/MapValues.h"
#include "platform/maps/Overlay.h"
#include "platform/maps/Projection.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

namespace platform {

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

}  // namespace platform
