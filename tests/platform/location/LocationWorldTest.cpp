/*
 * Drives LocationManager through the shared LocationWorld, which plays fixes, changes
 * authorization and services, raises prompts and replays routes. SetUp resets the world, installs
 * a fresh Info.plist bundle and gives a new manager a Recorder as delegate; TearDown resets the
 * world and removes the bundle. Tests drain the main queue with MainQueue::runUntilIdle before
 * reading what the recorder heard. authorize() grants when-in-use access and clears the resulting
 * status callback, so tests see only their own changes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationWorld.h"
#include "tests/platform/location/LocationTestSupport.h"

using namespace platform;

namespace {

// Records every report of one manager.
struct Recorder : LocationManagerDelegate {
  // old is empty for the first delivery and otherwise holds the fix delivered before it.
  void didUpdateToLocation(LocationManager&, const Location& fix,
                           const std::optional<Location>& old) override {
    fixes.push_back(fix);
    olds.push_back(old);
  }
  void didFailWithError(LocationManager&, const LocationError& error) override {
    errors.push_back(error.code);
  }
  void didChangeAuthorizationStatus(LocationManager&, AuthorizationStatus status) override {
    statuses.push_back(status);
  }
  void didExitRegion(LocationManager&, const CircularRegion& region) override {
    exits.push_back(region.identifier);
  }
  void didPauseLocationUpdates(LocationManager&) override { ++pauses; }
  void didResumeLocationUpdates(LocationManager&) override { ++resumes; }
  std::vector<Location> fixes;
  std::vector<std::optional<Location>> olds;
  std::vector<int> errors;
  std::vector<AuthorizationStatus> statuses;
  std::vector<std::string> exits;
  int pauses = 0, resumes = 0;
};

// A fix with accuracy 5 at the current Date::now(). Speed, course and other fields keep their
// defaults.
Location at(double latitude, double longitude) {
  Location fix;
  fix.coordinate = {latitude, longitude};
  fix.horizontalAccuracy = 5;
  fix.timestamp = Date::now();
  return fix;
}

class LocationWorldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The world is reset before the bundle and manager are made, so nothing carries over from an
    // earlier test.
    world().reset();
    bundle = std::make_unique<ScopedInfoBundle>();
    dir = bundle->path();
    manager = LocationManager::create();
    recorder = std::make_shared<Recorder>();
    manager->setDelegate(recorder);
  }
  void TearDown() override {
    world().reset();
    bundle.reset();
  }
  static LocationWorld& world() { return LocationWorld::shared(); }
  void writeInfo(const std::string& keys) { bundle->setKeys(keys); }
  // Drains the status callback from this grant and clears it, so later checks start with no
  // recorded statuses.
  void authorize() {
    world().setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
    MainQueue::runUntilIdle();
    recorder->statuses.clear();
  }

  std::unique_ptr<ScopedInfoBundle> bundle;
  std::filesystem::path dir;
  std::shared_ptr<LocationManager> manager;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(LocationWorldTest, DistanceFilterDecidesWhichFixesReachStandardUpdates) {
  authorize();
  manager->setDistanceFilter(100);
  manager->startUpdatingLocation();
  world().playFix(at(0, 0));
  world().playFix(at(0, 0.0005));  // about 56 m: filtered
  // The filter is measured from the last delivered fix. Here 0.001° of longitude at the equator is
  // about 111 m from (0,0), passing the 100 m filter, while the 56 m fix is dropped.
  world().playFix(at(0, 0.001));   // about 111 m from the last delivered
  MainQueue::runUntilIdle();
  ASSERT_EQ(recorder->fixes.size(), 2u);
  EXPECT_EQ(recorder->fixes[1].coordinate.longitude, 0.001);
  ASSERT_TRUE(recorder->olds[1].has_value());
  EXPECT_EQ(recorder->olds[1]->coordinate.longitude, 0);
  EXPECT_FALSE(recorder->olds[0].has_value());
}

TEST_F(LocationWorldTest, StartDeliversTheCurrentPositionAnewAndEachFixOnce) {
  authorize();
  world().playFix(at(1, 1));
  // Both services start while a position is already known. That position is delivered once, not
  // once per service.
  manager->startMonitoringSignificantLocationChanges();
  manager->startUpdatingLocation();
  MainQueue::runUntilIdle();
  ASSERT_EQ(recorder->fixes.size(), 1u);
  // Standard updates and significant changes both qualify: still one delivery.
  world().playFix(at(2, 2), /*significant=*/true);
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->fixes.size(), 2u);
  manager->stopUpdatingLocation();
  // Stopping and starting again delivers the current position afresh, making three.
  manager->startUpdatingLocation();
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->fixes.size(), 3u);
}

