#pragma once

// Strict Base64 (RFC 4648 standard alphabet, with padding, no line breaks). Our own because
// GLib's decoder skips characters it does not know and reports no error, and bad input must
// be refused here.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

std::string base64Encode(std::span<const uint8_t> bytes);
std::string base64Encode(std::string_view bytes);

// Gives std::nullopt for a character outside the alphabet (white space included), padding
// anywhere but at the end or more than two "=", or a length that is not a multiple of 4.
std::optional<std::vector<uint8_t>> base64Decode(std::string_view text);

}  // namespace platform
