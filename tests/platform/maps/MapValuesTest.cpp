/*
 * Checks the map value helpers against fixed numbers: great-circle distance, heading,
 * interpolation and offset, the 256-point world projection and its inverse, and the easing curve.
 * It also covers MutablePath edits with out-of-range indices, CoordinateBounds built from paths,
 * corners and regions (including spans across the antimeridian), and CameraPosition hashing. Most
 * expected values are compared within 1e-6.
 */
#include "platform/maps/MapValues.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

constexpr double kTol = 1e-6;

TEST(MapValuesTest, SphericalGeometryKnownValues) {
  struct Case {
    Coordinate a, b;
    double metres;
  };
  // One degree of longitude at the equator is 111195.0837 m, which fits a sphere of radius about
  // 6371009 m. Both directions are checked so that distance is symmetric.
  for (const Case& c : {Case{{0, 0}, {0, 1}, 111195.0837}, Case{{10, 20}, {11, 22}, 245311.5648}}) {
    EXPECT_NEAR(geometryDistance(c.a, c.b), c.metres, 1e-3);
    EXPECT_NEAR(geometryDistance(c.b, c.a), c.metres, 1e-3);
  }
  Coordinate mid = geometryInterpolate({0, 0}, {0, 90}, 0.5);
  EXPECT_NEAR(mid.latitude, 0, kTol);
  EXPECT_NEAR(mid.longitude, 45, kTol);
  // 1000 m north of the origin is 1000 / 111195.0837, about 0.0089932 degrees of latitude.
  Coordinate north = geometryOffset({0, 0}, 1000, 0);
  EXPECT_NEAR(north.latitude, 0.0089932034, kTol);
  EXPECT_NEAR(north.longitude, 0, kTol);
}

TEST(MapValuesTest, InterpolationEndsAndOffsetHeadingAgree) {
  Coordinate a{10, 20}, b{-30, 150};
  Coordinate start = geometryInterpolate(a, b, 0), end = geometryInterpolate(a, b, 1);
  EXPECT_NEAR(start.latitude, a.latitude, kTol);
  EXPECT_NEAR(end.longitude, b.longitude, kTol);
  // Going the distance along the heading lands on the other point.
  Coordinate there = geometryOffset(a, geometryDistance(a, b), geometryHeading(a, b));
  EXPECT_NEAR(there.latitude, b.latitude, kTol);
  EXPECT_NEAR(there.longitude, b.longitude, kTol);
  EXPECT_NEAR(geometryHeading({0, 0}, {0, 1}), 90, kTol);
  EXPECT_NEAR(geometryHeading({0, 0}, {-1, 0}), 180, kTol);
}

TEST(MapValuesTest, WorldPointsKnownValues) {
  struct Case {
    Coordinate c;
    Point world;
  };
  // The world is 256 points wide. (0, 0) maps to its centre (128, 128), and longitude 90 maps to x
  // = (90 + 180) / 360 × 256 = 192. Latitude 85.0511… with longitude −180 maps to the top-left
  // corner.
  for (const Case& k : {Case{{0, 0}, {128, 128}}, Case{{85.0511287798066, -180}, {0, 0}},
                        Case{{45, 90}, {192, 92.0896094503}}}) {
    Point w = worldPoint(k.c);
    EXPECT_NEAR(w.x, k.world.x, kTol) << k.c.latitude << "," << k.c.longitude;
    EXPECT_NEAR(w.y, k.world.y, kTol) << k.c.latitude << "," << k.c.longitude;
  }
  Coordinate back = coordinateForWorldPoint({192, 64});
  EXPECT_NEAR(back.latitude, 66.5132604431, kTol);
  EXPECT_NEAR(back.longitude, 90, kTol);
}

TEST(MapValuesTest, EaseInEaseOut) {
  // The curve is symmetric about 0.5: f(0.75) is 1 − f(0.25), and both ends are exact.
  EXPECT_NEAR(easeInEaseOut(0.25), 0.12916, 1e-5);
  EXPECT_NEAR(easeInEaseOut(0.5), 0.5, kTol);
  EXPECT_NEAR(easeInEaseOut(0.75), 1 - 0.12916, 1e-5);
  EXPECT_EQ(easeInEaseOut(0), 0);
  EXPECT_EQ(easeInEaseOut(1), 1);
}

