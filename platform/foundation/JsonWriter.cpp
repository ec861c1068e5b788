/*
 * Appends the compact JSON text of a value to `out` by walking it recursively. Strings and object
 * keys go through writeString, integers through std::to_chars, and doubles through nlohmann's own
 * shortest-form conversion. The first false from a string or an unsupported value goes straight up
 * through every enclosing array and object, so `out` is left holding a partial text.
 */
#include "platform/foundation/JsonWriter.h"

#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/foundation/JsonReader.h"

using nlohmann::json;

namespace platform {
namespace {

// As nlohmann escapes: the two-character escapes where JSON has them, other control
// characters as \u00xx, everything else (DEL and all of UTF-8 included) as it is.
bool writeString(const std::string& text, std::string& out) {
  out += '"';
  const char* at = text.data();
  const char* const end = at + text.size();
  while (at < end) {
    const char* run = at;
    while (at < end) {
      const auto c = static_cast<unsigned char>(*at);
      if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) break;
      ++at;
    }
    out.append(run, at);
    // The whole rest of the string was plain, so the closing quote is added after the loop.
    if (at == end) break;
    const auto c = static_cast<unsigned char>(*at);
    if (c >= 0x80) {
      // A non-ASCII byte must start a well-formed sequence, which is copied unchanged: "\xC3\xA9"
      // gives length 2, while a lone 0x80 or a cut-off sequence gives 0 and fails the write.
      const size_t length =
          jsonreader_detail::utf8Length(reinterpret_cast<const unsigned char*>(at),
                                        reinterpret_cast<const unsigned char*>(end));
      if (length == 0) return false;
      out.append(at, length);
      at += length;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
        out += escaped;
      }
    }
    // Only the single-byte escapes reach here; the UTF-8 branch moves past its own bytes and
    // continues.
    ++at;
  }
  out += '"';
  return true;
}

template <class Integer>
void writeInteger(Integer value, std::string& out) {
  // 24 characters hold the widest result: 20 digits for the largest uint64_t, or 20 characters for
  // the most negative int64_t including its sign.
  char digits[24];
  auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

}  // namespace

bool writeJsonQuickly(const json& value, std::string& out) {
  switch (value.type()) {
    case json::value_t::null:
      out += "null";
      return true;
    case json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return true;
    case json::value_t::number_integer:
      writeInteger(value.get<json::number_integer_t>(), out);
      return true;
    case json::value_t::number_unsigned:
      writeInteger(value.get<json::number_unsigned_t>(), out);
      return true;
    case json::value_t::number_float: {
      const double number = value.get<double>();
      // NaN and the infinities have no JSON number, so they are written as null.
      if (!std::isfinite(number)) {
        out += "null";
        return true;
      }
      // nlohmann's own shortest form, so the text is its text.
      char digits[64];
      // The returned pointer marks the end of the written digits, so only those characters are
      // appended.
      out.append(digits, nlohmann::detail::to_chars(digits, digits + sizeof digits, number));
      return true;
    }
    case json::value_t::string:
      return writeString(value.get_ref<const std::string&>(), out);
    case json::value_t::array: {
      out += '[';
      bool first = true;
      for (const json& item : value) {
        // A comma goes before every item except the first, so an empty array gives "[]".
        if (!first) out += ',';
        first = false;
        if (!writeJsonQuickly(item, out)) return false;
      }
      out += ']';
      return true;
    }
    case json::value_t::object: {
      out += '{';
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out += ',';
        first = false;
        // Keys are escaped like string values, so a key that is not UTF-8 fails the whole write.
        if (!writeString(it.key(), out)) return false;
        out += ':';
        if (!writeJsonQuickly(it.value(), out)) return false;
      }
      out += '}';
      return true;
    }
    default:
      return false;  // binary and discarded values
  }
}

}  // namespace platform
