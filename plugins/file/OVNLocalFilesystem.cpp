/*
 * Maps the file plugin's full paths onto one folder of the device and carries out entry lookup,
 * listing, metadata, removal, writing, truncation, reading, copying and moving there. Every
 * operation first turns a full path into a device path through devicePath, which resolves ".."
 * lexically, refuses climbs above the root, confines the resolved parent folder and any final
 * symbolic link inside the root, and otherwise answers ENCODING_ERR. Opens for reading, writing,
 * truncation and file creation go through openBeneath relative to the root, and the read-only flag
 * refuses every operation that would change an item. Copies and cross-device moves are built under
 * a hidden temporary sibling and renamed into place, and every rename goes through one
 * process-wide hook that tests can replace.
 */
#include "plugins/file/OVNLocalFilesystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Mime.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Values.h"

using json = nlohmann::json;

namespace {

// Guards the process-wide rename hook below; it is shared by every instance, not held per file
// system.
std::mutex& renameMutex() {
  static std::mutex mutex;
  return mutex;
}

OVNLocalFilesystem::RenameCall& renameCallSlot() {
  static OVNLocalFilesystem::RenameCall call;
  return call;
}

// Returns 0 or an errno value. The hook is copied out under the lock and called unlocked, so a
// hook installed meanwhile affects only later renames; noReplace maps to RENAME_NOREPLACE, making
// an existing target fail with EEXIST instead of being replaced.
int renameItem(const std::string& from, const std::string& to, bool noReplace) {
  OVNLocalFilesystem::RenameCall call;
  {
    std::lock_guard lock(renameMutex());
    call = renameCallSlot();
  }
  // An installed hook takes over completely; the system call is then not made.
  if (call) return call(from, to, noReplace);
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), noReplace ? RENAME_NOREPLACE : 0) ==
      0) {
    return 0;
  }
  return errno;
}

struct PathState {
  bool exists = false;
  bool isDirectory = false;
};

// stat follows links: a link to a folder reports a folder, and a dangling link reports nothing at
// all, which is why lexists is kept separately.
PathState stateOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, S_ISDIR(st.st_mode)};
}

bool lexists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// A folder that cannot be opened counts as empty.
bool directoryHasEntries(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return false;
  bool has = false;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view name(entry->d_name);
    if (name != "." && name != "..") {
      has = true;
      break;
    }
  }
  ::closedir(dir);
  return has;
}

// Joins with one "/" between, repeated "/" collapsed, no trailing "/".
std::string joinPath(const std::string& base, const std::string& component) {
  // Example: base "/a/" with "b/" gives "/a/b", base "" with "x" gives "/x", and base "/" with ""
  // stays "/".
  std::string joined = base + "/" + component;
  std::string out;
  for (char c : joined) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out.push_back(c);
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

// Components after lexical clean-up; nothing when a ".." would climb above the start.
std::optional<std::vector<std::string>> confinedComponents(const std::string& path) {
  // Example: "/a/./b/../c" gives ["a", "c"], "" gives no components, and "/.." gives nothing
  // because it would leave the root.
  std::vector<std::string> parts;
  size_t pos = 0;
  while (pos <= path.size()) {
    size_t end = path.find('/', pos);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (parts.empty()) return std::nullopt;
      parts.pop_back();
      continue;
    }
    parts.push_back(std::move(part));
  }
  return parts;
}

// Shared by removal, truncation and failed opens: a missing item is NOT_FOUND_ERR, a refusal
// NO_MODIFICATION_ALLOWED_ERR, anything else ABORT_ERR.
int removalCode(int err) {
  if (err == ENOENT) return OVNFileErrorNotFound;
  if (err == EACCES || err == EPERM || err == EROFS) return OVNFileErrorNoModificationAllowed;
  return OVNFileErrorAbort;
}

// Errors not listed, EEXIST from a no-replace rename among them, become INVALID_MODIFICATION_ERR.
int copyMoveCode(int err) {
  if (err == EIO || err == EFBIG) return OVNFileErrorNotReadable;
  if (err == ENOSPC || err == EDQUOT) return OVNFileErrorQuotaExceeded;
  if (err == EACCES || err == EPERM || err == EROFS) return OVNFileErrorNoModificationAllowed;
  return OVNFileErrorInvalidModification;
}

// A free name beside `target` for a copy that is renamed into place when complete.
std::string temporarySibling(const std::string& target) {
  // One counter for the whole process: the process id and a counter value make each candidate
  // unique, and a candidate already taken, even by a dangling link, is skipped.
  static std::atomic<unsigned> counter{0};
  // Example: "/r/a/b.txt" gives candidates like "/r/a/.b.txt.partial-<pid>-<n>", hidden by the
  // leading dot and in the same folder so the later rename stays on one device.
  auto slash = target.find_last_of('/');
  std::string folder = target.substr(0, slash);
  std::string name = target.substr(slash + 1);
  while (true) {
    std::string candidate = folder + "/." + name + ".partial-" + std::to_string(::getpid()) + "-" +
                            std::to_string(counter.fetch_add(1));
    if (!lexists(candidate)) return candidate;
  }
}

