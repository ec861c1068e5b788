/*
 * Tracks the device for the page while the app is in the background. Once started,
 * significant-change monitoring runs, and setPace switches between acquiring speed while moving
 * and acquiring a resting point while still; leaving that point's circular region switches back to
 * moving. Location-manager reports drive this state through didUpdateLocations, which queues
 * accepted fixes as "current" records and resting points as "stationary" ones. flushQueue delivers
 * one record at a time inside an application background task, running sync on the background
 * queue. The page's finish command, the task's expiry or a timeout seen by the next queued record
 * ends that task, and the next record goes out.
 */
#include "plugins/background-geolocation/OVNBackgroundGeoLocation.h"

#include <algorithm>
#include <cmath>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"
#include "platform/ui/SystemSound.h"
#include "plugins/geolocation/OVNLocation.h"

using platform::Application;
using platform::Location;

namespace {

// Notice types for the debug notices: badge, sound and alert.
constexpr unsigned kNotificationTypes = 1 | 2 | 4;
// A resting point younger than this is kept when the app enters the background.
constexpr double kStationaryLocationMaxAge = 300;
// Fixes older than this are not used.
constexpr double kMaxLocationAge = 5;
// A delivery the page never finished is ended by the next queued record after this.
constexpr double kBackgroundTaskMaxAge = 30;

// Answers false when the argument is absent or of the wrong type; configure relies on this to
// refuse the whole command.
bool readInteger(const OVNPlugin::Command& command, std::size_t index, int64_t& out) {
  std::optional<nlohmann::json> value = command->argumentAtIndex(index);
  return value && platform::readInteger(&*value, out);
}

bool readBool(const OVNPlugin::Command& command, std::size_t index, bool& out) {
  std::optional<nlohmann::json> value = command->argumentAtIndex(index);
  return value && platform::readBool(&*value, out);
}

}  // namespace

// Detaches the plugin as the manager's delegate, so no report reaches an object being destroyed.
OVNBackgroundGeoLocation::~OVNBackgroundGeoLocation() {
  if (locationManager_) locationManager_->setDelegate({});
}

// Queued lambdas capture this weak pointer, so a notice, background job or task expiry that runs
// after the plugin is gone does nothing and does not keep it alive.
std::weak_ptr<OVNBackgroundGeoLocation> OVNBackgroundGeoLocation::weakSelf() {
  return std::static_pointer_cast<OVNBackgroundGeoLocation>(shared_from_this());
}

OVNPlugin::Action OVNBackgroundGeoLocation::actionFor(const std::string& name) {
  // Built once per process; names not in the table fall back to the base plugin's actions.
  static const ActionTable<OVNBackgroundGeoLocation> table = {
      {"configure", &OVNBackgroundGeoLocation::configure},
      {"setConfig", &OVNBackgroundGeoLocation::setConfig},
      {"start", &OVNBackgroundGeoLocation::start},
      {"stop", &OVNBackgroundGeoLocation::stop},
      {"onPaceChange", &OVNBackgroundGeoLocation::onPaceChange},
      {"finish", &OVNBackgroundGeoLocation::finish},
      {"getStationaryLocation", &OVNBackgroundGeoLocation::getStationaryLocation},
      {"addStationaryRegionListener", &OVNBackgroundGeoLocation::addStationaryRegionListener},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// Every command and report uses locationManager_, which is made here. The state starts stopped and
// not debugging, with 4 fix attempts for a resting point, 3 for speed, and no background task
// open.
void OVNBackgroundGeoLocation::pluginInitialize() {
  locationManager_ = platform::LocationManager::create();
  locationManager_->setDelegate(
      std::static_pointer_cast<OVNBackgroundGeoLocation>(shared_from_this()));
  localNotification_ = {};
  locationQueue_.clear();
  isMoving_ = isUpdatingLocation_ = isDebugging_ = stopOnTerminate_ = enabled_ = false;
  stationaryLocation_.reset();
  stationaryRegion_.reset();
  maxStationaryLocationAttempts_ = 4;
  maxSpeedAcquistionAttempts_ = 3;
  bgTask_ = platform::kBackgroundTaskInvalid;
  auto& center = platform::NotificationCenter::defaultCenter();
  const OVNPlugin* owner = this;
  // Background entry and foreground return reach onSuspend and onResume only through weak
  // pointers.
  center.addObserver(owner, platform::kApplicationDidEnterBackgroundNotification, nullptr,
                     [weak = weakSelf()](const platform::Notification& n) {
                       if (auto self = weak.lock()) self->onSuspend(n);
                     });
  center.addObserver(owner, platform::kApplicationWillEnterForegroundNotification, nullptr,
                     [weak = weakSelf()](const platform::Notification& n) {
                       if (auto self = weak.lock()) self->onResume(n);
                     });
}

// With no command delegate, nothing is sent.
void OVNBackgroundGeoLocation::refuse(const Command& command, const std::string& text) {
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, text),
        command->callbackId());
  }
}

