#include "plugins/maps/map/OverlayTap.h"

#include <memory>
#include <mutex>
#include <vector>

#include "platform/maps/GroundOverlay.h"
#include "platform/maps/Shapes.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/store/OverlayKeys.h"
#include "plugins/maps/store/OverlayProperty.h"
#include "plugins/maps/store/PluginObjects.h"

namespace {

// What the test reads of one candidate record, copied while the store is locked so the
// shapes are tested without the lock.
struct Candidate {
  std::string key;
  float zIndex = 0;
  bool geodesic = false;
  // One copy of the path, so each test walks a list nobody edits meanwhile.
  std::optional<platform::MutablePath> path;
};

bool isCandidateKey(const std::string& key) {
  return key.find("-marker") == std::string::npos && key.find("property") != std::string::npos;
}

// The record as a candidate when it is visible, clickable and its bounds hold the tap.
// Called with the store locked.
std::optional<Candidate> candidateOf(const std::string& key, const OverlayProperty& record,
                                     platform::Coordinate tap) {
  if (!record.isVisible || !record.isClickable || !record.bounds || !record.bounds->contains(tap)) {
    return std::nullopt;
  }
  Candidate candidate{key, record.zIndex, record.geodesic, std::nullopt};
  if (record.mutablePath) candidate.path.emplace(record.mutablePath->coordinates());
  return candidate;
}

bool insidePolygon(const PluginObjects& objects, const std::string& id, const Candidate& c,
                   platform::Coordinate tap, const platform::Projection& projection) {
  if (!c.path || !PluginUtil::isPolygonContains(*c.path, tap, projection)) return false;
  if (auto polygon = objects.overlayForKey<platform::Polygon>(id)) {
    const std::vector<platform::MutablePath> holes = polygon->holes();
    for (const auto& hole : holes) {
      if (PluginUtil::isPolygonContains(hole, tap, projection)) return false;
    }
  }
  return true;
}

// Runs each candidate's own shape test, in order; the greatest z-index from -1 up wins, the
// later of equal ones.
std::optional<OverlayHit> testShapes(const PluginObjects& objects,
                                     const std::vector<Candidate>& candidates,
                                     platform::Coordinate tap,
                                     const platform::Projection& projection) {
  // The ground length of one point's diagonal, the geodesic line test's tolerance.
  const double threshold = platform::geometryDistance(projection.coordinateForPoint({0, 0}),
                                                      projection.coordinateForPoint({1, 1}));
  float best = -1.0f;
  std::optional<OverlayHit> hit;
  for (const Candidate& candidate : candidates) {
    if (candidate.zIndex < best) continue;
    const std::string& key = candidate.key;
    const std::string id = overlayObjectIdOfRecordKey(key);
    std::optional<platform::Coordinate> at;
    if (key.starts_with("polyline_")) {
      if (!candidate.path) continue;
      const platform::Coordinate on =
          candidate.geodesic
              ? PluginUtil::isPointOnTheGeodesicLine(*candidate.path, tap, threshold, projection)
              : PluginUtil::isPointOnTheLine(*candidate.path, tap, projection);
      if (platform::isValidCoordinate(on)) at = on;
    } else if (key.starts_with("polygon_")) {
      if (insidePolygon(objects, id, candidate, tap, projection)) at = tap;
    } else if (key.starts_with("circle_")) {
      auto circle = objects.overlayForKey<platform::Circle>(id);
      if (circle && PluginUtil::isCircleContains(*circle, tap)) at = tap;
    } else if (key.starts_with("groundoverlay_")) {
      auto ground = objects.overlayForKey<platform::GroundOverlay>(id);
      if (ground && ground->bounds().contains(tap)) at = tap;
    }
    if (at) {
      best = candidate.zIndex;
      hit = OverlayHit{id, *at};
    }
  }
  return hit;
}

}  // namespace

std::string OverlayHit::eventName() const {
  return overlayId.substr(0, overlayId.find('_')) + "_click";
}

std::optional<OverlayHit> overlayTapTest(const PluginObjects& objects, platform::Coordinate tap,
                                         const platform::Projection& projection) {
  // One pass under the lock is the snapshot, and the cheap filters run in it; the shapes are
  // tested after it.
  std::vector<Candidate> candidates;
  objects.forEachObject([&](const std::string& key, const PluginObjects::Object& object) {
    // The record's fields before the key's text: most records miss the tap, and their keys
    // then need not be read at all.
    auto* record = std::get_if<PluginObjects::PropertyRecord>(&object);
    if (!record || !*record) return;
    auto candidate = candidateOf(key, **record, tap);
    if (candidate && isCandidateKey(key)) candidates.push_back(std::move(*candidate));
  });
  return testShapes(objects, candidates, tap, projection);
}

std::optional<OverlayHit> overlayTapTest(const PluginObjects& objects,
                                         const std::vector<std::string>& keys,
                                         platform::Coordinate tap,
                                         const platform::Projection& projection) {
  std::vector<Candidate> candidates;
  for (const std::string& key : keys) {
    if (!isCandidateKey(key)) continue;
    auto record = objects.propertyRecordForKey(key);  // gone since the snapshot: absent
    if (!record) continue;
    std::lock_guard lock(PluginObjects::storeLock());
    if (auto candidate = candidateOf(key, *record, tap)) candidates.push_back(*candidate);
  }
  return testShapes(objects, candidates, tap, projection);
}
