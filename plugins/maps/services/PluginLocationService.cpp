/*
 * Answers two page actions: hasPermission from the authorization status alone, and getMyLocation,
 * which moves to the main thread and either serves a fix younger than kFreshSeconds from the cache
 * or queues the command. The first command queued starts location updates and a time-out; later
 * ones only join the queue. Whichever comes first of a fix, a manager error or the time-out
 * answers every queued command with one record and empties the queue.
 */
#include "plugins/maps/services/PluginLocationService.h"

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/FloatText.h"
#include "platform/foundation/Values.h"
#include "plugins/maps/map/PluginUtil.h"

using nlohmann::json;
using platform::AuthorizationStatus;

namespace {

// Only these two statuses refuse; any other status counts as allowed, so hasPermission answers 1
// and getMyLocation goes on to ask for authorization.
bool refused(AuthorizationStatus status) {
  return status == AuthorizationStatus::Restricted || status == AuthorizationStatus::Denied;
}

}  // namespace

// Names in the table bind to member functions of this object; any other name falls to the base
// class's lookup.
OVNPlugin::Action PluginLocationService::actionFor(const std::string& name) {
  static const ActionTable<PluginLocationService> table = {
      {"hasPermission", &PluginLocationService::hasPermission},
      {"getMyLocation", &PluginLocationService::getMyLocation},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// Empties the wait and the cached fix; the location manager and any running timer are left as they
// are.
void PluginLocationService::pluginInitialize() {
  locationCommandQueue_.clear();
  lastLocation_.reset();
  lastResult_.reset();
}

void PluginLocationService::hasPermission(Command command) {
  int answer = refused(platform::LocationManager::authorizationStatus()) ? 0 : 1;
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsInt(OVNCommandStatusOK, answer),
        command->callbackId());
  }
}

void PluginLocationService::getMyLocation(Command command) {
  auto self = std::static_pointer_cast<PluginLocationService>(shared_from_this());
  platform::MainQueue::post([self, command] { self->runGetMyLocation(command); });
}

json PluginLocationService::errorRecord(const char* messageKey, const char* code) const {
  return {{"status", false},
          {"error_message", PluginUtil::PGM_LOCALIZATION(messageKey)},
          {"error_code", code}};
}

void PluginLocationService::runGetMyLocation(const Command& command) {
  auto delegate = commandDelegate();
  // A refused status answers at once with service_denied, and neither creates the manager nor
  // queues the command.
  if (refused(platform::LocationManager::authorizationStatus())) {
    if (delegate) {
      delegate->sendPluginResult(
          OVNPluginResult::resultWithStatusMessageAsDictionary(
              OVNCommandStatusError, errorRecord("LOCATION_IS_DENIED_MESSAGE", "service_denied")),
          command->callbackId());
    }
    return;
  }
  // Made once and reused; the delegate is set again on every request, so fixes and errors come
  // back to this plugin.
  if (!locationManager_) locationManager_ = platform::LocationManager::create();
  locationManager_->setDelegate(
      std::static_pointer_cast<PluginLocationService>(shared_from_this()));

  json options = command->argumentAtIndex(0, json(nullptr));
  // The key is read only when the options are an object; any other argument, null included, takes
  // the coarser settings below.
  const json* high = options.is_object() && options.contains("enableHighAccuracy")
                         ? &options["enableHighAccuracy"]
                         : nullptr;
  if (options.is_object() && platform::boolValue(high)) {
    locationManager_->setDesiredAccuracy(platform::kLocationAccuracyBestForNavigation);
    locationManager_->setDistanceFilter(5);
  } else {
    locationManager_->setDesiredAccuracy(platform::kLocationAccuracyNearestTenMeters);
    locationManager_->setDistanceFilter(10);
  }
  locationManager_->requestWhenInUseAuthorization();

  // Example: a fix stamped 1.5 seconds ago is under kFreshSeconds (2) and answers from lastResult_
  // without waiting; one 3 seconds old queues the command. Both values must be present, so a cache
  // cleared by an error never answers here.
  if (lastLocation_ && lastResult_ &&
      platform::Date::now() - lastLocation_->timestamp < kFreshSeconds) {
    if (delegate) {
      delegate->sendPluginResult(
          OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK, *lastResult_),
          command->callbackId());
    }
    return;
  }
  // An empty queue means no wait is running; stopping before starting restarts the updates for
  // this wait.
  if (locationCommandQueue_.empty()) {
    locationManager_->stopUpdatingLocation();
    // One timer per wait, cancelled when the wait ends: an old one must not cut a later
    // wait short.
    std::weak_ptr<PluginLocationService> weak =
        std::static_pointer_cast<PluginLocationService>(shared_from_this());
    if (waitTimer_) waitTimer_->cancel();
    waitTimer_ = platform::MainQueue::postAfter(kTimeoutSeconds, [weak] {
      if (auto self = weak.lock()) self->locationFailed();
    });
    locationManager_->startUpdatingLocation();
  }
  locationCommandQueue_.push_back(command);
}

