#pragma once

// Drawing helpers shared by the overlays and the base map (internal to the map component).

#include <cairo.h>

#include <vector>

#include "platform/maps/MapValues.h"
#include "platform/maps/Projection.h"
#include "platform/maps/Shapes.h"

namespace platform {

// Makes cairo's user space the zoom-0 world of the projection (for things near the view).
void applyWorldTransform(cairo_t* cr, const Projection& projection);

// Draws rings of coordinates: each vertex is taken the short way from the one before,
// geodesic rings follow great circles, every copy of the world in view is drawn, and the
// result is clipped to a margin around the view. Closed rings are filled (even-odd, so later
// rings cut holes) and stroked; open ones are stroked.
void drawShape(cairo_t* cr, const Projection& projection,
               const std::vector<std::vector<Coordinate>>& rings, bool geodesic, bool closed,
               const ShapeStyle& style);

}  // namespace platform