// Loops over short writes and retries after EINTR; a write of zero bytes is turned into EIO so the
// loop cannot spin forever.
bool writeAllBytes(int fd, std::span<const uint8_t> data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) {
      errno = EIO;
      return false;
    }
    data = data.subspan(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

// The root is resolved through realpath when it exists, so it matches the resolved paths it is
// compared against; a root that cannot be resolved is kept as given, minus a trailing "/".
OVNLocalFilesystem::OVNLocalFilesystem(std::string name, std::string root, bool readOnly)
    : readOnly_(readOnly) {
  setName(std::move(name));
  if (char* resolved = ::realpath(root.c_str(), nullptr)) {
    root = resolved;
    std::free(resolved);
  }
  if (root.size() > 1 && root.back() == '/') root.pop_back();
  fsRoot_ = std::move(root);
}

std::shared_ptr<OVNLocalFilesystem> OVNLocalFilesystem::create(std::string name, std::string root,
                                                               bool readOnly) {
  return std::make_shared<OVNLocalFilesystem>(std::move(name), std::move(root), readOnly);
}

// Replaces the rename of every instance in the process; an empty function restores the system
// call.
void OVNLocalFilesystem::setRenameCallForTesting(RenameCall call) {
  std::lock_guard lock(renameMutex());
  renameCallSlot() = std::move(call);
}

// Path mapping ---------------------------------------------------------------------------

std::string OVNLocalFilesystem::stripQueryParametersFromPath(const std::string& fullPath) {
  // Everything from the first "?" on is dropped: "/a.txt?x=1" becomes "/a.txt".
  return fullPath.substr(0, fullPath.find('?'));
}

// A plain concatenation with no ".." resolution or confinement, used for the nativeURL of entries:
// "/x" under root "/r" gives "/r/x", "" gives "/r", and a trailing "/" is dropped.
std::string OVNLocalFilesystem::filesystemPathForFullPath(const std::string& fullPath) const {
  std::string path = fsRoot_ == "/" ? stripQueryParametersFromPath(fullPath)
                                    : fsRoot_ + stripQueryParametersFromPath(fullPath);
  if (path.empty()) path = fsRoot_;
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::optional<std::string> OVNLocalFilesystem::fullPathForFileSystemPath(
    const std::string& absolutePath) const {
  // With "/" as root, every absolute path is its own full path.
  if (fsRoot_ == "/") {
    if (absolutePath.empty() || absolutePath.front() != '/') return std::nullopt;
    return absolutePath;
  }
  if (absolutePath == fsRoot_) return std::string();
  // The character after the root must be "/", so with root "/r" the path "/r/a" gives "/a" while
  // "/rb" gives nothing.
  if (absolutePath.size() > fsRoot_.size() &&
      absolutePath.compare(0, fsRoot_.size(), fsRoot_) == 0 &&
      absolutePath[fsRoot_.size()] == '/') {
    return absolutePath.substr(fsRoot_.size());
  }
  return std::nullopt;
}

std::optional<OVNFilesystemURL> OVNLocalFilesystem::URLforFullPath(
    const std::optional<std::string>& fullPath) const {
  if (!fullPath) return std::nullopt;
  std::string escaped = platform::percentEncode(*fullPath, platform::UrlCharacterSet::UrlText);
  std::string text = !fullPath->empty() && fullPath->front() == '/'
                         ? "ovnfile://localhost/" + name() + escaped
                         : "ovnfile://localhost/" + name() + "/" + escaped;
  return OVNFilesystemURL::fileSystemURLWithString(text);
}

std::optional<std::string> OVNLocalFilesystem::devicePath(const std::string& fullPath) const {
  // ".." is resolved lexically before anything is looked up, so "/a/../b" names "/b" and "/.." is
  // refused outright.
  auto parts = confinedComponents(stripQueryParametersFromPath(fullPath));
  if (!parts) return std::nullopt;
  // No components at all, as for "" or "/", means the root itself.
  if (parts->empty()) return fsRoot_;
  std::string parent;
  for (size_t i = 0; i + 1 < parts->size(); ++i) parent += "/" + (*parts)[i];
  // The folder's links are resolved and must stay inside; the last name is kept as it is, so
  // a link there is removed or replaced itself, never what it points to.
  std::optional<std::string> folder =
      platform::FileUtil::confine(fsRoot_, parent.empty() ? "." : parent.substr(1));
  if (!folder) return std::nullopt;
  // The root "/" is handled so the result starts with a single "/".
  std::string path = (*folder == "/" ? "" : *folder) + "/" + parts->back();
  struct stat st;
  // Only a final link that points outside the root is refused; one that stays inside is returned
  // unresolved.
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode) &&
      !platform::FileUtil::confine(fsRoot_, path)) {
    return std::nullopt;
  }
  return path;
}

