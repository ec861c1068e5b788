/*
 * Gives each background-geolocation test freshly reset location, application and sound state, a
 * plugin wired to a recording command delegate, and a manual clock. Tests drive the plugin with
 * call() for bridge actions and accept() for fixes built by fix(). They then run deliver() to
 * drain what the plugin handed to the background and main queues, and read back what reached the
 * page with sentRecords().
 */
#pragma once

#include <gtest/gtest.h>

#include <deque>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationWorld.h"
#include "platform/ui/Application.h"
#include "platform/ui/SystemSound.h"
#include "plugins/background-geolocation/OVNBackgroundGeoLocation.h"
#include "tests/support/RecordingCommandDelegate.h"

// A configured background tracker on the manual clock, with the host's background queue run
// by hand.
class BackgroundGeoLocationTest : public ::testing::Test {
 protected:
  // Shared singletons are reset before the plugin is built, and the delegate is set before
  // pluginInitialize, so initialization sees clean state and has a delegate to send to.
  void SetUp() override {
    platform::LocationWorld::shared().reset();
    platform::Application::shared().reset();
    platform::SystemSound::reset();
    delegate = std::make_shared<testsupport::RecordingCommandDelegate>();
    plugin = std::make_shared<OVNBackgroundGeoLocation>();
    plugin->setCommandDelegate(delegate);
    plugin->pluginInitialize();
  }
  void TearDown() override {
    plugin.reset();
    platform::LocationWorld::shared().reset();
    platform::Application::shared().reset();
    platform::SystemSound::reset();
  }

  // Positional configure arguments. As the malformed-input test shows, index 3 is the stationary
  // radius (50), 7 the debug flag and 11 stop-on-terminate; index 10 is the activity name.
  static nlohmann::json config(bool debug = false, nlohmann::json activity = "Fitness") {
    return {0, 0, 0, 50, 10, 60, 0, debug, 0, 0, activity, true};
  }
  void call(const std::string& action, nlohmann::json args = nlohmann::json::array(),
            const std::string& callbackId = "cb") {
    plugin->actionFor(action)(std::make_shared<OVNInvokedUrlCommand>(
        std::move(args), callbackId, "BackgroundGeoLocation", action));
  }
  // Runs what the plugin handed to the background queue, then the main loop.
  void deliver() {
    // Main-queue work runs first, then each background block in arrival order with the main queue
    // drained after each, so blocks queued by an earlier block also run before the loop ends.
    platform::MainQueue::runUntilIdle();
    while (!delegate->background.empty()) {
      auto block = std::move(delegate->background.front());
      delegate->background.erase(delegate->background.begin());
      block();
      platform::MainQueue::runUntilIdle();
    }
  }
  platform::Location fix(double latitude, double longitude, double accuracy = 10, double speed = 0,
                         double age = 0) {
    platform::Location l;
    l.coordinate = {latitude, longitude};
    l.horizontalAccuracy = accuracy;
    l.verticalAccuracy = 5;
    l.speed = speed;
    l.course = 90;
    // Age is in seconds on the manual clock, so age 6 gives a fix stamped 6 s before now.
    l.timestamp = platform::Date::now() - age;
    return l;
  }
  void accept(const platform::Location& l) {
    plugin->didUpdateLocations(*plugin->locationManager(), {l});
  }
  // The records sent so far, as (callback id, location_type, latitude).
  std::vector<std::tuple<std::string, std::string, double>> sentRecords() const {
    std::vector<std::tuple<std::string, std::string, double>> out;
    for (const auto& s : delegate->sent) {
      // Replies that are not records, such as plain status answers or a bare false, are skipped.
      if (!s.message || !s.message->is_object() || !s.message->contains("location_type")) continue;
      out.emplace_back(s.callbackId.value_or(""), s.message->at("location_type"),
                       s.message->at("latitude").get<double>());
    }
    return out;
  }
  void inBackground() {
    platform::Application::shared().becomeActive();
    platform::Application::shared().enterBackground();
    platform::MainQueue::runUntilIdle();
  }

  // Declared first, so it is built before the delegate and plugin and destroyed after them.
  platform::ScopedManualClock clock;
  std::shared_ptr<testsupport::RecordingCommandDelegate> delegate;
  std::shared_ptr<OVNBackgroundGeoLocation> plugin;
};
