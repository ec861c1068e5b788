// The overlay tap test over object stores as the overlay plugins fill them.

#include "plugins/maps/map/OverlayTap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "platform/maps/GroundOverlay.h"
#include "platform/maps/Projection.h"
#include "platform/maps/Shapes.h"
#include "plugins/maps/store/PluginObjects.h"

namespace {

using platform::Coordinate;
using platform::CoordinateBounds;
using platform::MutablePath;

// The default tap point, also the camera target of the fixture's projection, so a tap with no
// argument falls where the view is centred.
const Coordinate kTap{10, 20};

// Each test gets a fresh store and projection. The helpers write each overlay as a record keyed
// "<type>_property_<id>", beside an object keyed "<type>_<id>" where the type has one. A hit's
// overlayId is the record key with "_property" taken out, e.g. "polygon_property_a1" answers
// "polygon_a1".
class OverlayTapTest : public ::testing::Test {
 protected:
  // A record as the overlay plugins write it: visible, clickable, bounds around the path.
  std::shared_ptr<OverlayProperty> record(const std::string& key,
                                          std::vector<Coordinate> path = {}) {
    auto r = std::make_shared<OverlayProperty>();
    r->isVisible = r->isClickable = true;
    // Without a path the record gets the box 9..11 by 19..21, which holds kTap. A record made with
    // no path is therefore always a candidate for the default tap, unless a test changes its flags
    // or bounds.
    r->bounds = path.empty() ? CoordinateBounds({9, 19}, {11, 21})
                             : CoordinateBounds::fromCoordinates(path);
    // The path is kept only when given. The polyline test has no stored object, so this path is
    // the line it tests against.
    if (!path.empty()) r->mutablePath = std::make_shared<MutablePath>(path);
    store.setObject(r, key);
    return r;
  }
  // A square around (lat, lng) of half-side h, as a polygon record and its object; without
  // `z` the record is left as made, with no zIndex written.
  std::shared_ptr<OverlayProperty> polygon(const std::string& id, std::optional<float> z,
                                           double lat = 10, double lng = 20, double h = 0.01) {
    // With the defaults the square spans 9.99..10.01 by 19.99..20.01, which holds kTap, so each
    // default polygon covers the default tap.
    std::vector<Coordinate> square{
        {lat - h, lng - h}, {lat - h, lng + h}, {lat + h, lng + h}, {lat + h, lng - h}};
    store.setObject(platform::Polygon::create(MutablePath(square)), "polygon_" + id);
    auto r = record("polygon_property_" + id, square);
    // The zIndex is written only when given, which lets a test compare an unset zIndex with set
    // ones.
    if (z) r->zIndex = *z;
    return r;
  }
  std::optional<OverlayHit> tap(Coordinate at = kTap) {
    return overlayTapTest(store, at, projection);
  }
  std::string hitId(Coordinate at = kTap) {
    auto hit = tap(at);
    // The empty string stands for "no hit" in every EXPECT_EQ below.
    return hit ? hit->overlayId : "";
  }

