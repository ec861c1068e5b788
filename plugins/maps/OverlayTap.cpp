/*
 * Finds which clickable overlay a map tap lands on. For each key that names a property record,
 * candidateFor copies visibility, bounds, z-index and path under the store lock, and then the
 * shape test chosen by the key prefix runs without the lock. Among the hits, the highest z-index
 * wins, and on equal z-index the later key wins. The hit carries the overlay id and a point: the
 * coordinate the line test returns for polylines, or the tap itself otherwise.
 */
#include "plugins/maps/OverlayTap.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/maps/GroundOverlay.h"
#include "platform/maps/Shapes.h"
#include "plugins/maps/OverlayProperty.h"
#include "plugins/maps/PluginObjects.h"
#include "plugins/maps/PluginUtil.h"

namespace {

// What the test reads of one record, copied under the store lock so the shapes are tested
// without it.
struct Candidate {
  float zIndex = 0;
  bool geodesic = false;
  // One copy of the path, so each test walks a list nobody edits meanwhile.
  std::optional<platform::MutablePath> path;
};

std::optional<Candidate> candidateFor(const PluginObjects& objects, const std::string& key,
                                      platform::Coordinate tap) {
  auto record = objects.propertyRecordForKey(key);
  // A key with no record is no candidate. The bounds check rejects most taps before any shape
  // test.
  if (!record) return std::nullopt;
  std::lock_guard lock(PluginObjects::storeLock());
  if (!record->isVisible || !record->isClickable || !record->bounds ||
      !record->bounds->contains(tap)) {
    return std::nullopt;
  }
  Candidate candidate{record->zIndex, record->geodesic, std::nullopt};
  if (record->mutablePath) candidate.path.emplace(record->mutablePath->coordinates());
  return candidate;
}

// The overlay object id of a record key: "polygon_property_<id>" names "polygon_<id>". Only
// the first "_property" goes, so an id that holds the word itself stays whole.
std::string objectIdOf(const std::string& key) {
  std::string id = key;
  // 9 is the length of "_property". For example, "circle_property_7" becomes "circle_7".
  if (auto at = id.find("_property"); at != std::string::npos) id.erase(at, 9);
  return id;
}

bool insidePolygon(const PluginObjects& objects, const std::string& id, const Candidate& c,
                   platform::Coordinate tap, const platform::Projection& projection) {
  // The holes are read from the live polygon, and a tap inside any hole is a miss.
  if (!c.path || !PluginUtil::isPolygonContains(*c.path, tap, projection)) return false;
  if (auto polygon = objects.overlayForKey<platform::Polygon>(id)) {
    const std::vector<platform::MutablePath> holes = polygon->holes();
    for (const auto& hole : holes) {
      if (PluginUtil::isPolygonContains(hole, tap, projection)) return false;
    }
  }
  return true;
}

}  // namespace

std::string OverlayHit::eventName() const {
  // Takes the text before the first underscore plus "_click", so "polygon_3" gives
  // "polygon_click". An id with no underscore keeps the whole id.
  return overlayId.substr(0, overlayId.find('_')) + "_click";
}

std::optional<OverlayHit> overlayTapTest(const PluginObjects& objects, platform::Coordinate tap,
                                         const platform::Projection& projection) {
  // Tests every stored key.
  return overlayTapTest(objects, objects.allKeys(), tap, projection);
}

std::optional<OverlayHit> overlayTapTest(const PluginObjects& objects,
                                         const std::vector<std::string>& keys,
                                         platform::Coordinate tap,
                                         const platform::Projection& projection) {
  // The ground length of one point's diagonal, the geodesic line test's tolerance.
  const double threshold = platform::geometryDistance(projection.coordinateForPoint({0, 0}),
                                                      projection.coordinateForPoint({1, 1}));
  // Any candidate whose z-index is below -1 is skipped.
  float best = -1.0f;
  std::optional<OverlayHit> hit;
  for (const std::string& key : keys) {
    // Marker keys and keys without "property" are not records.
    if (key.find("-marker") != std::string::npos || key.find("property") == std::string::npos) {
      continue;
    }
    auto candidate = candidateFor(objects, key, tap);
    // Equal z-index still goes on, so a later key can replace the current hit.
    if (!candidate || candidate->zIndex < best) continue;
    const std::string id = objectIdOf(key);
    if (key.starts_with("polyline_")) {
      if (!candidate->path) continue;
      const platform::Coordinate on =
          candidate->geodesic
              ? PluginUtil::isPointOnTheGeodesicLine(*candidate->path, tap, threshold, projection)
              : PluginUtil::isPointOnTheLine(*candidate->path, tap, projection);
      // A returned coordinate that is not valid means the tap is off the line.
      if (platform::isValidCoordinate(on)) {
        best = candidate->zIndex;
        hit = OverlayHit{id, on};
      }
    } else if (key.starts_with("polygon_")) {
      if (insidePolygon(objects, id, *candidate, tap, projection)) {
        best = candidate->zIndex;
        hit = OverlayHit{id, tap};
      }
    } else if (key.starts_with("circle_")) {
      // Circles and ground overlays are tested against the live overlay, not the copied path.
      auto circle = objects.overlayForKey<platform::Circle>(id);
      if (circle && PluginUtil::isCircleContains(*circle, tap)) {
        best = candidate->zIndex;
        hit = OverlayHit{id, tap};
      }
    } else if (key.starts_with("groundoverlay_")) {
      auto ground = objects.overlayForKey<platform::GroundOverlay>(id);
      if (ground && ground->bounds().contains(tap)) {
        best = candidate->zIndex;
        hit = OverlayHit{id, tap};
      }
    }
  }
  return hit;
}
