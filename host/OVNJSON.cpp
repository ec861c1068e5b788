/*
 * Converts between JSON text and nlohmann values for the bridge, logging each failure and
 * returning nothing instead of throwing. Both parsers go through parse, which scans the raw text
 * for bracket depth before nlohmann parses it and turns exceptions into an error text. Writing
 * dumps strictly, so text that is not UTF-8 throws and is logged. The UTF-16 helpers count lead
 * bytes, so log text is cut on character boundaries.
 */
#include "host/OVNJSON.h"

#include <exception>

#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

// Whether brackets nest deeper than `limit` outside of strings. The parser itself keeps no
// limit, and deep values would exhaust the stack of everything that walks them recursively.
bool nestsDeeperThan(std::string_view text, size_t limit) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (inString) {
      // Inside a string a backslash skips the next byte, so an escaped quote does not end the
      // string.
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        inString = false;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      // Depth counts open brackets not yet closed: "[[1]]" reaches 2, and with the limit 512 the
      // 513th open bracket refuses the text before parsing.
      if (++depth > limit) return true;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return false;
}

constexpr const char* kTooDeep = "Too many nested arrays or dictionaries";

// Parses any value; the error description on failure.
std::optional<json> parse(std::string_view text, std::string& error) {
  if (nestsDeeperThan(text, kMaxJSONDepth)) {
    error = kTooDeep;
    return std::nullopt;
  }
  try {
    return json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    error = e.what();
    return std::nullopt;
  }
}

bool containsBinary(const json& value) {
  if (value.is_binary()) return true;
  if (!value.is_structured()) return false;
  for (const auto& element : value) {
    if (containsBinary(element)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string> ovn_JSONString(const json& value) {
  const bool isObject = value.is_object();
  const char* failure =
      isObject ? "NSDictionary JSONString error: %@" : "NSArray JSONString error: %@";
  // Only arrays and objects are written; a scalar or null is logged and gives nothing.
  if (!value.is_array() && !isObject) {
    platform::log(failure, "Invalid top-level type in JSON write");
    return std::nullopt;
  }
  try {
    // Objects are pretty-printed with two spaces; -1 keeps arrays on one line.
    const int indent = isObject ? 2 : -1;
    if (containsBinary(value)) {
      return platform::withArrayBufferRecords(value).dump(indent, ' ', false,
                                                          json::error_handler_t::strict);
    }
    return value.dump(indent, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    platform::log(failure, e.what());
    return std::nullopt;
  }
}

std::optional<json> ovn_JSONObject(std::string_view text) {
  std::string error;
  std::optional<json> value = parse(text, error);
  // A bare string, number, boolean or null parses but is refused here, so ovn_JSONFragment is the
  // way to accept them.
  if (value && !value->is_structured()) {
    error = "JSON text did not start with array or object and option to allow fragments not set.";
    value.reset();
  }
  if (!value) {
    platform::log("NSString JSONObject error: %@, Malformed Data: %@", error,
                  ovn_truncatedForLog(text));
  }
  return value;
}

std::optional<json> ovn_JSONFragment(std::string_view text) {
  std::string error;
  std::optional<json> value = parse(text, error);
  if (!value) platform::log("NSString JSONObject error: %@", error);
  return value;
}

size_t ovn_utf16Length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // For example "é" is C3 A9, one lead byte and so 1 unit; a four-byte character's lead (F0 or
    // above) counts twice, giving 2 units.
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte (or a single-byte character)
    if (byte >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

std::string ovn_truncatedForLog(std::string_view text, size_t maxUnits) {
  if (text.size() <= maxUnits) return std::string(text);  // units never exceed bytes
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    const size_t width = byte >= 0xF0 ? 2 : 1;
    // A surrogate pair that would cross the limit is left out whole, so the cut never splits a
    // character.
    if (units + width > maxUnits) break;
    units += width;
    i += length;
  }
  // Reached when every character fits, even though the text had more bytes than maxUnits.
  if (i >= text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out += "[...]";
  return out;
}
