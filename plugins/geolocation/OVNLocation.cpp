/*
 * Serves the page's geolocation commands: one-shot readings through getLocation, watches through
 * addWatch and clearWatch, and a plain stop. Commands record callback ids in a lazily made
 * OVNLocationData, then startLocation checks that services are on and permission is given, asks
 * for permission when the user has not yet decided, or starts the location manager at the chosen
 * accuracy. Answers arrive through the manager's delegate calls: a fix is cached, sent to every
 * waiting one-shot caller (who are then forgotten) and to every watch with its callback kept,
 * while errors reach the same callers. locationStarted_ and highAccuracyEnabled_ record whether
 * updates run and at which accuracy, so a caller asking for the running accuracy gets the cached
 * fix at once.
 */
#include "plugins/geolocation/OVNLocation.h"

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Values.h"

using platform::AuthorizationStatus;

namespace {

// Both logged and sent to waiting callers when the bundle has neither usage key, since no
// permission request is made then.
constexpr const char* kNoUsageKeyWarning =
    "[Warning] No NSLocationAlwaysUsageDescription or NSLocationWhenInUseUsageDescription key "
    "is defined in the Info.plist file.";

// A usage description is a text: a key holding anything else counts as missing, as it does
// for the location service, which then asks nobody.
bool hasInfoKey(const char* key) {
  auto bundle = platform::Bundle::mainBundle();
  auto value = bundle ? bundle->objectForInfoDictionaryKey(key) : std::nullopt;
  return value && value->is_string();
}

// The error object the page receives; this file uses code 1 for disabled services or refused
// permission and code 2 for a missing fix or other failure.
nlohmann::json errorRecord(unsigned code, const std::string& message) {
  return {{"code", code}, {"message", message}};
}

}  // namespace

// The timestamp is scaled by 1000 (1.5 becomes 1500); speed is reported as "velocity" and course
// as "heading".
nlohmann::json OVNLocationPositionRecord(const platform::Location& location) {
  return {{"timestamp", location.timestamp * 1000},
          {"velocity", location.speed},
          {"altitudeAccuracy", location.verticalAccuracy},
          {"accuracy", location.horizontalAccuracy},
          {"heading", location.course},
          {"altitude", location.altitude},
          {"latitude", location.coordinate.latitude},
          {"longitude", location.coordinate.longitude}};
}

// Leaves the manager with an empty delegate so it does not keep one that points at this plugin.
OVNLocation::~OVNLocation() {
  if (locationManager_) locationManager_->setDelegate({});
}