// Sounds and debug notices happen only while debugging.
void OVNBackgroundGeoLocation::sound(unsigned id) {
  if (isDebugging_) platform::SystemSound::play(id);
}

void OVNBackgroundGeoLocation::debugNotify(const std::string& text) {
  if (isDebugging_) notify(text);
}

// Does nothing when no region is held, so callers call it unconditionally.
void OVNBackgroundGeoLocation::forgetRegion() {
  if (!stationaryRegion_) return;
  locationManager_->stopMonitoringForRegion(*stationaryRegion_);
  stationaryRegion_.reset();
}

// --- Configuration ---

int64_t OVNBackgroundGeoLocation::decodeDesiredAccuracy(int64_t code) {
  // Only the codes 0, 10, 100 and 1000 are known. Any other code, say 50, gets the hundred-meter
  // accuracy, and the constant is truncated to an integer on return.
  double accuracy;
  switch (code) {
    case 0:
      accuracy = platform::kLocationAccuracyBest;
      break;
    case 10:
      accuracy = platform::kLocationAccuracyNearestTenMeters;
      break;
    case 100:
      accuracy = platform::kLocationAccuracyHundredMeters;
      break;
    case 1000:
      accuracy = platform::kLocationAccuracyKilometer;
      break;
    default:
      accuracy = platform::kLocationAccuracyHundredMeters;
  }
  return static_cast<int64_t>(accuracy);
}

platform::ActivityType OVNBackgroundGeoLocation::decodeActivityType(
    const std::optional<std::string>& name) {
  // A missing or unknown name means Other. Names match without regard to case, so "Fitness" and
  // "fitness" both give Fitness.
  if (!name) return platform::ActivityType::Other;
  std::string lower = platform::asciiLowercase(*name);
  if (lower == "automotivenavigation") return platform::ActivityType::AutomotiveNavigation;
  if (lower == "othernavigation") return platform::ActivityType::OtherNavigation;
  if (lower == "fitness") return platform::ActivityType::Fitness;
  return platform::ActivityType::Other;
}

