/*
 * Keeps one shared UserDefaults per suite in a process-wide registry and backs each with a JSON
 * file whose path is worked out again on every access from the sandbox's preferences directory.
 * Each public read or change takes the instance mutex and calls ensureLoadedLocked, which reloads
 * whenever that path differs from the one last loaded, before touching values_. Every change is
 * written at once through writeLocked; a failed write leaves dirty_ set, so a later synchronize or
 * removal writes again. The registered domain lives beside the stored values in memory only.
 */
#include "platform/foundation/UserDefaults.h"

#include <map>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Values.h"

namespace platform {

namespace {

using json = nlohmann::json;

// A suite name becomes a file name, so it must be one plain path component.
bool isFileName(const std::string& name) {
  // The set is built with an explicit length of 2 so that the NUL character is part of it; a plain
  // literal would end at the slash.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Asked anew on every path computation, so a different main bundle gives the standard suite a
// different file.
std::string standardName() {
  if (std::shared_ptr<Bundle> bundle = Bundle::mainBundle()) {
    std::optional<std::string> identifier = bundle->bundleIdentifier();
    if (identifier && isFileName(*identifier)) return *identifier;
  }
  return "standard";
}

// The standard suite is kept apart from the named ones, so suite("standard") and standard() are
// separate instances that can name the same file.
struct Suites {
  std::mutex mutex;
  std::shared_ptr<UserDefaults> standard;
  std::map<std::string, std::shared_ptr<UserDefaults>> named;
};

Suites& suites() {
  static Suites instance;
  return instance;
}

}  // namespace

UserDefaults::UserDefaults(std::string suiteName) : suiteName_(std::move(suiteName)) {}

std::shared_ptr<UserDefaults> UserDefaults::standard() {
  Suites& all = suites();
  std::lock_guard lock(all.mutex);
  if (!all.standard) all.standard = std::make_shared<UserDefaults>(std::string());
  return all.standard;
}

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
  if (!isFileName(name)) return nullptr;
  Suites& all = suites();
  std::lock_guard lock(all.mutex);
  // operator[] inserts an empty slot on first request, and it is filled under the registry lock,
  // so concurrent callers for one name get the same instance.
  std::shared_ptr<UserDefaults>& slot = all.named[name];
  if (!slot) slot = std::make_shared<UserDefaults>(name);
  return slot;
}

void UserDefaults::resetAll() {
  Suites& all = suites();
  std::lock_guard lock(all.mutex);
  // Takes the registry lock and then each instance's lock inside forget.
  if (all.standard) all.standard->forget();
  for (auto& [name, suite] : all.named) suite->forget();
}

// Unlike loadLocked, this also empties the registered domain.
void UserDefaults::forget() {
  std::lock_guard lock(mutex_);
  loaded_ = false;
  loadedPath_.clear();
  values_ = json::object();
  registered_ = json::object();
  dirty_ = false;
}

// The caller holds mutex_. A folder "/p" with suite "x" gives "/p/x.json"; an empty folder gives
// "", which means memory only.
std::string UserDefaults::currentPathLocked() const {
  std::string folder = Sandbox::preferencesDirectory();
  if (folder.empty()) return {};
  return folder + "/" + (suiteName_.empty() ? standardName() : suiteName_) + ".json";
}

std::string UserDefaults::filePath() const {
  std::lock_guard lock(mutex_);
  return currentPathLocked();
}

void UserDefaults::ensureLoadedLocked() const {
  std::string path = currentPathLocked();
  // Reloading for a new path resets values_ and dirty_, so a change not yet stored for the old
  // path is dropped.
  if (!loaded_ || path != loadedPath_) loadLocked(path);
}

void UserDefaults::loadLocked(const std::string& path) const {
  // Marked loaded before reading, so a missing or unreadable file counts as an empty store and is
  // not read again until the path changes or synchronize runs.
  loaded_ = true;
  loadedPath_ = path;
  values_ = json::object();
  dirty_ = false;
  // Without a home the values live in memory only.
  if (path.empty()) return;
  std::string error;
  std::optional<std::string> text = FileUtil::readFile(path, &error);
  if (!text) return;  // no file yet: nothing stored
  // With exceptions off, malformed text gives a discarded value, which is not an object and falls
  // into the branch below, as valid JSON that is not an object does.
  json parsed = json::parse(*text, nullptr, false);
  if (!parsed.is_object()) {
    platform::log("UserDefaults: ignoring the unreadable file " + path);
    return;
  }
  values_ = std::move(parsed);
}

bool UserDefaults::writeLocked() const {
  if (loadedPath_.empty()) {
    dirty_ = false;
    return true;
  }
  // Invalid UTF-8 in strings is replaced rather than making dump throw.
  std::string text = values_.dump(2, ' ', false, json::error_handler_t::replace);
  text += '\n';
  std::string error;
  if (!FileUtil::writeAtomically(loadedPath_, text, 0600, &error)) {
    platform::log("UserDefaults: cannot store " + loadedPath_ + ": " + error);
    dirty_ = true;
    return false;
  }
  dirty_ = false;
  return true;
}

void UserDefaults::registerDefaults(const json& defaults) {
  if (!defaults.is_object()) return;
  std::lock_guard lock(mutex_);
  for (auto it = defaults.begin(); it != defaults.end(); ++it) registered_[it.key()] = it.value();
}

bool UserDefaults::synchronize() {
  std::lock_guard lock(mutex_);
  std::string path = currentPathLocked();
  // A pending change is written only when it belongs to the current path; otherwise the file is
  // read again.
  if (loaded_ && path == loadedPath_ && dirty_) return writeLocked();
  // Nothing pending: pick up what is on disk now (another process, or a new home).
  loadLocked(path);
  return true;
}

std::optional<json> UserDefaults::objectForKey(const std::string& key) const {
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  // Stored values win over registered ones with the same key.
  if (auto it = values_.find(key); it != values_.end()) return *it;
  if (auto it = registered_.find(key); it != registered_.end()) return *it;
  return std::nullopt;
}

void UserDefaults::setObject(const json& value, const std::string& key) {
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  // The result is ignored; a failure leaves dirty_ set for the next write.
  values_[key] = value;
  writeLocked();
}

void UserDefaults::removeObjectForKey(const std::string& key) {
  std::lock_guard lock(mutex_);
  ensureLoadedLocked();
  // Skips the write only when the key was absent and nothing is pending; otherwise it also retries
  // an earlier failed write.
  if (values_.erase(key) == 0 && !dirty_) return;
  writeLocked();
}

std::optional<std::string> UserDefaults::stringForKey(const std::string& key) const {
  std::optional<json> value = objectForKey(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_number() || value->is_boolean()) return describe(*value);
  return std::nullopt;
}

bool UserDefaults::boolForKey(const std::string& key) const {
  std::optional<json> value = objectForKey(key);
  // JSON null, arrays and objects are unreadable and give false here.
  return value && boolValue(*value);
}

int64_t UserDefaults::integerForKey(const std::string& key) const {
  std::optional<json> value = objectForKey(key);
  return value ? integerValue(*value) : 0;
}

double UserDefaults::doubleForKey(const std::string& key) const {
  std::optional<json> value = objectForKey(key);
  return value ? doubleValue(*value) : 0.0;
}

}  // namespace platform
