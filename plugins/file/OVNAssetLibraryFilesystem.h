#pragma once

// The photo library as the read-only file system "assets-library": items resolve to entries,
// can be inspected, read and copied out; nothing is created, changed or listed. Reads and
// metadata look-ups answer later, on the photo library's queue, exactly once.

#include <memory>
#include <string>

#include "plugins/file/OVNFileSystem.h"

class OVNAssetLibraryFilesystem : public OVNFileSystem {
 public:
  // initWithName:
  static std::shared_ptr<OVNAssetLibraryFilesystem> create(std::string name);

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
  // filesystemPathForURL stays unanswered: a photo-library path names no file of the device,
  // and callers take any answer for one.

  bool isReadOnly() const override { return true; }

  // The "assets-library:" URL text of a file-system URL.
  static std::string assetLibraryURLForLocalURL(const OVNFilesystemURL& url);
  static std::optional<std::string> getMimeTypeFromPath(const std::string& path);
};