std::string OVNLocalFilesystem::relativeToRoot(const std::string& devicePath) const {
  // A path outside the root comes back unchanged, still absolute.
  auto rest = fullPathForFileSystemPath(devicePath);
  return rest ? *rest : devicePath;
}

bool OVNLocalFilesystem::isProtected(const std::string& devicePath) const {
  // The root, and any path the optional rootGuard_ accepts, cannot be removed or moved away.
  return devicePath == fsRoot_ || (rootGuard_ && rootGuard_(devicePath));
}

std::optional<std::string> OVNLocalFilesystem::filesystemPathForURL(const OVNFilesystemURL& url) {
  if (!url.fullPath()) return std::nullopt;
  return devicePath(*url.fullPath());
}

std::optional<OVNFilesystemURL> OVNLocalFilesystem::URLforFilesystemPath(const std::string& path) {
  // Only paths at or under the root have a URL; the root itself maps to an empty full path.
  auto fullPath = fullPathForFileSystemPath(path);
  if (!fullPath) return std::nullopt;
  return URLforFullPath(fullPath);
}

// Unlike confinedComponents, a ".." above the start is dropped silently and "." is kept:
// "/a/../../b" gives "/b", "a//b/" gives "a/b", "/a/./b" stays "/a/./b".
std::string OVNLocalFilesystem::normalizePath(const std::string& path) {
  std::string rest = path;
  bool absolute = !rest.empty() && rest.front() == '/';
  if (absolute) rest.erase(0, 1);
  std::vector<std::string> components;
  size_t pos = 0;
  while (pos <= rest.size()) {
    size_t end = rest.find('/', pos);
    if (end == std::string::npos) end = rest.size();
    std::string part = rest.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty()) continue;
    if (part == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(std::move(part));
  }
  std::string out;
  for (size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out += "/";
    out += components[i];
  }
  return absolute ? "/" + out : out;
}

// Booleans count as numbers; a missing key, a string value or a non-object gives false.
bool OVNLocalFilesystem::valueForKeyIsNumber(const json& dict, const std::string& key) {
  if (!dict.is_object()) return false;
  auto it = dict.find(key);
  return it != dict.end() && (it->is_number() || it->is_boolean());
}

// A folder cannot go onto itself or below itself; the "/" added to the prefix keeps "/a" to "/ab"
// allowed while "/a" to "/a/b" is refused.
bool OVNLocalFilesystem::canCopyMoveSrc(const std::string& src, const std::string& dest) {
  if (dest == src) return false;
  std::string prefix = src.ends_with('/') ? src : src + "/";
  return dest.compare(0, prefix.size(), prefix) != 0;
}

