#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// Persistent key-value preferences, one JSON file per suite under
// <home>/Library/Preferences/<name>.json (mode 0600). The standard suite is named after the
// main bundle's identifier, or "standard" when there is no main bundle.
//
// Every change is written at once, atomically, so nothing is lost when the process ends.
// Reads consult the stored values first, then the registered (volatile) domain, which is
// never stored. A suite follows the sandbox: when the home (or the main bundle) changes, it
// loads the file of the new place on next use. Thread-safe.
class UserDefaults {
 public:
  static std::shared_ptr<UserDefaults> standard();
  // A named suite ("skelmar-plugin-push"). nullptr when the name cannot be a file name
  // (empty, ".", "..", or holding '/' or NUL).
  static std::shared_ptr<UserDefaults> suite(const std::string& name);
  // Test helper: forgets every suite's loaded values and registered domain, as a restart
  // would; the next use reads the files again.
  static void resetAll();

  // Merges the keys of a JSON object into the registered domain (not stored).
  void registerDefaults(const nlohmann::json& defaults);
  // Writes any change not yet on disk and reloads from disk when nothing is pending.
  // Answers whether the stored file is up to date.
  bool synchronize();

  std::optional<nlohmann::json> objectForKey(const std::string& key) const;
  void setObject(const nlohmann::json& value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // Text values as they are; numbers and booleans as their text; nothing otherwise.
  std::optional<std::string> stringForKey(const std::string& key) const;
  // Readings with the platform's value rules; false / 0 / 0.0 when missing.
  bool boolForKey(const std::string& key) const;
  int64_t integerForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;

  // The suite's name ("" for the standard suite, whose file name follows the main bundle).
  const std::string& suiteName() const { return suiteName_; }
  // The file the suite is kept in now; empty while no home is set.
  std::string filePath() const;

  explicit UserDefaults(std::string suiteName);

 private:
  std::string currentPathLocked() const;
  void ensureLoadedLocked() const;
  void loadLocked(const std::string& path) const;
  bool writeLocked() const;
  void forget();

  const std::string suiteName_;
  mutable std::mutex mutex_;
  mutable bool loaded_ = false;
  mutable std::string loadedPath_;
  mutable nlohmann::json values_ = nlohmann::json::object();
  mutable bool dirty_ = false;
  nlohmann::json registered_ = nlohmann::json::object();
};

}  // namespace platform
