#pragma once

// What every file system of the file plugin answers: directory-rooted ones
// (OVNLocalFilesystem) and the photo library's (OVNAssetLibraryFilesystem).
//
// Answers are plugin results: OK (status 1) with a record, IO error n (status 6 with a file
// error code), error n (status 9). Operations with a completion call it exactly once.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/bridge/OVNPluginResult.h"
#include "plugins/file/OVNFileError.h"
#include "plugins/file/OVNFilesystemURL.h"

class OVNFileSystem : public std::enable_shared_from_this<OVNFileSystem> {
 public:
  using Answer = std::shared_ptr<OVNPluginResult>;
  using Bytes = std::vector<uint8_t>;
  using AnswerCallback = std::function<void(Answer)>;
  // The bytes (nothing on failure), the MIME type (or nothing) and a file error code (0 on
  // success).
  using ReadCallback = std::function<void(std::optional<Bytes>, std::optional<std::string>, int)>;
  // From the text of a platform URL to the text of another.
  using URLTransformer = std::function<std::string(const std::string&)>;

  // The most a read holds in memory at once (a byte range, a whole file through the
  // URL protocol, a copy out of the photo library): a larger read answers NOT_READABLE_ERR
  // instead of trying an allocation that can fail. No file is extended past it either.
  static constexpr int64_t kMaxReadBytes = int64_t(256) << 20;

  virtual ~OVNFileSystem() = default;

  virtual Answer entryForLocalURI(const OVNFilesystemURL& url) = 0;
  virtual Answer getFileForURL(const OVNFilesystemURL& baseURI, const std::string& requestedPath,
                               const nlohmann::json& options) = 0;
  virtual Answer getParentForURL(const OVNFilesystemURL& localURI) = 0;
  virtual Answer setMetadataForURL(const OVNFilesystemURL& localURI,
                                   const nlohmann::json& options) = 0;
  virtual Answer removeFileAtURL(const OVNFilesystemURL& localURI) = 0;
  virtual Answer recursiveRemoveFileAtURL(const OVNFilesystemURL& localURI) = 0;
  virtual Answer readEntriesAtURL(const OVNFilesystemURL& localURI) = 0;
  virtual Answer truncateFileAtURL(const OVNFilesystemURL& localURI, uint64_t pos) = 0;
  virtual Answer writeToFileAtURL(const OVNFilesystemURL& localURL, std::span<const uint8_t> data,
                                  bool append) = 0;
  virtual void copyFileToURL(const OVNFilesystemURL& destURL, const std::string& newName,
                             const std::shared_ptr<OVNFileSystem>& srcFs,
                             const OVNFilesystemURL& srcURL, bool copy,
                             AnswerCallback callback) = 0;
  // Bytes from start up to (not including) end; to the end of the item when end is negative.
  virtual void readFileAtURL(const OVNFilesystemURL& localURL, int64_t start, int64_t end,
                             ReadCallback callback) = 0;
  virtual void getFileMetadataForURL(const OVNFilesystemURL& localURL, AnswerCallback callback) = 0;
  virtual std::optional<nlohmann::json> makeEntryForLocalURL(const OVNFilesystemURL& url) = 0;
  virtual nlohmann::json makeEntryForPath(const std::string& fullPath, bool isDir) = 0;

  // Optional operations; the defaults answer nothing.
  virtual std::optional<std::string> filesystemPathForURL(const OVNFilesystemURL& /*url*/) {
    return std::nullopt;
  }
  virtual std::optional<OVNFilesystemURL> URLforFilesystemPath(const std::string& /*path*/) {
    return std::nullopt;
  }

  // Whether the file system is rooted at a folder of the device (copies out of one that is
  // not read the source through it).
  virtual bool isDirectoryRooted() const { return false; }
  // Whether nothing may be changed in it or moved out of it.
  virtual bool isReadOnly() const { return false; }

  // OK with a message, IO error n (status 6), error n (status 9).
  static Answer ok(nlohmann::json message) {
    return std::make_shared<OVNPluginResult>(OVNCommandStatusOK, std::move(message));
  }
  static Answer ioError(int code) {
    return OVNPluginResult::resultWithStatusMessageAsInt(OVNCommandStatusIOError, code);
  }
  static Answer error(int code) {
    return OVNPluginResult::resultWithStatusMessageAsInt(OVNCommandStatusError, code);
  }
  // A metadata change refused: status 9 with a text that says why.
  static constexpr const char* kMetadataKeyMessage =
      "setMetadata needs a number under \"com.apple.MobileBackup\".";
  static constexpr const char* kMetadataRefusedMessage =
      "The item's backup flag could not be set.";
  static Answer metadataRefused(const char* why) {
    return OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, why);
  }

  // The platform's last path component: "/" for the root, "" for nothing, a trailing "/"
  // ignored.
  static std::string lastPathComponent(const std::string& path);

  std::string name() const;
  void setName(std::string name);
  URLTransformer urlTransformer() const;
  void setUrlTransformer(URLTransformer transformer);

 protected:
  // The URL text passed through the transformer when one is set.
  std::string transformedURL(const std::string& url) const;

 private:
  mutable std::mutex mutex_;  // name and transformer are read from background queues
  std::string name_;
  URLTransformer urlTransformer_;
};
