#pragma once

// The parsed form of a URL that names a file of one of the file plugin's file systems:
//   ovnfile://localhost/<file system name><full path>
//   assets-library://asset/asset.JPG?id=1000000001&ext=JPG (the photo library's own URLs)
// An immutable value; anything else has no file system name and no full path.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/foundation/Url.h"

class OVNFilesystemURL {
 public:
  static OVNFilesystemURL fileSystemURLWithString(std::string_view text);
  static OVNFilesystemURL fileSystemURLWithURL(const platform::Url& url);

  // The URL as parsed; nothing when the text is not a URL.
  const std::optional<platform::Url>& url() const { return url_; }
  const std::optional<std::string>& fileSystemName() const { return fileSystemName_; }
  // Begins with "/" or is empty; escapes decoded, a query kept as "?query".
  const std::optional<std::string>& fullPath() const { return fullPath_; }

  static std::optional<std::string> filesystemNameForLocalURI(const platform::Url& url);
  static std::optional<std::string> fullPathForLocalURI(const platform::Url& url);

  // {"url", "fileSystemName", "fullPath"}, null for nothing: the answer of the class
  // operation "fileSystemURLWithString:".
  nlohmann::json record() const;

 private:
  OVNFilesystemURL() = default;

  std::optional<platform::Url> url_;
  std::optional<std::string> fileSystemName_;
  std::optional<std::string> fullPath_;
};
