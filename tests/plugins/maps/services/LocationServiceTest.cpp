/*
 * Tests the LocationService plugin against a shared simulated location world and a manual clock,
 * with a recording delegate catching every answer. call sends an action and runs the main queue
 * until idle, and play feeds the world one fix and does the same, so each check sees every answer
 * its step caused. The tests cover the permission answer for each authorisation status, waits
 * shared by several calls, reuse of a recent fix, error answers, the refusal before asking, and
 * the time-out of a wait.
 */
#include <gtest/gtest.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationWorld.h"
#include "plugins/maps/services/PluginLocationService.h"
#include "tests/support/RecordingCommandDelegate.h"

using nlohmann::json;
using platform::AuthorizationStatus;
using platform::LocationWorld;

namespace {

class LocationServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world is shared between tests, so it is reset both before and after each one, and
    // authorised for use by default.
    world().reset();
    world().setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
    delegate = std::make_shared<testsupport::RecordingCommandDelegate>();
    plugin = std::make_shared<PluginLocationService>();
    plugin->setCommandDelegate(delegate);
    plugin->pluginInitialize();
    settle();
  }
  void TearDown() override {
    plugin.reset();
    world().reset();
  }
  static LocationWorld& world() { return LocationWorld::shared(); }
  void settle() { platform::MainQueue::runUntilIdle(); }
  void call(const std::string& action, json args = json::array(), std::string id = "cb") {
    plugin->actionFor(action)(
        std::make_shared<OVNInvokedUrlCommand>(std::move(args), id, "LocationService", action));
    settle();
  }
  // Only the latitude varies between fixes; the other values check how the record writes numbers.
  platform::Location fix(double latitude) {
    platform::Location l;
    l.coordinate = {latitude, 9.98};
    l.altitude = 12.3;
    l.horizontalAccuracy = 4.2;
    l.speed = 1.1;
    l.timestamp = platform::Date::now();
    return l;
  }
  void play(const platform::Location& l) {
    world().playFix(l);
    settle();
  }
  // Updates count as running only when the plugin has a location manager and it is updating;
  // before the first request there is no manager.
  bool updating() const {
    return plugin->locationManager() && plugin->locationManager()->isUpdatingLocation();
  }

  // The clock starts at a fixed time and moves only when a test advances it.
  platform::ScopedManualClock clock{1700000000};
  std::shared_ptr<testsupport::RecordingCommandDelegate> delegate;
  std::shared_ptr<PluginLocationService> plugin;
};

// hasPermission always answers status 1; the message is 0 only for Restricted and Denied, and 1
// for every other status, NotDetermined included.
TEST_F(LocationServiceTest, PermissionIsRefusedOnlyWhenRestrictedOrDenied) {
  const std::pair<AuthorizationStatus, int> cases[] = {
      {AuthorizationStatus::NotDetermined, 1},
      {AuthorizationStatus::Restricted, 0},
      {AuthorizationStatus::Denied, 0},
      {AuthorizationStatus::AuthorizedAlways, 1},
      {AuthorizationStatus::AuthorizedWhenInUse, 1},
  };
  for (auto [status, expected] : cases) {
    world().setAuthorizationStatus(status);
    settle();
    // Clearing after settle drops anything the status change itself sent, so exactly one answer is
    // counted.
    delegate->sent.clear();
    call("hasPermission");
    ASSERT_EQ(delegate->sent.size(), 1u);
    EXPECT_EQ(delegate->sent[0].status, 1);
    EXPECT_EQ(delegate->sent[0].message, json(expected)) << static_cast<int>(status);
  }
}

TEST_F(LocationServiceTest, TwoCallsShareOneStartAndOneRecord) {
  // Two calls made before any fix start the updates once; the one fix then answers both, in the
  // order they were made and with the same record, and the updates stop.
  call("getMyLocation", json::array({{{"enableHighAccuracy", true}}}), "a");
  call("getMyLocation", json::array(), "b");
  EXPECT_TRUE(updating());
  EXPECT_TRUE(delegate->sent.empty());
  auto played = fix(53.5);
  play(played);
  ASSERT_EQ(delegate->sent.size(), 2u);
  EXPECT_EQ(delegate->sent[0].callbackId, "a");
  EXPECT_EQ(delegate->sent[1].callbackId, "b");
  EXPECT_EQ(delegate->sent[0].message, delegate->sent[1].message);
  json record = *delegate->sent[0].message;
  EXPECT_EQ(record["status"], true);
  EXPECT_EQ(record["latLng"], json({{"lat", 53.5}, {"lng", 9.98}}));
  // Single precision, written in its own shortest form.
  EXPECT_EQ(record["speed"].dump(), "1.1");
  EXPECT_EQ(record["altitude"].dump(), "12.3");
  EXPECT_EQ(record["accuracy"].dump(), "4.2");
  EXPECT_EQ(record["time"], played.timestamp);  // seconds
  // hashCode is the hash of the world's current location.
  EXPECT_EQ(record["hashCode"], world().currentLocation()->hash());
  EXPECT_FALSE(updating());
}

