#pragma once

#include <atomic>
#include <string>

#include "platform/ui/Geometry.h"

namespace platform {

enum class UserInterfaceIdiom : int { Unspecified = -1, Phone = 0, Pad = 1 };

// Physical orientation of the device, numbered as on the phone.
enum class DeviceOrientation : int {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 3,
  LandscapeRight = 4,
  FaceUp = 5,
  FaceDown = 6,
};

// Orientation of the interface. The landscape values are swapped against the device's:
// turning the device left turns the interface right.
enum class InterfaceOrientation : int {
  Unknown = 0,
  Portrait = 1,
  PortraitUpsideDown = 2,
  LandscapeLeft = 4,
  LandscapeRight = 3,
};

// Masks of interface orientations: bit (1 << orientation number).
enum InterfaceOrientationMask : unsigned {
  InterfaceOrientationMaskPortrait = 1 << 1,
  InterfaceOrientationMaskPortraitUpsideDown = 1 << 2,
  InterfaceOrientationMaskLandscapeRight = 1 << 3,
  InterfaceOrientationMaskLandscapeLeft = 1 << 4,
  InterfaceOrientationMaskLandscape = (1 << 3) | (1 << 4),
  InterfaceOrientationMaskAll = (1 << 1) | (1 << 2) | (1 << 3) | (1 << 4),
  InterfaceOrientationMaskAllButUpsideDown = (1 << 1) | (1 << 3) | (1 << 4),
};

inline bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

// Everything the stand-in reports about the device and its screen. Tests and the desktop
// window install another profile to play another device.
struct DeviceProfile {
  std::string model = "iPhone";
  // The raw hardware identifier; a desktop machine reports its architecture, as a simulator.
  std::string machine = "x86_64";
  std::string systemName = "iOS";
  std::string systemVersion = "14.0";
  UserInterfaceIdiom userInterfaceIdiom = UserInterfaceIdiom::Phone;
  DeviceOrientation orientation = DeviceOrientation::Portrait;
  // Empty: the installation's own (see Device::identifierForVendor); a profile may name one.
  std::string identifierForVendor;
  bool multitaskingSupported = true;
  // The screen in points, portrait.
  Size screenSize{375, 667};
  double screenScale = 2;
  double statusBarHeight = 20;
  // Safe-area insets of a full-screen window in portrait.
  EdgeInsets safeAreaInsets{20, 0, 0, 0};
};

// The current device. Main thread, except screenScale().
class Device {
 public:
  static Device& current();

  const std::string& model() const { return profile_.model; }
  const std::string& machine() const { return profile_.machine; }
  const std::string& systemName() const { return profile_.systemName; }
  const std::string& systemVersion() const { return profile_.systemVersion; }
  UserInterfaceIdiom userInterfaceIdiom() const { return profile_.userInterfaceIdiom; }
  DeviceOrientation orientation() const { return profile_.orientation; }
  // The profile's vendor identifier, else the installation's own: an upper-case random UUID
  // made on first use and kept in the home's Library, so it stays the same across runs and
  // differs between installations. Empty while no home is set.
  std::string identifierForVendor() const;
  bool isMultitaskingSupported() const { return profile_.multitaskingSupported; }

  // Compares dotted version texts numerically ("13.4" < "13.10"); missing parts count as 0.
  static int compareVersions(const std::string& a, const std::string& b);
  bool systemVersionAtLeast(const std::string& version) const {
    return compareVersions(profile_.systemVersion, version) >= 0;
  }

  // Driver: the profile in force, and a new one (the main screen follows).
  const DeviceProfile& profile() const { return profile_; }
  void setProfile(DeviceProfile profile);
  // The profile's screen scale, readable on any thread (image work off the main thread
  // draws at it).
  double screenScale() const { return screenScale_.load(std::memory_order_relaxed); }
  // Driver: turns the device; posts kDeviceOrientationDidChangeNotification while
  // orientation notifications are being generated.
  void setOrientation(DeviceOrientation orientation);

  // Orientation notifications come only between begin and a matching end (calls nest).
  void beginGeneratingDeviceOrientationNotifications() { ++orientationNotifications_; }
  void endGeneratingDeviceOrientationNotifications() {
    if (orientationNotifications_ > 0) --orientationNotifications_;
  }
  bool isGeneratingDeviceOrientationNotifications() const { return orientationNotifications_ > 0; }
  // Tests: no one generates orientation notifications any more.
  void resetOrientationNotifications() { orientationNotifications_ = 0; }

 private:
  DeviceProfile profile_;
  // The installation's vendor identifier, read or made for the home whose Library this is.
  mutable std::string installationLibrary_;
  mutable std::string installationIdentifier_;
  int orientationNotifications_ = 0;
  std::atomic<double> screenScale_{DeviceProfile{}.screenScale};
};

inline constexpr const char* kDeviceOrientationDidChangeNotification =
    "UIDeviceOrientationDidChangeNotification";

}  // namespace platform