  PluginObjects store;
  // Camera at kTap, zoom 12, on a 320 by 480 view.
  platform::Projection projection{platform::CameraPosition::make(kTap, 12), {320, 480}, {}};
};

TEST_F(OverlayTapTest, AnEmptyMapHitsNothing) {
  EXPECT_FALSE(tap());
}

// The order of allKeys is up to the store, so each round makes a new pair of ids until both orders
// have been seen, trying at most 40 pairs. The last check fails if one order never came up, since
// the test would then prove nothing about it.
TEST_F(OverlayTapTest, TheGreatestZIndexWinsWhateverTheKeyOrder) {
  // Ids chosen so that both orders occur among the snapshots.
  bool seenBoth[2] = {false, false};
  for (int i = 0; i < 40 && !(seenBoth[0] && seenBoth[1]); ++i) {
    store.removeAllObjects();
    const std::string low = "a" + std::to_string(i), high = "b" + std::to_string(i);
    polygon(low, 1);
    polygon(high, 2);
    const auto keys = store.allKeys();
    // Both keys are in the list, so neither find returns end. highFirst is true when the higher
    // record comes earlier, and it indexes seenBoth as 0 or 1.
    const bool highFirst = std::find(keys.begin(), keys.end(), "polygon_property_" + high) <
                           std::find(keys.begin(), keys.end(), "polygon_property_" + low);
    seenBoth[highFirst] = true;
    auto hit = tap();
    ASSERT_TRUE(hit);
    EXPECT_EQ(hit->overlayId, "polygon_" + high);
    EXPECT_EQ(hit->eventName(), "polygon_click");
    // A polygon hit answers the tap point itself, unlike the polyline case below.
    EXPECT_EQ(hit->coordinate, kTap);
  }
  EXPECT_TRUE(seenBoth[0] && seenBoth[1]);
}

// Three equal zIndexes: the expected winner is found from the store's own key order, not from the
// order of creation.
TEST_F(OverlayTapTest, EqualZIndexesGoToTheLaterInTheSnapshot) {
  polygon("one", 3);
  polygon("two", 3);
  polygon("three", 3);
  std::string last;
  for (const auto& key : store.allKeys()) {
    if (key.find("_property_") != std::string::npos) last = key;
  }
  // "_property" is 9 characters, so "polygon_property_two" becomes "polygon_two", the object key
  // the hit reports.
  last.erase(last.find("_property"), 9);
  EXPECT_EQ(hitId(), last);
}

// Each polygon added ranks above all earlier ones, so each becomes the new winner. The -2 record
// loses even when it is the only one; -1 is allowed.
TEST_F(OverlayTapTest, ZIndexBelowMinusOneNeverWinsAndAbsentCountsAsZero) {
  polygon("deep", -2);
  EXPECT_EQ(hitId(), "");
  polygon("minusOne", -1);
  EXPECT_EQ(hitId(), "polygon_minusOne");
  polygon("belowZero", -0.5f);
  EXPECT_EQ(hitId(), "polygon_belowZero");
  // No zIndex written: it ranks as 0, above -0.5 and below 0.5, whatever the key order.
  polygon("plain", std::nullopt);
  EXPECT_EQ(hitId(), "polygon_plain");
  polygon("above", 0.5f);
  EXPECT_EQ(hitId(), "polygon_above");
}

// All four rejected polygons have zIndex 5, above the later winner's 0. So their exclusion comes
// from visibility, clickability or bounds, not from rank.
TEST_F(OverlayTapTest, HiddenUnclickableOrBoundsMissingTheTapAreNotCandidates) {
  polygon("hidden", 5)->isVisible = false;
  polygon("unclickable", 5)->isClickable = false;
  // Its outline holds the tap, but its bounds say otherwise: no shape test runs.
  polygon("elsewhere", 5)->bounds = CoordinateBounds({50, 50}, {51, 51});
  // bounds is optional; a record without it is never tested.
  polygon("noBounds", 5)->bounds.reset();
  EXPECT_EQ(hitId(), "");
  polygon("shown", 0);
  EXPECT_EQ(hitId(), "polygon_shown");
}

TEST_F(OverlayTapTest, APolylineReportsTheCoordinateTheLineTestAnswers) {
  // Bent line: the tap lies on its second segment, whose end vertex is answered.
  const Coordinate a{9.99, 19.99}, b{10.0, 19.995}, c{10.01, 20.005};
  // The record has no stored polyline object; the line comes from the record's path, and its
  // bounds come from the same three points.
  record("polyline_property_line", {a, b, c});
  // The midpoint of b and c lies on the second segment, and the answer is c, that segment's end
  // vertex.
  const Coordinate onSecond{(b.latitude + c.latitude) / 2, (b.longitude + c.longitude) / 2};
  auto hit = tap(onSecond);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->overlayId, "polyline_line");
  EXPECT_EQ(hit->eventName(), "polyline_click");
  EXPECT_EQ(hit->coordinate, c);

