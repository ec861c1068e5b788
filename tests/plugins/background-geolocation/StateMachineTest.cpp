/*
 * Exercises the plugin's tracking state machine. Covered are decoding of the configure arguments,
 * the speed-dependent distance filter, refusal of malformed input, speed acquisition and
 * resting-point acquisition. Also covered are the stationary region and the checks that leave it,
 * pace changes, location errors and pauses, and the exact log, notice and sound output in debug
 * mode. Most tests configure, start and enter the background, then feed fixes through accept() and
 * read state from the plugin and its location manager.
 */
#include "tests/plugins/background-geolocation/BackgroundGeoLocationTestSupport.h"

namespace {

using platform::ActivityType;

// The filter is the speed rounded to the nearest multiple of 5, squared, plus the configured 10,
// capped at 1000. For example, 2.5 rounds to 5, giving 25 + 10 = 35, and 33 rounds to 35, whose
// square exceeds the cap. Negative speeds and 150 give the configured 10.
TEST_F(BackgroundGeoLocationTest, DistanceFilterGrowsWithTheSquareOfTheSpeed) {
  call("configure", config());
  const std::pair<float, float> cases[] = {{0, 10},      {2.5f, 35}, {10, 110},          {30, 910},
                                           {33, 1000},   {-1, 10},   {12.4999999f, 235}, {150, 10},
                                           {99.9f, 1000}};
  // 12.4999999f is stored as the float 12.5, which rounds up to 15, so 225 + 10 = 235.
  for (auto [speed, filter] : cases) {
    EXPECT_EQ(plugin->calculateDistanceFilter(speed), filter) << "speed " << speed;
  }
}

TEST_F(BackgroundGeoLocationTest, AccuracyAndActivityCodesDecode) {
  // The codes 10, 100 and 1000 pass through, 0 decodes to -1, and any other code falls back to
  // 100.
  const std::pair<int64_t, int64_t> accuracies[] = {{0, -1},      {10, 10},  {100, 100},
                                                    {1000, 1000}, {50, 100}, {3000, 100}};
  for (auto [code, accuracy] : accuracies) {
    EXPECT_EQ(OVNBackgroundGeoLocation::decodeDesiredAccuracy(code), accuracy) << code;
  }
  // Activity names match regardless of case; unknown or absent names give Other.
  const std::pair<std::optional<std::string>, ActivityType> activities[] = {
      {"fitness", ActivityType::Fitness},
      {"AutomotiveNavigation", ActivityType::AutomotiveNavigation},
      {"OTHERNAVIGATION", ActivityType::OtherNavigation},
      {"walking", ActivityType::Other},
      {std::nullopt, ActivityType::Other}};
  for (const auto& [name, type] : activities) {
    EXPECT_EQ(OVNBackgroundGeoLocation::decodeActivityType(name), type) << name.value_or("none");
  }
}

TEST_F(BackgroundGeoLocationTest, ConfigureSetsTheManagerAndLogs) {
  platform::LogCapture log(true);
  call("configure", config(true), "sync");
  // configure sends no reply.
  EXPECT_TRUE(delegate->sent.empty());
  auto manager = plugin->locationManager();
  EXPECT_EQ(manager->activityType(), ActivityType::Fitness);
  EXPECT_TRUE(manager->pausesLocationUpdatesAutomatically());
  EXPECT_EQ(manager->distanceFilter(), 10);
  // Accuracy code 0 decodes to -1, as in the decode test.
  EXPECT_EQ(manager->desiredAccuracy(), -1);
  EXPECT_EQ(plugin->syncCallbackId(), "sync");
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{
                "OVNBackgroundGeoLocation configure", "  - distanceFilter: 10",
                "  - stationaryRadius: 50", "  - locationTimeout: 60", "  - desiredAccuracy: -1",
                "  - activityType: Fitness", "  - debug: 1", "  - stopOnTerminate: 1"}));
  auto settings = platform::Application::shared().currentUserNotificationSettings();
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->types, 7u);

  log.clear();
  // setConfig takes a single object. 1000.7 is stored as 1000, while the log echoes the value as
  // given.
  call("setConfig", {{{"desiredAccuracy", 1000.7}, {"stationaryRadius", 80}}}, "set");
  EXPECT_EQ(plugin->desiredAccuracy(), 1000);
  EXPECT_EQ(plugin->stationaryRadius(), 80);
  EXPECT_EQ(manager->desiredAccuracy(), -1);  // applied where the state machine next reads it
  EXPECT_EQ(log.lines(),
            (std::vector<std::string>{"- OVNBackgroundGeoLocation setConfig",
                                      "    desiredAccuracy: 1000.7", "    stationaryRadius: 80"}));
  ASSERT_EQ(delegate->sent.size(), 1u);
  // setConfig answers with exactly one reply.
  EXPECT_EQ(delegate->sent[0].status, 1);
}

