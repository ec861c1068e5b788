// MapView's drawing: the base map, the location dot and button, the overlays and the info
// window, and rendering to an image.

#include <cmath>

#include "platform/maps/BaseMapLabels.h"
#include "platform/maps/BaseMapTiles.h"
#include "platform/maps/MapView.h"
#include "platform/maps/TileLayer.h"

namespace platform {

namespace {

// The plain ground drawn where there is no base map data: a colour and a graticule per type.
struct BaseColors {
  Color ground;
  std::optional<Color> lines;
};

// The default branch covers Normal and any other type. Hybrid shares Satellite's dark ground but
// takes a translucent light graticule, and None has no graticule, so drawPlainGround only fills
// it.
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

// The offline base map's colours per type; its land is the plain ground's colour.
BaseMapPalette basePalette(MapType type, Color land) {
  BaseMapPalette p;
  p.land = land;
  switch (type) {
    case MapType::Terrain:
      p.water = Color::rgba(0.60, 0.77, 0.84);
      p.border = Color::rgba(0.55, 0.48, 0.40);
      p.text = Color::rgba(0.20, 0.24, 0.18);
      p.halo = Color::rgba(1, 1, 1, 0.85);
      break;
    case MapType::Satellite:
    case MapType::Hybrid:
      // Satellite is the dark ground alone; hybrid adds borders and names over it.
      p.water = Color::rgba(0.06, 0.13, 0.24);
      p.border = Color::rgba(0.92, 0.88, 0.60, 0.8);
      p.text = Color::white();
      p.halo = Color::rgba(0, 0, 0, 0.75);
      p.borders = p.labels = type == MapType::Hybrid;
      break;
    case MapType::Normal:
    default:
      p.water = Color::rgba(0.67, 0.80, 0.91);
      p.border = Color::rgba(0.60, 0.53, 0.66);
      p.text = Color::rgba(0.22, 0.22, 0.22);
      p.halo = Color::rgba(1, 1, 1, 0.9);
      break;
  }
  return p;
}

// "#rrggbb" to a colour.
std::optional<Color> parseHexColor(const std::string& s) {
  // Only the seven-character form is read: "#abc" or "#rrggbbaa" give nullopt, as does any non-hex
  // digit.
  if (s.size() != 7 || s[0] != '#') return std::nullopt;
  unsigned v = 0;
  for (std::size_t i = 1; i < 7; ++i) {
    char c = s[i];
    int d = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : -1;
    if (d < 0) return std::nullopt;
    // Each digit shifts four bits in, so "#ff8000" ends as v = 0xff8000, which gives red 1, green
    // 128/255 ≈ 0.50 and blue 0.
    v = v * 16 + static_cast<unsigned>(d);
  }
  return Color::rgba(((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0);
}

// The ground colour a style gives: a "color" styler on all features or the landscape.
std::optional<Color> styledGround(const MapStyle& style) {
  // Rules are read in order, and every valid colour replaces the one before, so the last usable
  // "color" styler wins.
  std::optional<Color> ground;
  for (const auto& rule : style.rules()) {
    // A rule with no featureType or elementType counts as "all", so it applies to the ground.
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
        // A colour that does not parse is skipped, and any earlier ground colour stays.
        if (auto parsed = parseHexColor(c->get<std::string>())) ground = parsed;
      }
    }
  }
  return ground;
}

}  // namespace

// --- Drawing ---

void MapView::setImageryLayer(std::shared_ptr<MapImageryLayer> layer) {
  imagery_ = std::move(layer);
  setNeedsDisplay();
}

// Returns a palette only when namesLater is set and the offline tiles drew; the caller must then
// pass it to drawBaseMapNames after the layers that go under the names.
std::optional<BaseMapPalette> MapView::drawBaseMap(cairo_t* cr, const Projection& proj,
                                                   bool namesLater) {
  BaseColors colors = baseColors(mapType_);
  // A style's ground colour applies to the Normal type alone.
  if (style_ && mapType_ == MapType::Normal) {
    if (auto ground = styledGround(*style_)) colors.ground = *ground;
  }
  baseMapLabels_.clear();
  // Starts complete, so a None map or the plain ground counts as fully drawn; only the tile and
  // name draws can lower it.
  baseMapComplete_ = true;
  if (mapType_ != MapType::None) {
    BaseMapPalette palette = basePalette(mapType_, colors.ground);
    auto tiles = BaseMapTiles::shared().draw(cr, proj, palette, screenScale_, weak_from_this());
    // When the offline tiles are unavailable, the plain ground is drawn instead, with the type's
    // graticule.
    if (tiles != BaseMapTiles::Draw::Unavailable) {
      baseMapComplete_ = tiles == BaseMapTiles::Draw::Complete;
      if (namesLater) return palette;
      drawBaseMapNames(cr, proj, palette);
      return std::nullopt;
    }
  }
  drawPlainGround(cr, proj, colors.ground, colors.lines);
  return std::nullopt;
}

void MapView::drawBaseMapNames(cairo_t* cr, const Projection& proj, const BaseMapPalette& palette) {
  bool names =
      BaseMapLabels::shared().draw(cr, proj, palette, screenScale_, weak_from_this(), baseMapLabels_);
  // Completeness holds only while both the tiles and the names finished.
  baseMapComplete_ = baseMapComplete_ && names;
}

void MapView::drawPlainGround(cairo_t* cr, const Projection& proj, Color ground,
                              std::optional<Color> graticule) const {
  BaseColors colors{ground, graticule};
  Size size = bounds().size;
  cairo_set_source_rgba(cr, colors.ground.r, colors.ground.g, colors.ground.b, colors.ground.a);
  cairo_rectangle(cr, 0, 0, size.width, size.height);
  cairo_fill(cr);
  if (!colors.lines) return;

  // A graticule every 90 / 2^floor(zoom) degrees: lines 64 to 128 points apart.
  double step = 90.0 / std::exp2(std::floor(proj.camera().zoom));
  Rect seen = visibleWorldRect(proj);
  double minX = seen.minX(), maxX = seen.maxX(), minY = seen.minY(), maxY = seen.maxY();
  // Only Y is clamped to the world's height; a view reaching past the top or bottom draws no lines
  // there.
  minY = std::max(minY, 0.0), maxY = std::min(maxY, kWorldSize);
  // The visible rect lies wholly above or below the world.
  if (minY >= maxY) return;
  cairo_save(cr);
  cairo_set_source_rgba(cr, colors.lines->r, colors.lines->g, colors.lines->b, colors.lines->a);
  cairo_set_line_width(cr, 1);
  auto line = [&](double x1, double y1, double x2, double y2) {
    Point a = proj.worldToScreen(x1, y1), b = proj.worldToScreen(x2, y2);
    cairo_move_to(cr, a.x, a.y);
    cairo_line_to(cr, b.x, b.y);
  };
  // One count shared by both loops caps the lines drawn, whatever the step and the span.
  constexpr int kMaxLines = 2000;
  int lines = 0;
  double lng0 = longitudeForWorldX(minX), lng1 = longitudeForWorldX(maxX);
  // Starts at the first multiple of step at or east of lng0: with step 11.25 and lng0 −20,
  // ceil(−1.78) = −1 gives −11.25.
  for (double lng = std::ceil(lng0 / step) * step; lng <= lng1 && lines < kMaxLines;
       lng += step, ++lines) {
    double x = worldX(lng);
    line(x, minY, x, maxY);
  }
  // maxY gives the lower latitude, because latitude falls as world Y grows.
  double lat0 = latitudeForWorldY(maxY), lat1 = latitudeForWorldY(minY);
  for (double lat = std::ceil(lat0 / step) * step; lat <= lat1 && lines < kMaxLines;
       lat += step, ++lines) {
    double y = worldY(lat);
    line(minX, y, maxX, y);
  }
  // Every line is one path, stroked once.
  cairo_stroke(cr);
  cairo_restore(cr);
}

void MapView::drawMyLocation(cairo_t* cr, const Projection& proj) const {
  // When enabled, the button is drawn even before any fix arrives.
  if (!myLocationEnabled_) return;
  if (myLocation_) {
    Point p = proj.pointForCoordinate(myLocation_->coordinate);
    double accuracy =
        proj.pointsForMeters(myLocation_->horizontalAccuracy, myLocation_->coordinate);
    // The accuracy halo shows only when it is wider than the 8-point dot and under four times the
    // view's larger side.
    if (accuracy > 8 && accuracy < 4 * std::max(bounds().width(), bounds().height())) {
      cairo_arc(cr, p.x, p.y, accuracy, 0, 2 * M_PI);
      cairo_set_source_rgba(cr, 0.26, 0.52, 0.96, 0.15);
      cairo_fill(cr);
    }
    // A white disc of radius 8 under the blue one of radius 6 leaves a 2-point white ring.
    cairo_arc(cr, p.x, p.y, 8, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_fill(cr);
    cairo_arc(cr, p.x, p.y, 6, 0, 2 * M_PI);
    cairo_set_source_rgb(cr, 0.26, 0.52, 0.96);
    cairo_fill(cr);
  }
  Rect b = myLocationButtonFrame();
  // An empty frame means the button is not shown.
  if (!b.isEmpty()) {
    cairo_rectangle(cr, b.x(), b.y(), b.width(), b.height());
    cairo_set_source_rgba(cr, 1, 1, 1, 0.95);
    // The path is kept so the same rectangle is stroked as the border.
    cairo_fill_preserve(cr);
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    Point c = b.center();
    cairo_arc(cr, c.x, c.y, 7, 0, 2 * M_PI);
    // Each move_to starts a new subpath, so the circle and both crosshair strokes stay separate
    // yet share one stroke.
    cairo_move_to(cr, c.x, c.y - 12), cairo_line_to(cr, c.x, c.y + 12);
    cairo_move_to(cr, c.x - 12, c.y), cairo_line_to(cr, c.x + 12, c.y);
    cairo_set_source_rgb(cr, 0.35, 0.35, 0.35);
    cairo_set_line_width(cr, 2);
    cairo_stroke(cr);
  }
}

// Draws a view and, recursively, its subviews, each in its own bounds coordinates.
void MapView::drawTree(cairo_t* cr, const std::shared_ptr<View>& view) {
  if (view->isHidden() || view->alpha() <= 0) return;
  Rect b = view->bounds();
  cairo_save(cr);
  // A translucent view renders into a group that is painted once at its alpha, so its overlapping
  // children do not show through one another.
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
    // Maps the subview's bounds origin onto its frame's origin in the parent's coordinates.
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
  // After this, the map draws from (0, 0) to its width and height, clipped to that rectangle.
  cairo_translate(cr, b.x(), b.y());
  cairo_rectangle(cr, 0, 0, b.width(), b.height());
  cairo_clip(cr);
  // The ground up: the offline base map, the imagery layer over it, then the overlays. The
  // hybrid type's names go over its imagery.
  bool imagery = imagery_ && imagery_->drawsType(mapType_);
  // Names are deferred only for Hybrid with imagery, so they land above the imagery; otherwise
  // drawBaseMap draws them itself.
  auto namesLater = drawBaseMap(cr, proj, imagery && mapType_ == MapType::Hybrid);
  if (imagery) imagery_->draw(cr, proj, mapType_, screenScale_, weak_from_this());
  if (namesLater) drawBaseMapNames(cr, proj, *namesLater);
  for (const auto& o : overlays()) {
    // Tile layers get the screen scale to pick their tiles; every other overlay draws with the
    // projection alone.
    if (auto tiles = std::dynamic_pointer_cast<TileLayer>(o)) {
      tiles->drawTiles(cr, proj, screenScale_);
    } else {
      o->draw(cr, proj);
    }
  }
  drawMyLocation(cr, proj);
  if (imagery) {
    // The attribution sits in the bounds inset by the padding.
    Rect area(padding_.left, padding_.top, b.width() - padding_.left - padding_.right,
              b.height() - padding_.top - padding_.bottom);
    imagery_->drawAttribution(cr, area, mapType_);
  }
  if (infoWindow_) {
    Rect f = infoWindowFrame();
    Rect vb = infoWindow_->bounds();
    cairo_save(cr);
    // Places the info window's bounds origin at infoWindowFrame's origin before drawing its view
    // tree.
    cairo_translate(cr, f.x() - vb.x(), f.y() - vb.y());
    drawTree(cr, infoWindow_);
    cairo_restore(cr);
  }
  cairo_restore(cr);
}

std::shared_ptr<Image> MapView::renderToImage(double scale) {
  // A scale of zero or less draws at 1.
  if (scale <= 0) scale = 1;
  Size size = bounds().size;
  if (size.width <= 0 || size.height <= 0) return nullptr;
  auto image = Image::create(size, scale);
  if (!image) return nullptr;
  cairo_t* cr = cairo_create(image->surface());
  cairo_scale(cr, scale, scale);
  Rect b = bounds();
  // Undoes the bounds origin that draw translates by, so the map lands at the image's top left.
  cairo_translate(cr, -b.x(), -b.y());
  double previous = screenScale_;
  // Draws at the image's scale, so layers choose tiles for it; the view's own scale comes back
  // afterwards.
  screenScale_ = scale;
  draw(cr);
  screenScale_ = previous;
  cairo_destroy(cr);
  // Flushes cairo's pending drawing into the surface before the image is handed out.
  cairo_surface_flush(image->surface());
  return image;
}

}  // namespace platform
