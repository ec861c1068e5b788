// Marker labels drawn over icons, and the drop and bounce animations of a marker's drawing.

#include <cairo.h>

#include <memory>

#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Font.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/markers/PluginMarker.h"

using nlohmann::json;
using platform::Image;
using platform::Marker;

namespace {

const json* labelEntry(const json& options, const char* key) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(key);
  return it == options.end() ? nullptr : &*it;
}

}  // namespace

// With no image or no "text" entry, the input image comes back unchanged, so asking for a label
// never loses the icon.
std::shared_ptr<Image> PluginMarker::drawLabel(const std::shared_ptr<Image>& image,
                                               const json& labelOptions) {
  const json* textEntry = labelEntry(labelOptions, "text");
  if (!image || !textEntry) return image;
  const std::string text = platform::describe(*textEntry);
  double fontSize = 10;
  if (const json* size = labelEntry(labelOptions, "fontSize")) {
    // The size passes through float, so the page's double is rounded to single precision.
    fontSize = static_cast<float>(platform::doubleValue(*size));
  }
  const json* boldEntry = labelEntry(labelOptions, "bold");
  const json* italicEntry = labelEntry(labelOptions, "italic");
  // Each flag is true only when its key is present and reads as true.
  const bool bold = boldEntry && platform::boolValue(*boldEntry);
  const bool italic = italicEntry && platform::boolValue(*italicEntry);
  platform::Color color = platform::Color::black();
  if (const json* c = labelEntry(labelOptions, "color")) color = parsePluginColor(*c);

  const platform::Font font{fontSize, bold, italic};
  const platform::Size size = image->size();
  // The text box is measured with the image's size as its bound and centred below: a 40x20 image
  // and a 10x8 box put the text's origin at (15, 6).
  const platform::Size box = platform::measureText(text, font, size);

  auto result = Image::create(size, platform::Screen::main().scale());
  // If the new image cannot be made, the unlabelled icon is returned instead.
  if (!result) return image;
  cairo_t* cr = cairo_create(result->surface());
  const double scale = result->scale();
  // Drawing is in points on a surface at the screen's scale; the icon goes first so the text lands
  // on top.
  cairo_scale(cr, scale, scale);
  image->draw(cr, platform::Rect(platform::Point{0, 0}, size));
  platform::drawText(
      cr, text,
      platform::Rect(platform::Point{(size.width - box.width) / 2, (size.height - box.height) / 2},
                     box),
      platform::TextStyle{font, color, platform::TextAlignment::Center});
  cairo_destroy(cr);
  // Cairo drew on the surface directly, so it is marked dirty before the image is used.
  cairo_surface_mark_dirty(result->surface());
  return result;
}

void PluginMarker::setMarkerAnimation_(const std::string& name,
                                       const std::shared_ptr<Marker>& marker,
                                       std::function<void()> done) {
  // Only ASCII letters are raised, so "drop" and "Drop" both pick the drop animation; any other
  // name calls done at once.
  std::string upper = name;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  if (upper == "DROP") {
    setDropAnimation_(marker, std::move(done));
  } else if (upper == "BOUNCE") {
    setBounceAnimation_(marker, std::move(done));
  } else if (done) {
    done();
  }
}

namespace {

// Keyframes from the marker's screen point: each (x, y) turned back into a coordinate.
struct ScreenPath {
  platform::Projection projection;
  platform::Point at;
  // Keeps the marker's screen x and turns a chosen screen y back into a map coordinate.
  platform::Coordinate coordinate(double y) const {
    return projection.coordinateForPoint(platform::Point{at.x, y});
  }
};

// `done` runs once when the animation ends, whether it ran to its end or was cut short:
// a call that waits for it is answered either way.
void whenEnded(platform::MarkerAnimation& animation, std::function<void()> done) {
  animation.completion = [done = std::move(done)](bool) {
    if (done) done();
  };
}

// Empty when there is no controller or map; the animations then call done without animating.
std::optional<ScreenPath> screenPathOf(const PluginMarker& plugin, const Marker& marker) {
  auto ctrl = plugin.mapCtrl();
  auto map = ctrl ? ctrl->map() : nullptr;
  if (!map) return std::nullopt;
  auto projection = map->projection();
  return ScreenPath{projection, projection.pointForCoordinate(marker.position())};
}

}  // namespace

void PluginMarker::setDropAnimation_(const std::shared_ptr<Marker>& marker,
                                     std::function<void()> done) {
  auto path = screenPathOf(*this, *marker);
  if (!path) {
    if (done) done();
    return;
  }
  platform::MarkerAnimation animation;
  // From the top edge of the screen (y 0) down to the marker's own point.
  animation.keyframes = {path->coordinate(0), path->coordinate(path->at.y)};
  // No duration of its own: the platform's default applies.
  animation.duration = 0;
  whenEnded(animation, std::move(done));
  marker->addAnimation("dropMarkerAnim", std::move(animation));
}

// For y 100 the result is 50, 100, 65, 100, 80, 100, 95, 100: t runs 0.5, 0.35, 0.2, about 0.05,
// then drops below zero. Smaller y is higher on screen, so each bounce rises less than the one
// before.
std::vector<double> PluginMarker::bounceHeights(double y) {
  std::vector<double> heights;
  double t = 0.5;
  double h = 0.5 * y;
  while (t > 0) {
    heights.push_back(h);
    heights.push_back(y);
    // 0.15 in single precision, subtracted in double precision.
    t -= static_cast<double>(0.15f);
    h = y - y * t;
  }
  return heights;
}

void PluginMarker::setBounceAnimation_(const std::shared_ptr<Marker>& marker,
                                       std::function<void()> done) {
  auto path = screenPathOf(*this, *marker);
  if (!path) {
    if (done) done();
    return;
  }
  platform::MarkerAnimation animation;
  for (double h : bounceHeights(path->at.y)) animation.keyframes.push_back(path->coordinate(h));
  // One second for the whole bounce, unlike the drop, which takes the platform's default.
  animation.duration = 1;
  whenEnded(animation, std::move(done));
  marker->addAnimation("bounceMarkerAnim", std::move(animation));
}
