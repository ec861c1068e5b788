/*
 * Builds a plugin's answer and turns its message into the JSON text sent to the page. Each static
 * factory wraps its argument in a json value and passes it through make into a shared
 * OVNPluginResult. Byte messages are stored either as a ready ArrayBuffer record or as
 * json::binary that is encoded only when sent. argumentsAsJSON writes the message with
 * writeWithRecords, which streams Base64 records for binary values and uses the quick writer for
 * every subtree without bytes.
 */
#include "host/bridge/OVNPluginResult.h"

#include <exception>
#include <utility>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/JsonWriter.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

// Every factory below ends here, so each result is heap-held and shareable between callback ids;
// the keep-callback flag starts false.
std::shared_ptr<OVNPluginResult> make(OVNCommandStatus status, std::optional<json> message) {
  return std::make_shared<OVNPluginResult>(status, std::move(message));
}

// Compact JSON text of the value with each binary value written as its ArrayBuffer record.
// Base64 needs no escaping, so the bytes are encoded straight into the text: no copy of the
// value with records in it and no escaping pass over megabytes of Base64. Throws as dump()
// does on text that is not UTF-8.
void writeWithRecords(const json& value, std::string& out) {
  // Example: {"a":1,"b":binary 01 02 03} contains bytes, so the object branch writes "a" through
  // the quick path and "b" here, giving {"a":1,"b":{"OVNType":"ArrayBuffer","data":"AQID"}}.
  if (value.is_binary()) {
    out += R"({"OVNType":"ArrayBuffer","data":")";
    out += platform::base64Encode(value.get_binary());
    out += R"("})";
  } else if (!platform::containsBinary(value)) {
    // The quick writer may leave partial text behind when it fails, so the length before it is
    // remembered and restored.
    const size_t mark = out.size();
    if (!platform::writeJsonQuickly(value, out)) {
      // nlohmann's own dump, for its verdict and message on text that is no UTF-8.
      out.resize(mark);
      // The strict handler makes nlohmann throw on text that is not UTF-8 instead of replacing it,
      // and argumentsAsJSON catches that.
      out += value.dump(-1, ' ', false, json::error_handler_t::strict);
    }
  } else if (value.is_array()) {
    // Only containers holding bytes somewhere get here, so each element is walked again to find
    // its binary parts.
    out += '[';
    for (size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      writeWithRecords(value[i], out);
    }
    out += ']';
  } else {
    // The remaining case with bytes inside is taken as an object; keys come out in the object's
    // iteration order, which is sorted for nlohmann::json's std::map.
    out += '{';
    bool first = true;
    for (auto it = value.begin(); it != value.end(); ++it) {
      if (!first) out += ',';
      first = false;
      // The key is written through dump so its quotes and escapes match those of the values.
      out += json(it.key()).dump(-1, ' ', false, json::error_handler_t::strict);
      out += ':';
      writeWithRecords(it.value(), out);
    }
    out += '}';
  }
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
  // Reached only for a number outside the enumerators, which the int32_t enum can hold through a
  // cast.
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
  // Stored as an unsigned JSON number, so values above INT64_MAX keep their value.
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
  // The record is built here from a copy of the span, which need not outlive the call.
  return make(status, platform::arrayBufferRecord(message));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsArrayBuffer(
    OVNCommandStatus status, Bytes&& message) {
  // The bytes stay binary until argumentsAsJSON, where writeWithRecords Base64-encodes them
  // straight into the text.
  return make(status, json::binary(std::move(message)));
}

std::shared_ptr<OVNPluginResult> OVNPluginResult::resultWithStatusMessageAsMultipart(
    OVNCommandStatus status, const json& messages) {
  json parts = json::array();
  // A single non-array message, null included, becomes a one-part list: "hi" gives
  // {"OVNType":"MultiPart","messages":["hi"]}.
  const json list = messages.is_array() ? messages : json::array({messages});
  for (const json& part : list) {
    if (part.is_binary()) {
      // Parts are converted to records now, so writeWithRecords later finds no bytes in a
      // multipart message.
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
  // A message holding JSON null is present and is written as null text too, by the normal path.
  if (!message_) return "null";
  // The text of the one-element array [message] without its brackets is the message's own
  // text, so the message is written directly.
  try {
    std::string text;
    writeWithRecords(*message_, text);
    return text;
  } catch (const std::exception& e) {
    // Text that is not UTF-8: report it, and still send sound script.
    platform::log("NSArray JSONString error: %@", e.what());
    // Second attempt after the strict write failed; the header states this writer does not throw.
    return platform::toJsonString(*message_);
  }
}