void OVNBackgroundGeoLocation::configure(Command command) {
  // Arguments are positional: integers at 3 to 6, booleans at 7 and 11, the activity name at 10.
  // Any bad one refuses the command before a field changes.
  if (command->arguments().size() < 12) {
    refuse(command, "configure needs 12 arguments");
    return;
  }
  int64_t radius, filter, timeout, accuracyCode;
  bool debug, stopOnTerminate;
  if (!readInteger(command, 3, radius) || !readInteger(command, 4, filter) ||
      !readInteger(command, 5, timeout) || !readInteger(command, 6, accuracyCode) ||
      !readBool(command, 7, debug) || !readBool(command, 11, stopOnTerminate)) {
    refuse(command, "configure needs numbers at 3 to 6 and booleans at 7 and 11");
    return;
  }
  // The size check guarantees index 10 exists; a non-string there, such as null, leaves the
  // activity unset.
  const nlohmann::json& activityName = command->arguments()[10];
  std::optional<std::string> activity;
  if (activityName.is_string()) activity = activityName.get<std::string>();

  stationaryRadius_ = radius;
  distanceFilter_ = filter;
  locationTimeout_ = timeout;
  desiredAccuracy_ = decodeDesiredAccuracy(accuracyCode);
  isDebugging_ = debug;
  activityType_ = decodeActivityType(activity);
  stopOnTerminate_ = stopOnTerminate;
  {
    // sync reads this id on the background queue, hence the lock; every later "current" record is
    // answered on this callback.
    std::lock_guard lock(callbacksMutex_);
    syncCallbackId_ = command->callbackId();
  }

  // setPace later overrides the filter and accuracy during acquisition; speed acquisition and
  // startMonitoringStationaryRegion set the configured values back.
  locationManager_->setActivityType(activityType_);
  locationManager_->setPausesLocationUpdatesAutomatically(true);
  locationManager_->setDistanceFilter(static_cast<double>(distanceFilter_));
  locationManager_->setDesiredAccuracy(static_cast<double>(desiredAccuracy_));

  platform::log("OVNBackgroundGeoLocation configure");
  platform::log("  - distanceFilter: %ld", distanceFilter_);
  platform::log("  - stationaryRadius: %ld", stationaryRadius_.load());
  platform::log("  - locationTimeout: %ld", locationTimeout_);
  platform::log("  - desiredAccuracy: %ld", desiredAccuracy_);
  platform::log("  - activityType: %@", activityName);
  platform::log("  - debug: %d", isDebugging_.load());
  platform::log("  - stopOnTerminate: %d", stopOnTerminate_);
  // Notification permission is requested only when debugging is on.
  if (isDebugging_) {
    Application::shared().registerUserNotificationSettings({kNotificationTypes, {}});
  }
}

void OVNBackgroundGeoLocation::setConfig(Command command) {
  // Every present key is checked before any is applied, so one bad value, such as
  // "distanceFilter": "far", refuses the command and changes nothing.
  std::optional<nlohmann::json> config = command->argumentAtIndex(0);
  if (!config || !config->is_object()) {
    refuse(command, "setConfig needs a dictionary");
    return;
  }
  static const char* const kKeys[] = {"desiredAccuracy", "stationaryRadius", "distanceFilter",
                                      "locationTimeout"};
  int64_t values[4] = {};
  for (int i = 0; i < 4; ++i) {
    auto it = config->find(kKeys[i]);
    if (it == config->end()) continue;
    double number;
    if (!platform::readDouble(&*it, number) || !std::isfinite(number)) {
      refuse(command, platform::format("setConfig: %s must be a number", kKeys[i]));
      return;
    }
    // The value is truncated toward zero, so 12.7 becomes 12. Absent keys stay 0 here but are
    // skipped below.
    values[i] = static_cast<int64_t>(number);
  }
  platform::log("- OVNBackgroundGeoLocation setConfig");
  if (config->contains("desiredAccuracy")) {
    // Accuracy goes through the same code table, so 12.7 becomes the unknown code 12 and gives the
    // hundred-meter accuracy. None of these values reach the manager here; they apply when the
    // tracker next sets its filter or accuracy.
    desiredAccuracy_ = decodeDesiredAccuracy(values[0]);
    platform::log("    desiredAccuracy: %@", (*config)["desiredAccuracy"]);
  }
  if (config->contains("stationaryRadius")) {
    stationaryRadius_ = values[1];
    platform::log("    stationaryRadius: %@", (*config)["stationaryRadius"]);
  }
  if (config->contains("distanceFilter")) {
    distanceFilter_ = values[2];
    platform::log("    distanceFilter: %@", (*config)["distanceFilter"]);
  }
  if (config->contains("locationTimeout")) {
    locationTimeout_ = values[3];
    platform::log("    locationTimeout: %@", (*config)["locationTimeout"]);
  }
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                               command->callbackId());
  }
}

// --- Steering ---

void OVNBackgroundGeoLocation::start(Command command) {
  // Significant-change monitoring runs in any app state. Fine tracking starts here only in the
  // background; otherwise it starts at onSuspend.
  enabled_ = true;
  Application& app = Application::shared();
  platform::log("- OVNBackgroundGeoLocation start (background? %d)",
                static_cast<int>(app.applicationState()));
  locationManager_->startMonitoringSignificantLocationChanges();
  if (app.applicationState() == platform::ApplicationState::Background) setPace(isMoving_);
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                               command->callbackId());
  }
}

