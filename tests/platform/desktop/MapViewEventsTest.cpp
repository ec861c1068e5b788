// Points of interest and indoor levels played on the map view under a window point.

#include "platform/desktop/MapViewEvents.h"

#include <gtest/gtest.h>

#include "platform/maps/MapView.h"
#include "platform/ui/Window.h"

namespace {

using nlohmann::json;
using platform::desktop::handleMapViewEvent;

// Implements both delegates and logs each callback as one string, so a test can compare the whole
// sequence of events with a single vector equality; where keeps the coordinate of the latest tap.
class Recorder : public platform::MapViewDelegate, public platform::IndoorDisplayDelegate {
 public:
  void didTapPOI(platform::MapView&, const std::string& placeId, const std::string& name,
                 platform::Coordinate c) override {
    events.push_back("poi " + placeId + " " + name);
    where = c;
  }
  void didChangeActiveLevel(std::shared_ptr<platform::IndoorLevel> level) override {
    // The level's name is optional; a nameless level logs as "level " with nothing after it.
    events.push_back("level " + level->name.value_or(""));
  }
  std::vector<std::string> events;
  platform::Coordinate where;
};

class MapViewEventsTest : public ::testing::Test {
 protected:
  // The map has to be a subview of the key window before a window point can be resolved to it; one
  // recorder serves as both the map's and the indoor display's delegate.
  void SetUp() override {
    window->makeKeyAndVisible();
    window->addSubview(map);
    map->setDelegate(recorder);
    map->indoorDisplay().setDelegate(recorder);
  }
  // The handler gets the event name and the whole message; it fills error on refusal and returns
  // an empty optional only for event names it does not know.
  std::pair<std::optional<json>, std::string> send(const json& message) {
    std::string error;
    auto extra = handleMapViewEvent(message["event"], message, error);
    return {extra, error};
  }

  // Frames read as x, y, width, height: the map covers x 50 to 350 and y 100 to 400 inside the 400
  // by 600 window, with its camera at latitude 10, longitude 20.
  std::shared_ptr<platform::Window> window = platform::Window::create({0, 0, 400, 600});
  std::shared_ptr<platform::MapView> map =
      platform::MapView::create({50, 100, 300, 300}, platform::CameraPosition::make(10, 20, 6));
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
};

TEST_F(MapViewEventsTest, APointOfInterestTapReachesTheMapUnderThePoint) {
  // The point (200, 250) is the map's centre, 50 + 300/2 and 100 + 300/2, so the tap resolves to
  // the camera target (10, 20).
  auto [extra, error] =
      send({{"event", "mapPOITap"}, {"x", 200}, {"y", 250}, {"placeId", "p1"}, {"name", "Pier"}});
  ASSERT_TRUE(extra);
  EXPECT_EQ(error, "");
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"poi p1 Pier"}));
  // The map's centre.
  EXPECT_NEAR(recorder->where.latitude, 10, 1e-6);
  EXPECT_NEAR(recorder->where.longitude, 20, 1e-6);
}

TEST_F(MapViewEventsTest, ALevelOfTheBuildingInFocusIsActivated) {
  auto building = std::make_shared<platform::IndoorBuilding>();
  building->levels = {std::make_shared<platform::IndoorLevel>(platform::IndoorLevel{"G", "G"}),
                      std::make_shared<platform::IndoorLevel>(platform::IndoorLevel{"1", "1"})};
  map->indoorDisplay().setActiveBuilding(building);
  // Clearing after setActiveBuilding leaves only what the message itself causes to be compared.
  recorder->events.clear();
  // The point (60, 110) lies 10 points inside the map's top-left corner, so any point over the map
  // reaches it, not only its centre; index 1 picks the second level, named "1".
  auto [extra, error] = send({{"event", "indoorLevel"}, {"x", 60}, {"y", 110}, {"index", 1}});
  EXPECT_EQ(error, "");
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"level 1"}));
}

TEST_F(MapViewEventsTest, BadMessagesAreRefusedAndReachNoMap) {
  // The refusals, in order: (10, 10) lies outside the map's frame, placeId is a number, name is
  // missing, and no building is active.
  const json cases[] = {
      {{"event", "mapPOITap"}, {"x", 10}, {"y", 10}, {"placeId", "p"}, {"name", "n"}},  // no map
      {{"event", "mapPOITap"}, {"x", 200}, {"y", 250}, {"placeId", 1}, {"name", "n"}},
      {{"event", "mapPOITap"}, {"x", 200}, {"y", 250}, {"placeId", "p"}},
      {{"event", "indoorLevel"}, {"x", 200}, {"y", 250}, {"index", 0}},  // no building
  };
  for (const auto& message : cases) {
    auto [extra, error] = send(message);
    // A known event still gets an answer even when it is refused; only the error text marks the
    // refusal.
    EXPECT_TRUE(extra) << message;
    EXPECT_NE(error, "") << message;
  }
  auto building = std::make_shared<platform::IndoorBuilding>();
  // With a single level only index 0 is valid: 1 is out of range, -1 is negative, 0.5 is not an
  // integer and "0" is a string.
  building->levels = {std::make_shared<platform::IndoorLevel>()};
  map->indoorDisplay().setActiveBuilding(building);
  recorder->events.clear();
  for (const json& index : {json(1), json(-1), json(0.5), json("0")}) {
    EXPECT_NE(send({{"event", "indoorLevel"}, {"x", 200}, {"y", 250}, {"index", index}}).second,
              "");
  }
  // None of the refused messages reached a delegate.
  EXPECT_EQ(recorder->events, std::vector<std::string>{});
  // An unknown event name yields no answer at all, unlike a refused known event.
  EXPECT_FALSE(send({{"event", "somethingElse"}}).first);
}

}  // namespace
