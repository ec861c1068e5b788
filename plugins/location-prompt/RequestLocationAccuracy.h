#pragma once

// Lets the page make the platform offer to switch location services on: while services are
// off, a request starts standard updates on a manager of its own (which brings the offer) and
// stops them at the first fix or failure.

#include <memory>
#include <optional>
#include <string>

#include "host/OVNPlugin.h"
#include "platform/location/LocationManager.h"

class RequestLocationAccuracy : public OVNPlugin, public platform::LocationManagerDelegate {
 public:
  ~RequestLocationAccuracy() override;
  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;

  void request(Command command);
  void isRequesting(Command command);
  void canRequest(Command command);

  bool canRequest() const;
  bool isLocationServicesEnabled() const;
  void stopRequestingLocation();
  bool locationStarted() const { return locationStarted_; }

  void didUpdateToLocation(platform::LocationManager& manager,
                           const platform::Location& newLocation,
                           const std::optional<platform::Location>& oldLocation) override;
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;

 private:
  void answer(const Command& command, int status, std::optional<nlohmann::json> message);

  std::shared_ptr<platform::LocationManager> locationManager_;
  bool locationStarted_ = false;
};

void registerLocationPromptClasses();
