#pragma once

// A quick writer of compact JSON text: the very text nlohmann's dump() writes (no indent, UTF-8
// kept, strict on invalid UTF-8), several times faster on long strings, whose runs of plain
// characters are copied whole.

#include <string>

#include <nlohmann/json.hpp>

namespace platform {

// Appends the value's compact JSON text to `out`, byte for byte what
// value.dump(-1, ' ', false, json::error_handler_t::strict) gives. False, with `out` holding
// part of it, for what that dump throws on (a string that is no UTF-8) or what has no JSON
// text of its own (a binary or discarded value): the caller then asks nlohmann, which gives the
// verdict and its message.
bool writeJsonQuickly(const nlohmann::json& value, std::string& out);

}  // namespace platform
