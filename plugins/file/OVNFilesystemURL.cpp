/*
 * Parses URL text into the three parts of an OVNFilesystemURL: the URL itself, a file system name
 * and a full path. For "ovnfile" URLs on host "localhost" the path is percent-decoded and split:
 * the component after the leading "/" is the name, and everything from the next "/" on, with any
 * query appended, is the full path. For "assets-library" URLs the name is fixed and the full path
 * is the absolute text after the prefix. Any other URL, or a path that decodes to a NUL or to
 * bytes that are not UTF-8, leaves both name and path unset, and unparsable text leaves the URL
 * unset as well.
 */
#include "plugins/file/OVNFilesystemURL.h"

#include <vector>

#include "platform/foundation/Text.h"

namespace {

constexpr std::string_view kAssetsLibraryPrefix = "assets-library:/";

bool isLocalFileSystemURL(const platform::Url& url) {
  // Only host "localhost" counts; the same scheme with any other host gets neither a name nor a
  // full path.
  return url.scheme() == "ovnfile" && url.host() == "localhost";
}

// The decoded path, or nothing when it holds bytes no file name can: NUL, or bytes that are
// not UTF-8.
std::optional<std::string> usableDecodedPath(const platform::Url& url) {
  std::optional<std::string> decoded = platform::percentDecode(url.path());
  if (!decoded || decoded->find('\0') != std::string::npos || !platform::isValidUTF8(*decoded)) {
    return std::nullopt;
  }
  return decoded;
}

// Path components as the platform splits them: a leading "/" is a component of its own,
// repeated "/" count as one, and a trailing "/" is a last "/" component.
std::vector<std::string> pathComponents(std::string_view path) {
  // Example: "/temporary/a/" gives ["/", "temporary", "a", "/"], and "/" alone gives just ["/"].
  std::vector<std::string> components;
  if (path.empty()) return components;
  if (path.front() == '/') components.emplace_back("/");
  size_t pos = 0;
  while (pos < path.size()) {
    while (pos < path.size() && path[pos] == '/') ++pos;
    if (pos >= path.size()) break;
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    components.emplace_back(path.substr(pos, end - pos));
    pos = end;
  }
  // The trailing "/" marker is added only after a real component, so a lone "/" stays a single
  // component.
  if (path.size() > 1 && path.back() == '/' && components.size() > 1) components.emplace_back("/");
  return components;
}

}  // namespace

OVNFilesystemURL OVNFilesystemURL::fileSystemURLWithString(std::string_view text) {
  std::optional<platform::Url> url = platform::Url::parse(text);
  if (!url) return OVNFilesystemURL();
  return fileSystemURLWithURL(*url);
}

OVNFilesystemURL OVNFilesystemURL::fileSystemURLWithURL(const platform::Url& url) {
  OVNFilesystemURL made;
  made.url_ = url;
  made.fileSystemName_ = filesystemNameForLocalURI(url);
  made.fullPath_ = fullPathForLocalURI(url);
  return made;
}

std::optional<std::string> OVNFilesystemURL::filesystemNameForLocalURI(const platform::Url& url) {
  if (isLocalFileSystemURL(url)) {
    std::optional<std::string> path = usableDecodedPath(url);
    if (!path) return std::nullopt;
    std::vector<std::string> components = pathComponents(*path);
    // "" or "/" has no component after the root, so there is no name; "/persistent/x" gives
    // "persistent".
    if (components.size() < 2) return std::nullopt;
    return components[1];
  }
  if (url.scheme() == "assets-library") return std::string("assets-library");
  return std::nullopt;
}

std::optional<std::string> OVNFilesystemURL::fullPathForLocalURI(const platform::Url& url) {
  if (isLocalFileSystemURL(url)) {
    std::optional<std::string> path = usableDecodedPath(url);
    if (!path) return std::nullopt;
    // The query is appended to the already decoded path, so the full path keeps it as "?query".
    if (url.query()) *path += "?" + *url.query();
    // The search starts after the first character: "/persistent/a/b" gives "/a/b", "/persistent/"
    // gives "/", and "/persistent" or "/" gives an empty full path.
    size_t slash = path->size() > 1 ? path->find('/', 1) : std::string::npos;
    if (slash == std::string::npos) return std::string();
    return path->substr(slash);
  }
  if (url.scheme() == "assets-library") {
    const std::string& text = url.absoluteString();
    // Text no longer than the prefix gives an empty full path rather than nothing.
    if (text.size() <= kAssetsLibraryPrefix.size()) return std::string();
    return text.substr(kAssetsLibraryPrefix.size());
  }
  return std::nullopt;
}

nlohmann::json OVNFilesystemURL::record() const {
  auto orNull = [](const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
  };
  return {{"url", url_ ? nlohmann::json(url_->absoluteString()) : nlohmann::json(nullptr)},
          {"fileSystemName", orNull(fileSystemName_)},
          {"fullPath", orNull(fullPath_)}};
}