// Names missing from the table fall back to the base plugin's lookup.
OVNPlugin::Action OVNLocation::actionFor(const std::string& name) {
  static const ActionTable<OVNLocation> table = {
      {"getLocation", &OVNLocation::getLocation},
      {"addWatch", &OVNLocation::addWatch},
      {"clearWatch", &OVNLocation::clearWatch},
      {"stopLocation", &OVNLocation::stopLocation},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// Must run before any command, since startLocation and the failure handler use locationManager_
// without checking it; shared_from_this needs the plugin to be owned by a shared_ptr.
void OVNLocation::pluginInitialize() {
  locationManager_ = platform::LocationManager::create();
  locationManager_->setDelegate(std::dynamic_pointer_cast<OVNLocation>(shared_from_this()));
  locationStarted_ = false;
  highAccuracyEnabled_ = false;
}

// _stopLocation only acts when updates were started; heading updates are stopped regardless.
void OVNLocation::onReset() {
  _stopLocation();
  if (locationManager_) locationManager_->stopUpdatingHeading();
}

// Made on first use and shared by commands and delegate calls; returnLocationInfo and
// returnLocationError do nothing before it exists.
OVNLocationData& OVNLocation::ensureLocationData() {
  if (!locationData_) locationData_ = std::make_shared<OVNLocationData>();
  return *locationData_;
}

bool OVNLocation::isLocationServicesEnabled() const {
  return platform::LocationManager::locationServicesEnabled();
}

bool OVNLocation::isAuthorized() const {
  // Not determined counts as authorised so that a start reaches the request.
  AuthorizationStatus s = platform::LocationManager::authorizationStatus();
  return s == AuthorizationStatus::NotDetermined || s == AuthorizationStatus::AuthorizedAlways ||
         s == AuthorizationStatus::AuthorizedWhenInUse;
}

// Every error here goes through returnLocationError, so it reaches all waiting one-shot callers
// and all watches. A denied status matches neither message and is sent as code 1 with an empty
// message.
void OVNLocation::startLocation(bool enableHighAccuracy) {
  if (!isLocationServicesEnabled()) {
    returnLocationError(1, std::string("Location services are not enabled."));
    return;
  }
  AuthorizationStatus status = platform::LocationManager::authorizationStatus();
  if (!isAuthorized()) {
    std::optional<std::string> message;
    if (status == AuthorizationStatus::NotDetermined) {
      message = "User undecided on application's use of location services.";
    } else if (status == AuthorizationStatus::Restricted) {
      message = "Application's use of location services is restricted.";
    }
    returnLocationError(1, message);
    return;
  }
  // Undecided: the accuracy is kept for didChangeAuthorizationStatus to restart with, and updates
  // are not started, so locationStarted_ stays false.
  if (status == AuthorizationStatus::NotDetermined) {
    highAccuracyEnabled_ = enableHighAccuracy;
    if (hasInfoKey("NSLocationWhenInUseUsageDescription")) {
      locationManager_->requestWhenInUseAuthorization();
    } else if (hasInfoKey("NSLocationAlwaysUsageDescription")) {
      locationManager_->requestAlwaysAuthorization();
    } else {
      platform::log(kNoUsageKeyWarning);
      // No answer can ever come: the waiting callers learn why instead of waiting forever.
      returnLocationError(1, std::string(kNoUsageKeyWarning));
    }
    return;
  }
  // Stopping first makes the start bring a fresh fix even when the device did not move.
  locationManager_->stopUpdatingLocation();
  locationManager_->startUpdatingLocation();
  locationStarted_ = true;
  highAccuracyEnabled_ = enableHighAccuracy;
  // High accuracy asks for the best fixes and updates after 5 metres of movement; otherwise
  // three-kilometre accuracy and 10 metres.
  if (enableHighAccuracy) {
    locationManager_->setDistanceFilter(5);
    locationManager_->setDesiredAccuracy(platform::kLocationAccuracyBest);
  } else {
    locationManager_->setDistanceFilter(10);
    locationManager_->setDesiredAccuracy(platform::kLocationAccuracyThreeKilometers);
  }
}

// When services have been turned off meanwhile, nothing is stopped and both flags keep their
// values.
void OVNLocation::_stopLocation() {
  if (locationStarted_ && isLocationServicesEnabled()) {
    locationManager_->stopUpdatingLocation();
    locationStarted_ = false;
    highAccuracyEnabled_ = false;
  }
}

void OVNLocation::getLocation(Command command) {
  // Runs on the main thread with every other use of the plugin's unguarded state.
  std::optional<std::string> callbackId = command->callbackId();
  // Argument 0 chooses high accuracy; it defaults to false when absent.
  bool enableHighAccuracy = platform::boolValue(command->argumentAtIndex(0), false);
  if (!isLocationServicesEnabled()) {
    auto result = OVNPluginResult::resultWithStatusMessageAsDictionary(
        OVNCommandStatusError, errorRecord(1, "Location services are disabled."));
    if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId);
    return;
  }
  OVNLocationData& data = ensureLocationData();
  {
    std::lock_guard lock(data.callbacksLock);
    if (!data.locationCallbacks) data.locationCallbacks.emplace().reserve(1);
  }
  // For example, with updates running at low accuracy, a caller wanting high accuracy is queued
  // and startLocation restarts the manager with the 5-metre filter.
  if (locationStarted_ && highAccuracyEnabled_ == enableHighAccuracy) {
    // Running at this accuracy: the cached fix, or the {code 2} error object while there is
    // none yet.
    if (callbackId) returnLocationInfo(*callbackId, false);
    return;
  }
  // Updates not running at this accuracy: wait for the fix the start brings.
  {
    std::lock_guard lock(data.callbacksLock);
    // A command without a callback id is not queued, yet it still starts updates.
    if (callbackId) data.locationCallbacks->push_back(*callbackId);
  }
  startLocation(enableHighAccuracy);
}

void OVNLocation::addWatch(Command command) {
  std::optional<nlohmann::json> watchId = command->argumentAtIndex(0);
  auto delegate = commandDelegate();
  // The watch id must be a string; any other value is refused with an error and nothing is
  // registered.
  if (!watchId || !watchId->is_string()) {
    if (delegate) {
      delegate->sendPluginResult(OVNPluginResult::resultWithStatusMessageAsString(
                                     OVNCommandStatusError, "addWatch needs a watch id"),
                                 command->callbackId());
    }
    return;
  }
  bool enableHighAccuracy = platform::boolValue(command->argumentAtIndex(1), false);
  OVNLocationData& data = ensureLocationData();
  if (!data.watchCallbacks) data.watchCallbacks.emplace();
  (*data.watchCallbacks)[watchId->get<std::string>()] = command->callbackId().value_or("");
  if (isLocationServicesEnabled()) {
    // The accuracy is shared: a watch asking for a different one restarts updates at that accuracy
    // for every caller.
    if (!locationStarted_ || highAccuracyEnabled_ != enableHighAccuracy) {
      startLocation(enableHighAccuracy);
    }
  } else if (command->callbackId()) {
    // The callback is kept so that this watch can still receive later fixes.
    sendError(*command->callbackId(), 1, "Location services are disabled.", true);
  }
}

void OVNLocation::clearWatch(Command command) {
  std::optional<nlohmann::json> watchId = command->argumentAtIndex(0);
  // Bad ids and missing data are ignored silently, with no reply sent.
  if (!watchId || !watchId->is_string() || !locationData_ || !locationData_->watchCallbacks) {
    return;
  }
  auto& watches = *locationData_->watchCallbacks;
  // Returns when the id was unknown or other watches remain: only removing the last watch can stop
  // updates.
  if (watches.erase(watchId->get<std::string>()) == 0 || !watches.empty()) return;
  bool callersWaiting;
  {
    std::lock_guard lock(locationData_->callbacksLock);
    callersWaiting = locationData_->locationCallbacks && !locationData_->locationCallbacks->empty();
  }
  // One-shot callers still wait for the fix the running updates will bring.
  if (!callersWaiting) _stopLocation();
}

void OVNLocation::stopLocation(Command /*command*/) {
  _stopLocation();
}

// Without a cached fix the caller gets the code 2 error object, and keepCallback is left unset;
// with a fix, the position record is sent with the requested keepCallback.
void OVNLocation::returnLocationInfo(const std::string& callbackId, bool keepCallback) {
  if (!locationData_) return;
  std::shared_ptr<OVNPluginResult> result;
  if (!locationData_->locationInfo) {
    result = OVNPluginResult::resultWithStatusMessageToErrorObject(OVNCommandStatusError, 2);
  } else {
    result = OVNPluginResult::resultWithStatusMessageAsDictionary(
        OVNCommandStatusOK, OVNLocationPositionRecord(*locationData_->locationInfo));
    result->setKeepCallbackAsBool(keepCallback);
  }
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId);
}

