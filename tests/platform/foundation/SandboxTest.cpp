/*
 * Tests the sandbox home. Setting it creates Documents, Library, Library/Caches,
 * Library/Preferences and tmp, all owner-only. Scoped test homes nest, restore the previous home
 * and remove their folder. An empty home yields empty paths. A home that cannot be created is
 * refused with a log line and the old home is kept.
 */
#include "platform/foundation/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/foundation/Log.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

// Returns the mode of the path itself, not of a link's target. It returns 0 when the path cannot
// be read, so a missing folder fails S_ISDIR and any mode check.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode;
}

TEST(SandboxTest, SettingTheHomeCreatesTheStandardFolders) {
  ScopedTestHome home;
  const std::string& h = home.path();
  EXPECT_EQ(Sandbox::home(), h);
  EXPECT_EQ(Sandbox::documentsDirectory(), h + "/Documents");
  EXPECT_EQ(Sandbox::libraryDirectory(), h + "/Library");
  EXPECT_EQ(Sandbox::cachesDirectory(), h + "/Library/Caches");
  EXPECT_EQ(Sandbox::preferencesDirectory(), h + "/Library/Preferences");
  EXPECT_EQ(Sandbox::temporaryDirectory(), h + "/tmp");
  for (const std::string& folder :
       {Sandbox::documentsDirectory(), Sandbox::libraryDirectory(), Sandbox::cachesDirectory(),
        Sandbox::preferencesDirectory(), Sandbox::temporaryDirectory()}) {
    EXPECT_TRUE(S_ISDIR(modeOf(folder))) << folder;
  }
}

// An app's data is private to its user: a new home and every standard folder are owner-only,
// also under a permissive umask, and folders left open by an earlier run are closed.
TEST(SandboxTest, TheHomeAndItsFoldersAreOwnerOnly) {
  ScopedTestHome outer;
  // A 022 umask would leave new folders group- and world-readable. The sandbox must still give
  // 0700.
  mode_t previous = ::umask(022);
  fs::path fresh = fs::path(outer.path()) / "new/app";
  bool made = Sandbox::setHome(fresh.string());
  fs::path existing = fs::path(outer.path()) / "old";
  for (const char* folder : {"Documents", "Library/Caches", "tmp"}) {
    fs::create_directories(existing / folder);
    // These folders start fully open, so reusing this home must narrow them.
    fs::permissions(existing / folder, fs::perms::all);
  }
  bool reused = made && Sandbox::setHome(existing.string());
  ::umask(previous);
  ASSERT_TRUE(reused);
  EXPECT_EQ(modeOf(fresh.string()) & 07777, 0700u);
  // The intermediate folder made for the new home, new, is owner-only too.
  EXPECT_EQ(modeOf(fresh.parent_path().string()) & 07777, 0700u);
  for (const fs::path& home : {fresh, existing}) {
    for (const char* folder :
         {"Documents", "Library", "Library/Caches", "Library/Preferences", "tmp"}) {
      EXPECT_EQ(modeOf((home / folder).string()) & 07777, 0700u) << home / folder;
    }
  }
}

TEST(SandboxTest, ScopedHomesNestAndCleanUp) {
  std::string before = Sandbox::home();
  std::string outerPath, innerPath;
  {
    ScopedTestHome outer;
    outerPath = outer.path();
    {
      ScopedTestHome inner;
      innerPath = inner.path();
      EXPECT_NE(innerPath, outerPath);
      EXPECT_EQ(Sandbox::home(), innerPath);
    }
    EXPECT_EQ(Sandbox::home(), outerPath);
    // Leaving a scope deletes that home's folder and restores the home that came before.
    EXPECT_FALSE(fs::exists(innerPath));
  }
  EXPECT_EQ(Sandbox::home(), before);
  EXPECT_FALSE(fs::exists(outerPath));
}

TEST(SandboxTest, WithoutAHomeEveryFolderIsEmpty) {
  ScopedTestHome home;  // restores the previous home afterwards
  ASSERT_TRUE(Sandbox::setHome(""));
  EXPECT_EQ(Sandbox::home(), "");
  EXPECT_EQ(Sandbox::documentsDirectory(), "");
  EXPECT_EQ(Sandbox::temporaryDirectory(), "");
}

TEST(SandboxTest, AHomeThatCannotBeCreatedKeepsThePreviousOne) {
  ScopedTestHome home;
  std::string file = home.path() + "/plain-file";
  {
    std::FILE* f = std::fopen(file.c_str(), "w");
    // A plain file where a folder is needed makes creating file/home fail.
    std::fclose(f);
  }
  LogCapture log(true);
  EXPECT_FALSE(Sandbox::setHome(file + "/home"));
  EXPECT_TRUE(log.contains("Sandbox: cannot create the folders of the home " + file + "/home"));
  EXPECT_EQ(Sandbox::home(), home.path());
}

}  // namespace
}  // namespace platform
