#include "host/bridge/OVNPluginResult.h"

#include <exception>
#include <utility>

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

std::shared_ptr<OVNPluginResult> make(OVNCommandStatus status, std::optional<json> message) {
  return std::make_shared<OVNPluginResult>(status, std::move(message));
}

}  // namespace

const char* OVNCommandStatusText(OVNCommandStatus status) {
  switch (status) {
    case OVNCommandStatusNoResult:
      return "No result";
    case OVNCommandStatusOK:
      return "OK";
    case OVNCommandStatusClassNotFound:
      return "Class not found";
    case OVNCommandStatusIllegalAccess:
      return "Illegal access";
    case OVNCommandStatusInstantiationError:
      return "Instantiation error";
    case OVNCommandStatusMalformedUrl:
      return "Malformed url";
    case OVNCommandStatusIOError:
      return "IO error";
    case OVNCommandStatusInvalidAction:
      return "Invalid action";
    case OVNCommandStatusJSONError:
      return "JSON error";
    case OVNCommandStatusError:
      return "Error";
  }
  return "";
}

OVNPluginResult::OVNPluginResult() : OVNPluginResult(OVNCommandStatusNoResult, std::nullopt) {}

OVNPluginResult::OVNPluginResult(OVNCommandStatus status, std::optional<json> message)
    : status_(status), message_(std::move(message)) {}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatus(OVNCommandStatus status) {
  return make(status, std::nullopt);
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsString(
    OVNCommandStatus status, std::string message) {
  return make(status, json(std::move(message)));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsArray(
    OVNCommandStatus status, json message) {
  return make(status, std::move(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsInt(
    OVNCommandStatus status, int32_t message) {
  return make(status, json(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsNSInteger(
    OVNCommandStatus status, int64_t message) {
  return make(status, json(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsNSUInteger(
    OVNCommandStatus status, uint64_t message) {
  return make(status, json(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsDouble(
    OVNCommandStatus status, double message) {
  return make(status, json(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsBool(
    OVNCommandStatus status, bool message) {
  return make(status, json(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsDictionary(
    OVNCommandStatus status, json message) {
  return make(status, std::move(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsArrayBuffer(
    OVNCommandStatus status, std::span<const uint8_t> message) {
  return make(status, platform::arrayBufferRecord(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsArrayBuffer(
    OVNCommandStatus status, Bytes&& message) {
  return make(status, json::binary(std::move(message)));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsMultipart(
    OVNCommandStatus status, const json& messages) {
  json parts = json::array();
  const json list = messages.is_array() ? messages : json::array({messages});
  for (const json& part : list) {
    if (part.is_binary()) {
      parts.push_back(platform::arrayBufferRecord(part.get_binary()));
    } else {
      parts.push_back(part);
    }
  }
  return make(status, json{{"OVNType", "MultiPart"}, {"messages", std::move(parts)}});
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageToErrorObject(
    OVNCommandStatus status, int32_t errorCode) {
  return make(status, json{{"code", errorCode}});
}

std::string OVNPluginResult::argumentsAsJSON() const {
  if (!message_) return "null";
  // The text of the one-element array [message] without its brackets is the message's own
  // text, so the message is written directly.
  const json* value = &*message_;
  json withRecords;
  if (platform::containsBinary(*value)) {
    withRecords = platform::withArrayBufferRecords(*value);
    value = &withRecords;
  }
  try {
    return value->dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    // Text that is not UTF-8: report it, and still send sound script.
    platform::log("NSArray JSONString error: %@", e.what());
    return platform::toJsonString(*value);
  }
}
