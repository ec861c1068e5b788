#include "platform/ui/Device.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace platform {

Device& Device::current() {
  static Device device;
  return device;
}

void Device::setProfile(DeviceProfile profile) {
  profile_ = std::move(profile);
  screenScale_.store(profile_.screenScale, std::memory_order_relaxed);
}

void Device::setOrientation(DeviceOrientation orientation) {
  if (profile_.orientation == orientation) return;
  profile_.orientation = orientation;
  if (!isGeneratingDeviceOrientationNotifications()) return;
  NotificationCenter::defaultCenter().post(kDeviceOrientationDidChangeNotification, this);
}

int Device::compareVersions(const std::string& a, const std::string& b) {
  auto parts = [](const std::string& text) {
    std::vector<long> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, '.')) out.push_back(std::strtol(item.c_str(), nullptr, 10));
    return out;
  };
  auto pa = parts(a), pb = parts(b);
  for (std::size_t i = 0; i < std::max(pa.size(), pb.size()); ++i) {
    long x = i < pa.size() ? pa[i] : 0, y = i < pb.size() ? pb[i] : 0;
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

}  // namespace platform