TEST_F(LocationWorldTest, SignificantChangesNeedTheMarkOr500Metres) {
  authorize();
  manager->startMonitoringSignificantLocationChanges();
  world().playFix(at(0, 0), true);
  world().playFix(at(0, 0.001));  // 111 m, unmarked
  world().playFix(at(0, 0.002), true);
  world().playFix(at(0, 0.0075));  // 611 m from the last delivered
  MainQueue::runUntilIdle();
  // Three deliveries: the marked fixes at 0 and 0.002, and the unmarked one 0.0055° (about 611 m)
  // past the last delivered. The unmarked 111 m fix is dropped.
  ASSERT_EQ(recorder->fixes.size(), 3u);
  EXPECT_EQ(recorder->fixes[2].coordinate.longitude, 0.0075);
}

TEST_F(LocationWorldTest, NothingFlowsWithoutAuthorisationAndDeniedStartsFail) {
  manager->startUpdatingLocation();
  world().playFix(at(0, 0));
  MainQueue::runUntilIdle();
  EXPECT_TRUE(recorder->fixes.empty());
  // Being denied while updates are running is reported as an error. Restarting while denied fails
  // again, giving a second error and still no fixes.
  world().setAuthorizationStatus(AuthorizationStatus::Denied);
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->errors, std::vector<int>{kLocationErrorDenied});
  manager->stopUpdatingLocation();
  manager->startUpdatingLocation();
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->errors.size(), 2u);
  EXPECT_TRUE(recorder->fixes.empty());
}

TEST_F(LocationWorldTest, PromptsFollowTheUsageKeysAndTheAnswer) {
  struct Case {
    std::string keys;
    bool always;
    bool allow;
    std::optional<AuthorizationStatus> result;  // nothing: no prompt
  };
  const std::string whenInUse =
      "<key>NSLocationWhenInUseUsageDescription</key><string>Shows you on the map</string>";
  const std::string always = "<key>NSLocationAlwaysUsageDescription</key><string>Tracks</string>";
  // No prompt without a matching usage key: a when-in-use request finds only the always key and
  // asks nothing. Answering no turns any prompt into Denied.
  const Case cases[] = {
      {"", false, true, std::nullopt},
      {always, false, true, std::nullopt},
      {whenInUse, false, true, AuthorizationStatus::AuthorizedWhenInUse},
      {whenInUse, false, false, AuthorizationStatus::Denied},
      {always, true, true, AuthorizationStatus::AuthorizedAlways},
      {whenInUse + always, true, false, AuthorizationStatus::Denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys + (c.always ? " always" : " when in use"));
    // Each case starts from a reset world with its own Info.plist, manager and recorder.
    world().reset();
    writeInfo(c.keys);
    auto m = LocationManager::create();
    auto r = std::make_shared<Recorder>();
    m->setDelegate(r);
    c.always ? m->requestAlwaysAuthorization() : m->requestWhenInUseAuthorization();
    MainQueue::runUntilIdle();
    ASSERT_EQ(world().pendingPrompt().has_value(), c.result.has_value());
    // While a prompt waits for its answer, the status stays NotDetermined.
    EXPECT_EQ(world().authorizationStatus(), AuthorizationStatus::NotDetermined);
    if (!c.result) continue;
    EXPECT_TRUE(world().answerPrompt(c.allow));
    MainQueue::runUntilIdle();
    EXPECT_EQ(r->statuses, std::vector<AuthorizationStatus>{*c.result});
    // The same status again is no change and brings no callback.
    world().setAuthorizationStatus(*c.result);
    MainQueue::runUntilIdle();
    EXPECT_EQ(r->statuses.size(), 1u);
  }
}

// Starting with services off raises a TurnOnServices prompt. Saying yes turns services on and
// delivers the (3,3) fix played before.
TEST_F(LocationWorldTest, StartWithServicesOffOffersToTurnThemOn) {
  authorize();
  world().playFix(at(3, 3));
  world().setServicesEnabled(false);
  manager->startUpdatingLocation();
  MainQueue::runUntilIdle();
  ASSERT_TRUE(world().pendingPrompt());
  EXPECT_EQ(world().pendingPrompt()->kind, LocationPrompt::Kind::TurnOnServices);
  world().answerPrompt(true);
  MainQueue::runUntilIdle();
  EXPECT_TRUE(world().servicesEnabled());
  EXPECT_EQ(recorder->fixes.size(), 1u);

  world().setServicesEnabled(false);
  MainQueue::runUntilIdle();
  // Clears any error from turning services off, so the only error left is the one from declining
  // the new prompt.
  recorder->errors.clear();
  manager->stopUpdatingLocation();
  manager->startUpdatingLocation();
  world().answerPrompt(false);
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->errors, std::vector<int>{kLocationErrorDenied});
  EXPECT_FALSE(world().servicesEnabled());
}

