/*
 * Checks that a map with my-location on takes each fix played into the shared LocationWorld once
 * the main queue drains, and once turned off ignores new fixes while keeping the last one it had.
 * The world is reset at the start and end, so no authorization or fix carries into other tests.
 */
#include <gtest/gtest.h>

#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationWorld.h"
#include "platform/maps/MapView.h"

namespace {

using namespace platform;

TEST(MapMyLocationTest, AMapWithMyLocationOnFollowsTheWorld) {
  LocationWorld& world = LocationWorld::shared();
  world.reset();
  world.setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
  Location first;
  first.coordinate = {10, 20};
  world.playFix(first);
  auto map = MapView::create(Rect{0, 0, 200, 200}, CameraPosition::make(0, 0, 2));
  map->setMyLocationEnabled(true);
  MainQueue::runUntilIdle();
  ASSERT_TRUE(map->myLocation());
  EXPECT_EQ(map->myLocation()->coordinate, first.coordinate);
  Location second;
  second.coordinate = {11, 20};
  world.playFix(second);
  MainQueue::runUntilIdle();
  EXPECT_EQ(map->myLocation()->coordinate, second.coordinate);
  // Off: the map stops following.
  map->setMyLocationEnabled(false);
  Location third;
  third.coordinate = {12, 20};
  world.playFix(third);
  MainQueue::runUntilIdle();
  EXPECT_EQ(map->myLocation()->coordinate, second.coordinate);
  world.reset();
}

}  // namespace