TEST_F(BackgroundGeoLocationTest, MalformedSteeringIsRefusedAndChangesNothing) {
  // Each variant drops the last argument or nulls one: the stationary radius, debug or
  // stop-on-terminate.
  auto shortConfig = config();
  shortConfig.erase(11);
  auto nullRadius = config();
  nullRadius[3] = nullptr;
  auto nullDebug = config();
  nullDebug[7] = nullptr;
  auto nullStop = config();
  nullStop[11] = nullptr;
  const std::pair<std::string, nlohmann::json> cases[] = {
      {"configure", shortConfig},
      {"configure", nullRadius},
      {"configure", nullDebug},
      {"configure", nullStop},
      {"setConfig", nlohmann::json::array()},
      {"setConfig", {"radius"}},
      {"setConfig", {{{"distanceFilter", nullptr}}}},
      {"onPaceChange", nlohmann::json::array()},
      {"onPaceChange", {nullptr}},
  };
  // Every case gets exactly one reply with status 9 and leaves the plugin unconfigured: no sync
  // id, zero radius and filter, and not moving.
  for (const auto& [action, args] : cases) {
    SCOPED_TRACE(action + " " + args.dump());
    delegate->sent.clear();
    call(action, args);
    ASSERT_EQ(delegate->sent.size(), 1u);
    EXPECT_EQ(delegate->sent[0].status, 9);
    EXPECT_FALSE(plugin->syncCallbackId());
    EXPECT_EQ(plugin->stationaryRadius(), 0);
    EXPECT_EQ(plugin->distanceFilter(), 0);
    EXPECT_FALSE(plugin->isMoving());
  }
}

TEST_F(BackgroundGeoLocationTest, SpeedAcquisitionQueuesOnlyItsThirdSample) {
  call("configure", config(), "sync");
  // The moving pace is set before start. Once started and in the background, it begins speed
  // acquisition with no distance filter and best-for-navigation accuracy.
  call("onPaceChange", {true});
  EXPECT_TRUE(plugin->isMoving());
  EXPECT_FALSE(plugin->isUpdatingLocation());  // in the foreground the pace is only recorded
  call("start");
  inBackground();
  EXPECT_TRUE(plugin->isAcquiringSpeed());
  EXPECT_TRUE(plugin->locationManager()->isUpdatingLocation());
  EXPECT_EQ(plugin->locationManager()->distanceFilter(), platform::kDistanceFilterNone);
  EXPECT_EQ(plugin->locationManager()->desiredAccuracy(),
            platform::kLocationAccuracyBestForNavigation);
  // The first two samples at speed 10 only feed speed acquisition and queue nothing.
  accept(fix(1, 1, 10, 10));
  accept(fix(2, 2, 10, 10));
  deliver();
  EXPECT_TRUE(sentRecords().empty());
  accept(fix(3, 3, 10, 10));
  deliver();
  using R = std::tuple<std::string, std::string, double>;
  EXPECT_EQ(sentRecords(), (std::vector<R>{{"sync", "current", 3}}));
  EXPECT_FALSE(plugin->isAcquiringSpeed());
  // Speed 10 gives 100 + 10 = 110, and accuracy returns to the configured -1.
  EXPECT_EQ(plugin->locationManager()->distanceFilter(), 110);
  EXPECT_EQ(plugin->locationManager()->desiredAccuracy(), -1);

  // Moving: a new speed changes the filter and every fix is queued.
  platform::LogCapture log(true);
  // Speed 30 gives 900 + 10 = 910, logged with the old value.
  accept(fix(4, 4, 10, 30));
  EXPECT_TRUE(log.contains(
      "- OVNBackgroundGeoLocation updated distanceFilter, new: 910.000000, old: 110.000000"));
  EXPECT_EQ(plugin->locationManager()->distanceFilter(), 910);
}

