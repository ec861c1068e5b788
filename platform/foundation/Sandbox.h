#pragma once

#include <string>

namespace platform {

// The application's home folder and the standard folders inside it:
//   <home>/Documents, <home>/Library, <home>/Library/Caches, <home>/Library/Preferences,
//   <home>/tmp (never the shared /tmp). An app's data is private to its user: the standard
//   folders are owner-only (0700), and so is a home that did not exist yet.
//
// main() sets the home once; tests set a fresh one per test (ScopedTestHome). Until a home is
// set every folder is the empty string, so nothing is written anywhere by accident.
// Thread-safe.
class Sandbox {
 public:
  // Makes `path` absolute, creates it and all the standard folders, and makes it the home.
  // An empty path clears the home. Answers false (and keeps the previous home) when the
  // folders cannot be created.
  static bool setHome(const std::string& path);

  static std::string home();
  static std::string documentsDirectory();
  static std::string libraryDirectory();
  static std::string cachesDirectory();
  static std::string preferencesDirectory();
  static std::string temporaryDirectory();
};

// Test helper: makes a fresh home in a new mkdtemp folder, sets it, and on destruction
// removes the folder and restores the home that was set before.
class ScopedTestHome {
 public:
  ScopedTestHome();
  ~ScopedTestHome();
  ScopedTestHome(const ScopedTestHome&) = delete;
  ScopedTestHome& operator=(const ScopedTestHome&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
};

}  // namespace platform