void OVNLocation::sendError(const std::string& callbackId, unsigned code,
                            const std::string& message, bool keepCallback) {
  auto result = OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusError,
                                                                     errorRecord(code, message));
  result->setKeepCallbackAsBool(keepCallback);
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, callbackId);
}

// One-shot callers are answered once and forgotten; watches get the same error but stay
// registered.
void OVNLocation::returnLocationError(unsigned errorCode,
                                      const std::optional<std::string>& message) {
  if (!locationData_) return;
  std::string text = message.value_or("");
  {
    std::lock_guard lock(locationData_->callbacksLock);
    if (locationData_->locationCallbacks) {
      for (const auto& callbackId : *locationData_->locationCallbacks) {
        sendError(callbackId, errorCode, text, false);
      }
      locationData_->locationCallbacks->clear();
    }
  }
  if (!locationData_->watchCallbacks) return;
  // Watches stay registered, so the page must keep their callbacks for later fixes.
  for (const auto& [watchId, callbackId] : *locationData_->watchCallbacks) {
    sendError(callbackId, errorCode, text, true);
  }
}

void OVNLocation::didUpdateToLocation(platform::LocationManager& /*manager*/,
                                      const platform::Location& newLocation,
                                      const std::optional<platform::Location>& /*oldLocation*/) {
  if (locationData_) {
    // Stored before the callers are answered, because returnLocationInfo reads the fix from
    // locationInfo.
    locationData_->locationInfo = newLocation;
    std::lock_guard lock(locationData_->callbacksLock);
    if (locationData_->locationCallbacks && !locationData_->locationCallbacks->empty()) {
      for (const auto& callbackId : *locationData_->locationCallbacks) {
        returnLocationInfo(callbackId, false);
      }
      locationData_->locationCallbacks->clear();
    }
  }
  // With no watch left, the first fix that answers the one-shot callers also stops updates.
  if (locationData_ && locationData_->watchCallbacks && !locationData_->watchCallbacks->empty()) {
    for (const auto& [watchId, callbackId] : *locationData_->watchCallbacks) {
      returnLocationInfo(callbackId, true);
    }
  } else {
    _stopLocation();
  }
}

void OVNLocation::didFailWithError(platform::LocationManager& /*manager*/,
                                   const platform::LocationError& error) {
  platform::log("locationManager::didFailWithError %@", error.localizedFailureReason);
  // Only reported while updates were started: a refusal becomes code 1, and anything else becomes
  // code 2.
  if (locationData_ && locationStarted_) {
    returnLocationError(error.code == platform::kLocationErrorDenied ? 1 : 2,
                        error.localizedDescription);
  }
  // Location unknown is transient: updates go on.
  if (error.code != platform::kLocationErrorLocationUnknown) {
    // Any other failure stops updates, so the next command or authorisation change starts them
    // again.
    locationManager_->stopUpdatingLocation();
    locationStarted_ = false;
  }
}

// The new status is ignored: startLocation reads it again and either starts updates or sends the
// refusal to the waiting callers. It also starts updates when no caller is waiting; the first fix
// then stops them again if no watch exists.
void OVNLocation::didChangeAuthorizationStatus(platform::LocationManager& /*manager*/,
                                               AuthorizationStatus /*status*/) {
  // How a request made by a start continues once the user has answered.
  if (!locationStarted_) startLocation(highAccuracyEnabled_);
}

void registerGeolocationClasses() {
  // Registered under the name "OVNLocation".
  registerPluginClass<OVNLocation>("OVNLocation");
}
