/*
 * Keeps an image's bounds, anchor, bearing and opacity, and each setter calls changed() after
 * storing its value. draw turns the bounds into a world-point rectangle, then rotates the image
 * about its anchor before painting it.
 */
#include "platform/maps/GroundOverlay.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "platform/maps/ShapeDrawing.h"

namespace platform {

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
  // Eastward longitude span. For example, sw 170 and ne -170 give 20 degrees across the
  // antimeridian.
  double span = std::fmod(ne.longitude - sw.longitude + 360.0, 360.0);
  // Different longitudes that are equal modulo 360, such as -180 and 180, cover the whole world.
  if (span == 0 && ne.longitude != sw.longitude) span = 360;
  double x1 = projection.unwrappedWorldX(sw.longitude);
  double w = span / 360.0 * kWorldSize;
  // World y grows southward, so the north-east latitude is the top edge.
  double yTop = worldY(ne.latitude), h = worldY(sw.latitude) - yTop;
  if (w <= 0 || h <= 0) return;
  cairo_save(cr);
  applyWorldTransform(cr, projection);
  cairo_translate(cr, x1 + anchor_.x * w, yTop + anchor_.y * h);
  cairo_rotate(cr, bearing_ * kRad);
  // The rectangle is shifted back by the anchor, so the anchor lands on the origin that the
  // rotation turned about.
  icon_->draw(cr, Rect(-anchor_.x * w, -anchor_.y * h, w, h), opacity_);
  cairo_restore(cr);
}

}  // namespace platform