// A dot at the start of the name, as in ".profile", is not an extension; an unknown extension
// containing "wav" or "css" anywhere still gets that type.
std::optional<std::string> OVNLocalFilesystem::getMimeTypeFromPath(const std::string& path) {
  std::string name = lastPathComponent(path);
  auto dot = name.find_last_of('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  if (auto type = platform::mimeTypeForExtensionIfKnown(extension)) return type;
  if (extension.find("wav") != std::string::npos) return std::string("audio/wav");
  if (extension.find("css") != std::string::npos) return std::string("text/css");
  return std::nullopt;
}

// Unlike getMimeTypeFromPath, an unknown extension falls back to "application/octet-stream";
// nothing is answered only when no item, not even a dangling link, is there.
std::optional<std::string> OVNLocalFilesystem::mimeTypeForFileAtPath(const std::string& path) {
  if (!lexists(path)) return std::nullopt;
  std::string name = lastPathComponent(path);
  auto dot = name.find_last_of('.');
  std::string extension = dot == std::string::npos || dot == 0 ? "" : name.substr(dot + 1);
  return platform::mimeTypeForExtensionIfKnown(extension).value_or("application/octet-stream");
}

// Entries --------------------------------------------------------------------------------

json OVNLocalFilesystem::makeEntryForPath(const std::string& fullPath, bool isDir) {
  std::string path = fullPath;
  // The name comes from the path without its query, while the entry's fullPath keeps the query; a
  // folder's fullPath gets a trailing "/", so "/a/b" as a folder gives name "b" and fullPath
  // "/a/b/".
  std::string entryName = lastPathComponent(stripQueryParametersFromPath(fullPath));
  if (isDir && !path.ends_with('/')) path += "/";
  std::string device = filesystemPathForFullPath(fullPath);
  // The native URL is built from the unconfined device path and then passed through the URL
  // transformer when one is set.
  std::string nativeURL = platform::Url::fileURLWithPath(device).absoluteString();
  return {{"isFile", !isDir}, {"isDirectory", isDir},     {"name", entryName},
          {"fullPath", path}, {"filesystemName", name()}, {"nativeURL", transformedURL(nativeURL)}};
}

std::optional<json> OVNLocalFilesystem::makeEntryForLocalURL(const OVNFilesystemURL& url) {
  // Nothing when the path leaves the root or nothing is there; stat follows links, so a dangling
  // link counts as missing.
  if (!url.fullPath()) return std::nullopt;
  auto path = devicePath(*url.fullPath());
  if (!path) return std::nullopt;
  PathState state = stateOf(*path);
  if (!state.exists) return std::nullopt;
  return makeEntryForPath(*url.fullPath(), state.isDirectory);
}

OVNFileSystem::Answer OVNLocalFilesystem::entryForLocalURI(const OVNFilesystemURL& url) {
  // A path that leaves the root (ENCODING_ERR) is told apart from one that merely does not exist
  // (NOT_FOUND_ERR).
  if (url.fullPath() && !devicePath(*url.fullPath())) return ioError(OVNFileErrorEncoding);
  if (auto entry = makeEntryForLocalURL(url)) return ok(std::move(*entry));
  return ioError(OVNFileErrorNotFound);
}

OVNFileSystem::Answer OVNLocalFilesystem::getFileForURL(const OVNFilesystemURL& baseURI,
                                                        const std::string& requestedPath,
                                                        const json& options) {
  // A flag is set only when its value is a number or boolean: {"create": "true"} counts as not
  // set.
  auto flag = [&](const char* key) {
    return valueForKeyIsNumber(options, key) && platform::boolValue(options[key]);
  };
  bool create = flag("create");
  bool exclusive = flag("exclusive");
  bool getDir = flag("getDir");
  // A ":" or a NUL anywhere refuses the path; the two-character view is needed so the NUL is in
  // the set at all.
  if (requestedPath.find_first_of(std::string_view(":\0", 2)) != std::string::npos)
    return ioError(OVNFileErrorEncoding);

  std::string base = stripQueryParametersFromPath(baseURI.fullPath().value_or(""));
  // The base itself must lie inside: the normalisation below would quietly clamp its "..".
  if (!devicePath(base)) return ioError(OVNFileErrorEncoding);
  // The requested path is always joined under the base, even when it starts with "/": base "/a"
  // with "/b" gives "/a/b", and "../../x" from "/a" is clamped to "/x".
  auto url = URLforFullPath(normalizePath(joinPath(base, requestedPath)));
  if (!url || !url->fullPath()) return ioError(OVNFileErrorEncoding);
  auto path = devicePath(*url->fullPath());
  if (!path) return ioError(OVNFileErrorEncoding);

  // Checked in order: wrong kind, missing without create, present with create and exclusive; an
  // existing item of the right kind is otherwise answered as it is.
  PathState state = stateOf(*path);
  // An item of the other kind is a mismatch whatever "create" says: it is not what was
  // asked for, and creating cannot make it so.
  if (state.exists && state.isDirectory != getDir) return ioError(OVNFileErrorTypeMismatch);
  if (!state.exists && !create) return ioError(OVNFileErrorNotFound);
  if (state.exists && create && exclusive) return ioError(OVNFileErrorPathExists);
  if (!state.exists) {
    // Read-only is checked only when something would be created, so lookups of existing items
    // still succeed.
    if (readOnly_) return ioError(OVNFileErrorNoModificationAllowed);
    if (getDir) {
      // The parent must already exist; a folder made meanwhile by someone else fails here and
      // answers ABORT_ERR.
      if (::mkdir(path->c_str(), 0777) != 0) {
        platform::log("error creating directory: %@", std::string(std::strerror(errno)));
        return ioError(OVNFileErrorAbort);
      }
    } else {
      // O_EXCL makes a file that appeared since the stat fail with ABORT_ERR rather than be
      // truncated.
      int fd = platform::FileUtil::openBeneath(fsRoot_, relativeToRoot(*path),
                                               O_WRONLY | O_CREAT | O_EXCL, 0666);
      if (fd < 0) return ioError(OVNFileErrorAbort);
      ::close(fd);
    }
  }
  // getDir sets the entry's kind, which matches what exists or what was just created.
  return ok(makeEntryForPath(*url->fullPath(), getDir));
}

OVNFileSystem::Answer OVNLocalFilesystem::getParentForURL(const OVNFilesystemURL& localURI) {
  // Trailing "/" is stripped, then the path is cut after its last "/": "/a/b/" gives "/a/", "/a"
  // gives "/", and "/" or "" gives "", the root.
  std::string full = stripQueryParametersFromPath(localURI.fullPath().value_or(""));
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  std::string parent;
  if (!full.empty() && full != "/") parent = full.substr(0, full.find_last_of('/') + 1);
  auto path = devicePath(parent);
  if (!path) return ioError(OVNFileErrorEncoding);
  PathState state = stateOf(*path);
  if (!state.exists) return ioError(OVNFileErrorNotFound);
  return ok(makeEntryForPath(parent, state.isDirectory));
}

OVNFileSystem::Answer OVNLocalFilesystem::setMetadataForURL(const OVNFilesystemURL& localURI,
                                                            const json& options) {
  // Refused before the options are even looked at.
  if (readOnly_) return ioError(OVNFileErrorNoModificationAllowed);
  auto path = devicePath(localURI.fullPath().value_or(""));
  if (!path) return ioError(OVNFileErrorEncoding);
  // The backup key must hold a number or boolean; its truth decides whether the item is excluded
  // from backups.
  if (!valueForKeyIsNumber(options, "com.apple.MobileBackup")) {
    return metadataRefused(kMetadataKeyMessage);
  }
  bool excluded = platform::boolValue(options["com.apple.MobileBackup"]);
  if (!platform::FileUtil::setExcludedFromBackup(*path, excluded)) {
    return metadataRefused(kMetadataRefusedMessage);
  }
  // Success carries no message.
  return OVNPluginResult::resultWithStatus(OVNCommandStatusOK);
}

// Removal --------------------------------------------------------------------------------

OVNFileSystem::Answer OVNLocalFilesystem::removeFileAtURL(const OVNFilesystemURL& localURI) {
  if (readOnly_) return ioError(OVNFileErrorNoModificationAllowed);
  auto path = devicePath(localURI.fullPath().value_or(""));
  if (!path) return ioError(OVNFileErrorEncoding);
  // Checked before existence, so removing the root answers NO_MODIFICATION_ALLOWED_ERR even if it
  // were missing.
  if (isProtected(*path)) return ioError(OVNFileErrorNoModificationAllowed);
  // lstat, so a dangling link can still be removed.
  if (!lexists(*path)) return ioError(OVNFileErrorNotFound);
  PathState state = stateOf(*path);
  // stat follows links, so a link to a non-empty folder is refused like the folder itself.
  if (state.isDirectory && directoryHasEntries(*path)) {
    return ioError(OVNFileErrorInvalidModification);
  }
  return doRemove(*path);
}

OVNFileSystem::Answer OVNLocalFilesystem::recursiveRemoveFileAtURL(
    const OVNFilesystemURL& localURI) {
  if (readOnly_) return ioError(OVNFileErrorNoModificationAllowed);
  auto path = devicePath(localURI.fullPath().value_or(""));
  if (!path) return ioError(OVNFileErrorEncoding);
  // No existence check here: whatever removeItem reports for a missing item goes through
  // removalCode.
  if (isProtected(*path)) return ioError(OVNFileErrorNoModificationAllowed);
  return doRemove(*path);
}

OVNFileSystem::Answer OVNLocalFilesystem::doRemove(const std::string& fullPath) {
  // removeItem answers 0 or an errno value, which is logged and mapped to a file error.
  int err = platform::FileUtil::removeItem(fullPath);
  if (err == 0) return OVNPluginResult::resultWithStatus(OVNCommandStatusOK);
  platform::log("error removing filesystem entry at %@: %@", fullPath,
                std::string(std::strerror(err)));
  return ioError(removalCode(err));
}

// Listing --------------------------------------------------------------------------------

OVNFileSystem::Answer OVNLocalFilesystem::readEntriesAtURL(const OVNFilesystemURL& localURI) {
  auto path = devicePath(localURI.fullPath().value_or(""));
  if (!path) return ioError(OVNFileErrorEncoding);
  // Any failure to open, a plain file included, answers NOT_FOUND_ERR.
  DIR* dir = ::opendir(path->c_str());
  if (!dir) return ioError(OVNFileErrorNotFound);
  std::vector<std::string> names;
  while (dirent* entry = ::readdir(dir)) {
    std::string_view entryName(entry->d_name);
    if (entryName != "." && entryName != "..") names.emplace_back(entryName);
  }
  ::closedir(dir);
  // Names are sorted bytewise so a listing comes out in a stable order.
  std::sort(names.begin(), names.end());
  json entries = json::array();
  for (const std::string& entryName : names) {
    std::string itemPath = (*path == "/" ? "" : *path) + "/" + entryName;
    auto fullPath = fullPathForFileSystemPath(itemPath);
    // An item whose path does not map back under the root is left out of the listing.
    if (!fullPath) continue;
    // The kind comes from stat, so a dangling link is listed as a file.
    entries.push_back(makeEntryForPath(*fullPath, stateOf(itemPath).isDirectory));
  }
  return ok(std::move(entries));
}

// Writing --------------------------------------------------------------------------------

OVNFileSystem::Answer OVNLocalFilesystem::truncateFileAtURL(const OVNFilesystemURL& localURI,
                                                            uint64_t pos) {
  if (readOnly_) return ioError(OVNFileErrorNoModificationAllowed);
  auto path = devicePath(localURI.fullPath().value_or(""));
  if (!path) return ioError(OVNFileErrorEncoding);
  // Larger positions cannot be represented as a file offset and are refused.
  if (pos > static_cast<uint64_t>(INT64_MAX)) return ioError(OVNFileErrorInvalidModification);
  int fd = platform::FileUtil::openBeneath(fsRoot_, relativeToRoot(*path), O_WRONLY);
  if (fd < 0) {
    int err = errno;
    // These codes from openBeneath are answered as ENCODING_ERR, like other paths that leave the
    // root.
    if (err == EXDEV || err == ELOOP) return ioError(OVNFileErrorEncoding);
    return ioError(removalCode(err));
  }
  // Cutting is free; growing is bounded, or a page could make a file of any size (a sparse
  // terabyte costs nothing to make and everything to read or copy).
  struct stat st;
  // Only growth past both the current size and kMaxReadBytes is refused: a 1 GiB file may be cut
  // to 500 MiB and a 10-byte file grown to 200 MiB, but not to 300 MiB; if fstat fails the check
  // is skipped.
  if (::fstat(fd, &st) == 0 && static_cast<int64_t>(pos) > st.st_size &&
      static_cast<int64_t>(pos) > kMaxReadBytes) {
    ::close(fd);
    return ioError(OVNFileErrorQuotaExceeded);
  }
  bool done = ::ftruncate(fd, static_cast<off_t>(pos)) == 0;
  // errno is saved before fsync and close can change it.
  int err = errno;
  if (done) ::fsync(fd);
  ::close(fd);
  if (!done) return ioError(removalCode(err));
  // The answer is the new length.
  return OVNPluginResult::resultWithStatusMessageAsNSUInteger(OVNCommandStatusOK, pos);
}

OVNFileSystem::Answer OVNLocalFilesystem::writeToFileAtURL(const OVNFilesystemURL& localURL,
                                                           std::span<const uint8_t> data,
                                                           bool append) {
  if (readOnly_) return ioError(OVNFileErrorNoModificationAllowed);
  auto path = devicePath(localURL.fullPath().value_or(""));
  if (!path) return ioError(OVNFileErrorEncoding);
  // An empty write answers 0 without opening anything, so no file is created and none is
  // truncated.
  if (data.empty()) return OVNPluginResult::resultWithStatusMessageAsDouble(OVNCommandStatusOK, 0);
  int fd = platform::FileUtil::openBeneath(
      fsRoot_, relativeToRoot(*path), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC), 0666);
  // Write failures answer with plain error (status 9) rather than an IO error.
  if (fd < 0) return error(OVNFileErrorInvalidModification);
  bool written = writeAllBytes(fd, data);
  // A failing close counts as a failed write, since delayed write errors can surface there.
  if (::close(fd) != 0) written = false;
  if (!written) return error(OVNFileErrorInvalidModification);
  // The answer is the number of bytes written.
  return OVNPluginResult::resultWithStatusMessageAsNSUInteger(OVNCommandStatusOK, data.size());
}