TEST_F(BackgroundGeoLocationTest, RestingPointIsTheMostAccurateOfFourSamples) {
  call("configure", config(), "sync");
  // The listener receives the resting point, while current records still go to sync.
  call("addStationaryRegionListener", nlohmann::json::array(), "rest");
  call("start");
  inBackground();  // stationary pace: acquire a resting point
  EXPECT_TRUE(plugin->isAcquiringStationaryLocation());
  // Accuracies are 20, 10, 10 and 15, so the first sample with accuracy 10 wins and the resting
  // point is latitude 2.
  accept(fix(1, 1, 20));
  accept(fix(2, 2, 10));
  accept(fix(3, 3, 10));  // a tie keeps the earlier sample
  deliver();
  EXPECT_TRUE(sentRecords().empty());
  accept(fix(4, 4, 15));
  deliver();
  // After the fourth sample, updates stop, a region with the configured radius of 50 is monitored,
  // and the filter goes back to 10.
  ASSERT_TRUE(plugin->stationaryLocation());
  EXPECT_EQ(plugin->stationaryLocation()->coordinate.latitude, 2);
  ASSERT_TRUE(plugin->stationaryRegion());
  EXPECT_EQ(plugin->stationaryRegion()->radius, 50);
  EXPECT_EQ(plugin->stationaryRegion()->identifier, "BackgroundGeoLocation stationary region");
  EXPECT_EQ(plugin->locationManager()->monitoredRegions().size(), 1u);
  EXPECT_FALSE(plugin->locationManager()->isUpdatingLocation());
  EXPECT_EQ(plugin->locationManager()->distanceFilter(), 10);
  // The resting point is delivered first, then (after the page finishes) the 4th sample.
  using R = std::tuple<std::string, std::string, double>;
  EXPECT_EQ(sentRecords(), (std::vector<R>{{"rest", "stationary", 2}}));
  EXPECT_EQ(delegate->sent.back().message->at("radius"), 50.0);
  call("finish");
  deliver();
  EXPECT_EQ(sentRecords(), (std::vector<R>{{"rest", "stationary", 2}, {"sync", "current", 4}}));
}

TEST_F(BackgroundGeoLocationTest, StaleOrInaccurateFixesRunOnlyTheFirstSteps) {
  call("configure", config(), "sync");
  call("start");
  // One fix is 6 s old and one has accuracy -1.
  for (const auto& l : {fix(1, 1, 10, 0, 6), fix(1, 1, -1)}) {
    accept(l);
    // Neither moving nor resting, any fix starts the search for a resting point; a stale or
    // inaccurate one then goes no further.
    EXPECT_TRUE(plugin->isAcquiringStationaryLocation());
    EXPECT_FALSE(plugin->lastLocation());
    EXPECT_FALSE(plugin->stationaryLocation());
    EXPECT_TRUE(plugin->locationQueue().empty());
    EXPECT_EQ(plugin->bgTask(), platform::kBackgroundTaskInvalid);
  }
  accept(fix(1, 1, 10, 0, 5));  // exactly 5 s old is still fresh
  EXPECT_TRUE(plugin->lastLocation());
}

TEST_F(BackgroundGeoLocationTest, BackgroundEntryKeepsAYoungRestingPoint) {
  // On entering the background, a resting point younger than 300 s is kept and queued again with a
  // notice; at exactly 300 s it is acquired anew.
  for (double age : {299.0, 300.0}) {
    SCOPED_TRACE(age);
    // Each age gets a fresh fixture.
    TearDown();
    SetUp();
    call("configure", config(true), "sync");
    call("addStationaryRegionListener", nlohmann::json::array(), "rest");
    call("start");
    plugin->setPace(false);
    // Four fixes at 5,6 create the resting point; the two finishes let the records they queued be
    // delivered.
    for (int i = 0; i < 4; ++i) accept(fix(5, 6, 10));
    deliver();
    call("finish");
    deliver();
    call("finish");
    deliver();
    clock.advance(age);
    platform::LogCapture log(true);
    inBackground();
    deliver();
    bool kept = age < 300;
    EXPECT_EQ(plugin->isAcquiringStationaryLocation(), !kept);
    EXPECT_EQ(plugin->locationManager()->isUpdatingLocation(), !kept);
    EXPECT_EQ(log.contains("- OVNBackgroundGeoLocation queue stationary"), kept);
    auto notices = platform::Application::shared().scheduledLocalNotifications();
    bool noticed = std::any_of(notices.begin(), notices.end(), [](const auto& n) {
      return n.alertBody == "Continue stationary\n5.000000,6.000000";
    });
    EXPECT_EQ(noticed, kept);
  }
}

