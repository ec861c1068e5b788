#pragma once

// Texts of the file transfer: values as header and form texts, the checks that keep outside
// text from changing the request's shape, and what log lines may show.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace filetransfer {

// The text of a header or form value: a text as it is, a number or boolean as its
// description (true is "1"); nothing for anything else.
std::optional<std::string> valueText(const nlohmann::json& value);

bool hasLineBreakOrNul(std::string_view text);
// RFC 9110 token: the only shape a method or header name may have.
bool isToken(std::string_view text);
// Why a method and headers dictionary may not go into a request, or nothing.
std::optional<std::string> refusalForRequest(const std::string& method,
                                             const nlohmann::json& headers);

// A multipart field or file name with '"', CR and LF escaped as %22, %0D, %0A.
std::string escapeFormName(std::string_view name);

// Base64 of a data URL: characters outside the alphabet are dropped, the rest must decode.
std::optional<std::vector<uint8_t>> lenientBase64Decode(std::string_view text);

// A URL as log lines show it: without user info, query or fragment.
std::string redactedURL(const std::string& text);
// An error object as log lines show it: the body as its byte count.
nlohmann::json loggableError(const nlohmann::json& error);

// A response body as text: UTF-8, else (when `latin1Fallback`) ISO Latin-1; nothing when it
// cannot be decoded.
std::optional<std::string> decodeBody(const std::string& bytes, bool latin1Fallback);
// A UTF-8 text cut at a byte count, without the character the cut split (so the rest still
// decodes as UTF-8).
std::string withoutCutCharacter(std::string bytes);

}  // namespace filetransfer
