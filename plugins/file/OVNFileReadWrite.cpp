// The file plugin's reading and writing actions: byte ranges out as text, data URL, binary
// data or one-byte-per-character text; data in at a position; truncation.

#include <strings.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"
#include "plugins/file/OVNFile.h"

using json = nlohmann::json;

namespace {

// Arguments that are missing or not numbers fall back to 0 through the default given to
// integerValue, so an absent end or write position reads as 0.
int64_t numberAt(const OVNPlugin::Command& command, size_t index) {
  return platform::integerValue(command->argumentAtIndex(index), 0);
}

}  // namespace

void OVNFile::readAsText(Command command) {
  readAs(command, ReadKind::Text);
}
void OVNFile::readAsDataURL(Command command) {
  readAs(command, ReadKind::DataURL);
}
void OVNFile::readAsArrayBuffer(Command command) {
  readAs(command, ReadKind::ArrayBuffer);
}
void OVNFile::readAsBinaryString(Command command) {
  readAs(command, ReadKind::BinaryString);
}

// readAsText carries its encoding at index 1, so its byte range starts at index 2; the other kinds
// read start and end from indexes 1 and 2. For example, readAsText(url, "utf-8", 0, 10) gives
// start 0 and end 10.
void OVNFile::readAs(const Command& command, ReadKind kind) {
  auto target = targetAt(command, 0);
  if (!target) return;
  size_t first = kind == ReadKind::Text ? 2 : 1;
  if (kind == ReadKind::Text) {
    auto encoding = command->argumentAtIndex(1);
    // strcasecmp ignores case, so "utf-8" passes as well as "UTF-8".
    if (!encoding || !encoding->is_string() ||
        strcasecmp(encoding->get_ref<const std::string&>().c_str(), "UTF-8") != 0) {
      platform::log("Only UTF-8 encodings are currently supported by readAsText");
      send(OVNFileSystem::ioError(OVNFileErrorEncoding), command);
      return;
    }
  }
  int64_t start = numberAt(command, first);
  int64_t end = numberAt(command, first + 1);
  // Only the start is checked here; the end goes to the file system as it came.
  if (start < 0) {
    send(OVNFileSystem::ioError(OVNFileErrorInvalidModification), command);
    return;
  }
  // The background block and the read completion hold only a weak reference, so a pending read
  // does not keep the plugin alive. If the plugin is gone by then, no answer is sent.
  std::weak_ptr<OVNFile> weakSelf = std::static_pointer_cast<OVNFile>(shared_from_this());
  inBackground(command, OVNFileErrorNotReadable,
               [weakSelf, command, target = std::move(*target), start, end, kind] {
                 // This runs inside inBackground, so a throw from readFileAtURL itself is answered
                 // with NotReadable (4).
                 target.fs->readFileAtURL(
                     target.url, start, end,
                     [weakSelf, command, kind](std::optional<OVNFileSystem::Bytes> data,
                                               std::optional<std::string> mime, int code) {
                       auto self = weakSelf.lock();
                       if (!self) return;
                       // The photo library completes on its own queue, outside the guarded block.
                       self->answeringOnThrow(command, OVNFileErrorNotReadable, [&] {
                         self->answerRead(command, kind, std::move(data), std::move(mime), code);
                       });
                     });
               });
}

void OVNFile::answerRead(const Command& command, ReadKind kind,
                         std::optional<OVNFileSystem::Bytes> data, std::optional<std::string> mime,
                         int code) const {
  // When there are no bytes, the file system's own code becomes the error answer, and the MIME
  // type is ignored.
  if (!data) {
    send(OVNFileSystem::ioError(code), command);
    return;
  }
  std::shared_ptr<OVNPluginResult> result;
  std::string_view bytes(reinterpret_cast<const char*>(data->data()), data->size());
  switch (kind) {
    case ReadKind::Text:
      // Text is answered only when the bytes are valid UTF-8. Otherwise it fails with Encoding
      // (5), the same code as for an unsupported encoding argument.
      result = platform::isValidUTF8(bytes) ? OVNPluginResult::resultWithStatusMessageAsString(
                                                  OVNCommandStatusOK, std::string(bytes))
                                            : OVNFileSystem::ioError(OVNFileErrorEncoding);
      break;
    case ReadKind::DataURL:
      result = OVNPluginResult::resultWithStatusMessageAsString(
          OVNCommandStatusOK,
          platform::format("data:%@;base64,%@", mime.value_or("application/octet-stream"),
                           platform::base64Encode(bytes)));
      break;
    case ReadKind::ArrayBuffer:
      result = OVNPluginResult::resultWithStatusMessageAsArrayBuffer(OVNCommandStatusOK,
                                                                     std::move(*data));
      break;
    case ReadKind::BinaryString:
      // Each byte becomes one character, so byte 0xE9 becomes the two UTF-8 bytes C3 A9 in the
      // answer.
      result = OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK,
                                                                platform::latin1ToUTF8(bytes));
      break;
  }
  send(result, command);
}

void OVNFile::write(Command command) {
  auto target = targetAt(command, 0);
  if (!target) return;
  // The data's type is checked before anything is cut: a refused write changes nothing.
  auto data = command->argumentAtIndex(1);
  OVNFileSystem::Bytes bytes;
  // A string argument is written as its UTF-8 bytes, unchanged, and a binary argument is taken as
  // it is.
  if (data && data->is_string()) {
    const std::string& text = data->get_ref<const std::string&>();
    bytes.assign(text.begin(), text.end());
  } else if (data && data->is_binary()) {
    bytes = data->get_binary();
  } else {
    send(OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError,
                                                          "Invalid parameter type"),
         command);
    return;
  }
  // A missing position reads as 0, so the write then replaces the whole file.
  int64_t position = numberAt(command, 2);
  if (position < 0) {
    send(OVNFileSystem::ioError(OVNFileErrorInvalidModification), command);
    return;
  }
  std::weak_ptr<OVNFile> weakSelf = std::static_pointer_cast<OVNFile>(shared_from_this());
  inBackground(
      command, OVNFileErrorInvalidModification,
      [weakSelf, command, target = std::move(*target), bytes = std::move(bytes), position] {
        auto self = weakSelf.lock();
        if (!self) return;
        // Everything after the position goes; a missing file is still created by the write.
        target.fs->truncateFileAtURL(target.url, static_cast<uint64_t>(position));
        self->send(target.fs->writeToFileAtURL(target.url, bytes, true), command);
      });
}

void OVNFile::truncate(Command command) {
  auto target = targetAt(command, 0);
  if (!target) return;
  int64_t size = numberAt(command, 1);
  if (size < 0) {
    send(OVNFileSystem::ioError(OVNFileErrorInvalidModification), command);
    return;
  }
  // Unlike reading and writing, this runs on the calling queue without the throw guard, and the
  // file system's result is sent unchanged.
  send(target->fs->truncateFileAtURL(target->url, static_cast<uint64_t>(size)), command);
}
