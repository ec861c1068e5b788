#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// An application bundle: a folder with `Info.plist` (XML or binary), `config.xml` and `www/`.
// A bundle is immutable once made (its information dictionary is read once), so it may be
// used from any thread.
class Bundle {
 public:
  // The application's own bundle, set by main() or a test; nullptr until then.
  static std::shared_ptr<Bundle> mainBundle();
  // Sets the main bundle (an empty path clears it). Answers false when `path` is not a
  // folder; the main bundle is then cleared.
  static bool setMainBundlePath(const std::string& path);

  // The bundle at `path`, or nullptr when it is not a folder.
  static std::shared_ptr<Bundle> bundleWithPath(const std::string& path);

  // Absolute path of the bundle folder, with symbolic links resolved.
  const std::string& bundlePath() const { return path_; }
  // Folder holding the bundle's resources (the bundle folder itself: bundles are flat).
  const std::string& resourcePath() const { return path_; }

  // Contents of Info.plist; an empty object when it is missing or unreadable.
  const nlohmann::json& infoDictionary() const { return info_; }
  std::optional<nlohmann::json> objectForInfoDictionaryKey(const std::string& key) const;
  // "CFBundleIdentifier" and "CFBundleExecutable" when they are texts.
  std::optional<std::string> bundleIdentifier() const;
  std::optional<std::string> executableName() const;

  // Path of an existing resource (file or folder) named `name` with extension `type` in the
  // bundle folder `directory` (relative to the bundle). `type` may be empty, with or
  // without the extension in `name`; `name` may hold folders ("www/orvane", "js").
  // Nothing when it does not exist or leads outside the bundle.
  std::optional<std::string> pathForResource(const std::string& name, const std::string& type = "",
                                             const std::string& directory = "") const;

  // The localised text for `key` from the string table "Localizable.json" (a JSON object)
  // in the bundle folder `directory`; the key itself when the table or the key is missing.
  std::string localizedStringForKey(const std::string& key,
                                    const std::string& directory = "") const;

  Bundle(std::string path, nlohmann::json info);

 private:
  std::string path_;
  nlohmann::json info_;
};

}  // namespace platform
