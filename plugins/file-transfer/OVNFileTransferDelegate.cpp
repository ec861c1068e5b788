/*
 * Runs one transfer's connection callbacks. A download's body is streamed into a hidden,
 * exclusively created file in the target's folder and renamed onto the target on success; an
 * answer that gets no file is kept in responseData, up to kMaxAnswerBody. Transfers sit in the
 * plugin's table under objectId, and every ending path (finish, connection failure, write error,
 * expiry, cancelTransfer) must win takeOutOfTable before it answers, so a callback gets at most
 * one final result. When a 200 download gives no length, a HEAD request fetches it and progress
 * waits for that length. mutex_ guards the file handle, temporary name, folder descriptor and
 * length request.
 */
#include "plugins/file-transfer/OVNFileTransferDelegate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <random>

#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "plugins/file-transfer/FileTransferText.h"
#include "plugins/file-transfer/OVNFileTransfer.h"
#include "plugins/file/OVNFile.h"

using nlohmann::json;
using namespace filetransfer;

// --- Length request ---

std::shared_ptr<OVNFileTransferEntityLengthRequest>
OVNFileTransferEntityLengthRequest::initWithOriginalRequest(
    const platform::URLRequest& originalRequest,
    const std::shared_ptr<OVNFileTransferDelegate>& delegate,
    const platform::URLConnection& transferConnection) {
  auto request = std::make_shared<OVNFileTransferEntityLengthRequest>();
  // The HEAD copy drops any body and asks for identity encoding, so its expectedContentLength is
  // the plain entity length; it is joined to the transfer's connection before it starts.
  platform::URLRequest head = originalRequest;
  head.httpMethod = "HEAD";
  head.httpBody.reset();
  head.httpBodyStream.reset();
  head.setValue("identity", "Accept-Encoding");
  request->originalDelegate_ = delegate;
  request->connection_ = platform::URLConnection::create(std::move(head), request);
  request->connection_->joinLaneOf(transferConnection);
  request->connection_->start();
  return request;
}

void OVNFileTransferEntityLengthRequest::didReceiveResponse(platform::URLConnection&,
                                                            const platform::URLResponse& response) {
  // The delegate owns this request through entityLengthRequest, so the link back is weak; once the
  // delegate is gone the length is dropped.
  if (auto delegate = originalDelegate_.lock())
    delegate->updateBytesExpected(response.expectedContentLength);
}

void OVNFileTransferEntityLengthRequest::cancel() {
  if (connection_) connection_->cancel();
}

// --- Transfer delegate ---

OVNFileTransferDelegate::~OVNFileTransferDelegate() {
  // Teardown cancels the length request, deletes any temporary file still named, and closes the
  // folder descriptor.
  if (entityLengthRequest) entityLengthRequest->cancel();
  removeTargetFile();
  if (targetFolder >= 0) ::close(targetFolder);
}

void OVNFileTransferDelegate::send(json message, int status, bool keepCallback) {
  if (command) command->sendResult(std::move(message), status, callbackId, keepCallback);
}

bool OVNFileTransferDelegate::isInTable() {
  if (!command) return false;
  std::lock_guard lock(command->activeTransfersLock());
  auto& table = command->activeTransfers();
  auto it = table.find(objectId);
  // Matching the pointer as well as the id keeps a newer transfer under the same id from being
  // taken for this one.
  return it != table.end() && it->second.get() == this;
}

bool OVNFileTransferDelegate::takeOutOfTable() {
  if (!command) return false;
  std::lock_guard lock(command->activeTransfersLock());
  auto& table = command->activeTransfers();
  auto it = table.find(objectId);
  if (it == table.end() || it->second.get() != this) return false;
  // The background task id is swapped out under the table lock, so only one caller ever posts its
  // end.
  platform::BackgroundTaskIdentifier task = backgroundTaskID;
  backgroundTaskID = platform::kBackgroundTaskInvalid;
  // The application is the main thread's; the entry may go on any.
  if (task != platform::kBackgroundTaskInvalid) {
    platform::MainQueue::post([task] { platform::Application::shared().endBackgroundTask(task); });
  }
  auto keep = it->second;  // the entry may hold the last reference to us
  table.erase(it);
  return true;
}