TEST(MapValuesTest, MutablePathEdits) {
  MutablePath path;
  // The edits run (1,1); then (1,1), (3,3); then (1,1), (2,2), (3,3); then (0,0), (2,2), (3,3).
  // Removing index 0 leaves (2,2), (3,3).
  path.addLatitude(1, 1);
  path.addCoordinate({3, 3});
  path.insertCoordinate({2, 2}, 1);
  path.replaceCoordinate(0, {0, 0});
  ASSERT_EQ(path.count(), 3u);
  EXPECT_EQ(path.coordinateAtIndex(1), (Coordinate{2, 2}));
  path.removeCoordinateAtIndex(0);
  EXPECT_EQ(path.coordinateAtIndex(0), (Coordinate{2, 2}));
  // Out of range: nothing changes, reading gives the invalid coordinate.
  path.insertCoordinate({9, 9}, 7);
  path.replaceCoordinate(5, {9, 9});
  path.removeCoordinateAtIndex(5);
  EXPECT_EQ(path.count(), 2u);
  EXPECT_FALSE(isValidCoordinate(path.coordinateAtIndex(2)));
  // The copy keeps its two coordinates after the original is emptied, so it is independent of the
  // original.
  MutablePath copy = path;
  path.removeAllCoordinates();
  EXPECT_EQ(copy.count(), 2u);
  EXPECT_EQ(path.count(), 0u);
}

TEST(MapValuesTest, BoundsFromPathAndContainment) {
  MutablePath path;
  path.addLatitude(10, 20);
  path.addLatitude(12, 24);
  path.addLatitude(11, 21);
  CoordinateBounds b = CoordinateBounds::fromPath(path);
  ASSERT_TRUE(b.isValid());
  EXPECT_EQ(b.southWest(), (Coordinate{10, 20}));
  EXPECT_EQ(b.northEast(), (Coordinate{12, 24}));
  struct Case {
    Coordinate c;
    bool inside;
  };
  // Edges count as inside: both corners are contained, while points 0.001 degrees beyond are not.
  for (const Case& k : {Case{{10, 20}, true}, Case{{12, 24}, true}, Case{{11, 22}, true},
                        Case{{9.999, 22}, false}, Case{{11, 24.001}, false}}) {
    EXPECT_EQ(b.contains(k.c), k.inside) << k.c.latitude << "," << k.c.longitude;
  }
  EXPECT_FALSE(CoordinateBounds().contains({0, 0}));
  EXPECT_FALSE(CoordinateBounds::fromPath(MutablePath()).isValid());
}

TEST(MapValuesTest, BoundsAcrossTheAntimeridian) {
  // Growing the short way round crosses 180 degrees instead of spanning the world.
  CoordinateBounds b({-5, 170}, {5, -170});
  EXPECT_TRUE(b.crossesAntimeridian());
  EXPECT_EQ(b.southWest(), (Coordinate{-5, 170}));
  EXPECT_EQ(b.northEast(), (Coordinate{5, -170}));
  struct Case {
    Coordinate c;
    bool inside;
  };
  for (const Case& k : {Case{{0, 180}, true}, Case{{0, -180}, true}, Case{{0, 175}, true},
                        Case{{0, -175}, true}, Case{{0, 0}, false}, Case{{0, 169}, false},
                        Case{{0, -169}, false}, Case{{6, 180}, false}}) {
    EXPECT_EQ(b.contains(k.c), k.inside) << k.c.latitude << "," << k.c.longitude;
  }
  // A point already inside the span changes nothing; one west grows the west edge.
  EXPECT_EQ(b.including({0, 179}), b);
  EXPECT_EQ(b.including({0, 160}).southWest().longitude, 160);
  Coordinate centre = b.center();
  EXPECT_NEAR(std::fabs(centre.longitude), 180, kTol);
  EXPECT_NEAR(centre.latitude, 0, kTol);
}

TEST(MapValuesTest, BoundsCentreIsTheGreatCircleMidpoint) {
  CoordinateBounds b({10, 20}, {12, 24});
  Coordinate c = b.center();
  // Worked out apart from the code: the normalised sum of the corners' unit vectors on the
  // sphere.
  EXPECT_NEAR(c.latitude, 11.006541218910012, 1e-9);
  EXPECT_NEAR(c.longitude, 21.9932114007401, 1e-9);
  EXPECT_NE(c.latitude, 11.0);  // not the plain average
}

TEST(MapValuesTest, BoundsFromRegion) {
  // The bounds span the region's four corners, from (−1, −2) to (1, 2).
  VisibleRegion r{{-1, -2}, {-1, 2}, {1, -2}, {1, 2}};
  CoordinateBounds b = CoordinateBounds::fromRegion(r);
  EXPECT_EQ(b.southWest(), (Coordinate{-1, -2}));
  EXPECT_EQ(b.northEast(), (Coordinate{1, 2}));
}

TEST(MapValuesTest, CameraHashFollowsValues) {
  // The two cameras differ only in the last argument, and that difference must change the hash.
  auto a = CameraPosition::make(1, 2, 3.5f, 4, 5);
  EXPECT_EQ(a.hash(), CameraPosition::make(1, 2, 3.5f, 4, 5).hash());
  EXPECT_NE(a.hash(), CameraPosition::make(1, 2, 3.5f, 4, 6).hash());
}

}  // namespace
}  // namespace platform
