/*
 * Turns JSON values into text for storage and for script, and reads text back, all without
 * throwing. Binary values are replaced by ArrayBuffer records before dumping, and dumpCompact
 * replaces invalid UTF-8 and falls back to "null". Script output then passes through
 * escapeLineSeparators and jsLiteralOfJsonText, in that order. parseJson first mends lone
 * surrogate escapes with replacingLoneSurrogates, then parses with exceptions off.
 */
#include "platform/foundation/Json.h"

#include <cstdio>

#include "platform/foundation/Base64.h"

namespace platform {

namespace {

using nlohmann::json;

// Works in place and recursively on a copy. Iterating an object visits its values, so binary
// values nested under keys are replaced as well.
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
    // U+2028 and U+2029 are E2 80 A8 and E2 80 A9 in UTF-8. The bound check makes sure both
    // trailing bytes exist before they are read.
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

std::string dumpCompact(const json& value, int indent = -1) {
  try {
    // indent -1 gives compact text. ensure_ascii false keeps non-ASCII as raw UTF-8, and the
    // replace handler writes U+FFFD for invalid bytes.
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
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
  // The value is copied only when it holds binary data.
  if (containsBinary(value)) return dumpCompact(withArrayBufferRecords(value));
  return dumpCompact(value);
}

namespace {

// The code unit of a "\uXXXX" escape starting at text[i] (the backslash), or -1.
long escapedUnit(std::string_view text, std::size_t i) {
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    char c = text[k];
    int digit = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

bool isHighSurrogate(long unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(long unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

std::optional<std::string> replacingLoneSurrogates(std::string_view text) {
  std::optional<std::string> out;
  std::size_t copied = 0;
  for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
    long unit = escapedUnit(text, i);
    if (unit < 0) {
      i += 2;  // any other escape, "\\" included
      continue;
    }
    // A high surrogate followed by a low one is a valid pair and is left alone. escapedUnit
    // answers -1 past the end, which is never a low surrogate.
    if (isHighSurrogate(unit) && isLowSurrogate(escapedUnit(text, i + 6))) {
      i += 12;  // a pair
      continue;
    }
    if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      if (!out) out.emplace();
      out->append(text.substr(copied, i - copied)).append("\\ufffd");
      copied = i + 6;
    }
    i += 6;
  }
  // nullopt means nothing was replaced, so the caller keeps the original text.
  if (out) out->append(text.substr(copied));
  return out;
}

std::optional<json> parseJson(std::string_view text) {
  std::optional<std::string> mended = replacingLoneSurrogates(text);
  if (mended) text = *mended;
  // With exceptions off, a parse error comes back as a discarded value instead of throwing.
  json parsed = json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded()) return std::nullopt;
  return parsed;
}

std::string jsLiteralOfJsonText(std::string text) {
  static constexpr std::string_view kKey = "\"__proto__\"";
  // Fast path: text without the quoted key is returned untouched.
  if (text.find(kKey) == std::string::npos) return text;
  std::string out;
  out.reserve(text.size() + 8);
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      out += c;
      // A backslash copies the next character too, so an escaped quote does not end the string.
      if (c == '\\' && i + 1 < text.size()) {
        out += text[++i];
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      // A string followed by a colon is a key.
      if (text.compare(i, kKey.size(), kKey) == 0) {
        size_t next = text.find_first_not_of(" \t\r\n", i + kKey.size());
        if (next != std::string::npos && text[next] == ':') {
          out += '[';
          out += kKey;
          out += ']';
          // Moves i onto the key's closing quote; the loop's ++i steps past it, leaving inString
          // false.
          i += kKey.size() - 1;
          continue;
        }
      }
      inString = true;
    }
    out += c;
  }
  return out;
}

std::string jsLiteral(const json& value) {
  // Escaping the line separators first cannot change the key, which is plain ASCII.
  return jsLiteralOfJsonText(escapeLineSeparators(toJsonString(value)));
}

std::string jsLiteralPretty(const json& value) {
  return jsLiteralOfJsonText(escapeLineSeparators(
      dumpCompact(containsBinary(value) ? withArrayBufferRecords(value) : value, 2)));
}

std::string jsStringLiteral(std::string_view text) {
  // Dumping a JSON string gives a double-quoted text with quotes, backslashes and control
  // characters already escaped.
  return escapeLineSeparators(dumpCompact(json(std::string(text))));
}

std::string jsStringContent(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '\'' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += ch;
    }
  }
  return escapeLineSeparators(std::move(out));
}

}  // namespace platform
