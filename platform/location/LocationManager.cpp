/*
 * Each manager method either records per-manager flags and regions or forwards to the shared
 * LocationWorld, which owns class-level state and decides what is delivered. create is the only
 * way to make a manager, and it registers the manager with that world so the world can reach it
 * later. LocationError::make builds the texts of every error a manager reports. The delegate's
 * default didUpdateLocations reduces a batch to its newest fix and the fix before it.
 */
#include "platform/location/LocationManager.h"

#include <algorithm>

#include "platform/foundation/Format.h"
#include "platform/location/LocationWorld.h"

namespace platform {

// A given description wins; otherwise codes 0 to 10 index the table in the order of
// LocationErrorCode, and any other code, such as 42, gets "Location service error 42.". The
// failure reason always carries the code.
LocationError LocationError::make(int code, std::optional<std::string> description) {
  static const char* const kTexts[] = {
      "The location is not known yet.",
      "Access to location services was denied.",
      "The network is not available.",
      "The heading could not be determined.",
      "Region monitoring was denied.",
      "Region monitoring failed.",
      "Region monitoring could not be set up yet.",
      "Region monitoring is answering late.",
      "No place was found.",
      "Only part of the place was found.",
      "The place search was cancelled.",
  };
  LocationError error;
  error.code = code;
  if (description) {
    error.localizedDescription = *description;
  } else if (code >= 0 && code < static_cast<int>(std::size(kTexts))) {
    error.localizedDescription = kTexts[code];
  } else {
    error.localizedDescription = format("Location service error %d.", code);
  }
  error.localizedFailureReason = format("The location service failed with code %d.", code);
  return error;
}

void LocationManagerDelegate::didUpdateLocations(LocationManager& manager,
                                                 const std::vector<Location>& locations) {
  if (locations.empty()) return;
  // For a batch [a, b, c] this hands on c with b. For a single fix it uses previousDelivered_,
  // which LocationWorld's posted delivery task sets just before calling here.
  std::optional<Location> previous = locations.size() > 1
                                         ? std::optional<Location>(locations[locations.size() - 2])
                                         : manager.previousDelivered_;
  didUpdateToLocation(manager, locations.back(), previous);
}

std::shared_ptr<LocationManager> LocationManager::create() {
  // The constructor is private, so make_shared cannot reach it. The world keeps only a weak
  // reference, so the caller's pointer alone keeps the manager alive.
  std::shared_ptr<LocationManager> manager(new LocationManager());
  LocationWorld::shared().attach(manager);
  return manager;
}

LocationManager::~LocationManager() = default;

bool LocationManager::locationServicesEnabled() {
  return LocationWorld::shared().servicesEnabled();
}

AuthorizationStatus LocationManager::authorizationStatus() {
  return LocationWorld::shared().authorizationStatus();
}

void LocationManager::requestWhenInUseAuthorization() {
  LocationWorld::shared().requestAuthorization(*this, LocationPrompt::Kind::WhenInUse);
}

void LocationManager::requestAlwaysAuthorization() {
  LocationWorld::shared().requestAuthorization(*this, LocationPrompt::Kind::Always);
}

std::optional<Location> LocationManager::location() const {
  return LocationWorld::shared().currentLocation();
}

void LocationManager::startUpdatingLocation() {
  // Clears a pause left from before. The world then prompts for services, fails on denial, or
  // sends the current fix.
  updating_ = true;
  paused_ = false;
  LocationWorld::shared().startUpdating(*this);
}

// Only flags change here. Deliveries already posted to the main queue do not check updating_, so
// they still reach the delegate.
void LocationManager::stopUpdatingLocation() {
  updating_ = false;
  paused_ = false;
  waitingForServices_ = false;
}

void LocationManager::startMonitoringSignificantLocationChanges() {
  significant_ = true;
}

void LocationManager::stopMonitoringSignificantLocationChanges() {
  significant_ = false;
}

void LocationManager::startMonitoringForRegion(const CircularRegion& region) {
  // Removing first keeps identifiers unique. A replaced region moves to the end of
  // monitoredRegions.
  stopMonitoringForRegion(region);
  regions_.push_back(region);
}

void LocationManager::stopMonitoringForRegion(const CircularRegion& region) {
  // Matches on the identifier alone; the other fields of the passed region are ignored.
  std::erase_if(regions_,
                [&](const CircularRegion& r) { return r.identifier == region.identifier; });
}

}  // namespace platform