void OVNBackgroundGeoLocation::stop(Command command) {
  platform::log("- OVNBackgroundGeoLocation stop");
  enabled_ = false;
  isMoving_ = false;
  stopUpdatingLocation();
  locationManager_->stopMonitoringSignificantLocationChanges();
  forgetRegion();
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                               command->callbackId());
  }
}

void OVNBackgroundGeoLocation::onPaceChange(Command command) {
  bool moving;
  if (!readBool(command, 0, moving)) {
    refuse(command, "onPaceChange needs a boolean");
    return;
  }
  isMoving_ = moving;
  platform::log("- OVNBackgroundGeoLocation onPaceChange %d", moving);
  // A stopped tracker stays stopped: the pace is only recorded for the next start.
  if (enabled_ &&
      Application::shared().applicationState() == platform::ApplicationState::Background) {
    setPace(moving);
  }
}

void OVNBackgroundGeoLocation::startUpdatingLocation() {
  // Authorization is requested only while it is undecided.
  if (platform::LocationManager::authorizationStatus() ==
      platform::AuthorizationStatus::NotDetermined) {
    locationManager_->requestAlwaysAuthorization();
  }
  locationManager_->startUpdatingLocation();
  // didUpdateLocations reads this flag to restart updates while moving if they were stopped.
  isUpdatingLocation_ = true;
}

void OVNBackgroundGeoLocation::stopUpdatingLocation() {
  locationManager_->stopUpdatingLocation();
  isUpdatingLocation_ = false;
}

// Every earlier attempt count and resting point is discarded, whichever pace is chosen.
void OVNBackgroundGeoLocation::setPace(bool moving) {
  platform::log("- OVNBackgroundGeoLocation setPace %d, stationaryRegion? %d", moving,
                stationaryRegion_.has_value());
  isMoving_ = moving;
  isAcquiringStationaryLocation_ = false;
  isAcquiringSpeed_ = false;
  locationAcquisitionAttempts_ = 0;
  stationaryLocation_.reset();
  sound(moving ? 1110 : 1112);
  if (moving) {
    forgetRegion();
    isAcquiringSpeed_ = true;
  } else {
    // The old region stays until the new resting point replaces it.
    isAcquiringStationaryLocation_ = true;
  }
  // Updates are stopped and restarted so the unfiltered, navigation-grade settings apply to the
  // fixes that follow.
  stopUpdatingLocation();
  locationManager_->setDistanceFilter(platform::kDistanceFilterNone);
  locationManager_->setDesiredAccuracy(platform::kLocationAccuracyBestForNavigation);
  startUpdatingLocation();
}

// Below 100 m/s the filter grows with the rounded speed squared. With base 30, 12 m/s gives
// 12/5+0.5 = 2.9, floor 2, so 10²+30 = 130, and 13 m/s gives 3.1, so 15²+30 = 255. A speed of -1
// gives 0.7, floor 0, so the base alone. At 100 m/s or more the base alone is used, and any result
// is capped at 1000.
float OVNBackgroundGeoLocation::calculateDistanceFilter(float speed) const {
  double base = static_cast<double>(distanceFilter_);
  float result;
  if (speed < 100) {
    // The speed rounded to the nearest 5 m/s (halves up), squared, plus the base.
    float quotient = static_cast<float>(std::fabs(static_cast<double>(speed)) / 5 + 0.5);
    double rounded = 5 * std::floor(static_cast<double>(quotient));
    result = static_cast<float>(rounded * rounded + base);
  } else {
    result = static_cast<float>(base);
  }
  return result < 1000 ? result : 1000;
}

double OVNBackgroundGeoLocation::locationAge(const Location& location) {
  return platform::Date::now() - location.timestamp;
}

// Both accuracies are subtracted, so errors never push a point out. Distance 150 with accuracies
// 20 and 10 and radius 100 gives 120 > 100, which is beyond; distance 120 gives 90, which is not.
bool OVNBackgroundGeoLocation::locationIsBeyondStationaryRegion(const Location& location) {
  platform::log("- OVNBackgroundGeoLocation locationIsBeyondStationaryRegion");
  // Without a resting point there is nothing to stay near.
  if (!stationaryLocation_) return true;
  // A resting point kept without its region (after stop:, or a region exit) still counts.
  if (stationaryRegion_ && stationaryRegion_->containsCoordinate(location.coordinate)) return false;
  double distance = stationaryLocation_->distanceFromLocation(location);
  return distance - stationaryLocation_->horizontalAccuracy - location.horizontalAccuracy >
         static_cast<double>(stationaryRadius_);
}

