/*
 * Answers getDeviceInfo with one JSON record of device and installation facts. The record holds
 * the model identifier, the system version, a per-installation identifier and fixed values. The
 * identifier is read from the standard user defaults. On first use it is made from the vendor
 * identifier, or from a random UUID when that is empty, and then stored. The record is built on a
 * background task under a process-wide mutex. The answer goes out through the command delegate
 * only if that delegate still exists.
 */
#include "plugins/device/OVNDevice.h"

#include <glib.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Device.h"

namespace {
constexpr const char* kUUIDKey = "OVNUUID";
}

std::string OVNDeviceModelVersion(const platform::Device& device) {
  return device.machine();
}

OVNPlugin::Action OVNDevice::actionFor(const std::string& name) {
  // The action table is built once. Names it does not hold go to the base plugin's lookup.
  static const ActionTable<OVNDevice> table = {{"getDeviceInfo", &OVNDevice::getDeviceInfo}};
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

std::string OVNDevice::uniqueAppInstanceIdentifier(const platform::Device& device) const {
  auto defaults = platform::UserDefaults::standard();
  // Once an identifier is stored, it is returned from then on, even if the vendor identifier later
  // differs.
  if (auto kept = defaults->stringForKey(kUUIDKey)) return *kept;
  std::string identifier = device.identifierForVendor();
  // An empty vendor identifier is replaced by a random UUID from GLib. The UUID is uppercased and
  // its GLib string is freed after copying.
  if (identifier.empty()) {
    gchar* text = g_uuid_string_random();
    identifier = text;
    g_free(text);
    std::transform(identifier.begin(), identifier.end(), identifier.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  }
  // The new identifier is stored and synchronized before it is returned, so later calls find it
  // under kUUIDKey.
  defaults->setObject(identifier, kUUIDKey);
  defaults->synchronize();
  return identifier;
}

std::string OVNDevice::orvaneVersion() {
  return platform::format("%d.%d.%d", 5, 0, 1);
}

nlohmann::json OVNDevice::deviceProperties() const {
  const platform::Device& device = platform::Device::current();
  return {{"manufacturer", "Apple"},
          {"model", OVNDeviceModelVersion(device)},
          {"platform", "iOS"},
          {"version", device.systemVersion()},
          {"uuid", uniqueAppInstanceIdentifier(device)},
          {"orvane", orvaneVersion()},
          {"isVirtual", isVirtual()}};
}

void OVNDevice::getDeviceInfo(Command command) {
  auto delegate = commandDelegate();
  // Without a command delegate, nothing can be answered, so nothing is done.
  if (!delegate) return;
  // The first answer reads and writes the installation's identifier and the user defaults on
  // disk: tens of milliseconds at start, so it is made off the main thread. One record at a
  // time, as the identifier's first making must not happen twice.
  std::weak_ptr<OVNCommandDelegate> weakDelegate = delegate;
  // The background task holds the plugin strongly, so the plugin lives until the record is built.
  // The delegate is held only weakly.
  auto self = std::static_pointer_cast<OVNDevice>(shared_from_this());
  delegate->runInBackground([self, weakDelegate, command] {
    // One mutex is shared by every call on every instance. Two first calls cannot both make and
    // store an identifier.
    static std::mutex making;
    nlohmann::json properties;
    {
      std::lock_guard lock(making);
      properties = self->deviceProperties();
    }
    // If the delegate is gone by the time the record is ready, the answer is dropped.
    if (auto delegate = weakDelegate.lock()) {
      delegate->sendPluginResult(std::make_shared<OVNPluginResult>(OVNCommandStatusOK, properties),
                                 command->callbackId());
    }
  });
}

void registerDeviceClasses() {
  registerPluginClass<OVNDevice>("OVNDevice");
}
