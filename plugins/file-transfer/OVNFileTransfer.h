#pragma once

// The file-transfer plugin (service "FileTransfer"): uploads a file to an HTTP server as a
// multipart form or as the raw body, downloads a URL into a file of one of the file plugin's
// file systems, with progress records, abort by transfer id and error objects
// {"code", "source", "target", "http_status", "body"}.
//
// Certificates are always verified: the "trust all hosts" argument is kept and handed to the
// connection, which logs it and verifies anyway.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/foundation/URLLoading.h"

namespace platform {
class OperationQueue;
}
class OVNFile;
class OVNFileTransferDelegate;

class OVNFileTransfer : public OVNPlugin {
 public:
  // The multipart form's boundary.
  static constexpr const char* kFormBoundary = "+++++org.fennor.orvane.formBoundary";
  enum ErrorCode {
    FileNotFound = 1,
    InvalidURL = 2,
    ConnectionError = 3,
    Aborted = 4,
    NotModified = 5
  };

  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;
  void onReset() override;

  void upload(Command command);
  void download(Command command);
  void abort(Command command);

  // The table of running transfers and its lock (recursive: cancelling under it takes it
  // again).
  std::recursive_mutex& activeTransfersLock() { return activeTransfersLock_; }
  std::map<std::string, std::shared_ptr<OVNFileTransferDelegate>>& activeTransfers() {
    return activeTransfers_;
  }

  nlohmann::json createFileTransferError(int code, const std::string& source,
                                         const std::string& target);
  nlohmann::json createFileTransferError(int code, const std::string& source,
                                         const std::string& target, int httpStatus,
                                         const std::optional<std::string>& body);
  void applyRequestHeaders(const nlohmann::json& headers, platform::URLRequest& request);

  // The "File" service, when the host has one.
  std::shared_ptr<OVNFile> filePlugin();
  void sendResult(nlohmann::json message, int status, const std::string& callbackId,
                  bool keepCallback = false);

 private:
  struct Upload;
  void fileDataForUploadCommand(const std::shared_ptr<Upload>& upload);
  void uploadData(const std::shared_ptr<Upload>& upload);
  std::optional<platform::URLRequest> requestForUploadCommand(
      const std::shared_ptr<Upload>& upload);
  // Answers the upload's error, unless an abort or a reset took it out of the table first.
  void failUpload(const std::shared_ptr<Upload>& upload, int code);
  // The transfer goes into the table (and holds a background task) as soon as its call is
  // accepted, before anything is read or connected, so an abort always finds it.
  void enterTable(const std::shared_ptr<OVNFileTransferDelegate>& delegate);
  // Connects, unless the transfer left the table meanwhile.
  void startTransfer(const std::shared_ptr<OVNFileTransferDelegate>& delegate,
                     platform::URLRequest request);
  // A text refusal (status 9) for a transfer id that is missing, not text or running.
  std::optional<std::string> refusalForTransferId(const Command& command, size_t index);

  std::recursive_mutex activeTransfersLock_;
  std::map<std::string, std::shared_ptr<OVNFileTransferDelegate>> activeTransfers_;
  std::shared_ptr<platform::OperationQueue> queue_;
};

// Registers "OVNFileTransfer" with the class registry.
void registerFileTransferClasses();
