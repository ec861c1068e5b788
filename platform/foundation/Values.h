#pragma once

// One reading of a value as boolean, integer or float, with the platform's text rules,
// used everywhere a setting, option or argument is read as such.
//
// A value may be absent (std::nullopt or a null pointer). A present value is readable when
// it is a boolean, a number or a string; JSON null, arrays, objects and binary values are
// present but unreadable. The read* functions answer whether a readable value was there,
// so readers can tell "not given" (take the default) from "given but unusable".
//
// Text rules:
// - boolean: skip leading white space, an optional "+" or "-", then leading "0"s; true when
//   the next character is Y, y, T, t or a digit 1-9 (" +007", "yes", "TRUE" are true; "no",
//   "00", "" are false).
// - integer: leading white space, an optional sign, then digits up to the first
//   non-digit (" 12abc" is 12, "abc" is 0), saturating at the int64 range.
// - float: as strtod in the "C" locale; 0 when nothing can be read.
// Numbers: a boolean is true when non-zero; a float becomes an integer by truncation
// (saturating). A boolean reads as 1 or 0.

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

bool boolFromText(std::string_view text);
int64_t integerFromText(std::string_view text);
double doubleFromText(std::string_view text);

// Set `out` and answer true for a readable value; leave `out` alone and answer false for
// an absent or unreadable one.
bool readBool(const nlohmann::json* value, bool& out);
bool readInteger(const nlohmann::json* value, int64_t& out);
bool readDouble(const nlohmann::json* value, double& out);

// The reading, or `fallback` for an absent or unreadable value.
bool boolValue(const nlohmann::json* value, bool fallback = false);
int64_t integerValue(const nlohmann::json* value, int64_t fallback = 0);
double doubleValue(const nlohmann::json* value, double fallback = 0);

inline bool boolValue(const nlohmann::json& value, bool fallback = false) {
  return boolValue(&value, fallback);
}
inline int64_t integerValue(const nlohmann::json& value, int64_t fallback = 0) {
  return integerValue(&value, fallback);
}
inline double doubleValue(const nlohmann::json& value, double fallback = 0) {
  return doubleValue(&value, fallback);
}
inline bool boolValue(const std::optional<nlohmann::json>& value, bool fallback = false) {
  return boolValue(value ? &*value : nullptr, fallback);
}
inline int64_t integerValue(const std::optional<nlohmann::json>& value, int64_t fallback = 0) {
  return integerValue(value ? &*value : nullptr, fallback);
}
inline double doubleValue(const std::optional<nlohmann::json>& value, double fallback = 0) {
  return doubleValue(value ? &*value : nullptr, fallback);
}

}  // namespace platform
