#pragma once

// JSON text in and out without exceptions, and values made safe for script text.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// The record {"OVNType":"ArrayBuffer","data":"<Base64>"}, the form bytes take in any text.
nlohmann::json arrayBufferRecord(std::span<const uint8_t> bytes);

// Whether the value holds a binary value (json::binary_t) at any depth.
bool containsBinary(const nlohmann::json& value);

// The value with every binary value replaced by its ArrayBuffer record.
nlohmann::json withArrayBufferRecords(const nlohmann::json& value);

// Compact JSON text. Never throws: invalid UTF-8 becomes U+FFFD, NaN and infinities are
// written as null, binary values as ArrayBuffer records.
std::string toJsonString(const nlohmann::json& value);

// JSON text with every lone surrogate escape ("\ud800" not followed by a low one, or a low one
// alone) replaced by "\ufffd", as text cut inside a character comes from script; nothing when
// there is none. The writer does the same on the way out.
std::optional<std::string> replacingLoneSurrogates(std::string_view text);

// Parses any JSON text (a top-level fragment such as "1" or "\"a\"" included), lone
// surrogates read as U+FFFD; std::nullopt when it does not parse.
std::optional<nlohmann::json> parseJson(std::string_view text);

// JSON text as a script expression with the value JSON.parse gives it: a "__proto__" key
// in an object literal would set the object's prototype, so it is written as a computed key
// (["__proto__"]:), which makes the own property JSON has.
std::string jsLiteralOfJsonText(std::string text);

// The value as a script expression: its JSON text with U+2028 and U+2029 escaped, as
// those two end a line inside a script string literal.
std::string jsLiteral(const nlohmann::json& value);
// The same written with line breaks and an indentation of two spaces.
std::string jsLiteralPretty(const nlohmann::json& value);

// The text as a double-quoted script string literal.
std::string jsStringLiteral(std::string_view text);

// The text escaped to stand inside a script string literal of either quote that a fixed text
// already opens and closes ('%@' or "%@"): backslash and both quotes get a backslash, CR and
// LF become \r and \n, U+2028, U+2029 and the other control characters \uXXXX. Text without
// such characters comes out unchanged.
std::string jsStringContent(std::string_view text);

}  // namespace platform
