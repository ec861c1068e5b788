// The device's turn and an indoor building played through the shell's control events.

#include "platform/desktop/MapControlEvents.h"

#include <gtest/gtest.h>

#include "platform/foundation/NotificationCenter.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Device.h"
#include "platform/ui/Window.h"

namespace {

using nlohmann::json;
using platform::desktop::handleMapControlEvent;

// The 300 by 300 map sits at (50, 100) in a 400 by 600 key window, so window point (200, 250)
// falls on it and (10, 10) does not. Device::current is shared, so SetUp and TearDown reset its
// orientation notifications and turn it back to portrait.
class MapControlEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window->makeKeyAndVisible();
    window->addSubview(map);
    platform::Device::current().resetOrientationNotifications();
    platform::Device::current().setOrientation(platform::DeviceOrientation::Portrait);
  }
  void TearDown() override {
    platform::Device::current().resetOrientationNotifications();
    platform::Device::current().setOrientation(platform::DeviceOrientation::Portrait);
  }
  // The optional answer is returned untouched, so a test can tell a refused message (an answer
  // with an error) from one that is not handled.
  std::pair<std::optional<json>, std::string> send(const json& message) {
    std::string error;
    auto extra = handleMapControlEvent(message["event"], message, error);
    return {extra, error};
  }

  std::shared_ptr<platform::Window> window = platform::Window::create({0, 0, 400, 600});
  std::shared_ptr<platform::MapView> map =
      platform::MapView::create({50, 100, 300, 300}, platform::CameraPosition::make(10, 20, 6));
};

TEST_F(MapControlEventsTest, TheDeviceTurnsAndTellsOnlyWhileNotificationsAreGenerated) {
  int told = 0;
  auto token = platform::observe(platform::kDeviceOrientationDidChangeNotification, nullptr,
                                 [&](const platform::Notification&) { ++told; });
  // Turning the device before notifications are generated changes its orientation but posts
  // nothing, so told stays 0.
  auto [extra, error] = send({{"event", "orientation"}, {"value", "landscapeLeft"}});
  EXPECT_EQ(error, "");
  EXPECT_EQ(platform::Device::current().orientation(), platform::DeviceOrientation::LandscapeLeft);
  EXPECT_EQ(told, 0);
  platform::Device::current().beginGeneratingDeviceOrientationNotifications();
  // The value may also be a number; 1 turns the device back to portrait, and this time one
  // notification is posted.
  send({{"event", "orientation"}, {"value", 1}});
  EXPECT_EQ(platform::Device::current().orientation(), platform::DeviceOrientation::Portrait);
  EXPECT_EQ(told, 1);
  // An unknown name, the numbers 0 and 7, and null are each refused with an answer and an error,
  // and told stays at 1.
  for (const json& bad : {json("sideways"), json(0), json(7), json(nullptr)}) {
    auto [badExtra, badError] = send({{"event", "orientation"}, {"value", bad}});
    EXPECT_TRUE(badExtra);
    EXPECT_NE(badError, "") << bad;
  }
  EXPECT_EQ(told, 1);
}

TEST_F(MapControlEventsTest, ABuildingComesIntoFocusOnTheMapUnderThePointAndLeavesIt) {
  // (200, 250) lies inside the map, whose frame spans x 50 to 350 and y 100 to 400. A default of 1
  // picks the second of the two levels.
  auto [extra, error] =
      send({{"event", "indoorBuilding"},
            {"x", 200},
            {"y", 250},
            {"levels",
             {{{"name", "Ground"}, {"shortName", "G"}}, {{"name", "First"}, {"shortName", "1"}}}},
            {"default", 1}});
  EXPECT_EQ(error, "");
  auto building = map->indoorDisplay().activeBuilding();
  ASSERT_TRUE(building);
  ASSERT_EQ(building->levels.size(), 2u);
  EXPECT_EQ(building->levels[0]->name, "Ground");
  EXPECT_EQ(building->levels[1]->shortName, "1");
  EXPECT_EQ(map->indoorDisplay().activeLevel(), building->levels[1]);

  // Null levels at the same point take the building out of focus.
  send({{"event", "indoorBuilding"}, {"x", 200}, {"y", 250}, {"levels", nullptr}});
  EXPECT_EQ(map->indoorDisplay().activeBuilding(), nullptr);

  // A point off every map, an empty level list, levels that are not objects, and a missing y are
  // each refused. After all of them, no building is active.
  const json refused[] = {
      {{"event", "indoorBuilding"}, {"x", 10}, {"y", 10}, {"levels", nullptr}},  // no map
      {{"event", "indoorBuilding"}, {"x", 200}, {"y", 250}, {"levels", json::array()}},
      {{"event", "indoorBuilding"}, {"x", 200}, {"y", 250}, {"levels", {1, 2}}},
      {{"event", "indoorBuilding"}, {"x", 200}, {"levels", nullptr}},
  };
  for (const auto& message : refused) {
    auto [badExtra, badError] = send(message);
    EXPECT_TRUE(badExtra) << message;
    EXPECT_NE(badError, "") << message;
  }
  EXPECT_EQ(map->indoorDisplay().activeBuilding(), nullptr);
}

}  // namespace