  store.removeAllObjects();
  // Tested with the default tap. The answered coordinate is a point near the tap rather than the
  // tap itself, within 100 by geometryDistance.
  auto geodesic = record("polyline_property_geo", {{9.99, 19.99}, {10.01, 20.01}});
  geodesic->geodesic = true;
  hit = tap();
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->overlayId, "polyline_geo");
  EXPECT_NE(hit->coordinate, kTap);
  EXPECT_LT(platform::geometryDistance(hit->coordinate, kTap), 100);
}

TEST_F(OverlayTapTest, ACircleHoldsWhatIsStrictlyInsideItsRadius) {
  const Coordinate centre{10.005, 20};
  // The radius equals the distance to the tap, so the tap lies exactly on the edge. It is not held
  // until the radius grows by 1.
  const double edge = platform::geometryDistance(centre, kTap);
  auto circle = platform::Circle::create(centre, edge);
  store.setObject(circle, "circle_c");
  // The record has the default bounds, so only the circle's own radius decides the outcome.
  record("circle_property_c");
  EXPECT_EQ(hitId(), "");
  circle->setRadius(edge + 1);
  auto hit = tap();
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->overlayId, "circle_c");
  EXPECT_EQ(hit->eventName(), "circle_click");
}

TEST_F(OverlayTapTest, AGroundOverlayHoldsItsBounds) {
  store.setObject(
      platform::GroundOverlay::create(CoordinateBounds({9.9, 19.9}, {10.1, 20.1}), nullptr),
      "groundoverlay_g");
  record("groundoverlay_property_g");
  auto hit = tap();
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->overlayId, "groundoverlay_g");
  EXPECT_EQ(hit->eventName(), "groundoverlay_click");
  // 10.15 still lies inside the record's default bounds (9..11), so this miss comes from the
  // ground overlay's own bounds, not from the record.
  EXPECT_EQ(hitId({10.15, 20}), "");
}

TEST_F(OverlayTapTest, ATapInAPolygonsHoleMissesIt) {
  polygon("ring", 1);
  store.overlayForKey<platform::Polygon>("polygon_ring")
      ->setHoles(
          {MutablePath({{9.995, 19.995}, {9.995, 20.005}, {10.005, 20.005}, {10.005, 19.995}})});
  EXPECT_EQ(hitId(), "");
  EXPECT_EQ(hitId({10.008, 20.008}), "polygon_ring");
}

TEST_F(OverlayTapTest, MarkersAndClusterRecordsHitNothing) {
  // Both records have bounds over the tap and are visible and clickable, yet neither type takes
  // part.
  record("marker_property_m");
  record("markercluster_1-marker_property_2");
  EXPECT_EQ(hitId(), "");
}

TEST_F(OverlayTapTest, ARecordOrObjectGoneSinceTheSnapshotCountsAsAbsent) {
  polygon("stays", 0);
  polygon("goes", 9);
  record("circle_property_noObject")->zIndex = 10;
  // The snapshot still lists the "goes" record, and its polygon object stays in the store. The z
  // 10 circle record has no circle object. Both are skipped, so the z 0 polygon wins.
  const auto keys = store.allKeys();
  store.removeObjectForKey("polygon_property_goes");
  auto hit = overlayTapTest(store, keys, kTap, projection);
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->overlayId, "polygon_stays");
}

TEST_F(OverlayTapTest, AnIdHoldingTheWordPropertyKeepsIt) {
  // Only the record-key prefix is removed; the "_property_" inside the id survives in the
  // overlayId.
  polygon("my_property_x", 0);
  EXPECT_EQ(hitId(), "polygon_my_property_x");
}

}  // namespace