// Copy and move --------------------------------------------------------------------------

void OVNLocalFilesystem::copyFileToURL(const OVNFilesystemURL& destURL, const std::string& newName,
                                       const std::shared_ptr<OVNFileSystem>& srcFs,
                                       const OVNFilesystemURL& srcURL, bool copy,
                                       AnswerCallback callback) {
  // Captures by reference and is used only before this call returns; the later completion holds
  // its own copy of callback.
  auto answer = [&](Answer result) {
    if (callback) callback(std::move(result));
  };
  if (!srcFs) return answer(ioError(OVNFileErrorNotFound));
  // Nothing lands in a read-only file system, and nothing leaves a read-only folder; items
  // moved out of the photo library are copied and stay there.
  if (readOnly_ || (!copy && srcFs->isReadOnly() && srcFs->isDirectoryRooted())) {
    return answer(ioError(OVNFileErrorNoModificationAllowed));
  }
  // A name cut at a NUL would put the item under another name than the one answered.
  if (newName.find('\0') != std::string::npos) return answer(ioError(OVNFileErrorEncoding));
  std::string destFull = stripQueryParametersFromPath(destURL.fullPath().value_or(""));
  auto destDir = devicePath(destFull);
  // The new name is joined under the destination and confined; a name that resolves to the root,
  // such as "" under "/", is refused.
  auto newPath = devicePath(joinPath(destFull, newName));
  if (!destDir || !newPath || *newPath == fsRoot_) return answer(ioError(OVNFileErrorEncoding));
  auto newFullPath = fullPathForFileSystemPath(*newPath);
  if (!newFullPath) return answer(ioError(OVNFileErrorEncoding));
  // The destination must be an existing folder; stat follows links, so a link to a folder is
  // accepted.
  if (!stateOf(*destDir).isDirectory) return answer(ioError(OVNFileErrorNotFound));

  if (!srcFs->isDirectoryRooted()) {
    // Read through the source file system (the photo library); the item stays there. The
    // completion may come later, on the source's own queue.
    auto self = std::static_pointer_cast<OVNLocalFilesystem>(shared_from_this());
    // self keeps this file system alive until the source answers.
    srcFs->readFileAtURL(
        srcURL, 0, -1,
        [self, copy, path = *newPath, fullPath = *newFullPath, callback](
            std::optional<Bytes> data, std::optional<std::string> /*mime*/, int code) {
          Answer result;
          // The target is looked at only when the data arrives, so the checks reflect the state at
          // that moment.
          PathState target = stateOf(path);
          if (!data) {
            result = ioError(code);
          } else if (target.exists && copy) {
            result = ioError(OVNFileErrorPathExists);
          } else if (target.exists && target.isDirectory) {
            result = ioError(OVNFileErrorInvalidModification);
          } else if (!platform::FileUtil::writeAtomically(
                         path,
                         std::string_view(reinterpret_cast<const char*>(data->data()),
                                          data->size()),
                         0644)) {
            result = ioError(OVNFileErrorAbort);
          } else {
            result = ok(self->makeEntryForPath(fullPath, false));
          }
          if (callback) callback(std::move(result));
        });
    return;
  }

  auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(srcFs);
  // A local source is confined by its own root; other directory-rooted sources supply their path
  // through filesystemPathForURL.
  std::optional<std::string> srcPath = local ? local->devicePath(srcURL.fullPath().value_or(""))
                                             : srcFs->filesystemPathForURL(srcURL);
  if (!srcPath) return answer(ioError(OVNFileErrorEncoding));
  // lstat, so a dangling link is still a source.
  if (!lexists(*srcPath)) return answer(ioError(OVNFileErrorNotFound));
  // Only moves check protection; the root of another local file system may be copied, subject to
  // canCopyMoveSrc.
  if (!copy && local && local->isProtected(*srcPath)) {
    return answer(ioError(OVNFileErrorNoModificationAllowed));
  }
  answer(copyOrMove(*srcPath, *newPath, *newFullPath, copy));
}