void OVNFileTransferDelegate::didReceiveResponse(platform::URLConnection& conn,
                                                 const platform::URLResponse& response) {
  mimeType = response.mimeType;
  // Each response closes any handle left open, so the next 2xx response opens a new temporary
  // file.
  closeTemporaryFile();
  if (response.statusCode) {
    responseCode = *response.statusCode;
    bytesExpected = response.expectedContentLength;
    json headers = json::object();
    for (const auto& [name, value] : response.headerFields) headers[name] = value;
    responseHeaders = std::move(headers);
    // Only a 200 download whose length is unknown (-1) starts the HEAD request; it is stored under
    // mutex_ because cancelLengthRequest reads it from other paths.
    if (direction == Download && responseCode == 200 && bytesExpected == -1) {
      std::lock_guard lock(mutex_);
      entityLengthRequest = OVNFileTransferEntityLengthRequest::initWithOriginalRequest(
          conn.currentRequest(), shared_from_this(), conn);
    }
  } else {
    // A response with no status code counts as 200, and its length is trusted only for a file URL.
    responseCode = 200;
    auto url = platform::Url::parse(response.url);
    bytesExpected = url && url->isFileURL() ? response.expectedContentLength : -1;
  }
  // Only 2xx downloads get a file; any other status's body is collected in responseData for the
  // error object.
  if (direction == Download && responseCode >= 200 && responseCode < 300) {
    openTemporaryFile();
  }
}

bool OVNFileTransferDelegate::openTemporaryFile() {
  auto path = targetFilePath();
  std::filesystem::path target(path.value_or(""));
  std::string folder = target.parent_path().string();
  // A path with no folder or no file name is refused: "data.bin" has an empty parent_path.
  if (!path || folder.empty() || target.filename().empty()) {
    cancelTransferWithError("Could not create target file");
    return false;
  }
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    cancelTransferWithError(
        platform::format("Could not create path to save downloaded file: %@", error.message()));
    return false;
  }
  std::unique_lock lock(mutex_);
  // The folder descriptor is opened once per delegate and reused by later responses.
  if (targetFolder < 0) {
    // The folder was checked by its real path when the download started (the target's
    // folder path has its links resolved): a link put on the way since is refused.
    int fd = ::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    char real[PATH_MAX];
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    ssize_t n = fd >= 0 ? ::readlink(link.c_str(), real, sizeof real) : -1;
    // readlink on the /proc entry returns the path the kernel resolved; the descriptor is kept
    // only on an exact match with folder, and a result filling the whole buffer counts as cut off.
    if (n > 0 && static_cast<size_t>(n) < sizeof real && std::string(real, n) == folder) {
      targetFolder = fd;
    } else if (fd >= 0) {
      ::close(fd);
    }
  }
  // In the target's folder, so the finish is a rename; a fresh name opened without
  // following links, so nothing already there is written through.
  std::random_device random;
  // At most 8 names are tried; EEXIST retries with a new suffix, and any other error stops at
  // once. For target "data.bin" a name looks like ".data.bin.1a2b3c4d.download".
  for (int attempt = 0; targetFolder >= 0 && attempt < 8 && targetFileHandle < 0; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.download", random());
    std::string candidate = "." + target.filename().string() + suffix;
    int fd = ::openat(targetFolder, candidate.c_str(),
                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd >= 0) {
      targetFileHandle = fd;
      temporaryName = candidate;
    } else if (errno != EEXIST) {
      break;
    }
  }
  if (targetFileHandle < 0) {
    // The lock is released first because the cancel path reaches removeTargetFile, which takes
    // mutex_ again.
    lock.unlock();
    cancelTransferWithError("Could not create target file");
    return false;
  }
  return true;
}

void OVNFileTransferDelegate::closeTemporaryFile() {
  std::lock_guard lock(mutex_);
  // -1 marks the handle closed; temporaryName is kept so finish can still rename the file.
  if (targetFileHandle >= 0) ::close(targetFileHandle);
  targetFileHandle = -1;
}