// Any old region is replaced by one centered on this fix, with radius stationaryRadius_ and exit
// reporting. Fine updates then stop, and the configured filter and accuracy are restored for the
// next start.
void OVNBackgroundGeoLocation::startMonitoringStationaryRegion(const Location& location) {
  stationaryLocation_ = location;
  queue(location, "stationary");
  // Positions are personal: the resting point is logged only while debugging.
  if (isDebugging_) {
    platform::log("- OVNBackgroundGeoLocation createStationaryRegion (%f,%f)",
                  location.coordinate.latitude, location.coordinate.longitude);
  }
  sound(1052);
  debugNotify(platform::format("Acquired stationary location\n%f, %f", location.coordinate.latitude,
                               location.coordinate.longitude));
  forgetRegion();
  isAcquiringStationaryLocation_ = false;
  platform::CircularRegion region;
  region.center = location.coordinate;
  region.radius = static_cast<double>(stationaryRadius_);
  region.identifier = kStationaryRegionIdentifier;
  region.notifyOnExit = true;
  stationaryRegion_ = region;
  locationManager_->startMonitoringForRegion(region);
  stopUpdatingLocation();
  locationManager_->setDistanceFilter(static_cast<double>(distanceFilter_));
  locationManager_->setDesiredAccuracy(static_cast<double>(desiredAccuracy_));
}

void OVNBackgroundGeoLocation::notify(const std::string& text) {
  // The one member notification is reused, so each notice carries the latest text and fires now.
  localNotification_.fireDate = platform::Date::now();
  localNotification_.alertBody = text;
  Application::shared().scheduleLocalNotification(localNotification_);
}

// --- Location manager reports ---

void OVNBackgroundGeoLocation::didUpdateLocations(platform::LocationManager& /*manager*/,
                                                  const std::vector<Location>& locations) {
  if (locations.empty()) return;
  // Only the last fix of the batch is used.
  const Location location = locations.back();
  platform::log("- OVNBackgroundGeoLocation didUpdateLocations (isMoving: %d)", isMoving_.load());
  // Clearing the error here means didPauseLocationUpdates takes the error branch only when an
  // error came after the latest report.
  locationError_.reset();
  if (isMoving_ && !isUpdatingLocation_) startUpdatingLocation();
  // When still, with no resting point and no acquisition under way, acquisition of a resting point
  // starts.
  if (!isMoving_ && !isAcquiringStationaryLocation_ && !stationaryLocation_) setPace(false);
  // Stale fixes and fixes with negative accuracy are dropped before they count as attempts or are
  // queued.
  if (locationAge(location) > kMaxLocationAge || location.horizontalAccuracy < 0) return;
  lastLocation_ = location;

  if (isAcquiringStationaryLocation_) {
    platform::log("- Acquiring stationary location, accuracy: %f", location.horizontalAccuracy);
    sound(1103);
    // The most accurate fix is kept. After maxStationaryLocationAttempts_ accepted fixes it
    // becomes the resting point, and this fix is still queued as "current" below; earlier attempts
    // return unqueued.
    if (!stationaryLocation_ ||
        location.horizontalAccuracy < stationaryLocation_->horizontalAccuracy) {
      stationaryLocation_ = location;
    }
    if (++locationAcquisitionAttempts_ < maxStationaryLocationAttempts_) return;
    isAcquiringStationaryLocation_ = false;
    startMonitoringStationaryRegion(*stationaryLocation_);
  } else if (isAcquiringSpeed_) {
    sound(1103);
    // After maxSpeedAcquistionAttempts_ fixes, the configured accuracy returns and the filter
    // follows this fix's speed; earlier attempts return unqueued.
    if (++locationAcquisitionAttempts_ < maxSpeedAcquistionAttempts_) return;
    debugNotify("Aggressive monitoring engaged");
    isAcquiringSpeed_ = false;
    locationManager_->setDesiredAccuracy(static_cast<double>(desiredAccuracy_));
    locationManager_->setDistanceFilter(
        calculateDistanceFilter(static_cast<float>(location.speed)));
    startUpdatingLocation();
  } else if (isMoving_) {
    float filter = calculateDistanceFilter(static_cast<float>(location.speed));
    double old = locationManager_->distanceFilter();
    // The manager restarts only when the filter changes, e.g. from 130 to 255 as speed crosses
    // 12.5 m/s with base 30.
    if (filter != old) {
      platform::log("- OVNBackgroundGeoLocation updated distanceFilter, new: %f, old: %f",
                    static_cast<double>(filter), old);
      locationManager_->setDistanceFilter(filter);
      startUpdatingLocation();
    }
  } else if (locationIsBeyondStationaryRegion(location)) {
    debugNotify("Manual stationary exit-detection");
    setPace(true);
  }
  queue(location, "current");
}

