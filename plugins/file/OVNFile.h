#pragma once

// The file plugin (service "File"): a registry of named file systems built at
// initialisation from the preferences, and the script actions that turn URL arguments into
// file-system URLs and hand them to the file system that owns them.
//
// It also serves other parts: the file transfer finds it by the service name, the "ovnfile"
// URL protocol asks the process-wide instance, and map code makes a plain instance by the
// class name "OVNFile" to turn ovnfile URLs into local paths (OVNFilesystemPathProvider).

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/OVNFilesystemPathProvider.h"
#include "host/OVNPlugin.h"
#include "plugins/file/OVNFileSystem.h"
#include "plugins/file/OVNFilesystemURL.h"

class OVNViewController;

class OVNFile : public OVNPlugin, public OVNFilesystemPathProvider {
 public:
  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;

  // The instance the URL protocol asks; nullptr before any instance finished initialising.
  static std::shared_ptr<OVNFile> processWideInstance();
  // Test helper: forgets the process-wide instance.
  static void resetProcessWideInstance();

  void registerFilesystem(const std::shared_ptr<OVNFileSystem>& fs);
  std::shared_ptr<OVNFileSystem> fileSystemByName(const std::string& name) const;
  std::shared_ptr<OVNFileSystem> filesystemForURL(const OVNFilesystemURL& localURI) const;
  std::optional<OVNFilesystemURL> fileSystemURLforArg(const std::string& urlArg) const;
  std::optional<OVNFilesystemURL> fileSystemURLforLocalPath(const std::string& localPath) const;
  std::optional<std::string> filesystemPathForURL(const OVNFilesystemURL& localURI) const;
  std::optional<nlohmann::json> makeEntryForPath(const std::string& fullPath,
                                                 const std::string& fsName, bool isDirectory) const;
  std::optional<nlohmann::json> makeEntryForLocalURL(const OVNFilesystemURL& localURL) const;
  std::optional<nlohmann::json> makeEntryForURL(const platform::Url& url) const;

  // OVNFilesystemPathProvider: the argument is a {"url", "fileSystemName", "fullPath"} record.
  std::optional<std::string> filesystemPathForURL(const nlohmann::json& fileSystemURL) override;

  std::vector<std::shared_ptr<OVNFileSystem>> fileSystems() const;
  const std::string& rootDocsPath() const { return rootDocsPath_; }
  const std::string& appLibraryPath() const { return appLibraryPath_; }
  const std::string& appTempPath() const { return appTempPath_; }

  // Script actions.
  void requestFileSystem(Command command);
  void requestAllFileSystems(Command command);
  void requestAllPaths(Command command);
  void resolveLocalFileSystemURI(Command command);
  void getFile(Command command);
  void getDirectory(Command command);
  void getParent(Command command);
  void setMetadata(Command command);
  void remove(Command command);
  void removeRecursively(Command command);
  void copyTo(Command command);
  void moveTo(Command command);
  void getFileMetadata(Command command);
  void readEntries(Command command);
  void testFileExists(Command command);
  void testDirectoryExists(Command command);
  void getFreeDiskSpace(Command command);
  void _getLocalFilesystemPath(Command command);
  void readAsText(Command command);
  void readAsDataURL(Command command);
  void readAsArrayBuffer(Command command);
  void readAsBinaryString(Command command);
  void write(Command command);
  void truncate(Command command);

 private:
  enum class ReadKind { Text, DataURL, ArrayBuffer, BinaryString };

  void send(std::shared_ptr<const OVNPluginResult> result, const Command& command) const;
  // Runs on the command delegate's background queue (at once without a delegate), answering
  // IO error `failureCode` when the block throws: no call is left without its answer.
  void inBackground(const Command& command, int failureCode, std::function<void()> block) const;
  // Runs `work` and answers IO error `failureCode` when it throws (a completion that comes on
  // another queue).
  void answeringOnThrow(const Command& command, int failureCode,
                        const std::function<void()>& work) const;
  // The URL argument at the index and its file system; answers IO error 1 itself and gives
  // nothing when there is none.
  struct Target {
    OVNFilesystemURL url;
    std::shared_ptr<OVNFileSystem> fs;
  };
  std::optional<Target> targetAt(const Command& command, size_t index) const;
  void doCopyMove(const Command& command, bool isCopy);
  void readAs(const Command& command, ReadKind kind);
  // The answer of a read from its bytes, MIME type and code.
  void answerRead(const Command& command, ReadKind kind, std::optional<OVNFileSystem::Bytes> data,
                  std::optional<std::string> mime, int code) const;
  bool holdsFileSystemRoot(const std::string& devicePath) const;
  bool insideRegisteredRoot(const std::string& devicePath) const;
  void publishAsProcessWide();
  void admitLoadsFromAppPages(const std::shared_ptr<OVNViewController>& controller);

  mutable std::mutex mutex_;  // the registry is read from background queues
  std::vector<std::shared_ptr<OVNFileSystem>> fileSystems_;
  std::string rootDocsPath_;
  std::string appLibraryPath_;
  std::string appTempPath_;
};

// Registers the file plugin's classes by name: the plugin "OVNFile" (with an engine and
// plain), the class operation "fileSystemURLWithString:" of "OVNFilesystemURL".
void registerFileClasses();
