/*
 * Drives the OVNLocation geolocation plugin against the shared simulated LocationWorld and checks
 * what each getLocation, addWatch and clearWatch call sends back through a
 * RecordingCommandDelegate. The fixture resets the world and installs a ScopedInfoBundle that
 * holds the when-in-use usage key. Every helper that changes the world drains the main queue, so
 * callbacks have landed in delegate->sent before any assertion reads it. A change of authorisation
 * is followed by a relaunch, so each test starts with a plugin at rest. The tests cover answers by
 * service, status and key, one fix shared by waiting callers, cached answers, errors that keep
 * watches, clearing watches, prompt answers and refused watches.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationWorld.h"
#include "plugins/geolocation/OVNLocation.h"
#include "tests/support/RecordingCommandDelegate.h"
#include "tests/platform/location/LocationTestSupport.h"

using platform::AuthorizationStatus;
using platform::LocationWorld;
using testsupport::RecordingCommandDelegate;

namespace {

// Info.plist fragment for the when-in-use usage key. Its string is the prompt text checked in
// AuthorisationAnswerContinuesTheStart.
const std::string kWhenInUseKey =
    "<key>NSLocationWhenInUseUsageDescription</key><string>Shows where you are</string>";
// Always-usage key. On its own it yields an Always prompt; when it is combined with the
// when-in-use key, the WhenInUse prompt wins.
const std::string kAlwaysKey =
    "<key>NSLocationAlwaysUsageDescription</key><string>Tracks your trips</string>";
// Exact message sent with code 1 when neither usage key holds text.
const std::string kNoKeyWarning =
    "[Warning] No NSLocationAlwaysUsageDescription or NSLocationWhenInUseUsageDescription key "
    "is defined in the Info.plist file.";

// Builds a fix whose fields map onto the sent record: altitude 12, accuracy 5, and -1 for
// altitudeAccuracy, heading and velocity. The timestamp is in seconds and comes back in
// milliseconds, so 1700000000.25 s becomes 1700000000250.
platform::Location fixAt(double latitude, double longitude) {
  platform::Location fix;
  fix.coordinate = {latitude, longitude};
  fix.altitude = 12;
  fix.horizontalAccuracy = 5;
  fix.verticalAccuracy = -1;
  fix.speed = -1;
  fix.course = -1;
  fix.timestamp = 1700000000.25;
  return fix;
}

// The error object the plugin sends. In these tests code 1 goes with disabled services, refused
// permission or missing keys, and code 2 with positioning failures.
nlohmann::json error(unsigned code, const std::string& message) {
  return {{"code", code}, {"message", message}};
}

class OVNLocationTest : public ::testing::Test {
 protected:
  // Resets the world before the plugin is made, so the plugin reads a fresh state. The delegate
  // must exist before relaunch, because relaunch attaches it.
  void SetUp() override {
    world().reset();
    bundle = std::make_unique<ScopedInfoBundle>();
    setKeys(kWhenInUseKey);
    delegate = std::make_shared<RecordingCommandDelegate>();
    relaunch();
  }
  // A fresh plugin, as at a launch in the world as it stands. (A change of authorisation
  // starts updates for nobody, as the authorisation callback does; a plugin made after it
  // starts at rest.)
  void relaunch() {
    plugin = std::make_shared<OVNLocation>();
    plugin->setCommandDelegate(delegate);
    plugin->pluginInitialize();
  }
  // Drops the plugin first, then resets the shared world and the bundle, so a following SetUp
  // (also the ones called inside tests) starts from scratch.
  void TearDown() override {
    plugin.reset();
    world().reset();
    bundle.reset();
  }
  static LocationWorld& world() { return LocationWorld::shared(); }
  void setKeys(const std::string& keys) { bundle->setKeys(keys); }
  // Wraps the arguments in a command for the "Geolocation" service under the given callback id and
  // runs the action. It then drains the main queue, so any asynchronous answer is already recorded
  // when it returns.
  void call(const std::string& action, nlohmann::json args, const std::string& callbackId) {
    plugin->actionFor(action)(
        std::make_shared<OVNInvokedUrlCommand>(std::move(args), callbackId, "Geolocation", action));
    platform::MainQueue::runUntilIdle();
  }
  // Feeds a fix to whatever is listening in the world and lets the plugin's callbacks run.
  void play(const platform::Location& fix) {
    world().playFix(fix);
    platform::MainQueue::runUntilIdle();
  }
  // Draining before the relaunch lets the old plugin's authorisation callback fire first, so the
  // new plugin sees AuthorizedWhenInUse from the start.
  void authorize() {
    world().setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
    platform::MainQueue::runUntilIdle();
    relaunch();
  }
  // Reads the location manager's own state rather than the plugin's locationStarted flag; several
  // tests check both.
  bool updating() const { return plugin->locationManager()->isUpdatingLocation(); }

  std::unique_ptr<ScopedInfoBundle> bundle;
  std::shared_ptr<RecordingCommandDelegate> delegate;
  std::shared_ptr<OVNLocation> plugin;
};

TEST_F(OVNLocationTest, GetLocationByServicesStatusAndKeys) {
  // One getLocation scenario: whether services are on, the authorisation status, the plist keys,
  // the immediate answer expected, the prompt kind expected, and whether updates start.
  struct Case {
    bool services;
    AuthorizationStatus status;
    std::string keys;
    std::optional<nlohmann::json> answer;  // nothing: the caller waits
    std::optional<platform::LocationPrompt::Kind> prompt;
    // Must match both the manager's updating state and plugin->locationStarted() after the call.
    bool started;
  };
  using K = platform::LocationPrompt::Kind;
  const Case cases[] = {
      {false,
       AuthorizationStatus::AuthorizedWhenInUse,
       kWhenInUseKey,
       error(1, "Location services are disabled."),
       {},
       false},
      {true,
       AuthorizationStatus::Restricted,
       kWhenInUseKey,
       error(1, "Application's use of location services is restricted."),
       {},
       false},
      {true, AuthorizationStatus::Denied, kWhenInUseKey, error(1, ""), {}, false},
      {true, AuthorizationStatus::NotDetermined, kWhenInUseKey, {}, K::WhenInUse, false},
      {true, AuthorizationStatus::NotDetermined, kAlwaysKey, {}, K::Always, false},
      {true,
       AuthorizationStatus::NotDetermined,
       kAlwaysKey + kWhenInUseKey,
       {},
       K::WhenInUse,
       false},
      {true, AuthorizationStatus::NotDetermined, "", error(1, kNoKeyWarning), {}, false},
      // A usage description that is no text counts as none.
      {true,
       AuthorizationStatus::NotDetermined,
       "<key>NSLocationWhenInUseUsageDescription</key><integer>1</integer>"
       "<key>NSLocationAlwaysUsageDescription</key><true/>",
       error(1, kNoKeyWarning),
       {},
       false},
      {true, AuthorizationStatus::AuthorizedAlways, "", {}, {}, true},
      {true, AuthorizationStatus::AuthorizedWhenInUse, "", {}, {}, true},
  };
  // TEST_F runs the fixture once, so each case does its own TearDown and SetUp. It sets the world
  // before the relaunch, so the plugin is initialised against that case's state.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "services " << c.services << " status "
                                      << static_cast<int>(c.status) << " keys " << c.keys);
    TearDown();
    SetUp();
    setKeys(c.keys);
    world().setServicesEnabled(c.services);
    world().setAuthorizationStatus(c.status);
    platform::MainQueue::runUntilIdle();
    relaunch();
    // The first argument is the high-accuracy flag; false selects the low-accuracy settings
    // checked in the next test.
    call("getLocation", {false}, "cb1");
    // Every answered case is a single error with status 9 that does not keep its callback.
    if (c.answer) {
      ASSERT_EQ(delegate->sent.size(), 1u);
      EXPECT_EQ(delegate->sent[0].status, 9);
      EXPECT_EQ(delegate->sent[0].message, *c.answer);
      EXPECT_FALSE(delegate->sent[0].keepCallback);
    } else {
      EXPECT_TRUE(delegate->sent.empty());
    }
    // A prompt appears only for NotDetermined with a usable text key, and it never starts updates.
    EXPECT_EQ(world().pendingPrompt().has_value(), c.prompt.has_value());
    if (c.prompt) {
      EXPECT_EQ(world().pendingPrompt()->kind, *c.prompt);
    }
    EXPECT_EQ(updating(), c.started);
    EXPECT_EQ(plugin->locationStarted(), c.started);
  }
}

TEST_F(OVNLocationTest, OneFixAnswersEveryWaitingCallerThenStops) {
  authorize();
  call("getLocation", {false}, "cb1");
  EXPECT_TRUE(delegate->sent.empty());
  // Updates run at this accuracy without a fix yet: a second caller hears so at once, with
  // the error object that carries only the code.
  call("getLocation", {false}, "cb2");
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].callbackId, "cb2");
  EXPECT_EQ(delegate->sent[0].status, 9);
  EXPECT_EQ(delegate->sent[0].message, (nlohmann::json{{"code", 2}}));
  EXPECT_FALSE(delegate->sent[0].keepCallback);
  delegate->sent.clear();
  // Low accuracy runs with a distance filter of 10 and a desired accuracy of 3000.
  EXPECT_EQ(plugin->locationManager()->distanceFilter(), 10);
  EXPECT_EQ(plugin->locationManager()->desiredAccuracy(), 3000);
  play(fixAt(48.2, 16.37));
  ASSERT_EQ(delegate->sent.size(), 1u);
  // Expected record for fixAt(48.2, 16.37): coordinate, altitude and accuracy copied, and the -1
  // fields carried through unchanged.
  nlohmann::json record = {{"latitude", 48.2}, {"longitude", 16.37},          {"altitude", 12},
                           {"accuracy", 5},    {"altitudeAccuracy", -1},      {"heading", -1},
                           {"velocity", -1},   {"timestamp", 1700000000250.0}};
  EXPECT_EQ(delegate->sent[0].callbackId, "cb1");
  EXPECT_EQ(delegate->sent[0].status, 1);
  EXPECT_EQ(delegate->sent[0].message, record);
  EXPECT_FALSE(delegate->sent[0].keepCallback);
  // With the only caller answered and no watch, updates stop.
  EXPECT_FALSE(updating());
  // With no updates running, a new caller starts them and gets the fresh fix.
  call("getLocation", {true}, "cb3");
  // High accuracy switches the manager to a distance filter of 5 and a desired accuracy of -1.
  EXPECT_EQ(plugin->locationManager()->distanceFilter(), 5);
  EXPECT_EQ(plugin->locationManager()->desiredAccuracy(), -1);
  // cb3 gets an answer without any play, and updates stop again after it.
  ASSERT_EQ(delegate->sent.size(), 2u);
  EXPECT_EQ(delegate->sent[1].callbackId, "cb3");
  EXPECT_FALSE(updating());
}

// A watch keeps updates running, so a getLocation at the same accuracy after a fix is answered at
// once from the cached fix.
TEST_F(OVNLocationTest, RunningUpdatesWithAFixAnswerFromTheCache) {
  authorize();
  call("addWatch", {"w1", false}, "watch1");
  play(fixAt(1, 2));
  delegate->sent.clear();
  call("getLocation", {false}, "cb1");
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].callbackId, "cb1");
  EXPECT_EQ(delegate->sent[0].message->at("latitude"), 1);
  // Another accuracy restarts updates and waits for the fix the start brings.
  call("getLocation", {true}, "cb2");
  EXPECT_TRUE(plugin->highAccuracyEnabled());
  // The restart's fix reaches both the waiting cb2 and the watch; only the watch keeps its
  // callback.
  ASSERT_EQ(delegate->sent.size(), 3u);  // cb2 and the watch
  EXPECT_EQ(delegate->sent[1].callbackId, "cb2");
  EXPECT_EQ(delegate->sent[2].callbackId, "watch1");
  EXPECT_TRUE(delegate->sent[2].keepCallback);
}

TEST_F(OVNLocationTest, WatchesSurviveErrorsAndResets) {
  authorize();
  call("addWatch", {"w1", false}, "watch1");
  // At another accuracy, so that it waits for a fix.
  call("getLocation", {true}, "cb1");
  // A network error goes out with code 2 and the world's message. It ends the one-shot caller, but
  // the watch stays registered.
  world().fail(platform::kLocationErrorNetwork, "offline");
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 2u);
  EXPECT_EQ(delegate->sent[0].callbackId, "cb1");
  EXPECT_EQ(delegate->sent[0].message, error(2, "offline"));
  EXPECT_FALSE(delegate->sent[0].keepCallback);
  EXPECT_EQ(delegate->sent[1].callbackId, "watch1");
  EXPECT_TRUE(delegate->sent[1].keepCallback);
  EXPECT_FALSE(updating());
  EXPECT_FALSE(plugin->locationStarted());

  // A new watch restarts updates even though w1 is still registered.
  call("addWatch", {"w2", false}, "watch2");
  EXPECT_TRUE(updating());
  plugin->locationManager()->startUpdatingHeading();
  // onReset stops both location and heading updates on the shared manager.
  plugin->onReset();
  EXPECT_FALSE(updating());
  EXPECT_FALSE(plugin->locationManager()->isUpdatingHeading());
  delegate->sent.clear();
  call("getLocation", {false}, "cb2");
  play(fixAt(3, 4));
  std::vector<std::string> ids;
  for (const auto& sent : delegate->sent) ids.push_back(*sent.callbackId);
  // After the reset both watches are still served, and the waiting caller is answered before the
  // watches.
  EXPECT_EQ(ids, (std::vector<std::string>{"cb2", "watch1", "watch2"}));
  // The watches keep updates running after the one-shot caller is done.
  EXPECT_TRUE(updating());
}

TEST_F(OVNLocationTest, LocationUnknownKeepsUpdatesRunning) {
  authorize();
  call("addWatch", {"w1", true}, "watch1");
  // LocationUnknown is reported with code 2, but updates continue; a denial afterwards sends code
  // 1 with its message and stops them.
  world().fail(platform::kLocationErrorLocationUnknown);
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].message->at("code"), 2);
  EXPECT_TRUE(updating());
  world().fail(platform::kLocationErrorDenied, "no");
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(delegate->sent.back().message, error(1, "no"));
  EXPECT_FALSE(updating());
  // The watch's high-accuracy request persists after the stop.
  EXPECT_TRUE(plugin->highAccuracyEnabled());
}

TEST_F(OVNLocationTest, ClearingWatchesStopsOnlyWhenNobodyWaits) {
  authorize();
  call("addWatch", {"w1", false}, "watch1");
  // Clearing an unknown id changes nothing and sends nothing.
  call("clearWatch", {"unknown"}, "x");
  EXPECT_TRUE(updating());
  call("clearWatch", {"w1"}, "x");
  EXPECT_FALSE(updating());
  EXPECT_TRUE(delegate->sent.empty());

  call("addWatch", {"w1", false}, "watch1");
  call("getLocation", {true}, "cb1");  // waits: another accuracy
  // Removing the last watch does not stop updates while cb1 still waits for its fix.
  call("clearWatch", {"w1"}, "x");
  EXPECT_TRUE(updating());
  play(fixAt(5, 6));
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].callbackId, "cb1");
  EXPECT_FALSE(updating());
}

TEST_F(OVNLocationTest, AuthorisationAnswerContinuesTheStart) {
  // The fix is played before the call, so it is there to deliver once the prompt is granted and
  // updates begin.
  world().playFix(fixAt(7, 8));
  call("getLocation", {false}, "cb1");
  ASSERT_TRUE(world().pendingPrompt());
  EXPECT_EQ(world().pendingPrompt()->message, "Shows where you are");
  world().answerPrompt(true);
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].status, 1);

  // Fresh state for the refusal half: a refused prompt answers the watch with code 1 and an empty
  // message, keeping its callback.
  TearDown();
  SetUp();
  call("addWatch", {"w1", false}, "watch1");
  world().answerPrompt(false);
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].message, error(1, ""));
  EXPECT_TRUE(delegate->sent[0].keepCallback);
}

TEST_F(OVNLocationTest, WatchWithoutIdIsRefused) {
  // Authorised without a relaunch. Each argument list (empty, null id, numeric id) is refused with
  // status 9, and no location data is created.
  world().setAuthorizationStatus(AuthorizationStatus::AuthorizedWhenInUse);
  for (nlohmann::json args :
       {nlohmann::json::array(), nlohmann::json{nullptr, true}, nlohmann::json{5, true}}) {
    delegate->sent.clear();
    call("addWatch", args, "watch1");
    ASSERT_EQ(delegate->sent.size(), 1u);
    EXPECT_EQ(delegate->sent[0].status, 9);
    EXPECT_FALSE(plugin->locationData());
  }
}

TEST_F(OVNLocationTest, DisabledServicesAnswerWatchesAtOnce) {
  // With services off a watch is answered at once with the error, but it stays registered under
  // its id.
  world().setServicesEnabled(false);
  call("addWatch", {"w1", false}, "watch1");
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(delegate->sent[0].message, error(1, "Location services are disabled."));
  EXPECT_EQ(plugin->locationData()->watchCallbacks->count("w1"), 1u);
}

}  // namespace
