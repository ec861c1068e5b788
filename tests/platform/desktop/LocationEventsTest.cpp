/*
 * Drives handleLocationEvent the way the control socket does, passing the event name taken from
 * the message itself, and checks the shared LocationWorld it changes. The fixture resets that
 * world before and after each test, so authorization and fixes do not carry over. send expects
 * every message it gets to be a location event and returns the answer's fields together with the
 * error text.
 */
#include <gtest/gtest.h>

#include "platform/desktop/LocationEvents.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationWorld.h"
#include "platform/ui/Application.h"

namespace {

using nlohmann::json;
using platform::desktop::handleLocationEvent;

class LocationEventsTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::LocationWorld::shared().reset(); }
  void TearDown() override { platform::LocationWorld::shared().reset(); }
  // The answer's fields, or the error text.
  std::pair<json, std::string> send(const json& message) {
    std::string error;
    // An empty optional means the name is not handled here, which differs from an answer that
    // carries an error.
    auto extra = handleLocationEvent(message["event"], message, error);
    EXPECT_TRUE(extra.has_value());
    return {extra.value_or(json()), error};
  }
};

TEST_F(LocationEventsTest, BadMessagesAreRefusedAndChangeNothing) {
  // Each case is wrong in one field: a latitude of 91, a string latitude, a route with no file, a
  // missing file or a directory, no services value, a status of 5 or 1.5, an answer while no
  // prompt waits, and a string code.
  const json cases[] = {
      {{"event", "locationFix"}, {"latitude", 91}, {"longitude", 0}},
      {{"event", "locationFix"}, {"latitude", "1"}, {"longitude", 0}},
      {{"event", "locationRoute"}},
      {{"event", "locationRoute"}, {"file", "/nonexistent.gpx"}},
      {{"event", "locationRoute"}, {"file", "/etc"}},
      {{"event", "locationServices"}},
      {{"event", "locationAuthorization"}, {"status", 5}},
      {{"event", "locationAuthorization"}, {"status", 1.5}},
      {{"event", "locationAuthorization"}, {"answer", true}},  // no prompt waits
      {{"event", "locationFailure"}, {"code", "x"}},
  };
  for (const auto& message : cases) {
    auto [extra, error] = send(message);
    EXPECT_FALSE(error.empty()) << message.dump();
    EXPECT_FALSE(platform::LocationWorld::shared().currentLocation()) << message.dump();
  }
  // Authorization is still NotDetermined after every refused case, so none of them changed the
  // world partway.
  EXPECT_EQ(platform::LocationWorld::shared().authorizationStatus(),
            platform::AuthorizationStatus::NotDetermined);
  std::string error;
  // A name outside this handler yields no answer at all, not an error.
  EXPECT_FALSE(handleLocationEvent("click", json::object(), error));
}

TEST_F(LocationEventsTest, FixAndStateDescribeTheWorld) {
  // Status 3 is set first, so the fix's answer reports it as the authorization status.
  auto [status, e1] = send({{"event", "locationAuthorization"}, {"status", 3}});
  EXPECT_TRUE(e1.empty());
  auto [extra, error] = send({{"event", "locationFix"},
                              {"latitude", 1.5},
                              {"longitude", 2},
                              {"speed", 3},
                              {"significant", true}});
  EXPECT_TRUE(error.empty()) << error;
  EXPECT_EQ(extra["location"]["authorizationStatus"], 3);
  EXPECT_EQ(extra["location"]["position"]["latitude"], 1.5);
  EXPECT_EQ(extra["location"]["position"]["speed"], 3);
  // The answer echoes the fix; altitudeAccuracy, which the message leaves out, reads -1.
  EXPECT_EQ(extra["location"]["position"]["altitudeAccuracy"], -1);
  // The same handler also answers localNotifications and sounds, with arrays.
  auto [notices, e2] = send({{"event", "localNotifications"}});
  EXPECT_EQ(notices["localNotifications"], json::array());
  auto [sounds, e3] = send({{"event", "sounds"}});
  EXPECT_TRUE(sounds["sounds"].is_array());
}

}  // namespace
