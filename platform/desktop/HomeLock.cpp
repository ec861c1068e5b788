/*
 * Takes the home lock by opening the lock file and placing a non-blocking exclusive flock on it,
 * keeping the descriptor open until destruction.
 */
#include "platform/desktop/HomeLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

namespace platform::desktop {

HomeLock::~HomeLock() {
  if (fd_ >= 0) ::close(fd_);
}

std::string HomeLock::lockPath(const std::string& home) {
  return home + "/.orvane-shell.lock";
}

HomeLock::Result HomeLock::acquire(const std::string& home) {
  // A second call on an object that already holds a lock answers Locked without opening anything,
  // whatever home it names.
  if (fd_ >= 0) return Result::Locked;
  int fd = ::open(lockPath(home).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return Result::Failed;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // errno is read before close, which could change it. EWOULDBLOCK means another open descriptor
    // holds the lock; any other error is a plain failure.
    bool held = errno == EWOULDBLOCK;
    ::close(fd);
    return held ? Result::HeldElsewhere : Result::Failed;
  }
  fd_ = fd;
  return Result::Locked;
}

}  // namespace platform::desktop
