/*
 * Represents a bundle folder with the information dictionary read from its Info.plist, and keeps
 * one process-wide main bundle behind a mutex. bundleWithPath resolves the folder before reading.
 * A resource lookup passes the relative name and the bundle path to FileUtil::confine, and counts
 * a missing answer or a missing file as not found. Localized strings come from the
 * Localizable.json found that way.
 */
#include "platform/foundation/Bundle.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <mutex>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/PropertyList.h"

namespace platform {

namespace {

std::mutex& mainMutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<Bundle>& mainStorage() {
  static std::shared_ptr<Bundle> bundle;
  return bundle;
}

std::optional<std::string> textForKey(const nlohmann::json& info, const char* key) {
  auto it = info.find(key);
  if (it == info.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Bundle::Bundle(std::string path, nlohmann::json info)
    : path_(std::move(path)), info_(std::move(info)) {}

std::shared_ptr<Bundle> Bundle::bundleWithPath(const std::string& path) {
  // An embedded NUL would cut the path short at c_str, so it is refused. realpath then makes the
  // path absolute and resolves links, and it fails for a missing path.
  if (path.empty() || path.find('\0') != std::string::npos) return nullptr;
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (!resolved) return nullptr;
  std::string real(resolved);
  std::free(resolved);
  struct stat st;
  if (::stat(real.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return nullptr;

  nlohmann::json info = nlohmann::json::object();
  std::string infoPath = real + "/Info.plist";
  // A bundle without an Info.plist gets an empty dictionary. An unreadable or non-dictionary one
  // is logged and also gives an empty dictionary rather than a failure.
  if (::stat(infoPath.c_str(), &st) == 0) {
    std::optional<nlohmann::json> parsed = PropertyList::readFile(infoPath);
    if (parsed && parsed->is_object()) {
      info = std::move(*parsed);
    } else {
      platform::log("Bundle: cannot read the information property list " + infoPath);
    }
  }
  return std::make_shared<Bundle>(std::move(real), std::move(info));
}

std::shared_ptr<Bundle> Bundle::mainBundle() {
  std::lock_guard lock(mainMutex());
  return mainStorage();
}

bool Bundle::setMainBundlePath(const std::string& path) {
  // The bundle is built outside the lock. A path that fails still replaces the main bundle with
  // none and returns false. An empty path clears it and returns true.
  std::shared_ptr<Bundle> bundle = path.empty() ? nullptr : bundleWithPath(path);
  std::lock_guard lock(mainMutex());
  mainStorage() = bundle;
  return path.empty() || bundle != nullptr;
}

std::optional<nlohmann::json> Bundle::objectForInfoDictionaryKey(const std::string& key) const {
  auto it = info_.find(key);
  if (it == info_.end()) return std::nullopt;
  return *it;
}

std::optional<std::string> Bundle::bundleIdentifier() const {
  return textForKey(info_, "CFBundleIdentifier");
}

std::optional<std::string> Bundle::executableName() const {
  return textForKey(info_, "CFBundleExecutable");
}

std::optional<std::string> Bundle::pathForResource(const std::string& name, const std::string& type,
                                                   const std::string& directory) const {
  if (name.empty()) return std::nullopt;
  std::string file = name;
  if (!type.empty()) {
    std::string_view extension(type);
    // One leading dot is dropped, so "json" and ".json" both give "Localizable.json". A type of
    // just "." is refused.
    if (extension.front() == '.') extension.remove_prefix(1);
    if (extension.empty()) return std::nullopt;
    file += ".";
    file += extension;
  }
  std::optional<std::string> path =
      FileUtil::confine(path_, directory.empty() ? file : directory + "/" + file);
  if (!path) return std::nullopt;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return std::nullopt;
  return path;
}

std::string Bundle::localizedStringForKey(const std::string& key,
                                          const std::string& directory) const {
  auto path = pathForResource("Localizable", "json", directory);
  // Each failure falls back to the key itself: no file, an unreadable file, text that is not a
  // JSON object, or a key that is absent or not a string.
  if (!path) return key;
  auto text = FileUtil::readFile(*path);
  if (!text) return key;
  auto table = parseJson(*text);
  if (!table || !table->is_object()) return key;
  auto it = table->find(key);
  return (it != table->end() && it->is_string()) ? it->get<std::string>() : key;
}

}  // namespace platform