OVNFileSystem::Answer OVNLocalFilesystem::copyOrMove(const std::string& srcPath,
                                                     const std::string& newPath,
                                                     const std::string& newFullPath, bool copy) {
  // stat follows links, so a link to a folder is copied or moved as a folder.
  bool srcIsDir = stateOf(srcPath).isDirectory;
  PathState target = stateOf(newPath);
  // lstat here, so even a dangling link at the target blocks a copy.
  bool targetThere = lexists(newPath);
  // Refused when source and target are the same path or a folder would land on a file.
  if (newPath == srcPath || (srcIsDir && target.exists && !target.isDirectory)) {
    return ioError(OVNFileErrorInvalidModification);
  }
  // Example: "/r/a" into "/r/a/b" is refused, "/r/a" into "/r/ab" is not.
  if (srcIsDir && !canCopyMoveSrc(srcPath, newPath))
    return ioError(OVNFileErrorInvalidModification);

  if (copy) {
    if (targetThere) return ioError(OVNFileErrorPathExists);
    // Copied under a temporary name, then renamed into place: a failure leaves no partial copy.
    std::string partial = temporarySibling(newPath);
    // copyItem answers 0 or an errno value, mapped below through copyMoveCode.
    int err = platform::FileUtil::copyItem(srcPath, partial);
    // No-replace: an item that appeared at the target meanwhile makes the rename fail with EEXIST,
    // and the partial copy is removed.
    if (err == 0) err = renameItem(partial, newPath, true);
    if (err != 0) {
      platform::FileUtil::removeItem(partial);
      return ioError(copyMoveCode(err));
    }
    return ok(makeEntryForPath(newFullPath, srcIsDir));
  }

  // A file cannot replace a folder, and a folder replaces only an empty folder.
  if (!srcIsDir && target.isDirectory) return ioError(OVNFileErrorInvalidModification);
  if (target.isDirectory && directoryHasEntries(newPath)) {
    return ioError(OVNFileErrorInvalidModification);
  }
  // rename(2) replaces the target in one step, so a failure leaves it as it was.
  int err = renameItem(srcPath, newPath, false);
  // EXDEV means source and target are on different devices, where rename cannot work.
  if (err == EXDEV) {
    // Across devices: copy beside the target, rename over it, then drop the source.
    std::string partial = temporarySibling(newPath);
    err = platform::FileUtil::copyItem(srcPath, partial);
    // This rename may replace the target, as a same-device move does.
    if (err == 0) err = renameItem(partial, newPath, false);
    if (err != 0) {
      platform::FileUtil::removeItem(partial);
    } else {
      // The source is removed only once its copy is in place.
      platform::FileUtil::removeItem(srcPath);
    }
  }
  if (err != 0) return ioError(copyMoveCode(err));
  return ok(makeEntryForPath(newFullPath, srcIsDir));
}