// Pace changes move the plugin only after start. After stop, neither location updates nor
// significant-change monitoring run, and a new pace change starts nothing.
TEST_F(BackgroundGeoLocationTest, PaceChangesApplyOnlyWhileEnabledInTheBackground) {
  call("configure", config(), "sync");
  inBackground();
  // In the background but not started, the pace is recorded without starting updates.
  call("onPaceChange", {true});
  EXPECT_TRUE(plugin->isMoving());
  EXPECT_FALSE(plugin->isUpdatingLocation());
  call("start");
  EXPECT_TRUE(plugin->isAcquiringSpeed());
  call("stop");
  EXPECT_FALSE(plugin->isUpdatingLocation());
  EXPECT_FALSE(plugin->locationManager()->isMonitoringSignificantLocationChanges());
  call("onPaceChange", {true});
  EXPECT_FALSE(plugin->isUpdatingLocation());
}

TEST_F(BackgroundGeoLocationTest, PauseAfterAnErrorRestsWhereTheDeviceWas) {
  call("configure", config(), "sync");
  call("start");
  plugin->setPace(true);
  // An error with no accepted fix: a resting point is acquired instead.
  plugin->didFailWithError(*plugin->locationManager(),
                           platform::LocationError::make(platform::kLocationErrorNetwork));
  // Pausing with no accepted fix starts a resting-point search but leaves no point to put a region
  // around.
  plugin->didPauseLocationUpdates(*plugin->locationManager());
  EXPECT_TRUE(plugin->isAcquiringStationaryLocation());
  EXPECT_FALSE(plugin->stationaryRegion());

  plugin->setPace(true);
  // With an accepted fix at 7,7, the next pause stops moving and creates a region centred there.
  accept(fix(7, 7));
  plugin->didFailWithError(*plugin->locationManager(),
                           platform::LocationError::make(platform::kLocationErrorNetwork));
  EXPECT_TRUE(plugin->isUpdatingLocation());  // network errors leave updates running
  plugin->didPauseLocationUpdates(*plugin->locationManager());
  EXPECT_FALSE(plugin->isMoving());
  ASSERT_TRUE(plugin->stationaryRegion());
  EXPECT_EQ(plugin->stationaryRegion()->center.latitude, 7);
  EXPECT_FALSE(plugin->isUpdatingLocation());
}

TEST_F(BackgroundGeoLocationTest, FailuresStopUpdatesOnlyForTheirCodes) {
  call("configure", config(), "sync");
  // Codes 1, 3, 5 and 11 upward stop updates, while 0, 2, 4, 6 and 10 leave them running. Each
  // code is tried from a moving pace, and the failure is logged in every case.
  for (int code : {0, 1, 2, 3, 4, 5, 6, 10, 11, 17}) {
    plugin->setPace(true);
    platform::LogCapture log(true);
    plugin->didFailWithError(*plugin->locationManager(), platform::LocationError::make(code, "x"));
    bool stops = code == 1 || code == 3 || code == 5 || code >= 11;
    EXPECT_EQ(plugin->isUpdatingLocation(), !stops) << code;
    EXPECT_TRUE(log.contains("- OVNBackgroundGeoLocation locationManager failed:  x"));
  }
}

