/*
 * Declares the background-tracking plugin, which is also the delegate of its own location manager,
 * so page commands and location callbacks both reach the same object and share its state. Steering
 * commands (configure, setConfig, start, stop, onPaceChange) feed setPace and the start and stop
 * of location updates. Accepted fixes go through queue and flushQueue under a background task made
 * by createBackgroundTask, and sync and fireStationaryRegionListeners deliver them to the page
 * from the host's background queue. The page's callback ids are guarded by callbacksMutex_ because
 * that queue reads them; the read-only accessors expose the rest of the state for tests and the
 * shell's state event.
 */
#pragma once

// Keeps tracking the device while the app runs in the background: a moving/stationary state
// machine over one location manager, and a queue that hands each accepted fix to the page
// under a background task of its own.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/location/LocationManager.h"
#include "platform/ui/Application.h"

class OVNBackgroundGeoLocation : public OVNPlugin, public platform::LocationManagerDelegate {
 public:
  // Fixed identifier for the single stationary region the plugin keeps; stationaryRegion_ is an
  // optional, so it holds at most one region at a time.
  static constexpr const char* kStationaryRegionIdentifier =
      "BackgroundGeoLocation stationary region";

  ~OVNBackgroundGeoLocation() override;
  Action actionFor(const std::string& name) override;

  void pluginInitialize() override;
  void onAppTerminate() override;
  void onSuspend(const platform::Notification& notification);
  void onResume(const platform::Notification& notification);

  // Steering.
  void configure(Command command);
  void setConfig(Command command);
  void start(Command command);
  void stop(Command command);
  void onPaceChange(Command command);
  // Delivery.
  void finish(Command command);
  void getStationaryLocation(Command command);
  void addStationaryRegionListener(Command command);

  // Static helpers that need no instance state: they turn the page's numeric accuracy code and its
  // activity name into platform values, and the optional parameter allows an absent activity name.
  static int64_t decodeDesiredAccuracy(int64_t code);
  static platform::ActivityType decodeActivityType(const std::optional<std::string>& name);
  float calculateDistanceFilter(float speed) const;
  bool locationIsBeyondStationaryRegion(const platform::Location& location);
  void startMonitoringStationaryRegion(const platform::Location& location);
  void setPace(bool moving);
  void startUpdatingLocation();
  void stopUpdatingLocation();
  static double locationAge(const platform::Location& location);
  void notify(const std::string& text);

  void queue(const platform::Location& location, const std::string& type);
  void flushQueue();
  platform::BackgroundTaskIdentifier createBackgroundTask();
  void stopBackgroundTask();
  // Runs on the host's background queue.
  void sync(nlohmann::json record);
  void fireStationaryRegionListeners(nlohmann::json record);
  static nlohmann::json locationToHash(const platform::Location& location);

  void didUpdateLocations(platform::LocationManager& manager,
                          const std::vector<platform::Location>& locations) override;
  void didExitRegion(platform::LocationManager& manager,
                     const platform::CircularRegion& region) override;
  void didPauseLocationUpdates(platform::LocationManager& manager) override;
  void didResumeLocationUpdates(platform::LocationManager& manager) override;
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;
  void didChangeAuthorizationStatus(platform::LocationManager& manager,
                                    platform::AuthorizationStatus status) override;

  // State, for the tests and the shell's state event.
  bool isDebugging() const { return isDebugging_; }
  bool enabled() const { return enabled_; }
  bool isUpdatingLocation() const { return isUpdatingLocation_; }
  bool isMoving() const { return isMoving_; }
  bool isAcquiringSpeed() const { return isAcquiringSpeed_; }
  bool isAcquiringStationaryLocation() const { return isAcquiringStationaryLocation_; }
  const std::optional<platform::Location>& stationaryLocation() const {
    return stationaryLocation_;
  }
  const std::optional<platform::CircularRegion>& stationaryRegion() const {
    return stationaryRegion_;
  }
  const std::optional<platform::Location>& lastLocation() const { return lastLocation_; }
  const std::vector<nlohmann::json>& locationQueue() const { return locationQueue_; }
  platform::BackgroundTaskIdentifier bgTask() const { return bgTask_; }
  int64_t stationaryRadius() const { return stationaryRadius_; }
  int64_t distanceFilter() const { return distanceFilter_; }
  int64_t desiredAccuracy() const { return desiredAccuracy_; }
  const std::shared_ptr<platform::LocationManager>& locationManager() const {
    return locationManager_;
  }
  // Returns a copy, unlike the accessors above, which return references: the field is guarded by
  // callbacksMutex_, so a reference would outlive any lock held while it was read, and a copy does
  // not.
  std::optional<std::string> syncCallbackId() const;

 private:
  void refuse(const Command& command, const std::string& text);
  void sound(unsigned id);
  void debugNotify(const std::string& text);
  void forgetRegion();
  // A weak pointer lets callbacks posted elsewhere check that the plugin still exists before they
  // use it.
  std::weak_ptr<OVNBackgroundGeoLocation> weakSelf();

  // Atomic, like isMoving_ and stationaryRadius_, because these three may be read without the lock
  // from the background queue; the other plain fields have no synchronisation of their own.
  std::atomic<bool> isDebugging_ = false;
  bool enabled_ = false;
  bool isUpdatingLocation_ = false;
  bool stopOnTerminate_ = false;
  // Starts as kBackgroundTaskInvalid, the value for no task held; bgTask() exposes it so tests can
  // see whether a task is open.
  platform::BackgroundTaskIdentifier bgTask_ = platform::kBackgroundTaskInvalid;
  double lastBgTaskAt_ = 0;
  std::optional<platform::LocationError> locationError_;
  std::atomic<bool> isMoving_ = false;
  std::shared_ptr<platform::LocationManager> locationManager_;
  platform::Application::LocalNotification localNotification_;
  std::optional<platform::Location> lastLocation_;
  std::vector<nlohmann::json> locationQueue_;
  std::optional<platform::Location> stationaryLocation_;
  std::optional<platform::CircularRegion> stationaryRegion_;
  // Declared next to two maxima, 4 for stationary-location attempts and 3 for speed acquisition,
  // each beside its matching isAcquiring flag.
  int64_t locationAcquisitionAttempts_ = 0;
  bool isAcquiringStationaryLocation_ = false;
  int64_t maxStationaryLocationAttempts_ = 4;
  bool isAcquiringSpeed_ = false;
  int64_t maxSpeedAcquistionAttempts_ = 3;
  std::atomic<int64_t> stationaryRadius_ = 0;
  int64_t distanceFilter_ = 0;
  int64_t locationTimeout_ = 0;
  int64_t desiredAccuracy_ = 0;
  platform::ActivityType activityType_ = platform::ActivityType::Other;
  // The page's callbacks are read by deliveries on the background queue.
  mutable std::mutex callbacksMutex_;
  std::optional<std::string> syncCallbackId_;
  // An optional list, so a list that was never filled stays distinct from one that is empty.
  std::optional<std::vector<std::string>> stationaryRegionListeners_;
};

void registerBackgroundGeolocationClasses();