// Reading --------------------------------------------------------------------------------

void OVNLocalFilesystem::readFileAtURL(const OVNFilesystemURL& localURL, int64_t start, int64_t end,
                                       ReadCallback callback) {
  // Captures by reference and is used only before this call returns; every path below calls it
  // exactly once.
  auto finish = [&](std::optional<Bytes> data, std::optional<std::string> mime, int code) {
    if (callback) callback(std::move(data), std::move(mime), code);
  };
  auto path = devicePath(localURL.fullPath().value_or(""));
  if (!path) return finish(std::nullopt, std::nullopt, OVNFileErrorEncoding);
  std::string mime = getMimeTypeFromPath(*path).value_or("*/*");
  int fd = platform::FileUtil::openBeneath(fsRoot_, relativeToRoot(*path), O_RDONLY);
  if (fd < 0) {
    int err = errno;
    // A missing item or folder is NOT_FOUND_ERR, a path leaving the root ENCODING_ERR, anything
    // else NOT_READABLE_ERR.
    int code = err == ENOENT || err == ENOTDIR ? OVNFileErrorNotFound
               : err == EXDEV || err == ELOOP  ? OVNFileErrorEncoding
                                               : OVNFileErrorNotReadable;
    return finish(std::nullopt, std::nullopt, code);
  }
  struct stat st;
  // Folders cannot be read as files.
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    ::close(fd);
    return finish(std::nullopt, std::nullopt, OVNFileErrorNotReadable);
  }
  int64_t from = std::max<int64_t>(start, 0);
  // Anything not a regular file counts as size 0, so it reads as empty without being read from.
  int64_t size = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
  // Example with a 100-byte file: start 10 and end -1 give 90 bytes, end 50 gives 40, and start
  // 200 gives empty data with success.
  int64_t until = end < 0 ? size : std::min(end, size);
  // A range beyond kMaxReadBytes is refused before any allocation; an empty or reversed range
  // passes.
  if (until - from > kMaxReadBytes) {
    ::close(fd);
    return finish(std::nullopt, std::nullopt, OVNFileErrorNotReadable);
  }
  Bytes data;
  if (until > from) {
    data.resize(static_cast<size_t>(until - from));
    size_t filled = 0;
    while (filled < data.size()) {
      ssize_t n = ::pread(fd, data.data() + filled, data.size() - filled,
                          static_cast<off_t>(from + static_cast<int64_t>(filled)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return finish(std::nullopt, std::nullopt, OVNFileErrorNotReadable);
      }
      // End of file before the expected size, as when the file shrank, stops the loop; the data is
      // cut to what was read.
      if (n == 0) break;
      filled += static_cast<size_t>(n);
    }
    data.resize(filled);
  }
  ::close(fd);
  // Success is code 0, even with empty data.
  finish(std::move(data), std::move(mime), 0);
}

