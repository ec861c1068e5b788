#pragma once

#include <functional>
#include <memory>

#include "platform/location/LocationManager.h"

namespace platform {

// Keeps a map's my-location dot on the device's position: a location manager of the map's
// own runs while the follower lives and hands every fix on.
class MyLocationFollower : public LocationManagerDelegate {
 public:
  static std::shared_ptr<MyLocationFollower> create(std::function<void(const Location&)> onFix);
  ~MyLocationFollower() override;

  void didUpdateToLocation(LocationManager& manager, const Location& newLocation,
                           const std::optional<Location>& oldLocation) override;

 private:
  explicit MyLocationFollower(std::function<void(const Location&)> onFix)
      : onFix_(std::move(onFix)) {}
  std::function<void(const Location&)> onFix_;
  std::shared_ptr<LocationManager> manager_;
};

}  // namespace platform
