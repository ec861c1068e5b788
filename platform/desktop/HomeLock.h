#pragma once

#include <string>

namespace platform::desktop {

// An exclusive lock on an app's home, held for the life of the object: two shells on one home
// would share its web storage and settings. The lock is an flock on `<home>/.orvane-shell.lock`
// (made 0600, never through a symbolic link); the system drops it when the process ends.
class HomeLock {
 public:
  HomeLock() = default;
  ~HomeLock();
  HomeLock(const HomeLock&) = delete;
  HomeLock& operator=(const HomeLock&) = delete;

  enum class Result { Locked, HeldElsewhere, Failed };
  Result acquire(const std::string& home);
  static std::string lockPath(const std::string& home);

 private:
  int fd_ = -1;
};

}  // namespace platform::desktop
