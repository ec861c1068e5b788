/*
 * Runs uploads and downloads for the page. Each transfer is kept under its transfer id in a
 * lock-guarded table from the call until an abort, a reset or the transfer's own end takes it out.
 * An upload checks its arguments, enters the table, and then opens or reads its source. It builds
 * a multipart or raw request whose body streams from that content and starts a connection on a
 * shared operation queue. A download checks that its target resolves to a writable file inside a
 * local file system before it enters the table and starts. Connection events and the final answers
 * are handled by the transfer delegate; refusals and early failures are answered here.
 */
#include "plugins/file-transfer/OVNFileTransfer.h"

#include <fcntl.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/URLLoad.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Application.h"
#include "plugins/file-transfer/FileTransferText.h"
#include "plugins/file-transfer/OVNFileTransferDelegate.h"
#include "plugins/file-transfer/UploadBodyStream.h"
#include "plugins/file/OVNFile.h"
#include "plugins/file/OVNFilesystemURL.h"
#include "plugins/file/OVNLocalFilesystem.h"

using nlohmann::json;
using namespace filetransfer;

namespace {

// Whether `path` is `root` or lies below it, links resolved (a root that does not exist
// holds nothing).
bool isAtOrBelow(const std::string& root, const std::string& path) {
  // confine gives a value only when the resolved path stays inside root, so an empty root is
  // refused first.
  return !root.empty() && platform::FileUtil::confine(root, path).has_value();
}

// Whether the nearest existing folder holding `path` is on a file system mounted read-only.
bool onReadOnlyMount(std::filesystem::path path) {
  struct statvfs info {};
  while (!path.empty()) {
    // The first existing folder on the way up decides. For /a/b/new.txt with /a/b missing, /a is
    // checked.
    if (::statvfs(path.c_str(), &info) == 0) return (info.f_flag & ST_RDONLY) != 0;
    // Any error other than a missing entry, such as a permission error, counts as not read-only.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    // The parent of a root is the root itself, so this stops the walk at the top.
    if (path == path.parent_path()) break;
    path = path.parent_path();
  }
  return false;
}

// The device path a download may write for its target, or nothing: a file (not a folder nor
// a file system's root) of a local file system that may be changed, outside the app's bundle
// and every read-only file system (whichever file system's URL reaches it) and on no
// read-only mount. The folder's links are resolved; the name is kept, so a link there is
// replaced, never written through.
std::optional<std::string> downloadTargetPath(const OVNFile& files,
                                              const OVNFilesystemURL& targetFS) {
  auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(files.filesystemForURL(targetFS));
  // Only local file systems can be download targets. A non-local or read-only file system is
  // refused.
  if (!local || local->isReadOnly()) return std::nullopt;
  std::string fullPath = OVNLocalFilesystem::stripQueryParametersFromPath(
      targetFS.fullPath().value_or(""));
  // An empty full path names the file system's root, and a trailing '/' names a folder; both are
  // refused.
  if (fullPath.empty() || fullPath.back() == '/') return std::nullopt;
  auto path = local->filesystemPathForURL(targetFS);
  std::error_code error;
  // The error-code form of is_directory does not throw. A file that does not exist yet is not a
  // folder, so new targets pass.
  if (!path || *path == local->fsRoot() || std::filesystem::is_directory(*path, error))
    return std::nullopt;
  std::vector<std::string> readOnlyRoots;
  // The app's bundle always counts as read-only, together with the root of every read-only local
  // file system.
  if (auto bundle = platform::Bundle::mainBundle()) readOnlyRoots.push_back(bundle->bundlePath());
  for (const auto& fs : files.fileSystems()) {
    auto other = std::dynamic_pointer_cast<OVNLocalFilesystem>(fs);
    if (other && other->isReadOnly()) readOnlyRoots.push_back(other->fsRoot());
  }
  for (const auto& root : readOnlyRoots) {
    if (isAtOrBelow(root, *path)) return std::nullopt;
  }
  // The parent is checked because the target file itself may not exist yet.
  if (onReadOnlyMount(std::filesystem::path(*path).parent_path())) return std::nullopt;
  return path;
}

}  // namespace

