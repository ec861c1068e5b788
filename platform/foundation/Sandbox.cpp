#include "platform/foundation/Sandbox.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <vector>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"

namespace fs = std::filesystem;

namespace platform {

namespace {

std::mutex& homeMutex() {
  static std::mutex mutex;
  return mutex;
}

std::string& homeStorage() {
  static std::string home;
  return home;
}

std::string inHome(const char* relative) {
  std::lock_guard lock(homeMutex());
  const std::string& home = homeStorage();
  if (home.empty()) return {};
  return (fs::path(home) / relative).string();
}

// Creates `path` (and its parents) when missing, owner-only: an app's data is private to its
// user. Answers whether it is a real folder.
bool makeFolder(const fs::path& path) {
  fs::path partial;
  for (const fs::path& part : path) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A standard folder of the home: made, or brought back to owner-only when it is ours.
bool makePrivateFolder(const fs::path& path) {
  if (!makeFolder(path)) return false;
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  return (st.st_mode & 0777) == 0700 || ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace

bool Sandbox::setHome(const std::string& path) {
  if (path.empty()) {
    std::lock_guard lock(homeMutex());
    homeStorage().clear();
    return true;
  }
  std::error_code ec;
  fs::path home = fs::absolute(path, ec).lexically_normal();
  if (ec) return false;
  std::string homeText = home.string();
  if (homeText.size() > 1 && homeText.back() == '/') homeText.pop_back();
  home = homeText;

  // A home that is new is made owner-only; one that exists keeps its mode (it may be a folder
  // the user named), while the folders inside it are the app's own and are made private.
  bool ok = makeFolder(home);
  for (const char* folder :
       {"Documents", "Library", "Library/Caches", "Library/Preferences", "tmp"}) {
    ok = ok && makePrivateFolder(home / folder);
  }
  if (!ok) {
    platform::log("Sandbox: cannot create the folders of the home " + homeText);
    return false;
  }
  // Keep the resolved form, so paths handed out compare equal to confined paths.
  if (char* resolved = ::realpath(homeText.c_str(), nullptr)) {
    homeText = resolved;
    std::free(resolved);
  }
  std::lock_guard lock(homeMutex());
  homeStorage() = homeText;
  return true;
}

std::string Sandbox::home() {
  std::lock_guard lock(homeMutex());
  return homeStorage();
}

std::string Sandbox::documentsDirectory() {
  return inHome("Documents");
}
std::string Sandbox::libraryDirectory() {
  return inHome("Library");
}
std::string Sandbox::cachesDirectory() {
  return inHome("Library/Caches");
}
std::string Sandbox::preferencesDirectory() {
  return inHome("Library/Preferences");
}
std::string Sandbox::temporaryDirectory() {
  return inHome("tmp");
}

ScopedTestHome::ScopedTestHome() : previous_(Sandbox::home()) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/orvane-home-XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (::mkdtemp(name.data()) == nullptr) {
    platform::log("ScopedTestHome: mkdtemp failed for " + pattern);
    std::abort();
  }
  path_ = name.data();
  if (!Sandbox::setHome(path_)) std::abort();
  // Paths the code hands out are resolved ones; keep the test's view the same.
  path_ = Sandbox::home();
}

ScopedTestHome::~ScopedTestHome() {
  Sandbox::setHome(previous_);
  if (FileUtil::removeContentsOfDirectory(path_)) ::rmdir(path_.c_str());
}

}  // namespace platform
