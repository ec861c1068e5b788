#include "platform/foundation/Sandbox.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "platform/foundation/Log.h"

namespace fs = std::filesystem;

namespace platform {
namespace {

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
  EXPECT_EQ(modeOf(Sandbox::temporaryDirectory()) & 07777, 0700u);
}

TEST(SandboxTest, TheTemporaryFolderIsMadePrivateWhenItExists) {
  ScopedTestHome outer;
  fs::path home = fs::path(outer.path()) / "app";
  fs::create_directories(home / "tmp");
  fs::permissions(home / "tmp", fs::perms::all);
  ASSERT_TRUE(Sandbox::setHome(home.string()));
  EXPECT_EQ(modeOf((home / "tmp").string()) & 07777, 0700u);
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
    std::fclose(f);
  }
  LogCapture log(true);
  EXPECT_FALSE(Sandbox::setHome(file + "/home"));
  EXPECT_TRUE(log.contains("Sandbox: cannot create the folders of the home " + file + "/home"));
  EXPECT_EQ(Sandbox::home(), home.path());
}

}  // namespace
}  // namespace platform
