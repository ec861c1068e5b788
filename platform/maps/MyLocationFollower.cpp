/*
 * A location manager of its own starts when the follower is created and stops when it is
 * destroyed, and every new fix goes to the onFix callback.
 */
#include "platform/maps/MyLocationFollower.h"

namespace platform {

std::shared_ptr<MyLocationFollower> MyLocationFollower::create(
    std::function<void(const Location&)> onFix) {
  std::shared_ptr<MyLocationFollower> follower(new MyLocationFollower(std::move(onFix)));
  follower->manager_ = LocationManager::create();
  // The delegate is set before updates start, so the first fix reaches the follower.
  follower->manager_->setDelegate(follower);
  follower->manager_->startUpdatingLocation();
  return follower;
}

MyLocationFollower::~MyLocationFollower() {
  manager_->stopUpdatingLocation();
  manager_->setDelegate({});
}

void MyLocationFollower::didUpdateToLocation(LocationManager& /*manager*/,
                                             const Location& newLocation,
                                             const std::optional<Location>& /*oldLocation*/) {
  if (onFix_) onFix_(newLocation);
}

}  // namespace platform
