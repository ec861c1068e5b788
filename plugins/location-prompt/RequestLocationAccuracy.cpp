/*
 * Lets the page start location updates only while location services are off. request starts
 * standard updates on the plugin's own manager, and the first fix or error stops them and clears
 * locationStarted_. pluginInitialize creates the manager and makes the plugin its delegate;
 * request does the same if it has not run yet. Every action answers through the command delegate
 * with OK or an error.
 */
#include "plugins/location-prompt/RequestLocationAccuracy.h"

#include <exception>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Log.h"

RequestLocationAccuracy::~RequestLocationAccuracy() {
  // Detaches the delegate so the manager no longer calls back into a destroyed plugin.
  if (locationManager_) locationManager_->setDelegate({});
}

OVNPlugin::Action RequestLocationAccuracy::actionFor(const std::string& name) {
  static const ActionTable<RequestLocationAccuracy> table = {
      {"request", &RequestLocationAccuracy::request},
      {"isRequesting", &RequestLocationAccuracy::isRequesting},
      {"canRequest", &RequestLocationAccuracy::canRequest},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void RequestLocationAccuracy::pluginInitialize() {
  locationManager_ = platform::LocationManager::create();
  locationManager_->setDelegate(
      std::dynamic_pointer_cast<RequestLocationAccuracy>(shared_from_this()));
}

void RequestLocationAccuracy::answer(const Command& command, int status,
                                     std::optional<nlohmann::json> message) {
  if (auto delegate = commandDelegate()) {
    // The int status is cast to the command status. A message of nullopt sends a result with no
    // payload.
    delegate->sendPluginResult(std::make_shared<OVNPluginResult>(
                                   static_cast<OVNCommandStatus>(status), std::move(message)),
                               command->callbackId());
  }
}

bool RequestLocationAccuracy::isLocationServicesEnabled() const {
  return platform::LocationManager::locationServicesEnabled();
}

bool RequestLocationAccuracy::canRequest() const {
  // Returns false when services are already on or updates are running.
  return !isLocationServicesEnabled() && !locationStarted_;
}

void RequestLocationAccuracy::request(Command command) {
  // A second request while one is running answers an error instead of restarting.
  if (locationStarted_) {
    answer(command, OVNCommandStatusError, std::string("Location is already being requested"));
    return;
  }
  try {
    // When services are already on, nothing starts, yet the answer is still OK.
    if (canRequest()) {
      if (!locationManager_) pluginInitialize();
      locationStarted_ = true;
      locationManager_->startUpdatingLocation();
    }
    answer(command, OVNCommandStatusOK, std::nullopt);
  } catch (const std::exception& e) {
    answer(command, OVNCommandStatusError, std::string(e.what()));
  }
}

void RequestLocationAccuracy::isRequesting(Command command) {
  // Reports 1 or 0 rather than a boolean.
  answer(command, OVNCommandStatusOK, locationStarted_ ? 1 : 0);
}

void RequestLocationAccuracy::canRequest(Command command) {
  answer(command, OVNCommandStatusOK, canRequest() ? 1 : 0);
}

void RequestLocationAccuracy::stopRequestingLocation() {
  // Calling this again after a stop does nothing.
  if (!locationStarted_) return;
  if (locationManager_) locationManager_->stopUpdatingLocation();
  locationStarted_ = false;
}

void RequestLocationAccuracy::didUpdateToLocation(platform::LocationManager&,
                                                  const platform::Location&,
                                                  const std::optional<platform::Location>&) {
  stopRequestingLocation();
}

void RequestLocationAccuracy::didFailWithError(platform::LocationManager&,
                                               const platform::LocationError& error) {
  platform::log("locationManager::didFailWithError %@", error.localizedFailureReason);
  stopRequestingLocation();
}

void registerLocationPromptClasses() {
  registerPluginClass<RequestLocationAccuracy>("RequestLocationAccuracy");
}
