#pragma once

#include <memory>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationManager.h"

// Whether the app may use the location, and the device's location once per request: the
// requests waiting at the same time share one location manager and one fix. Everything after
// the actions' hand-off runs on the main thread.
class PluginLocationService : public OVNPlugin, public platform::LocationManagerDelegate {
 public:
  // How long one wait for a fix may last: 100 minutes.
  static constexpr double kTimeoutSeconds = 6000;
  // A fix younger than this answers a new request at once.
  static constexpr double kFreshSeconds = 2;

  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;

  void hasPermission(Command command);
  // [options]: {"enableHighAccuracy"?}
  void getMyLocation(Command command);

  // The time-out of the current wait.
  void locationFailed();

  void didUpdateLocations(platform::LocationManager& manager,
                          const std::vector<platform::Location>& locations) override;
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;

  const std::shared_ptr<platform::LocationManager>& locationManager() const {
    return locationManager_;
  }
  const std::vector<Command>& locationCommandQueue() const { return locationCommandQueue_; }
  const std::optional<platform::Location>& lastLocation() const { return lastLocation_; }
  const std::optional<nlohmann::json>& lastResult() const { return lastResult_; }

  // The page's record of a fix.
  static nlohmann::json locationRecord(const platform::Location& location);

 private:
  void runGetMyLocation(const Command& command);
  // Answers every waiting request, in order, and ends the wait (its timer too).
  void answerAll(bool ok, const nlohmann::json& message);
  nlohmann::json errorRecord(const char* messageKey, const char* code) const;

  std::shared_ptr<platform::LocationManager> locationManager_;
  std::vector<Command> locationCommandQueue_;
  std::optional<platform::Location> lastLocation_;
  std::optional<nlohmann::json> lastResult_;
  // The time-out of the wait under way; one per wait.
  std::shared_ptr<platform::Timer> waitTimer_;
};
