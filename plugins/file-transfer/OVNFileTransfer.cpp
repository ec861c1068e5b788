#include "plugins/file-transfer/OVNFileTransfer.h"

#include <algorithm>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/URLLoad.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Application.h"
#include "plugins/file-transfer/FileTransferText.h"
#include "plugins/file-transfer/OVNFileTransferDelegate.h"
#include "plugins/file/OVNFile.h"
#include "plugins/file/OVNFilesystemURL.h"
#include "plugins/file/OVNLocalFilesystem.h"

using nlohmann::json;
using namespace filetransfer;

namespace {

constexpr size_t kStreamBufferSize = 32768;

// Writes the whole block; the result is the bytes written, or the first result of 0 or less.
ssize_t writeCompletely(platform::OutputStream& stream, const std::string& block) {
  size_t done = 0;
  while (done < block.size()) {
    ssize_t n =
        stream.write(reinterpret_cast<const uint8_t*>(block.data()) + done, block.size() - done);
    if (n < 0) {
      platform::StreamError error = stream.streamError();
      platform::log("WriteStreamError domain: %ld error: %ld", error.domain, error.code);
      return n;
    }
    if (n == 0) return 0;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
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
  std::shared_ptr<const std::string> data;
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

void OVNFileTransfer::pluginInitialize() {
  std::lock_guard lock(activeTransfersLock_);
  activeTransfers_.clear();
}

std::shared_ptr<OVNFile> OVNFileTransfer::filePlugin() {
  auto delegate = commandDelegate();
  return delegate ? std::dynamic_pointer_cast<OVNFile>(delegate->getCommandInstance("File"))
                  : nullptr;
}

void OVNFileTransfer::sendResult(json message, int status, const std::string& callbackId,
                                 bool keepCallback) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto result =
      std::make_shared<OVNPluginResult>(static_cast<OVNCommandStatus>(status), std::move(message));
  result->setKeepCallback(keepCallback);
  delegate->sendPluginResult(result, callbackId);
}

json OVNFileTransfer::createFileTransferError(int code, const std::string& source,
                                              const std::string& target) {
  json error = {{"code", code}, {"source", source}, {"target", target}};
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
  request.setValue("XMLHttpRequest", "X-Requested-With");
  if (auto delegate = commandDelegate()) {
    if (auto agent = delegate->userAgent()) request.setValue(*agent, "User-Agent");
  }
  if (!headers.is_object()) return;
  for (const auto& [name, raw] : headers.items()) {
    json value = raw.is_null() ? json("null") : raw;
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
  if (!id || !id->is_string() || id->get<std::string>().empty())
    return std::string("A transfer needs a transfer id");
  std::lock_guard lock(activeTransfersLock_);
  if (activeTransfers_.count(id->get<std::string>()))
    return platform::format("Transfer %@ is already running", *id);
  return std::nullopt;
}

// --- Upload ---

void OVNFileTransfer::upload(Command command) {
  auto up = std::make_shared<Upload>();
  up->command = command;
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

  std::optional<std::string> refusal = refusalForTransferId(command, 9);
  if (!refusal) refusal = refusalForRequest(up->method, up->headers);
  if (!refusal && hasLineBreakOrNul(up->mimeType))
    refusal = std::string("The MIME type may not hold a line break");
  if (!refusal && up->params.is_object()) {
    auto cookie = up->params.find("__cookie");
    if (cookie != up->params.end() && valueText(*cookie) && hasLineBreakOrNul(*valueText(*cookie)))
      refusal = std::string("The cookie may not hold a line break");
  }
  if (refusal) {
    sendResult(*refusal, OVNCommandStatusError, callbackId);
    return;
  }
  up->objectId = command->argumentAtIndex(9)->get<std::string>();
  fileDataForUploadCommand(up);
}

void OVNFileTransfer::fileDataForUploadCommand(const std::shared_ptr<Upload>& up) {
  std::string callbackId = up->command->callbackId().value_or("");
  auto fail = [&](int code) {
    sendResult(createFileTransferError(code, up->source, up->server), OVNCommandStatusError,
               callbackId);
  };
  const std::string& source = up->source;
  if (source.starts_with("data:") && source.find("base64") != std::string::npos) {
    auto comma = source.find(',');
    if (comma == std::string::npos) return fail(InvalidURL);
    auto bytes = lenientBase64Decode(std::string_view(source).substr(comma + 1));
    if (bytes) up->data = std::make_shared<const std::string>(bytes->begin(), bytes->end());
    return uploadData(up);
  }
  // The file is read on the background queue, so a large one does not hold up the main
  // loop; the upload goes on on the main thread.
  std::weak_ptr<OVNFileTransfer> weak =
      std::static_pointer_cast<OVNFileTransfer>(shared_from_this());
  int generation = resets_;
  auto proceed = [weak, up, generation](std::optional<std::string> data) {
    platform::MainQueue::post([weak, up, generation, data = std::move(data)]() mutable {
      auto self = weak.lock();
      // A page reset while the file was read drops the upload, as it cancels running ones.
      if (!self || self->resets_ != generation) return;
      if (!data) {
        self->sendResult(self->createFileTransferError(FileNotFound, up->source, up->server),
                         OVNCommandStatusError, up->command->callbackId().value_or(""));
        return;
      }
      up->data = std::make_shared<const std::string>(std::move(*data));
      self->uploadData(up);
    });
  };
  auto read = [up, files = filePlugin(), proceed] {
    const std::string& source = up->source;
    auto fileSystemURL = OVNFilesystemURL::fileSystemURLWithString(source);
    if (auto fs = files ? files->filesystemForURL(fileSystemURL) : nullptr) {
      fs->readFileAtURL(
          fileSystemURL, 0, -1,
          [proceed](std::optional<std::vector<uint8_t>> data, std::optional<std::string>,
                    int code) {
            if (code != 0 || !data) return proceed(std::nullopt);
            proceed(std::string(reinterpret_cast<const char*>(data->data()), data->size()));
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
    if (!path) return proceed(std::nullopt);
    std::string error = "The file is outside the app's folders";
    std::optional<std::string> contents;
    if (auto confined = platform::confineToAppFolders(*path))
      contents = platform::FileUtil::readFile(*confined, &error);
    if (!contents) platform::log("Error opening file %@: %@", redactedURL(source), error);
    proceed(std::move(contents));
  };
  if (auto delegate = commandDelegate()) {
    delegate->runInBackground(std::move(read));
  } else {
    read();
  }
}

std::optional<platform::URLRequest> OVNFileTransfer::requestForUploadCommand(
    const std::shared_ptr<Upload>& up) {
  std::string callbackId = up->command->callbackId().value_or("");
  auto url = platform::Url::parse(up->server);
  if (!url || !url->scheme()) {
    platform::log("File Transfer Error: Invalid server URL %@", redactedURL(up->server));
    sendResult(createFileTransferError(InvalidURL, up->source, up->server), OVNCommandStatusError,
               callbackId);
    return std::nullopt;
  }
  if (!up->data) {
    sendResult(createFileTransferError(FileNotFound, up->source, up->server), OVNCommandStatusError,
               callbackId);
    return std::nullopt;
  }
  platform::URLRequest request = platform::URLRequest::withURL(url->absoluteString());
  request.httpMethod = up->method;
  if (up->params.is_object()) {
    auto cookie = up->params.find("__cookie");
    if (cookie != up->params.end() && valueText(*cookie)) {
      request.setValue(*valueText(*cookie), "Cookie");
      request.HTTPShouldHandleCookies = false;
    }
  }
  bool multipart = !(up->headers.is_object() && up->headers.contains("Content-Type"));
  if (multipart)
    request.setValue(platform::format("multipart/form-data; boundary=%@", kFormBoundary),
                     "Content-Type");
  applyRequestHeaders(up->headers, request);

  std::string boundaryLine = platform::format("--%@\r\n", kFormBoundary);
  std::string before;
  if (up->params.is_object()) {
    for (const auto& [key, value] : up->params.items()) {
      if (value.is_null() || key == "__cookie") continue;
      auto text = valueText(value);
      if (!text) continue;
      before += boundaryLine;
      before += platform::format("Content-Disposition: form-data; name=\"%@\"\r\n\r\n",
                                 escapeFormName(key));
      before += *text + "\r\n";
    }
  }
  before += boundaryLine;
  before += platform::format("Content-Disposition: form-data; name=\"%@\"; filename=\"%@\"\r\n",
                             escapeFormName(up->fileKey), escapeFormName(up->fileName));
  if (!up->mimeType.empty()) before += platform::format("Content-Type: %@\r\n", up->mimeType);
  before += platform::format("Content-Length: %ld\r\n\r\n", static_cast<long>(up->data->size()));
  std::string after = platform::format("\r\n--%@--\r\n", kFormBoundary);

  int64_t total = static_cast<int64_t>(up->data->size());
  if (multipart) total += static_cast<int64_t>(before.size() + after.size());
  request.setValue(std::to_string(total), "Content-Length");

  if (up->chunkedMode) {
    auto [input, output] = platform::BoundStreamPair::create(kStreamBufferSize);
    request.httpBodyStream = input;
    auto writer = [output = output, multipart, before = std::move(before), after = std::move(after),
                   data = up->data, total] {
      if (!output->open()) {
        platform::log("FileTransfer: Failed to open writeStream");
      } else if (multipart) {
        for (const std::string* block : {&before, data.get(), &after}) {
          if (!block->empty() && writeCompletely(*output, *block) <= 0) break;
        }
      } else if (total <= 0) {
        platform::log(
            "Uploading of an empty file is not supported for chunkedMode=true and "
            "multipart=false");
      } else {
        writeCompletely(*output, *data);
      }
      output->close();
    };
    if (auto delegate = commandDelegate()) {
      delegate->runInBackground(std::move(writer));
    } else {
      output->close();
    }
  } else if (multipart) {
    std::string body;
    body.reserve(static_cast<size_t>(total));
    body += before;
    body += *up->data;
    body += after;
    request.httpBody = std::move(body);
  } else {
    request.httpBody = *up->data;
  }
  return request;
}

void OVNFileTransfer::uploadData(const std::shared_ptr<Upload>& up) {
  auto request = requestForUploadCommand(up);
  if (!request) return;
  auto delegate = std::make_shared<OVNFileTransferDelegate>();
  delegate->command = std::static_pointer_cast<OVNFileTransfer>(shared_from_this());
  delegate->callbackId = up->command->callbackId().value_or("");
  delegate->direction = OVNFileTransferDelegate::Upload;
  delegate->objectId = up->objectId;
  delegate->source = up->source;
  delegate->target = up->server;
  delegate->trustAllHosts = up->trustAllHosts;
  delegate->filePlugin = filePlugin();
  delegate->chunkedMode = up->chunkedMode;
  startTransfer(delegate, std::move(*request));
}

void OVNFileTransfer::startTransfer(const std::shared_ptr<OVNFileTransferDelegate>& delegate,
                                    platform::URLRequest request) {
  auto connection = platform::URLConnection::create(std::move(request), delegate);
  delegate->connection = connection;
  if (!queue_) queue_ = std::make_shared<platform::OperationQueue>();
  connection->setDelegateQueue(queue_);
  std::weak_ptr<OVNFileTransferDelegate> weak = delegate;
  delegate->backgroundTaskID = platform::Application::shared().beginBackgroundTask([weak] {
    if (auto transfer = weak.lock()) transfer->expire();
  });
  {
    std::lock_guard lock(activeTransfersLock_);
    // A transfer started while its id was being read (another upload's file read) keeps
    // the table's entry; this one is refused.
    if (activeTransfers_.count(delegate->objectId)) {
      platform::Application::shared().endBackgroundTask(delegate->backgroundTaskID);
      connection->cancel();
      sendResult(platform::format("Transfer %@ is already running", delegate->objectId),
                 OVNCommandStatusError, delegate->callbackId);
      return;
    }
    activeTransfers_[delegate->objectId] = delegate;
  }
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
  // system's root.
  std::optional<OVNFilesystemURL> targetFS;
  std::optional<std::string> localPath;
  if (target.starts_with("/")) {
    localPath = target;
    std::string::size_type at;
    while ((at = localPath->find("//")) != std::string::npos) localPath->replace(at, 2, "/");
  } else if (auto url = platform::Url::parse(target); url && url->isFileURL()) {
    localPath = url->filePath();
    if (!localPath) localPath = "";
  } else {
    auto parsed = platform::Url::parse(target);
    if (!parsed)
      parsed = platform::Url::parse(
          platform::percentEncode(target, platform::UrlCharacterSet::Fragment));
    if (parsed) targetFS = OVNFilesystemURL::fileSystemURLWithURL(*parsed);
  }
  if (localPath && files) targetFS = files->fileSystemURLforLocalPath(*localPath);
  std::optional<std::string> targetPath;
  if (targetFS && files) {
    auto local = std::dynamic_pointer_cast<OVNLocalFilesystem>(files->filesystemForURL(*targetFS));
    auto path = local ? local->filesystemPathForURL(*targetFS) : std::nullopt;
    if (path) targetPath = platform::FileUtil::confine(local->fsRoot(), *path);
  }

  auto sourceURL = platform::Url::parse(source);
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
  delegate->target = targetFS->url()->absoluteString();
  delegate->targetURL = targetFS->url();
  delegate->targetPath = targetPath;
  delegate->trustAllHosts = trustAllHosts;
  delegate->filePlugin = files;
  startTransfer(delegate, std::move(request));
}

// --- Abort and reset ---

void OVNFileTransfer::abort(Command command) {
  auto id = command->argumentAtIndex(0);
  if (!id || !id->is_string()) return;
  std::lock_guard lock(activeTransfersLock_);
  auto it = activeTransfers_.find(id->get<std::string>());
  if (it == activeTransfers_.end()) return;
  auto delegate = it->second;
  if (delegate->connection && delegate->cancelTransfer(*delegate->connection)) {
    sendResult(createFileTransferError(Aborted, delegate->source, delegate->target),
               OVNCommandStatusError, delegate->callbackId);
  }
}

void OVNFileTransfer::onReset() {
  ++resets_;
  std::lock_guard lock(activeTransfersLock_);
  while (!activeTransfers_.empty()) {
    auto delegate = activeTransfers_.begin()->second;
    if (delegate->connection) {
      delegate->cancelTransfer(*delegate->connection);
    }
    activeTransfers_.erase(delegate->objectId);
  }
}

void registerFileTransferClasses() {
  registerPluginClass<OVNFileTransfer>("OVNFileTransfer");
}
