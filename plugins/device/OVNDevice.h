#pragma once

// Facts about the device and the installation, for the page, in one record.

#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"

namespace platform {
class Device;
}

class OVNDevice : public OVNPlugin {
 public:
  Action actionFor(const std::string& name) override;

  void getDeviceInfo(Command command);

  // The per-installation identifier: kept under "OVNUUID" in the standard user defaults
  // from its first use on.
  std::string uniqueAppInstanceIdentifier(const platform::Device& device) const;
  nlohmann::json deviceProperties() const;
  static std::string orvaneVersion();
  static bool isVirtual() { return false; }
};

// The raw model identifier of the hardware ("hw.machine").
std::string OVNDeviceModelVersion(const platform::Device& device);

void registerDeviceClasses();
