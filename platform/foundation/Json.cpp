#include "platform/foundation/Json.h"

#include "platform/foundation/Base64.h"

namespace platform {

namespace {

using nlohmann::json;

void replaceBinary(json& value) {
  if (value.is_binary()) {
    value = arrayBufferRecord(value.get_binary());
  } else if (value.is_structured()) {
    for (auto& element : value) replaceBinary(element);
  }
}

// JSON text lets U+2028 and U+2029 stand raw inside strings; script does not.
std::string escapeLineSeparators(std::string text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) == 0xE2 && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(text[i + 2]) == 0xA8 ||
         static_cast<unsigned char>(text[i + 2]) == 0xA9)) {
      out += static_cast<unsigned char>(text[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string dumpCompact(const json& value) {
  try {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
  } catch (...) {
    // dump() only throws for strict UTF-8 handling; keep the promise of never throwing.
    return "null";
  }
}

}  // namespace

json arrayBufferRecord(std::span<const uint8_t> bytes) {
  return json{{"OVNType", "ArrayBuffer"}, {"data", base64Encode(bytes)}};
}

bool containsBinary(const json& value) {
  if (value.is_binary()) return true;
  if (!value.is_structured()) return false;
  for (const auto& element : value) {
    if (containsBinary(element)) return true;
  }
  return false;
}

json withArrayBufferRecords(const json& value) {
  json copy = value;
  replaceBinary(copy);
  return copy;
}

std::string toJsonString(const json& value) {
  if (containsBinary(value)) return dumpCompact(withArrayBufferRecords(value));
  return dumpCompact(value);
}

std::optional<json> parseJson(std::string_view text) {
  json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string jsLiteral(const json& value) {
  return escapeLineSeparators(toJsonString(value));
}

std::string jsStringLiteral(std::string_view text) {
  return escapeLineSeparators(dumpCompact(json(std::string(text))));
}

}  // namespace platform
