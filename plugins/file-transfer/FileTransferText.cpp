/*
 * Text helpers for file transfers. They turn JSON values into header and form texts, refuse
 * methods, header names and header values that could change a request's shape, escape multipart
 * names, decode data-URL base64 loosely, and cut URLs and errors down for log lines. They also
 * decode response bodies and trim a UTF-8 text so a byte-count cut leaves no broken character. All
 * the helpers are pure functions.
 */
#include "plugins/file-transfer/FileTransferText.h"

#include <cstring>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"

using nlohmann::json;

namespace filetransfer {

std::optional<std::string> valueText(const json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_number() || value.is_boolean()) return platform::describe(value);
  return std::nullopt;
}

bool hasLineBreakOrNul(std::string_view text) {
  // The length of 3 is given explicitly so the NUL byte is part of the set. A plain C string
  // literal would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (unsigned char c : text) {
    if (std::isalnum(c)) continue;
    // The zero check is needed because strchr also matches the terminating NUL, which would let a
    // NUL byte pass as a token character.
    if (c == 0 || !std::strchr("!#$%&'*+-.^_`|~", c)) return false;
  }
  return true;
}

std::optional<std::string> refusalForRequest(const std::string& method, const json& headers) {
  if (!isToken(method)) return std::string("The HTTP method is not a token");
  if (!headers.is_object()) return std::nullopt;
  // Header names are checked as tokens and values for line breaks. An empty method fails isToken
  // first.
  for (const auto& [name, value] : headers.items()) {
    if (!isToken(name)) return "The header name " + json(name).dump() + " is not a token";
    // A single value is wrapped in a one-element array, so scalars and arrays are checked alike.
    // Values with no text, such as objects or null, are skipped.
    json values = value.is_array() ? value : json::array({value});
    for (const json& element : values) {
      auto text = valueText(element);
      if (text && hasLineBreakOrNul(*text))
        return "The value of the header " + name + " may not hold a line break";
    }
  }
  return std::nullopt;
}

std::string escapeFormName(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (char c : name) {
    if (c == '"') {
      out += "%22";
    } else if (c == '\r') {
      out += "%0D";
    } else if (c == '\n') {
      out += "%0A";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::vector<uint8_t>> lenientBase64Decode(std::string_view text) {
  std::string kept;
  kept.reserve(text.size());
  for (unsigned char c : text) {
    // Line breaks, spaces and any other character outside the base64 alphabet and '=' are dropped
    // before decoding. Whatever remains must still decode.
    if (std::isalnum(c) || c == '+' || c == '/' || c == '=') kept += static_cast<char>(c);
  }
  return platform::base64Decode(kept);
}

std::string redactedURL(const std::string& text) {
  auto url = platform::Url::parse(text);
  // A text that does not parse, or has no scheme, is cut at its first '?' or '#'. For example,
  // "a/b?c" becomes "a/b".
  if (!url || !url->scheme()) return text.substr(0, text.find_first_of("?#"));
  std::string out = *url->scheme() + ":";
  if (url->host()) {
    // Only the host and port are copied, so user info never reaches the output. Query and fragment
    // are dropped because only the path is appended.
    out += "//" + *url->host();
    if (url->port()) out += ":" + std::to_string(*url->port());
  }
  // A data URL's "path" is its payload.
  if (*url->scheme() == "data") return out + "...";
  return out + url->path();
}

json loggableError(const json& error) {
  json copy = error;
  if (copy.contains("body") && copy["body"].is_string())
    copy["body"] = copy["body"].get<std::string>().size();
  for (const char* key : {"source", "target"}) {
    // Only string source and target values are redacted. Other types pass through unchanged.
    if (copy.contains(key) && copy[key].is_string())
      copy[key] = redactedURL(copy[key].get<std::string>());
  }
  return copy;
}

std::optional<std::string> decodeBody(const std::string& bytes, bool latin1Fallback) {
  // Valid UTF-8 is returned unchanged, byte for byte.
  if (platform::isValidUTF8(bytes)) return bytes;
  if (latin1Fallback) return platform::latin1ToUTF8(bytes);
  return std::nullopt;
}

std::string withoutCutCharacter(std::string bytes) {
  // The last lead byte among the final four, and whether its sequence is complete.
  for (size_t back = 1; back <= 4 && back <= bytes.size(); ++back) {
    auto c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    // The expected sequence length comes from the lead byte. For a text ending in E2 82, the lead
    // E2 is found at back = 2 and gives length 3. Since 3 > 2, both bytes are erased. A complete
    // final character is kept.
    size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    // erase, not resize: GCC 12 warns about resize's growing path (-Wstringop-overflow),
    // which a shorter size never takes.
    if (length > back) bytes.erase(bytes.size() - back);
    break;
  }
  return bytes;
}

}  // namespace filetransfer
