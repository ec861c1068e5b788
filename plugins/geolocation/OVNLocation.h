#pragma once

// Gives the page the device's position while the app is in use: one-shot readings and
// watches, fed by one location manager started and stopped as callers come and go.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/location/LocationManager.h"

class OVNLocationData {
 public:
  // The last fix received; never cleared once set.
  std::optional<platform::Location> locationInfo;
  // One-shot callers waiting for the next fix, guarded by `callbacksLock`.
  std::optional<std::vector<std::string>> locationCallbacks;
  std::recursive_mutex callbacksLock;
  // Watch id -> callback id.
  std::optional<std::map<std::string, std::string>> watchCallbacks;
};

// The position record the page receives for a fix.
nlohmann::json OVNLocationPositionRecord(const platform::Location& location);

class OVNLocation : public OVNPlugin, public platform::LocationManagerDelegate {
 public:
  ~OVNLocation() override;
  Action actionFor(const std::string& name) override;

  void pluginInitialize() override;
  void onReset() override;

  void getLocation(Command command);
  void addWatch(Command command);
  void clearWatch(Command command);
  void stopLocation(Command command);

  bool isLocationServicesEnabled() const;
  bool isAuthorized() const;
  void startLocation(bool enableHighAccuracy);
  void _stopLocation();
  void returnLocationInfo(const std::string& callbackId, bool keepCallback);
  void returnLocationError(unsigned errorCode, const std::optional<std::string>& message);

  void didUpdateToLocation(platform::LocationManager& manager,
                           const platform::Location& newLocation,
                           const std::optional<platform::Location>& oldLocation) override;
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;
  void didChangeAuthorizationStatus(platform::LocationManager& manager,
                                    platform::AuthorizationStatus status) override;

  const std::shared_ptr<platform::LocationManager>& locationManager() const {
    return locationManager_;
  }
  const std::shared_ptr<OVNLocationData>& locationData() const { return locationData_; }
  bool locationStarted() const { return locationStarted_; }
  bool highAccuracyEnabled() const { return highAccuracyEnabled_; }

 private:
  OVNLocationData& ensureLocationData();
  void sendError(const std::string& callbackId, unsigned code, const std::string& message,
                 bool keepCallback);

  bool locationStarted_ = false;
  bool highAccuracyEnabled_ = false;
  std::shared_ptr<platform::LocationManager> locationManager_;
  std::shared_ptr<OVNLocationData> locationData_;
};

void registerGeolocationClasses();
