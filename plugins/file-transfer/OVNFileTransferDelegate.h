#pragma once

// The connection delegate of one upload or download: keeps the transfer's state, writes a
// download into a temporary file in its target's folder (renamed over the target at the
// finish), sends progress records and turns the server's answer into the transfer's final
// answer. Of an answer body that is not a download's file only the first kMaxAnswerBody
// bytes are kept; a longer one ends the transfer there, answered as if the body had ended.
//
// Exactly one final answer: whichever of finish, failure, abort, cancel with an error and
// background expiry takes the transfer out of the plugin's table answers; the others answer
// nothing.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/URLConnection.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Application.h"

class OVNFile;
class OVNFileTransfer;
class OVNFileTransferDelegate;

// Asks the server for a download's length with a HEAD request when the download's response
// gives none. Its callbacks share the transfer's lane, so the length never races the data.
class OVNFileTransferEntityLengthRequest : public platform::URLConnectionDelegate {
 public:
  static std::shared_ptr<OVNFileTransferEntityLengthRequest> initWithOriginalRequest(
      const platform::URLRequest& originalRequest,
      const std::shared_ptr<OVNFileTransferDelegate>& delegate,
      const platform::URLConnection& transferConnection);
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void cancel();

 private:
  std::shared_ptr<platform::URLConnection> connection_;
  std::weak_ptr<OVNFileTransferDelegate> originalDelegate_;
};

class OVNFileTransferDelegate : public platform::URLConnectionDelegate,
                                public std::enable_shared_from_this<OVNFileTransferDelegate> {
 public:
  enum Direction : int32_t { Upload = 1, Download = 2 };
  static constexpr size_t kMaxAnswerBody = 1024 * 1024;

  OVNFileTransferDelegate() = default;
  ~OVNFileTransferDelegate() override;

  // Connection callbacks (on the plugin's queue, one at a time).
  void didReceiveResponse(platform::URLConnection& connection,
                          const platform::URLResponse& response) override;
  void didReceiveData(platform::URLConnection& connection, const std::string& data) override;
  void didSendBodyData(platform::URLConnection& connection, int64_t bytesWritten,
                       int64_t totalBytesWritten, int64_t totalBytesExpectedToWrite) override;
  void didFinishLoading(platform::URLConnection& connection) override;
  void didFailWithError(platform::URLConnection& connection,
                        const platform::URLError& error) override;
  platform::URLAuthChallengeDisposition willSendRequestForAuthenticationChallenge(
      platform::URLConnection& connection,
      const platform::URLAuthenticationChallenge& challenge) override;

  // Cancels the connection (when it was made: a transfer enters the table before), takes
  // the transfer out of the table and removes what a download wrote. Answers whether this
  // call took it out (and so must answer it).
  bool cancelTransfer();
  // Answers status 6, code 1 with the message, when it takes the transfer out.
  void cancelTransferWithError(const std::string& message);
  // Whether the transfer is still the table's entry for its id (not aborted, reset or done).
  bool isInTable();
  // Ends with code 4 (source and target), when it takes the transfer out.
  void expire();
  // The device path of a download's target (checked when the download started: its folder's
  // links resolved, its own name kept as it is).
  std::optional<std::string> targetFilePath() const { return targetPath; }
  // Removes the temporary file this download wrote (never a file it did not write).
  void removeTargetFile();
  void updateBytesExpected(int64_t length);
  void updateProgress();

  // Set by the plugin before the connection starts.
  nlohmann::json responseHeaders = nlohmann::json::object();
  platform::BackgroundTaskIdentifier backgroundTaskID = platform::kBackgroundTaskInvalid;
  std::shared_ptr<OVNFileTransfer> command;
  Direction direction = Upload;
  std::shared_ptr<platform::URLConnection> connection;
  std::string callbackId;
  std::string objectId;
  std::string source;
  std::string target;
  std::optional<platform::Url> targetURL;
  std::optional<std::string> targetPath;
  std::string mimeType;
  int32_t responseCode = 0;
  int64_t bytesTransfered = 0;
  int64_t bytesExpected = -1;
  bool trustAllHosts = false;
  std::shared_ptr<OVNFileTransferEntityLengthRequest> entityLengthRequest;
  std::shared_ptr<OVNFile> filePlugin;
  bool chunkedMode = true;

 private:
  bool openTemporaryFile();
  void closeTemporaryFile();
  // The final answer from the status and what was received (at the end of the body, or once
  // the kept part of an answer body is full).
  void finish();
  void send(nlohmann::json message, int status, bool keepCallback = false);
  // Takes the transfer out of the table and ends its background task; false when another
  // path took it out first.
  bool takeOutOfTable();
  void cancelLengthRequest();

  // The answer body's first kMaxAnswerBody bytes; responseCut once more came.
  std::string responseData;
  bool responseCut = false;
  // Guards the temporary file and the length request: an abort on the main thread cleans
  // up while a callback may be writing. Never held while the table's lock is taken.
  std::recursive_mutex mutex_;
  int targetFileHandle = -1;
  // The target's folder, opened once its real path was seen to be the one checked at the
  // start; the temporary file is made and renamed through it, so no link swapped in later
  // redirects either.
  int targetFolder = -1;
  std::optional<std::string> temporaryName;
};
