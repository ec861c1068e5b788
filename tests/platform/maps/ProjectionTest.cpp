#include "platform/maps/Projection.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr double kProjectionTol = 1e-6;

TEST(ProjectionTest, RoundTripsAtSeveralZoomsBearingsAndPaddings) {
  struct Case {
    float zoom;
    double bearing;
    EdgeInsets padding;
  };
  // Zooms at which the view lies within one world (a point off the world has no coordinate).
  const Case cases[] = {{2, 0, {}},
                        {3.5f, 30, {}},
                        {10, 90, {20, 0, 0, 0}},
                        {15, 200, {10, 40, 30, 5}},
                        {21, 359, {0, 0, 100, 0}}};
  const Coordinate targets[] = {{0, 0}, {48.85, 2.35}, {-33.9, 151.2}, {60, 179.9}};
  for (const Case& k : cases) {
    for (Coordinate target : targets) {
      Projection p(CameraPosition{target, k.zoom, k.bearing, 0}, {320, 480}, k.padding);
      for (Point pt : {Point{0, 0}, Point{160, 240}, Point{319, 17}, Point{5, 470}}) {
        Coordinate c = p.coordinateForPoint(pt);
        Point back = p.pointForCoordinate(c);
        EXPECT_NEAR(back.x, pt.x, kProjectionTol) << "zoom " << k.zoom << " bearing " << k.bearing;
        EXPECT_NEAR(back.y, pt.y, kProjectionTol) << "zoom " << k.zoom << " bearing " << k.bearing;
      }
    }
  }
}

TEST(ProjectionTest, TargetSitsAtTheCentreOfThePaddedView) {
  EdgeInsets padding{20, 10, 60, 30};
  Projection p(CameraPosition::make(40, -3, 12, 45, 30), {320, 480}, padding);
  Point c = p.pointForCoordinate({40, -3});
  EXPECT_NEAR(c.x, 10 + (320 - 40) / 2.0, kProjectionTol);
  EXPECT_NEAR(c.y, 20 + (480 - 80) / 2.0, kProjectionTol);
}

TEST(ProjectionTest, BearingTurnsTheMap) {
  // Facing east, a point east of the target is straight up; at zoom 0 one degree of
  // longitude is 256/360 points.
  Projection p(CameraPosition::make(0, 0, 0, 90), {200, 200}, {});
  Point east = p.pointForCoordinate({0, 10});
  EXPECT_NEAR(east.x, 100, kProjectionTol);
  EXPECT_NEAR(east.y, 100 - 10 * 256.0 / 360.0, kProjectionTol);
}

TEST(ProjectionTest, LongitudesAreTakenTheShortWay) {
  Projection p(CameraPosition::make(0, 179, 4), {320, 480}, {});
  Point west = p.pointForCoordinate({0, 178});
  Point across = p.pointForCoordinate({0, -179});  // two degrees east, across 180
  EXPECT_LT(west.x, 160);
  EXPECT_NEAR(across.x - 160, 2 * 256.0 / 360.0 * 16, kProjectionTol);
  Coordinate back = p.coordinateForPoint(across);
  EXPECT_NEAR(back.longitude, -179, kProjectionTol);
}

TEST(ProjectionTest, VisibleRegionCorners) {
  Projection p(CameraPosition::make(0, 0, 1), {500, 256}, {});
  VisibleRegion r = p.visibleRegion();
  // The world is 512 points wide at zoom 1.
  EXPECT_NEAR(r.nearLeft.longitude, -250.0 / 512 * 360, kProjectionTol);
  EXPECT_NEAR(r.farRight.longitude, 250.0 / 512 * 360, kProjectionTol);
  EXPECT_NEAR(r.farLeft.latitude, latitudeForWorldY(64), kProjectionTol);
  EXPECT_NEAR(r.nearLeft.latitude, -latitudeForWorldY(64), kProjectionTol);
  EXPECT_TRUE(p.containsCoordinate({0, 0}));
}

TEST(ProjectionTest, CameraForBoundsKnownValue) {
  CoordinateBounds b({10, 20}, {12, 24});
  auto camera = cameraForBounds(b, {320, 480}, {}, {10, 10, 10, 10}, 0, 21);
  ASSERT_TRUE(camera);
  EXPECT_NEAR(camera->zoom, 6.7206718, kProjectionTol);
  EXPECT_NEAR(camera->target.latitude, 11.0016965, kProjectionTol);
  EXPECT_NEAR(camera->target.longitude, 22.0, kProjectionTol);
  // The corners then lie on the insets' edges (the width decides here).
  Projection p(*camera, {320, 480}, {});
  EXPECT_NEAR(p.pointForCoordinate(b.southWest()).x, 10, 1e-4);
  EXPECT_NEAR(p.pointForCoordinate(b.northEast()).x, 310, 1e-4);
}

TEST(ProjectionTest, CameraForBoundsEdgeCases) {
  EXPECT_FALSE(cameraForBounds(CoordinateBounds(), {320, 480}, {}, {}, 0, 21));
  // One point: the greatest zoom allowed.
  auto point = cameraForBounds(CoordinateBounds({1, 2}, {1, 2}), {320, 480}, {}, {}, 0, 18);
  ASSERT_TRUE(point);
  EXPECT_EQ(point->zoom, 18);
  // Across 180 degrees the camera looks at 180, not at 0.
  auto across = cameraForBounds(CoordinateBounds({-1, 179}, {1, -179}), {320, 480}, {}, {}, 0, 21);
  ASSERT_TRUE(across);
  EXPECT_NEAR(std::fabs(across->target.longitude), 180, kProjectionTol);
  // Unequal insets move the target so that the bounds sit in the middle of what is left.
  auto shifted =
      cameraForBounds(CoordinateBounds({-1, -1}, {1, 1}), {300, 300}, {}, {0, 100, 0, 0}, 0, 21);
  ASSERT_TRUE(shifted);
  Projection p(*shifted, {300, 300}, {});
  EXPECT_NEAR(p.pointForCoordinate({0, 0}).x, 200, 1e-4);
}

}  // namespace
}  // namespace platform