TEST_F(LocationServiceTest, AFixUnderTwoSecondsOldAnswersAtOnce) {
  call("getMyLocation", json::array(), "first");
  play(fix(53.5));
  // The device moves on while nobody listens.
  play(fix(54.0));
  clock.advance(1.5);
  call("getMyLocation", json::array({{{"enableHighAccuracy", true}}}), "soon");
  ASSERT_EQ(delegate->sent.size(), 2u);
  EXPECT_EQ(delegate->sent[1].message, delegate->sent[0].message);
  EXPECT_EQ((*delegate->sent[1].message)["latLng"]["lat"], 53.5);
  clock.advance(1);
  // Now the record is too old: the updates start again and bring the new position.
  call("getMyLocation", json::array(), "later");
  ASSERT_EQ(delegate->sent.size(), 3u);
  EXPECT_EQ((*delegate->sent[2].message)["latLng"]["lat"], 54.0);
}

TEST_F(LocationServiceTest, ErrorsAnswerEveryWaitingCallWithTheirCode) {
  struct Case {
    int code;
    std::string errorCode;
    std::string messageKey;
  };
  // A denied error gives service_denied with the rejected-by-user key, while the other two codes
  // share the generic error code and message.
  const Case cases[] = {
      {platform::kLocationErrorDenied, "service_denied", "LOCATION_REJECTED_BY_USER_MESSAGE"},
      {platform::kLocationErrorLocationUnknown, "error", "CAN_NOT_GET_LOCATION_MESSAGE"},
      {platform::kLocationErrorNetwork, "error", "CAN_NOT_GET_LOCATION_MESSAGE"},
  };
  for (const auto& c : cases) {
    // Each round clears the answers; the updates left running by the round before stay on.
    delegate->sent.clear();
    call("getMyLocation", json::array(), "x");
    call("getMyLocation", json::array(), "y");
    world().fail(c.code);
    settle();
    ASSERT_EQ(delegate->sent.size(), 2u) << c.code;
    for (const auto& sent : delegate->sent) {
      EXPECT_EQ(sent.status, 9);
      EXPECT_EQ(
          sent.message,
          json({{"status", false}, {"error_message", c.messageKey}, {"error_code", c.errorCode}}));
    }
    // A failure leaves the updates running.
    EXPECT_TRUE(updating()) << c.code;
  }
}

// Denial known before the call is answered at once, with a different message from the one for a
// denied error, and no location manager is created.
TEST_F(LocationServiceTest, RefusedBeforeAskingIsServiceDenied) {
  world().setAuthorizationStatus(AuthorizationStatus::Denied);
  settle();
  call("getMyLocation");
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].status, 9);
  EXPECT_EQ(delegate->sent[0].message, json({{"status", false},
                                             {"error_message", "LOCATION_IS_DENIED_MESSAGE"},
                                             {"error_code", "service_denied"}}));
  EXPECT_FALSE(plugin->locationManager());
}

// Nothing is answered at 5999; at 6000 one time-out error is sent and the updates stop.
TEST_F(LocationServiceTest, AWaitTimesOutAfter6000Seconds) {
  call("getMyLocation");
  clock.advance(5999);
  settle();
  EXPECT_TRUE(delegate->sent.empty());
  clock.advance(1);
  settle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].message, json({{"status", false},
                                             {"error_message", "CAN_NOT_GET_LOCATION_MESSAGE"},
                                             {"error_code", "error"}}));
  EXPECT_FALSE(updating());
}

TEST_F(LocationServiceTest, NoStaleTimerCutsALaterWaitShortAndAnOldFixDoesNotHoldOneUp) {
  call("getMyLocation", json::array(), "early");
  clock.advance(10);
  play(fix(53.5));  // ends the first wait
  clock.advance(4990);
  // No fix flows any more (not yet authorised), so the next call really waits.
  world().setAuthorizationStatus(AuthorizationStatus::NotDetermined);
  settle();
  call("getMyLocation", json::array(), "late");
  // At 6001 the first wait's time-out would have passed, yet only the early answer may exist, so a
  // timer left from the first call must not end the late one.
  clock.advance(1001);  // past the first wait's time-out
  settle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  // At 11001 the late call's own 6000 have passed; the fix from time 10 is far older than two
  // seconds, so it is not used and the answer is the time-out error.
  clock.advance(5000);  // the second wait's own time-out, with an older fix on hand
  settle();
  ASSERT_EQ(delegate->sent.size(), 2u);
  EXPECT_EQ(delegate->sent[1].callbackId, "late");
  EXPECT_EQ(delegate->sent[1].status, 9);
}

}  // namespace
