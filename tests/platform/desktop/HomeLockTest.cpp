/*
 * Checks that one HomeLock at a time can hold a home directory. A second lock is refused while the
 * first is alive and succeeds once the first is destroyed. The lock file is readable and writable
 * by its owner only, and a symbolic link at the lock path makes acquiring fail.
 */
#include "platform/desktop/HomeLock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/foundation/Sandbox.h"

namespace platform::desktop {
namespace {

namespace fs = std::filesystem;

TEST(HomeLockTest, OneHolderPerHomeUntilItIsGone) {
  ScopedTestHome home;
  auto first = std::make_unique<HomeLock>();
  ASSERT_EQ(first->acquire(home.path()), HomeLock::Result::Locked);
  struct stat st {};
  ASSERT_EQ(::lstat(HomeLock::lockPath(home.path()).c_str(), &st), 0);
  // Only the permission bits are compared. lstat reads the lock file itself, not anything it might
  // point to.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  HomeLock second;
  EXPECT_EQ(second.acquire(home.path()), HomeLock::Result::HeldElsewhere);
  first.reset();
  EXPECT_EQ(second.acquire(home.path()), HomeLock::Result::Locked);
}

TEST(HomeLockTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
  ScopedTestHome home;
  fs::path target = fs::path(home.path()) / "elsewhere";
  fs::create_symlink(target, HomeLock::lockPath(home.path()));
  HomeLock lock;
  EXPECT_EQ(lock.acquire(home.path()), HomeLock::Result::Failed);
  // Failing must also leave the link's target uncreated.
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace platform::desktop