json PluginLocationService::locationRecord(const platform::Location& location) {
  return {
      {"status", true},
      {"latLng", {{"lat", location.coordinate.latitude}, {"lng", location.coordinate.longitude}}},
      {"speed", platform::floatJson(static_cast<float>(location.speed))},
      {"altitude", platform::floatJson(static_cast<float>(location.altitude))},
      {"accuracy", platform::floatJson(static_cast<float>(location.horizontalAccuracy))},
      {"time", location.timestamp},
      {"hashCode", location.hash()}};
}

void PluginLocationService::answerAll(bool ok, const json& message) {
  if (waitTimer_) waitTimer_->cancel();
  waitTimer_.reset();
  // Moved out and cleared first, so the queue is empty before any answer goes out; a moved-from
  // vector's contents are otherwise unspecified.
  auto waiting = std::move(locationCommandQueue_);
  locationCommandQueue_.clear();
  auto delegate = commandDelegate();
  // Without a delegate the waiting commands go unanswered, though the wait has still ended.
  if (!delegate) return;
  for (const auto& command : waiting) {
    delegate->sendPluginResult(OVNPluginResult::resultWithStatusMessageAsDictionary(
                                   ok ? OVNCommandStatusOK : OVNCommandStatusError, message),
                               command->callbackId());
  }
}

void PluginLocationService::didUpdateLocations(platform::LocationManager& manager,
                                               const std::vector<platform::Location>& locations) {
  // The manager's own latest fix, not the batch's.
  auto current = manager.location();
  // Falls back to the batch's last location only when the manager has none; with neither, nothing
  // is cached or answered.
  if (!current && !locations.empty()) current = locations.back();
  if (!current) return;
  lastLocation_ = current;
  lastResult_ = locationRecord(*current);
  answerAll(true, *lastResult_);
  // Updates stop after each fix; the next request that finds the cache stale starts them again.
  manager.stopUpdatingLocation();
}

void PluginLocationService::didFailWithError(platform::LocationManager& /*manager*/,
                                             const platform::LocationError& error) {
  // Clearing the cache keeps the next request from being answered with a fix taken before the
  // failure.
  lastLocation_.reset();
  lastResult_.reset();
  // Only the denied code maps to service_denied; every other error answers the generic error code.
  bool denied = error.code == platform::kLocationErrorDenied;
  answerAll(false, denied ? errorRecord("LOCATION_REJECTED_BY_USER_MESSAGE", "service_denied")
                          : errorRecord("CAN_NOT_GET_LOCATION_MESSAGE", "error"));
  // Updates go on: the next fix ends no wait but keeps lastLocation fresh.
}

void PluginLocationService::locationFailed() {
  // The wait ends here even when an older fix exists: nothing else would answer it.
  if (locationManager_) locationManager_->stopUpdatingLocation();
  answerAll(false, errorRecord("CAN_NOT_GET_LOCATION_MESSAGE", "error"));
}