// Any region exit switches to moving; the region itself is not checked.
void OVNBackgroundGeoLocation::didExitRegion(platform::LocationManager& /*manager*/,
                                             const platform::CircularRegion& /*region*/) {
  platform::log("- OVNBackgroundGeoLocation exit region");
  sound(1005);
  debugNotify("Exit stationary region");
  setPace(true);
}

void OVNBackgroundGeoLocation::didPauseLocationUpdates(platform::LocationManager& /*manager*/) {
  platform::log("- OVNBackgroundGeoLocation paused location updates");
  debugNotify("Stop detected");
  // With an error since the latest report and an accepted fix on hand, that fix becomes the
  // resting point instead of a new one being acquired.
  if (locationError_ && lastLocation_) {
    isMoving_ = false;
    startMonitoringStationaryRegion(*lastLocation_);
    stopUpdatingLocation();
  } else {
    // Without an accepted fix there is no resting point to use: acquire one.
    setPace(false);
  }
}

void OVNBackgroundGeoLocation::didResumeLocationUpdates(platform::LocationManager& /*manager*/) {
  platform::log("- OVNBackgroundGeoLocation resume location updates");
  debugNotify("Resume location updates");
  setPace(true);
}

void OVNBackgroundGeoLocation::didFailWithError(platform::LocationManager& /*manager*/,
                                                const platform::LocationError& error) {
  platform::log("- OVNBackgroundGeoLocation locationManager failed:  %@",
                error.localizedDescription);
  sound(1073);
  debugNotify(platform::format("Location error: %@", error.localizedDescription));
  locationError_ = error;
  // Denied, heading and region-monitoring failures, and any code of 11 or more, stop fine updates.
  // Other codes only record the error.
  switch (error.code) {
    case platform::kLocationErrorDenied:
    case platform::kLocationErrorHeadingFailure:
    case platform::kLocationErrorRegionMonitoringFailure:
      stopUpdatingLocation();
      break;
    default:
      if (error.code >= 11) stopUpdatingLocation();
  }
}

void OVNBackgroundGeoLocation::didChangeAuthorizationStatus(platform::LocationManager& /*manager*/,
                                                            platform::AuthorizationStatus status) {
  platform::log("- OVNBackgroundGeoLocation didChangeAuthorizationStatus %u",
                static_cast<unsigned>(status));
  debugNotify(platform::format("Authorization status changed %u", static_cast<unsigned>(status)));
}

// --- Application life cycle ---

void OVNBackgroundGeoLocation::onSuspend(const platform::Notification& /*notification*/) {
  platform::log("- OVNBackgroundGeoLocation suspend (enabled? %d)", enabled_);
  if (!enabled_) return;
  // A resting point with its region, younger than kStationaryLocationMaxAge, is sent again instead
  // of being reacquired; otherwise acquisition restarts for the current pace.
  if (!isMoving_ && stationaryRegion_ && stationaryLocation_ &&
      locationAge(*stationaryLocation_) < kStationaryLocationMaxAge) {
    sound(1052);
    debugNotify(platform::format("Continue stationary\n%f,%f",
                                 stationaryLocation_->coordinate.latitude,
                                 stationaryLocation_->coordinate.longitude));
    queue(*stationaryLocation_, "stationary");
  } else {
    setPace(isMoving_);
  }
}