void OVNFileTransferDelegate::didReceiveData(platform::URLConnection& conn,
                                             const std::string& data) {
  // An upload's count is its body's bytes (didSendBodyData), not the server's answer.
  if (direction == Download) bytesTransfered += static_cast<int64_t>(data.size());
  bool written = true;
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    if (targetFileHandle >= 0) {
      size_t done = 0;
      // The loop covers partial writes: EINTR retries, while an error or a zero-byte write fails
      // the transfer.
      while (done < data.size()) {
        ssize_t n = ::write(targetFileHandle, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          written = false;
          break;
        }
        done += static_cast<size_t>(n);
      }
    } else if (!temporaryName) {
      // Example: with 10 bytes of room and a 25-byte chunk, 10 bytes are kept and full is set.
      size_t room = kMaxAnswerBody - responseData.size();
      responseData.append(data, 0, std::min(room, data.size()));
      full = data.size() > room;
    }
  }
  // A full disk must not end in a success with a short file.
  if (!written) {
    cancelTransferWithError("Could not write target file");
    return;
  }
  updateProgress();
  if (full) {
    // An answer body is kept only so far (an endless one must not grow the shell): the rest
    // changes nothing of the answer.
    responseCut = true;
    // The connection and the length request are stopped, then the transfer finishes with what was
    // kept.
    conn.cancel();
    cancelLengthRequest();
    finish();
  }
}

void OVNFileTransferDelegate::didSendBodyData(platform::URLConnection&, int64_t,
                                              int64_t totalBytesWritten,
                                              int64_t totalBytesExpectedToWrite) {
  // Each upload body chunk gives a progress record on a kept callback, and bytesTransfered becomes
  // the running total that finish reports as bytesSent.
  if (direction == Upload) {
    send({{"lengthComputable", true},
          {"loaded", totalBytesWritten},
          {"total", totalBytesExpectedToWrite}},
         OVNCommandStatusOK, true);
  }
  bytesTransfered = totalBytesWritten;
}

void OVNFileTransferDelegate::updateProgress() {
  if (direction != Download) return;
  // While the length is unknown and the HEAD request is pending, no record is sent;
  // updateBytesExpected sends one once the length arrives.
  if (bytesExpected == -1 && entityLengthRequest) return;
  send({{"lengthComputable", bytesExpected != -1},
        {"loaded", bytesTransfered},
        {"total", bytesExpected}},
       OVNCommandStatusOK, true);
}

void OVNFileTransferDelegate::updateBytesExpected(int64_t length) {
  bytesExpected = length;
  updateProgress();
}

void OVNFileTransferDelegate::didFinishLoading(platform::URLConnection&) {
  cancelLengthRequest();
  finish();
}

void OVNFileTransferDelegate::finish() {
  platform::log("File Transfer Finished with response code %d", responseCode);
  json message;
  int status = OVNCommandStatusOK;
  // A cut body goes through withoutCutCharacter before it is decoded.
  if (responseCut) responseData = withoutCutCharacter(std::move(responseData));
  if (direction == Upload) {
    auto text = decodeBody(responseData, true);
    // A 2xx upload includes "response" and "headers" only when the body decodes to non-empty text.
    if (responseCode >= 200 && responseCode < 300) {
      message = json::object();
      if (text && !text->empty()) {
        message["response"] = *text;
        message["headers"] = responseHeaders;
      }
      message["bytesSent"] = bytesTransfered;
      message["responseCode"] = responseCode;
    } else {
      status = OVNCommandStatusError;
      message = command->createFileTransferError(OVNFileTransfer::ConnectionError, source, target,
                                                 responseCode, text);
    }
  } else if (temporaryName) {
    // The handle is closed before the rename; if another path already took the transfer out, the
    // temporary file is deleted and nothing is sent.
    closeTemporaryFile();
    if (!takeOutOfTable()) {
      removeTargetFile();
      return;
    }
    bool renamed;
    {
      std::lock_guard lock(mutex_);
      std::string name = std::filesystem::path(*targetPath).filename().string();
      // Both names are relative to the checked folder descriptor, and the rename replaces any file
      // already at the target.
      renamed = temporaryName && ::renameat(targetFolder, temporaryName->c_str(), targetFolder,
                                            name.c_str()) == 0;
      if (renamed) temporaryName.reset();
    }
    if (!renamed) {
      // A failed rename answers with an IO error carrying the FileNotFound code.
      removeTargetFile();
      send(command->createFileTransferError(OVNFileTransfer::FileNotFound, source, target,
                                            responseCode,
                                            std::string("Could not create target file")),
           OVNCommandStatusIOError);
      return;
    }
    // Success answers with the file plugin's entry for targetURL, or an empty object when there is
    // none.
    auto entry = filePlugin && targetURL ? filePlugin->makeEntryForURL(*targetURL) : std::nullopt;
    send(entry.value_or(json::object()), OVNCommandStatusOK);
    return;
  } else {
    auto text = decodeBody(responseData, true);
    // Example: 404 maps to FileNotFound, 304 to NotModified, and any other non-2xx status to
    // ConnectionError.
    int code = responseCode == 404   ? OVNFileTransfer::FileNotFound
               : responseCode == 304 ? OVNFileTransfer::NotModified
                                     : OVNFileTransfer::ConnectionError;
    status = OVNCommandStatusError;
    message = command->createFileTransferError(code, source, target, responseCode, text);
  }
  // The answer goes out only if this path took the transfer out of the table.
  if (takeOutOfTable()) send(std::move(message), status);
}

