/*
 * Reads JSON scalars as bool, int64 or double through one dispatcher, readScalar, which hands the
 * stored value to a generic lambda. Each read* lambda picks its conversion from the argument's
 * type with if constexpr, and sends strings to the *FromText parsers. The *Value functions seed
 * their result with the fallback, which stays when read* answers false.
 */
#include "platform/foundation/Values.h"

#include <cctype>

#include <locale.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

namespace {

using nlohmann::json;

// A fixed ASCII set that, unlike std::isspace, does not depend on the locale.
bool isSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

size_t skipSpace(std::string_view text, size_t pos = 0) {
  while (pos < text.size() && isSpace(text[pos])) ++pos;
  return pos;
}

int64_t truncateToInteger(double value) {
  if (std::isnan(value)) return 0;
  // The literal rounds to 2^63 as a double, so the >= test keeps the cast below in range: 1e19
  // gives INT64_MAX, while -1.9 truncates toward zero to -1.
  if (value >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(value);
}

// The one rule for which values are readable: `read` gets a boolean, number or string as
// bool, int64_t, uint64_t, double or std::string_view; anything else is unreadable.
template <class Read>
bool readScalar(const json* value, Read read) {
  // A null pointer is absent; the default case takes JSON null, arrays, objects and binary values.
  if (value == nullptr) return false;
  switch (value->type()) {
    case json::value_t::boolean:
      read(value->get<bool>());
      break;
    case json::value_t::number_integer:
      read(value->get<int64_t>());
      break;
    case json::value_t::number_unsigned:
      read(value->get<uint64_t>());
      break;
    case json::value_t::number_float:
      read(value->get<double>());
      break;
    case json::value_t::string:
      read(std::string_view(value->get_ref<const std::string&>()));
      break;
    default:
      return false;
  }
  return true;
}

}  // namespace

bool boolFromText(std::string_view text) {
  size_t pos = skipSpace(text);
  // The sign is skipped and not used, so "-1" is true and "-000" is false.
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) ++pos;
  while (pos < text.size() && text[pos] == '0') ++pos;
  if (pos >= text.size()) return false;
  const char c = text[pos];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

int64_t integerFromText(std::string_view text) {
  size_t pos = skipSpace(text);
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  // Accumulate as a negative number so that INT64_MIN is reachable.
  int64_t value = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; pos < text.size() && text[pos] >= '0' && text[pos] <= '9'; ++pos) {
    const int digit = text[pos] - '0';
    // The new value, value*10 - digit, stays at or above kMin exactly when value >=
    // (kMin+digit)/10, where the division truncates toward zero. Once saturated, the value stays
    // kMin for every later digit.
    if (value < (kMin + digit) / 10) {
      value = kMin;
    } else {
      value = value * 10 - digit;
    }
  }
  if (negative) return value;
  // Negating kMin would overflow, so it maps to INT64_MAX: "9223372036854775808" gives INT64_MAX
  // and "-9223372036854775808" gives INT64_MIN.
  return value == kMin ? std::numeric_limits<int64_t>::max() : -value;
}

double doubleFromText(std::string_view text) {
  // Only the leading decimal number counts: strtod alone would also read hex, "inf" and
  // "nan", which the platform's reading of a text does not.
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // The start is the sign, so the copied number keeps it.
  const size_t start = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  // A lone sign, a lone "." or "abc" has no mantissa digit and reads as 0 without calling strtod.
  if (digits == 0) return 0;
  // The exponent is taken only when a digit follows it: "1e+" reads as 1.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    size_t j = i + 1;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) ++j;
    if (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) {
      while (j < text.size() && std::isdigit(static_cast<unsigned char>(text[j]))) ++j;
      i = j;
    }
  }
  // Created once on first call; with the "C" locale, "." is the decimal point whatever the process
  // locale, and a failed newlocale falls back to strtod in the current locale.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  // Only the scanned prefix is copied, NUL-terminated for strtod, so "0x1" reads as 0 and "inf" as
  // 0.
  const std::string number(text.substr(start, i - start));
  return cLocale ? strtod_l(number.c_str(), nullptr, cLocale) : strtod(number.c_str(), nullptr);
}

bool readBool(const json* value, bool& out) {
  return readScalar(value, [&out](auto v) {
    if constexpr (std::is_same_v<decltype(v), std::string_view>) {
      out = boolFromText(v);
    } else {
      // Covers bool, integer and float alike.
      out = v != 0;  // NaN counts as non-zero, as a C test would
    }
  });
}

bool readInteger(const json* value, int64_t& out) {
  return readScalar(value, [&out](auto v) {
    using T = decltype(v);
    if constexpr (std::is_same_v<T, std::string_view>) {
      out = integerFromText(v);
    } else if constexpr (std::is_same_v<T, double>) {
      out = truncateToInteger(v);
    } else if constexpr (std::is_same_v<T, uint64_t>) {
      // Unsigned values above INT64_MAX saturate to it.
      out = v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
                ? std::numeric_limits<int64_t>::max()
                : static_cast<int64_t>(v);
    } else {
      out = static_cast<int64_t>(v);
    }
  });
}

bool readDouble(const json* value, double& out) {
  return readScalar(value, [&out](auto v) {
    if constexpr (std::is_same_v<decltype(v), std::string_view>) {
      out = doubleFromText(v);
    } else {
      // A bool becomes 1.0 or 0.0; a uint64 above 2^53 may round.
      out = static_cast<double>(v);
    }
  });
}

bool boolValue(const json* value, bool fallback) {
  // readBool leaves `out` untouched when it answers false, so the fallback survives.
  bool out = fallback;
  readBool(value, out);
  return out;
}

int64_t integerValue(const json* value, int64_t fallback) {
  int64_t out = fallback;
  readInteger(value, out);
  return out;
}

double doubleValue(const json* value, double fallback) {
  double out = fallback;
  readDouble(value, out);
  return out;
}

}  // namespace platform