void OVNBackgroundGeoLocation::onResume(const platform::Notification& /*notification*/) {
  platform::log("- OVNBackgroundGeoLocation resume");
  // Only fine updates stop; significant-change and region monitoring keep running.
  if (enabled_) stopUpdatingLocation();
}

void OVNBackgroundGeoLocation::onAppTerminate() {
  platform::log("- OVNBackgroundGeoLocation appTerminate");
  // Without stopOnTerminate_, monitoring is left running at termination.
  if (!enabled_ || !stopOnTerminate_) return;
  platform::log("- OVNBackgroundGeoLocation stoping on terminate");
  enabled_ = false;
  isMoving_ = false;
  stopUpdatingLocation();
  locationManager_->stopMonitoringSignificantLocationChanges();
  forgetRegion();
}

// --- Delivery ---

nlohmann::json OVNBackgroundGeoLocation::locationToHash(const Location& location) {
  // The foreground record with "speed" where that one has "velocity".
  nlohmann::json record = OVNLocationPositionRecord(location);
  record["speed"] = record["velocity"];
  record.erase("velocity");
  return record;
}

std::optional<std::string> OVNBackgroundGeoLocation::syncCallbackId() const {
  std::lock_guard lock(callbacksMutex_);
  return syncCallbackId_;
}

// Every record is queued first, even while a delivery is open; flushQueue decides whether it goes
// out now.
void OVNBackgroundGeoLocation::queue(const Location& location, const std::string& type) {
  platform::log("- OVNBackgroundGeoLocation queue %@", type);
  nlohmann::json record = locationToHash(location);
  record["location_type"] = type;
  locationQueue_.push_back(std::move(record));
  flushQueue();
}

void OVNBackgroundGeoLocation::flushQueue() {
  // An open bgTask_ marks the one delivery in flight. With none open, the newest record is taken,
  // so records leave newest first.
  if (bgTask_ == platform::kBackgroundTaskInvalid) {
    if (locationQueue_.empty()) return;
    nlohmann::json record = locationQueue_.back();
    // std::erase removes every queued record equal to this one.
    std::erase(locationQueue_, record);
    // The task begins before the background job, so it stays open until finish, expiry or the
    // timeout ends it.
    bgTask_ = createBackgroundTask();
    auto delegate = commandDelegate();
    if (!delegate) return;
    delegate->runInBackground([weak = weakSelf(), record = std::move(record)]() mutable {
      if (auto self = weak.lock()) self->sync(std::move(record));
    });
    return;
  }
  // With a delivery open, a new record only checks its age. After kBackgroundTaskMaxAge since the
  // task began, the task is ended and the next record goes out.
  if (platform::Date::now() - lastBgTaskAt_ > kBackgroundTaskMaxAge) {
    platform::log(
        "- OVNBackgroundGeoLocation#flushQueue has to kill an out-standing background-task!");
    debugNotify("Outstanding bg-task was force-killed");
    stopBackgroundTask();
  }
}

platform::BackgroundTaskIdentifier OVNBackgroundGeoLocation::createBackgroundTask() {
  // flushQueue's timeout measures from this time. The expiry handler ends the task the same way
  // finish does.
  lastBgTaskAt_ = platform::Date::now();
  return Application::shared().beginBackgroundTask([weak = weakSelf()] {
    if (auto self = weak.lock()) self->stopBackgroundTask();
  });
}

// May be called with no task open; it still flushes, so finish, expiry and the timeout all move
// the queue on.
void OVNBackgroundGeoLocation::stopBackgroundTask() {
  Application& app = Application::shared();
  platform::log("- OVNBackgroundGeoLocation stopBackgroundTask (remaining t: %f)",
                app.backgroundTimeRemaining());
  if (bgTask_ != platform::kBackgroundTaskInvalid) {
    app.endBackgroundTask(bgTask_);
    bgTask_ = platform::kBackgroundTaskInvalid;
  }
  flushQueue();
}