struct OVNFileTransfer::Upload {
  Command command;
  std::string source;
  std::string server;
  std::string fileKey;
  std::string fileName;
  std::string mimeType;
  json params;
  bool trustAllHosts = false;
  bool chunkedMode = true;
  json headers;
  std::string objectId;
  std::string method;
  // In the table from the call on, so that an abort finds the upload while its file opens.
  std::shared_ptr<OVNFileTransferDelegate> delegate;
  std::shared_ptr<const UploadContent> content;
};

OVNPlugin::Action OVNFileTransfer::actionFor(const std::string& name) {
  static const ActionTable<OVNFileTransfer> table = {
      {"upload", &OVNFileTransfer::upload},
      {"download", &OVNFileTransfer::download},
      {"abort", &OVNFileTransfer::abort},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// Every table entry is dropped when the plugin initializes.
void OVNFileTransfer::pluginInitialize() {
  std::lock_guard lock(activeTransfersLock_);
  activeTransfers_.clear();
}

std::shared_ptr<OVNFile> OVNFileTransfer::filePlugin() {
  auto delegate = commandDelegate();
  // Finds the File plugin by name. Gives null when there is no delegate or the instance is not an
  // OVNFile.
  return delegate ? std::dynamic_pointer_cast<OVNFile>(delegate->getCommandInstance("File"))
                  : nullptr;
}

void OVNFileTransfer::sendResult(json message, int status, const std::string& callbackId,
                                 bool keepCallback) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto result =
      std::make_shared<OVNPluginResult>(static_cast<OVNCommandStatus>(status), std::move(message));
  // With keepCallback set, the callback stays open for later results on the same id.
  result->setKeepCallback(keepCallback);
  delegate->sendPluginResult(result, callbackId);
}

json OVNFileTransfer::createFileTransferError(int code, const std::string& source,
                                              const std::string& target) {
  json error = {{"code", code}, {"source", source}, {"target", target}};
  // Only the log line is redacted. The returned error keeps the full source and target.
  platform::log("FileTransferError %@", loggableError(error));
  return error;
}

json OVNFileTransfer::createFileTransferError(int code, const std::string& source,
                                              const std::string& target, int httpStatus,
                                              const std::optional<std::string>& body) {
  json error = {
      {"code", code}, {"source", source}, {"target", target}, {"http_status", httpStatus}};
  if (body) error["body"] = *body;
  platform::log("FileTransferError %@", loggableError(error));
  return error;
}

void OVNFileTransfer::applyRequestHeaders(const json& headers, platform::URLRequest& request) {
  // These defaults are set before the caller's headers. A caller header of the same name clears
  // and replaces them below.
  request.setValue("XMLHttpRequest", "X-Requested-With");
  if (auto delegate = commandDelegate()) {
    if (auto agent = delegate->userAgent()) request.setValue(*agent, "User-Agent");
  }
  if (!headers.is_object()) return;
  for (const auto& [name, raw] : headers.items()) {
    // A null header value is sent as the text "null".
    json value = raw.is_null() ? json("null") : raw;
    // Clears any earlier value of this header, defaults included. Each array element is then added
    // as a separate value of the same header.
    request.setValue(std::nullopt, name);
    json values = value.is_array() ? value : json::array({value});
    for (const json& element : values) {
      if (auto text = valueText(element)) request.addValue(*text, name);
    }
  }
}

std::optional<std::string> OVNFileTransfer::refusalForTransferId(const Command& command,
                                                                 size_t index) {
  auto id = command->argumentAtIndex(index);
  // The id must be a non-empty string.
  if (!id || !id->is_string() || id->get<std::string>().empty())
    return std::string("A transfer needs a transfer id");
  std::lock_guard lock(activeTransfersLock_);
  // An id that is already running is refused rather than replacing its table entry.
  if (activeTransfers_.count(id->get<std::string>()))
    return platform::format("Transfer %@ is already running", *id);
  return std::nullopt;
}

// --- Upload ---

void OVNFileTransfer::upload(Command command) {
  auto up = std::make_shared<Upload>();
  up->command = command;
  // A non-string argument is turned into text by its description. For example, a number 42 becomes
  // the file name "42".
  auto text = [&](size_t index, const char* fallback) {
    json value = command->argumentAtIndex(index, json(fallback));
    return value.is_string() ? value.get<std::string>() : platform::describe(value);
  };
  up->source = text(0, "");
  up->server = text(1, "");
  up->fileKey = text(2, "file");
  up->fileName = text(3, "image.jpg");
  up->mimeType = text(4, "image/jpeg");
  up->params = command->argumentAtIndex(5, json(nullptr));
  up->trustAllHosts = platform::boolValue(command->argumentAtIndex(6, json(false)));
  up->chunkedMode = platform::boolValue(command->argumentAtIndex(7, json(true)));
  up->headers = command->argumentAtIndex(8, json(nullptr));
  up->method = text(10, "POST");
  std::string callbackId = command->callbackId().value_or("");

  // The checks run in order and the first refusal wins. It is answered as a plain message, not as
  // a file transfer error object.
  std::optional<std::string> refusal = refusalForTransferId(command, 9);
  if (!refusal) refusal = refusalForRequest(up->method, up->headers);
  if (!refusal && hasLineBreakOrNul(up->mimeType))
    refusal = std::string("The MIME type may not hold a line break");
  if (!refusal && up->params.is_object()) {
    auto cookie = up->params.find("__cookie");
    // Only a cookie with a text reading is checked. A line break in it is refused like a header
    // line break.
    if (cookie != up->params.end() && valueText(*cookie) && hasLineBreakOrNul(*valueText(*cookie)))
      refusal = std::string("The cookie may not hold a line break");
  }
  if (refusal) {
    sendResult(*refusal, OVNCommandStatusError, callbackId);
    return;
  }
  // The transfer id check above guarantees that argument 9 is a non-empty string.
  up->objectId = command->argumentAtIndex(9)->get<std::string>();

  auto delegate = std::make_shared<OVNFileTransferDelegate>();
  delegate->command = std::static_pointer_cast<OVNFileTransfer>(shared_from_this());
  delegate->callbackId = callbackId;
  delegate->direction = OVNFileTransferDelegate::Upload;
  delegate->objectId = up->objectId;
  delegate->source = up->source;
  delegate->target = up->server;
  delegate->trustAllHosts = up->trustAllHosts;
  delegate->filePlugin = filePlugin();
  delegate->chunkedMode = up->chunkedMode;
  // The transfer enters the table before its file is opened, so an abort can already find and
  // cancel it.
  enterTable(delegate);
  up->delegate = std::move(delegate);
  fileDataForUploadCommand(up);
}

void OVNFileTransfer::failUpload(const std::shared_ptr<Upload>& up, int code) {
  // Nothing is answered for an upload that an abort or a reset took out meanwhile.
  if (up->delegate->cancelTransfer())
    sendResult(createFileTransferError(code, up->source, up->server), OVNCommandStatusError,
               up->delegate->callbackId);
}

void OVNFileTransfer::fileDataForUploadCommand(const std::shared_ptr<Upload>& up) {
  const std::string& source = up->source;
  // Any "data:" source with "base64" anywhere in it is read as base64 after its first comma.
  if (source.starts_with("data:") && source.find("base64") != std::string::npos) {
    auto comma = source.find(',');
    // A data URL without a comma has no payload and fails as an invalid URL.
    if (comma == std::string::npos) return failUpload(up, InvalidURL);
    auto bytes = lenientBase64Decode(std::string_view(source).substr(comma + 1));
    // Base64 that does not decode leaves content empty. requestForUploadCommand then fails the
    // upload with FileNotFound.
    if (bytes) up->content = UploadContent::fromBytes(std::string(bytes->begin(), bytes->end()));
    return uploadData(up);
  }
  // A file is opened here and read as the body is sent, never held whole.
  auto opened = [&](int fd) {
    up->content = UploadContent::fromFile(fd);
    if (!up->content) {
      platform::log("Error opening file %@: %@", redactedURL(source),
                    std::string(std::strerror(errno)));
      return failUpload(up, FileNotFound);
    }
    uploadData(up);
  };
  auto fileSystemURL = OVNFilesystemURL::fileSystemURLWithString(source);
  auto files = filePlugin();
  auto fs = files ? files->filesystemForURL(fileSystemURL) : nullptr;
  if (auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(fs)) {
    auto path = local->filesystemPathForURL(fileSystemURL);
    auto relative = path ? local->fullPathForFileSystemPath(*path) : std::nullopt;
    // errno is preset so that a path that cannot be mapped, which passes -1 without any system
    // call, is logged as a missing file.
    errno = ENOENT;
    // The file is opened relative to the file system's root, so the path cannot leave that root.
    return opened(relative ? platform::FileUtil::openBeneath(local->fsRoot(), *relative,
                                                             O_RDONLY | O_NONBLOCK)
                           : -1);
  }
  if (fs) {
    // A file system that is no folder of the device (the photo library) hands its item over
    // whole; the upload goes on on the main thread.
    std::weak_ptr<OVNFileTransfer> weak =
        std::static_pointer_cast<OVNFileTransfer>(shared_from_this());
    fs->readFileAtURL(fileSystemURL, 0, -1,
                      [weak, up](std::optional<std::vector<uint8_t>> data,
                                 std::optional<std::string>, int code) {
                        std::optional<std::string> bytes;
                        // A nonzero code or missing data leaves bytes empty, which fails the
                        // upload with FileNotFound on the main thread.
                        if (code == 0 && data) bytes.emplace(data->begin(), data->end());
                        platform::MainQueue::post([weak, up, bytes = std::move(bytes)]() mutable {
                          auto self = weak.lock();
                          // An upload aborted or reset while its item was read is dropped without
                          // an answer.
                          if (!self || !up->delegate->isInTable()) return;
                          if (!bytes) return self->failUpload(up, FileNotFound);
                          up->content = UploadContent::fromBytes(std::move(*bytes));
                          self->uploadData(up);
                        });
                      });
    return;
  }
  // A local path or "file" URL; relative paths are never read from the working folder.
  std::optional<std::string> path;
  if (source.starts_with("/")) {
    path = source;
  } else if (auto url = platform::Url::parse(source); url && url->isFileURL()) {
    path = url->filePath();
  }
  if (!path) return failUpload(up, FileNotFound);
  // Paths outside the app's folders are refused, even though they are absolute.
  auto confined = platform::confineToAppFolders(*path);
  if (!confined) {
    platform::log("Error opening file %@: %@", redactedURL(source),
                  "The file is outside the app's folders");
    return failUpload(up, FileNotFound);
  }
  // O_NOFOLLOW refuses a final symbolic link, and O_NONBLOCK keeps the open from waiting on a
  // special file. The result goes to opened, which fails the upload if it is -1.
  opened(::open(confined->c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
}

std::optional<platform::URLRequest> OVNFileTransfer::requestForUploadCommand(
    const std::shared_ptr<Upload>& up) {
  auto url = platform::Url::parse(up->server);
  if (!url || !url->scheme()) {
    platform::log("File Transfer Error: Invalid server URL %@", redactedURL(up->server));
    failUpload(up, InvalidURL);
    return std::nullopt;
  }
  // Reached, for example, when a data URL's base64 did not decode.
  if (!up->content) {
    failUpload(up, FileNotFound);
    return std::nullopt;
  }
  platform::URLRequest request = platform::URLRequest::withURL(url->absoluteString());
  request.httpMethod = up->method;
  if (up->params.is_object()) {
    auto cookie = up->params.find("__cookie");
    // A text cookie goes into the Cookie header. The platform's own cookie handling is turned off
    // so stored cookies are not sent alongside it.
    if (cookie != up->params.end() && valueText(*cookie)) {
      request.setValue(*valueText(*cookie), "Cookie");
      request.HTTPShouldHandleCookies = false;
    }
  }
  // A raw body is sent only when the caller's headers hold the exact key "Content-Type". Otherwise
  // the body is multipart with the fixed boundary.
  bool multipart = !(up->headers.is_object() && up->headers.contains("Content-Type"));
  if (multipart)
    request.setValue(platform::format("multipart/form-data; boundary=%@", kFormBoundary),
                     "Content-Type");
  applyRequestHeaders(up->headers, request);

  std::string before;
  std::string after;
  if (multipart) {
    std::string boundaryLine = platform::format("--%@\r\n", kFormBoundary);
    if (up->params.is_object()) {
      for (const auto& [key, value] : up->params.items()) {
        // The cookie went into the header and is not repeated as a field. Null values are skipped,
        // as are values with no text reading, such as objects.
        if (value.is_null() || key == "__cookie") continue;
        auto text = valueText(value);
        if (!text) continue;
        before += boundaryLine;
        // Field names are escaped, so a key a"b is sent as name="a%22b".
        before += platform::format("Content-Disposition: form-data; name=\"%@\"\r\n\r\n",
                                   escapeFormName(key));
        before += *text + "\r\n";
      }
    }
    before += boundaryLine;
    before += platform::format("Content-Disposition: form-data; name=\"%@\"; filename=\"%@\"\r\n",
                               escapeFormName(up->fileKey), escapeFormName(up->fileName));
    if (!up->mimeType.empty()) before += platform::format("Content-Type: %@\r\n", up->mimeType);
    // The file part carries its own length, taken from the content.
    before += platform::format("Content-Length: %ld\r\n\r\n",
                               static_cast<long>(up->content->length()));
    // The closing boundary after the file bytes ends the multipart body.
    after = platform::format("\r\n--%@--\r\n", kFormBoundary);
  }
  // Streamed or not, the body is read from the file as it is sent, with its length known:
  // the two modes send the same bytes.
  auto body = std::make_shared<UploadBodyStream>(std::move(before), up->content, std::move(after));
  int64_t total = body->length();
  // The total length of the prefix, content and suffix is sent in both chunked and non-chunked
  // mode.
  request.setValue(std::to_string(total), "Content-Length");
  if (up->chunkedMode && !multipart && total <= 0)
    platform::log(
        "Uploading of an empty file is not supported for chunkedMode=true and multipart=false");
  request.httpBodyStream = std::move(body);
  return request;
}

void OVNFileTransfer::uploadData(const std::shared_ptr<Upload>& up) {
  auto request = requestForUploadCommand(up);
  if (!request) return;
  startTransfer(up->delegate, std::move(*request));
}

void OVNFileTransfer::enterTable(const std::shared_ptr<OVNFileTransferDelegate>& delegate) {
  std::weak_ptr<OVNFileTransferDelegate> weak = delegate;
  // When the application's background time for this transfer runs out, the transfer is expired.
  // The handler holds the delegate weakly.
  delegate->backgroundTaskID = platform::Application::shared().beginBackgroundTask([weak] {
    if (auto transfer = weak.lock()) transfer->expire();
  });
  // The id was refused above when it was running; actions run one at a time.
  std::lock_guard lock(activeTransfersLock_);
  activeTransfers_[delegate->objectId] = delegate;
}

void OVNFileTransfer::startTransfer(const std::shared_ptr<OVNFileTransferDelegate>& delegate,
                                    platform::URLRequest request) {
  auto connection = platform::URLConnection::create(std::move(request), delegate);
  // One operation queue is made lazily and shared by every later connection of this plugin.
  if (!queue_) queue_ = std::make_shared<platform::OperationQueue>();
  connection->setDelegateQueue(queue_);
  std::lock_guard lock(activeTransfersLock_);
  // An abort or a reset that came first took the transfer out (and answered for it).
  if (!delegate->isInTable()) return;
  // The connection is set and started under the lock. An abort taking the lock then sees either
  // the running connection or the already-removed entry.
  delegate->connection = connection;
  connection->start();
}

// --- Download ---

void OVNFileTransfer::download(Command command) {
  auto text = [&](size_t index) {
    json value = command->argumentAtIndex(index, json(""));
    return value.is_string() ? value.get<std::string>() : platform::describe(value);
  };
  std::string source = text(0);
  std::string target = text(1);
  bool trustAllHosts = platform::boolValue(command->argumentAtIndex(2, json(false)));
  json headers = command->argumentAtIndex(4, json(nullptr));
  std::string callbackId = command->callbackId().value_or("");

  std::optional<std::string> refusal = refusalForTransferId(command, 3);
  if (!refusal) refusal = refusalForRequest("GET", headers);
  if (refusal) {
    sendResult(*refusal, OVNCommandStatusError, callbackId);
    return;
  }

  auto files = filePlugin();
  // The target: a local path or "file" URL is looked up among the file systems; an
  // "ovnfile" URL names its file system itself. Either way it must land inside that file
  // system's root, in a file that may be written.
  std::optional<OVNFilesystemURL> targetFS;
  std::optional<std::string> localPath;
  if (target.starts_with("/")) {
    // Collapses doubled slashes in a local path. For example, "/a//b" becomes "/a/b".
    localPath = target;
    std::string::size_type at;
    while ((at = localPath->find("//")) != std::string::npos) localPath->replace(at, 2, "/");
  } else if (auto url = platform::Url::parse(target); url && url->isFileURL()) {
    localPath = url->filePath();
    // A file URL with no path gives an empty path, which the later target checks refuse.
    if (!localPath) localPath = "";
  } else {
    auto parsed = platform::Url::parse(target);
    // A target that does not parse is tried once more with its characters percent-encoded for a
    // URL fragment.
    if (!parsed)
      parsed = platform::Url::parse(
          platform::percentEncode(target, platform::UrlCharacterSet::Fragment));
    if (parsed) targetFS = OVNFilesystemURL::fileSystemURLWithURL(*parsed);
  }
  // A local path is matched to a file system URL. A path outside every file system gives no
  // target.
  if (localPath && files) targetFS = files->fileSystemURLforLocalPath(*localPath);
  std::optional<std::string> targetPath;
  if (targetFS && files) targetPath = downloadTargetPath(*files, *targetFS);

  auto sourceURL = platform::Url::parse(source);
  // The source is checked before the target. Both failures answer with the same InvalidURL error.
  if (!sourceURL || !sourceURL->scheme()) {
    platform::log("File Transfer Error: Invalid server URL %@", redactedURL(source));
    sendResult(createFileTransferError(InvalidURL, source, target), OVNCommandStatusError,
               callbackId);
    return;
  }
  if (!targetPath || !targetFS->url()) {
    platform::log("File Tranfer Error: Invalid target URL %@", redactedURL(target));
    sendResult(createFileTransferError(InvalidURL, source, target), OVNCommandStatusError,
               callbackId);
    return;
  }

  platform::URLRequest request = platform::URLRequest::withURL(sourceURL->absoluteString());
  applyRequestHeaders(headers, request);

  auto delegate = std::make_shared<OVNFileTransferDelegate>();
  delegate->command = std::static_pointer_cast<OVNFileTransfer>(shared_from_this());
  delegate->direction = OVNFileTransferDelegate::Download;
  delegate->callbackId = callbackId;
  delegate->objectId = command->argumentAtIndex(3)->get<std::string>();
  delegate->source = source;
  // The reported target is the file system URL's text, not the path the caller passed.
  delegate->target = targetFS->url()->absoluteString();
  delegate->targetURL = targetFS->url();
  delegate->targetPath = targetPath;
  delegate->trustAllHosts = trustAllHosts;
  delegate->filePlugin = files;
  enterTable(delegate);
  startTransfer(delegate, std::move(request));
}

// --- Abort and reset ---

void OVNFileTransfer::abort(Command command) {
  auto id = command->argumentAtIndex(0);
  // An id that is missing or not a string is ignored without any answer.
  if (!id || !id->is_string()) return;
  std::lock_guard lock(activeTransfersLock_);
  auto it = activeTransfers_.find(id->get<std::string>());
  // An unknown id is also ignored, for example a transfer that has already finished.
  if (it == activeTransfers_.end()) return;
  auto delegate = it->second;
  // Also an upload whose file is still being opened: it is dropped when it would start.
  if (delegate->cancelTransfer()) {
    sendResult(createFileTransferError(Aborted, delegate->source, delegate->target),
               OVNCommandStatusError, delegate->callbackId);
  }
}

void OVNFileTransfer::onReset() {
  std::lock_guard lock(activeTransfersLock_);
  // Each transfer is cancelled and erased by its id until the table is empty. No answers are sent
  // on a reset.
  while (!activeTransfers_.empty()) {
    auto delegate = activeTransfers_.begin()->second;
    delegate->cancelTransfer();
    activeTransfers_.erase(delegate->objectId);
  }
}

void registerFileTransferClasses() {
  registerPluginClass<OVNFileTransfer>("OVNFileTransfer");
}
