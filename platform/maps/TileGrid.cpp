/*
 * Works out which tiles of a zoom level cover the view and paints them in the projection's zoom-0
 * world units. visibleTiles gives a TileSpan whose columns may run past the world's edges, since
 * the world repeats sideways, while its rows are clamped. drawTileSpan walks that span and asks
 * find for each tile. Where a tile is missing and missing agrees, it paints the nearest loaded
 * ancestor, clipped to the tile's square.
 */
#include "platform/maps/TileGrid.h"

#include <algorithm>
#include <cmath>

#include "platform/maps/BaseMapTiles.h"
#include "platform/maps/ShapeDrawing.h"

namespace platform {

bool TileSpan::contains(unsigned zoom, unsigned x, unsigned y) const {
  if (zoom != z || long(y) < y0 || long(y) > y1) return false;
  // A span as wide as the world, or wider, holds every column.
  if (x1 - x0 + 1 >= n) return true;
  for (long tx = x0; tx <= x1; ++tx) {
    if (column(tx) == x) return true;
  }
  return false;
}

TileSpan visibleTiles(const Projection& projection, unsigned z) {
  return visibleTiles(projection, z, Rect({0, 0}, projection.viewSize()));
}

TileSpan visibleTiles(const Projection& projection, unsigned z, Rect part) {
  TileSpan span;
  span.z = z;
  span.n = 1L << z;
  span.tileWorld = kWorldSize / double(span.n);
  Rect seen = visibleWorldRect(projection, part);
  // Columns are not clamped. At zoom 2 (n = 4), a view starting a tenth of the world left of 0
  // gives x0 = floor(-0.4) = -1.
  span.x0 = long(std::floor(seen.minX() / span.tileWorld));
  span.x1 = long(std::floor(seen.maxX() / span.tileWorld));
  span.y0 = std::max(0L, long(std::floor(seen.minY() / span.tileWorld)));
  span.y1 = std::min(span.n - 1, long(std::floor(seen.maxY() / span.tileWorld)));
  return span;
}

bool drawTileSpan(cairo_t* cr, const Projection& projection, const TileSpan& span,
                  const FindTile& find, const MissingTile& missing) {
  cairo_save(cr);
  applyWorldTransform(cr, projection);
  // Each pixel belongs to one tile, so no seam shows between two.
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  auto paint = [&](const Image& image, double wx, double wy, double wsize) {
    cairo_save(cr);
    cairo_translate(cr, wx, wy);
    cairo_scale(cr, wsize / image.pixelWidth(), wsize / image.pixelHeight());
    cairo_set_source_surface(cr, image.surface(), 0, 0);
    cairo_pattern_t* pattern = cairo_get_source(cr);
    // EXTEND_PAD repeats the edge pixels, so bilinear filtering does not fade a tile's border into
    // transparency.
    cairo_pattern_set_extend(pattern, CAIRO_EXTEND_PAD);
    cairo_pattern_set_filter(pattern, CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr, 0, 0, image.pixelWidth(), image.pixelHeight());
    cairo_fill(cr);
    cairo_restore(cr);
  };

  bool complete = true;
  const double tw = span.tileWorld;
  for (long ty = span.y0; ty <= span.y1; ++ty) {
    for (long tx = span.x0; tx <= span.x1; ++tx) {
      if (const Image* image = find(span.z, span.column(tx), unsigned(ty))) {
        paint(*image, tx * tw, ty * tw, tw);
        continue;
      }
      complete = false;
      // When missing returns false, the square is left empty.
      if (!missing(span.z, span.column(tx), unsigned(ty))) continue;
      // The search goes up at most six levels, and fewer near zoom 0. For d = 1, tile (5, 3) uses
      // parent (2, 1), painted at twice the size from (4, 2). The clip keeps only its quarter at
      // (5, 3), and column -1 wraps to an - 1.
      for (unsigned d = 1; d <= std::min(span.z, 6u); ++d) {
        long ax = tx >> d, ay = ty >> d;  // arithmetic shift: floor for negative columns
        long an = span.n >> d;
        const Image* up = find(span.z - d, unsigned(((ax % an) + an) % an), unsigned(ay));
        if (!up) continue;
        cairo_save(cr);
        cairo_rectangle(cr, tx * tw, ty * tw, tw, tw);
        cairo_clip(cr);
        double aw = tw * double(1L << d);
        paint(*up, ax * aw, ay * aw, aw);
        cairo_restore(cr);
        break;
      }
    }
  }
  cairo_restore(cr);
  // The result is true only when every tile of the span was found; ancestors do not count.
  return complete;
}

}  // namespace platform