TEST_F(LocationWorldTest, PauseResumeAndRegionExit) {
  authorize();
  manager->startUpdatingLocation();
  world().playFix(at(0, 0));
  // A 50-wide region around the first fix, which the 33 m fix stays inside and the 111 m fix
  // leaves.
  manager->startMonitoringForRegion({{0, 0}, 50, "rest"});
  world().pauseUpdates();
  world().playFix(at(0, 0.0003));  // 33 m, still inside; paused updates get nothing
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->pauses, 1);
  EXPECT_EQ(recorder->fixes.size(), 1u);
  EXPECT_TRUE(recorder->exits.empty());
  world().playFix(at(0, 0.001));  // 111 m: leaves the region
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->exits, std::vector<std::string>{"rest"});
  world().resumeUpdates();
  // exitRegions reports an exit for the monitored region again, making a second exit.
  world().exitRegions();
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->resumes, 1);
  EXPECT_EQ(recorder->exits.size(), 2u);
}

TEST_F(LocationWorldTest, RoutePlaysOnTheClockWithSpeedAndCourse) {
  // The manual clock makes route timing depend only on advance(). Points without a time follow
  // after the 4 s interval given to playRoute.
  ScopedManualClock clock;
  authorize();
  manager->startUpdatingLocation();
  std::ofstream(dir / "walk.gpx")
      << "<?xml version=\"1.0\"?><gpx xmlns=\"http://www.topografix.com/GPX/1/1\"><trk><trkseg>"
         "<trkpt lat=\"0\" lon=\"0\"><time>2024-05-01T10:00:00Z</time></trkpt>"
         "<trkpt lat=\"0\" lon=\"0.001\"><time>2024-05-01T10:00:10Z</time></trkpt>"
         "<trkpt lat=\"0.001\" lon=\"0.001\"/>"
         "</trkseg></trk></gpx>";
  std::string error;
  ASSERT_TRUE(world().playRoute((dir / "walk.gpx").string(), 4, &error)) << error;
  MainQueue::runUntilIdle();
  ASSERT_EQ(recorder->fixes.size(), 1u);
  // The first fix is delivered at once with its outgoing leg's values: about 111 m east in 10 s
  // gives 11.1 m/s and course 90.
  EXPECT_NEAR(recorder->fixes[0].speed, 11.1, 0.1);
  EXPECT_NEAR(recorder->fixes[0].course, 90, 1e-6);
  // At 9.5 s no new fix has come; at the 10 s mark the second timed point arrives.
  clock.advance(9.5);
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->fixes.size(), 1u);
  clock.advance(0.5);
  MainQueue::runUntilIdle();
  ASSERT_EQ(recorder->fixes.size(), 2u);
  clock.advance(4);  // the untimed point follows after the interval
  MainQueue::runUntilIdle();
  ASSERT_EQ(recorder->fixes.size(), 3u);
  // The untimed point lies 0.001° north, about 111.2 m, reached 4 s later: speed 111.2/4, course
  // 0, and 14 s after the first fix.
  EXPECT_NEAR(recorder->fixes[2].speed, 111.2 / 4, 0.1);
  EXPECT_NEAR(recorder->fixes[2].course, 0, 1e-6);
  EXPECT_NEAR(recorder->fixes[2].timestamp - recorder->fixes[0].timestamp, 14, 1e-6);
  EXPECT_FALSE(world().isPlayingRoute());
}

TEST_F(LocationWorldTest, RouteFilesAreCheckedBeforeUse) {
  // Truncated XML, a route with no points, a latitude of 91, a directory and a missing file must
  // each fail with an error text and start no route.
  std::ofstream(dir / "broken.gpx") << "<gpx><trkpt lat=\"1\"";
  std::ofstream(dir / "empty.gpx") << "<gpx/>";
  std::ofstream(dir / "bad.gpx") << "<gpx><wpt lat=\"91\" lon=\"0\"/></gpx>";
  std::filesystem::create_directories(dir / "folder.gpx");
  for (const char* name : {"broken.gpx", "empty.gpx", "bad.gpx", "folder.gpx", "missing.gpx"}) {
    std::string error;
    EXPECT_FALSE(world().playRoute((dir / name).string(), 1, &error)) << name;
    EXPECT_FALSE(error.empty()) << name;
  }
  EXPECT_FALSE(world().isPlayingRoute());
}

TEST(DateTest, MovesWithTheManualClock) {
  ScopedManualClock clock;
  double start = Date::now();
  // The manual clock starts from a time above 1.7e9. advance() moves Date::now() by exactly the
  // given seconds.
  EXPECT_GT(start, 1.7e9);
  clock.advance(299);
  EXPECT_DOUBLE_EQ(Date::now() - start, 299);
}

}  // namespace