void OVNFileTransferDelegate::didFailWithError(platform::URLConnection&,
                                               const platform::URLError& error) {
  auto text = decodeBody(responseData, false);
  // An empty decoded body is sent as no body.
  if (text && text->empty()) text.reset();
  json message = command->createFileTransferError(OVNFileTransfer::ConnectionError, source, target,
                                                  responseCode, text);
  platform::log("File Transfer Error: %@", error.localizedDescription);
  if (cancelTransfer()) send(std::move(message), OVNCommandStatusError);
}

platform::URLAuthChallengeDisposition
OVNFileTransferDelegate::willSendRequestForAuthenticationChallenge(
    platform::URLConnection&, const platform::URLAuthenticationChallenge& challenge) {
  // Only server-trust challenges are decided here; any other method gets default handling.
  if (challenge.authenticationMethod != platform::kAuthenticationMethodServerTrust)
    return platform::URLAuthChallengeDisposition::PerformDefaultHandling;
  return trustAllHosts ? platform::URLAuthChallengeDisposition::UseCredentialForServerTrust
                       : platform::URLAuthChallengeDisposition::ContinueWithoutCredential;
}

bool OVNFileTransferDelegate::cancelTransfer() {
  // The table entry may hold the last reference, so this one keeps the delegate alive to the end
  // of the call.
  auto keep = shared_from_this();
  if (connection) connection->cancel();
  cancelLengthRequest();
  bool removed = takeOutOfTable();
  // Only the path that took the transfer out cleans up: a finish that won keeps its file.
  if (removed && direction == Download) removeTargetFile();
  return removed;
}

void OVNFileTransferDelegate::cancelTransferWithError(const std::string& message) {
  // Local file failures use the FileNotFound code with an IO error status.
  json error = command->createFileTransferError(OVNFileTransfer::FileNotFound, source, target,
                                                responseCode, message);
  platform::log("File Transfer Error: %@", message);
  if (cancelTransfer()) send(std::move(error), OVNCommandStatusIOError);
}

void OVNFileTransferDelegate::expire() {
  // Expiry answers Aborted only when it was the path that ended the transfer.
  if (cancelTransfer()) {
    send(command->createFileTransferError(OVNFileTransfer::Aborted, source, target),
         OVNCommandStatusError);
  }
}

void OVNFileTransferDelegate::cancelLengthRequest() {
  std::shared_ptr<OVNFileTransferEntityLengthRequest> request;
  {
    std::lock_guard lock(mutex_);
    // The request is copied under the lock and cancelled outside it, so mutex_ is not held across
    // the connection's cancel.
    request = entityLengthRequest;
  }
  if (request) request->cancel();
}

void OVNFileTransferDelegate::removeTargetFile() {
  std::lock_guard lock(mutex_);
  closeTemporaryFile();
  // The unlink is relative to the folder descriptor, so it removes the name in the checked folder.
  if (temporaryName) ::unlinkat(targetFolder, temporaryName->c_str(), 0);
  temporaryName.reset();
}