void OVNLocalFilesystem::getFileMetadataForURL(const OVNFilesystemURL& localURL,
                                               AnswerCallback callback) {
  auto answer = [&](Answer result) {
    if (callback) callback(std::move(result));
  };
  auto path = devicePath(localURL.fullPath().value_or(""));
  if (!path) return answer(ioError(OVNFileErrorEncoding));
  struct stat st;
  // stat follows links, so a link reports its target's size and time.
  if (::stat(path->c_str(), &st) != 0) {
    int err = errno;
    platform::log("error getting metadata: %@", std::string(std::strerror(err)));
    // Metadata failures answer with plain error (status 9): NOT_FOUND_ERR for a missing item or
    // folder, ABORT_ERR otherwise.
    return answer(
        error(err == ENOENT || err == ENOTDIR ? OVNFileErrorNotFound : OVNFileErrorAbort));
  }
  // fullPath echoes the URL's own, query included; size is 0 for anything that is not a regular
  // file, folders included.
  json record = {{"fullPath", localURL.fullPath().value_or("")},
                 {"type", mimeTypeForFileAtPath(*path).value_or("application/octet-stream")},
                 {"name", lastPathComponent(*path)},
                 {"size", S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : uint64_t{0}}};
  // Milliseconds since the epoch with a fraction: 1 s and 500000 ns give 1000.5.
  record["lastModifiedDate"] = static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
                               static_cast<double>(st.st_mtim.tv_nsec) / 1e6;
  answer(ok(std::move(record)));
}
