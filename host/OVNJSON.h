#pragma once

// JSON text in and out for the bridge. Failures are logged and give nothing; callers treat
// nothing as "no value". Parsing refuses nesting deeper than kMaxJSONDepth, so hostile text
// cannot exhaust the stack of the code that walks the value afterwards.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

inline constexpr size_t kMaxJSONDepth = 512;

// An array as compact text, an object as pretty-printed text. Logs
// "NSArray JSONString error: %@" / "NSDictionary JSONString error: %@" on failure (text that
// is not UTF-8, a value of another kind).
std::optional<std::string> ovn_JSONString(const nlohmann::json& value);

// Parses an array or object. Logs "NSString JSONObject error: %@, Malformed Data: %@" on
// failure (the text cut to 1024 characters).
std::optional<nlohmann::json> ovn_JSONObject(std::string_view text);

// Parses any JSON value, a bare string, number, boolean or null included. Logs
// "NSString JSONObject error: %@" on failure.
std::optional<nlohmann::json> ovn_JSONFragment(std::string_view text);

// Length of UTF-8 text in UTF-16 code units (the length the page and the logs count in).
size_t ovn_utf16Length(std::string_view text);
// The text cut to at most `maxUnits` UTF-16 units (never inside a character), followed by
// "[...]" when it was cut.
std::string ovn_truncatedForLog(std::string_view text, size_t maxUnits = 1024);