TEST_F(BackgroundGeoLocationTest, ExitAndStationaryChecksStartMoving) {
  call("configure", config(), "sync");
  call("start");
  plugin->setPace(false);
  // Four fixes at 0,0 with accuracy 5 create the resting point and its region.
  for (int i = 0; i < 4; ++i) accept(fix(0, 0, 5));
  ASSERT_TRUE(plugin->stationaryRegion());
  // Inside the region, or near enough given both accuracies, stays stationary.
  accept(fix(0, 0.0004, 5));
  // That fix, 0.0004 degrees of longitude at the equator, is about 44 m away; less both 5 m
  // accuracies that is 34 m, inside the 50 m radius.
  EXPECT_FALSE(plugin->isMoving());
  accept(fix(0, 0.001, 5));  // 111 m - 5 - 5 > 50
  EXPECT_TRUE(plugin->isMoving());
  EXPECT_TRUE(plugin->isAcquiringSpeed());
  EXPECT_FALSE(plugin->stationaryRegion());

  plugin->setPace(false);
  // Leaving the region starts speed acquisition even from a stationary pace.
  plugin->didExitRegion(*plugin->locationManager(), {});
  EXPECT_TRUE(plugin->isAcquiringSpeed());
  // No resting point or region: a stationary fix counts as beyond.
  EXPECT_TRUE(plugin->locationIsBeyondStationaryRegion(fix(0, 0)));
}

TEST_F(BackgroundGeoLocationTest, AfterStopAndStartTheKeptRestingPointDecides) {
  call("configure", config(), "sync");
  call("start");
  plugin->setPace(false);
  for (int i = 0; i < 4; ++i) accept(fix(0, 0, 5));
  ASSERT_TRUE(plugin->stationaryRegion());
  // stop drops the region but keeps the resting point, so after start that point alone decides.
  call("stop");
  call("start");
  EXPECT_FALSE(plugin->stationaryRegion());
  ASSERT_TRUE(plugin->stationaryLocation());
  // About 11 m from the resting point, both fixes 5 m accurate: well within 50 m.
  accept(fix(0, 0.0001, 5));
  EXPECT_FALSE(plugin->isMoving());
  // A fix near the resting point leaves updates off.
  EXPECT_FALSE(plugin->isUpdatingLocation());
  // About 111 m: 111 - 5 - 5 > 50.
  accept(fix(0, 0.001, 5));
  EXPECT_TRUE(plugin->isMoving());
}

TEST_F(BackgroundGeoLocationTest, LogsAndDebugNoticesUseTheirExactTexts) {
  // Debug mode enables the detailed log lines, notices and sounds checked below.
  call("configure", config(true), "sync");
  platform::LogCapture log(true);
  inBackground();
  call("start");
  plugin->setPace(false);
  for (int i = 0; i < 4; ++i) accept(fix(1.5, 2.25));
  // With stop-on-terminate set, termination disables the plugin and removes the region.
  plugin->onAppTerminate();
  EXPECT_TRUE(log.contains("- OVNBackgroundGeoLocation start (background? 2)"));
  EXPECT_TRUE(log.contains("- OVNBackgroundGeoLocation setPace 0, stationaryRegion? 0"));
  EXPECT_TRUE(log.contains("- Acquiring stationary location, accuracy: 10.000000"));
  EXPECT_TRUE(
      log.contains("- OVNBackgroundGeoLocation createStationaryRegion (1.500000,2.250000)"));
  EXPECT_TRUE(log.contains("- OVNBackgroundGeoLocation stoping on terminate"));
  EXPECT_FALSE(plugin->enabled());
  EXPECT_FALSE(plugin->stationaryRegion());
  std::vector<std::string> bodies;
  for (const auto& n : platform::Application::shared().scheduledLocalNotifications()) {
    bodies.push_back(n.alertBody);
  }
  EXPECT_NE(
      std::find(bodies.begin(), bodies.end(), "Acquired stationary location\n1.500000, 2.250000"),
      bodies.end());
  std::vector<unsigned> sounds;
  for (const auto& p : platform::SystemSound::played()) sounds.push_back(p.sound);
  // Sound ids are compared in the order they were played.
  EXPECT_EQ(sounds, (std::vector<unsigned>{1112, 1112, 1103, 1103, 1103, 1103, 1052}));

  // Without debug mode the resting point is not logged.
  TearDown();
  SetUp();
  call("configure", config(false), "sync");
  // The same capture is still recording, so it is cleared and only lines from the new fixes count.
  log.clear();
  plugin->setPace(false);
  for (int i = 0; i < 4; ++i) accept(fix(1.5, 2.25));
  EXPECT_FALSE(log.containsSubstring("createStationaryRegion"));
  // Sounds are played only in debug mode.
  EXPECT_TRUE(platform::SystemSound::played().empty());
}

}  // namespace
