#pragma once

// A file system rooted at a folder of the device: "temporary", "persistent" and the extra
// ones ("library", "documents", "cache", "bundle", "root", ...).
//
// Every device path it touches stays beneath its root: the full path is decoded once (by
// OVNFilesystemURL), normalised, and its folder's links resolved; a path that would leave the
// root is refused with IO error 5. Files are opened beneath the root folder, trees are
// removed and copied without following links. A read-only file system (the bundle) refuses
// every change, and moves out of it, with IO error 6 before the disk is touched.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "plugins/file/OVNFileSystem.h"

class OVNLocalFilesystem : public OVNFileSystem {
 public:
  // initWithName:root: (the root is taken as given, its links resolved when it exists).
  static std::shared_ptr<OVNLocalFilesystem> create(std::string name, std::string root,
                                                    bool readOnly = false);

  const std::string& fsRoot() const { return fsRoot_; }

  Answer entryForLocalURI(const OVNFilesystemURL& url) override;
  Answer getFileForURL(const OVNFilesystemURL& baseURI, const std::string& requestedPath,
                       const nlohmann::json& options) override;
  Answer getParentForURL(const OVNFilesystemURL& localURI) override;
  Answer setMetadataForURL(const OVNFilesystemURL& localURI,
                           const nlohmann::json& options) override;
  Answer removeFileAtURL(const OVNFilesystemURL& localURI) override;
  Answer recursiveRemoveFileAtURL(const OVNFilesystemURL& localURI) override;
  Answer readEntriesAtURL(const OVNFilesystemURL& localURI) override;
  Answer truncateFileAtURL(const OVNFilesystemURL& localURI, uint64_t pos) override;
  Answer writeToFileAtURL(const OVNFilesystemURL& localURL, std::span<const uint8_t> data,
                          bool append) override;
  void copyFileToURL(const OVNFilesystemURL& destURL, const std::string& newName,
                     const std::shared_ptr<OVNFileSystem>& srcFs, const OVNFilesystemURL& srcURL,
                     bool copy, AnswerCallback callback) override;
  void readFileAtURL(const OVNFilesystemURL& localURL, int64_t start, int64_t end,
                     ReadCallback callback) override;
  void getFileMetadataForURL(const OVNFilesystemURL& localURL, AnswerCallback callback) override;
  std::optional<nlohmann::json> makeEntryForLocalURL(const OVNFilesystemURL& url) override;
  nlohmann::json makeEntryForPath(const std::string& fullPath, bool isDir) override;

  // The confined device path of the URL; nothing when it would leave the root.
  std::optional<std::string> filesystemPathForURL(const OVNFilesystemURL& url) override;
  std::optional<OVNFilesystemURL> URLforFilesystemPath(const std::string& path) override;

  bool isDirectoryRooted() const override { return true; }
  bool isReadOnly() const override { return readOnly_; }

  static std::string stripQueryParametersFromPath(const std::string& fullPath);
  // The root followed by the full path without its query and trailing "/" (plain text; the
  // operations confine it).
  std::string filesystemPathForFullPath(const std::string& fullPath) const;
  // The rest of a device path below the root (compared by whole components), or nothing.
  std::optional<std::string> fullPathForFileSystemPath(const std::string& absolutePath) const;
  std::optional<OVNFilesystemURL> URLforFullPath(const std::optional<std::string>& fullPath) const;
  // ".." takes the component before it away (or is dropped at the start); "." stays.
  static std::string normalizePath(const std::string& path);
  // The value exists and is a number (a boolean counts as one).
  static bool valueForKeyIsNumber(const nlohmann::json& dict, const std::string& key);
  Answer doRemove(const std::string& fullPath);
  // Whether `dest` lies outside the tree of `src` (whole components compared).
  static bool canCopyMoveSrc(const std::string& src, const std::string& dest);
  static std::optional<std::string> mimeTypeForFileAtPath(const std::string& path);
  static std::optional<std::string> getMimeTypeFromPath(const std::string& path);

  // Tells whether a device path is, or holds, another file system's root: such paths are not
  // removed or moved away. Set by the file plugin.
  void setRootGuard(std::function<bool(const std::string&)> guard) {
    rootGuard_ = std::move(guard);
  }

  // Test seam: the rename every move and copy ends with (renameat2 by default).
  using RenameCall =
      std::function<int(const std::string& from, const std::string& to, bool noReplace)>;
  static void setRenameCallForTesting(RenameCall call);

  OVNLocalFilesystem(std::string name, std::string root, bool readOnly);

 private:
  std::optional<std::string> devicePath(const std::string& fullPath) const;
  bool isProtected(const std::string& devicePath) const;
  std::string relativeToRoot(const std::string& devicePath) const;
  Answer copyOrMove(const std::string& srcPath, const std::string& newPath,
                    const std::string& newFullPath, bool copy);

  std::string fsRoot_;
  bool readOnly_;
  std::function<bool(const std::string&)> rootGuard_;
};