void OVNBackgroundGeoLocation::sync(nlohmann::json record) {
  // Runs on the background queue: the page is answered from here; the task's state, notices
  // and sounds are the main thread's.
  platform::log("- OVNBackgroundGeoLocation#sync");
  // The debug notice is built on the main thread from a copy of the record.
  if (isDebugging_) {
    platform::log("  type: %@, position: %@,%@ speed: %@", record["location_type"],
                  record["latitude"], record["longitude"], record["speed"]);
    platform::MainQueue::post([weak = weakSelf(), record] {
      auto self = weak.lock();
      if (!self) return;
      self->notify(platform::format("Location update: %s\nSPD: %0.0f | DF: %ld | ACY: %0.0f",
                                    self->isMoving_ ? "MOVING" : "STATIONARY",
                                    record["speed"].get<double>(),
                                    static_cast<long>(self->locationManager_->distanceFilter()),
                                    record["accuracy"].get<double>()));
      platform::SystemSound::play(1004);
    });
  }
  // Stationary records go to the region listeners instead of the sync callback.
  if (record["location_type"] == "stationary") {
    fireStationaryRegionListeners(std::move(record));
    return;
  }
  std::optional<std::string> callbackId = syncCallbackId();
  auto delegate = commandDelegate();
  if (!callbackId || !delegate) {
    // Nobody can finish this delivery: end its task so the queue moves on.
    platform::MainQueue::post([weak = weakSelf()] {
      if (auto self = weak.lock()) self->stopBackgroundTask();
    });
    return;
  }
  auto result = OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK, record);
  // The callback stays open so later records reuse its id; the page ends this delivery with
  // finish.
  result->setKeepCallbackAsBool(true);
  delegate->sendPluginResult(result, callbackId);
}

void OVNBackgroundGeoLocation::fireStationaryRegionListeners(nlohmann::json record) {
  platform::log("- OVNBackgroundGeoLocation#fireStationaryRegionListener");
  std::vector<std::string> listeners;
  {
    // Listener ids are copied under the lock, so results are sent without holding it.
    std::lock_guard lock(callbacksMutex_);
    if (stationaryRegionListeners_) listeners = *stationaryRegionListeners_;
  }
  auto delegate = commandDelegate();
  // With no listener or delegate, the task is ended on the main thread, as in sync.
  if (listeners.empty() || !delegate) {
    platform::MainQueue::post([weak = weakSelf()] {
      if (auto self = weak.lock()) self->stopBackgroundTask();
    });
    return;
  }
  // The radius sent is the current setting, which differs from the region's if setConfig changed
  // it since.
  record["radius"] = static_cast<double>(stationaryRadius_);
  auto result = OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK, record);
  result->setKeepCallbackAsBool(true);
  for (const auto& callbackId : listeners) delegate->sendPluginResult(result, callbackId);
}

void OVNBackgroundGeoLocation::finish(Command /*command*/) {
  platform::log("- OVNBackgroundGeoLocation finish");
  // Ends the open delivery's task and sends the next queued record.
  stopBackgroundTask();
}

void OVNBackgroundGeoLocation::getStationaryLocation(Command command) {
  platform::log("- OVNBackgroundGeoLocation getStationaryLocation");
  // When no resting point is held, the answer is false rather than an error.
  auto result = stationaryLocation_
                    ? OVNPluginResult::resultWithStatusMessageAsDictionary(
                          OVNCommandStatusOK, locationToHash(*stationaryLocation_))
                    : OVNPluginResult::resultWithStatusMessageAsBool(OVNCommandStatusOK, false);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command->callbackId());
}

void OVNBackgroundGeoLocation::addStationaryRegionListener(Command command) {
  {
    std::lock_guard lock(callbacksMutex_);
    // The list is created on first use; a command without a callback id adds nothing.
    if (!stationaryRegionListeners_) stationaryRegionListeners_.emplace();
    if (command->callbackId()) stationaryRegionListeners_->push_back(*command->callbackId());
  }
  // An existing resting point is queued again so the new listener hears it at once; every other
  // listener receives it too.
  if (stationaryRegion_ && stationaryLocation_) queue(*stationaryLocation_, "stationary");
}

void registerBackgroundGeolocationClasses() {
  registerPluginClass<OVNBackgroundGeoLocation>("OVNBackgroundGeoLocation");
}
