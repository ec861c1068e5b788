#pragma once

// Typed reads of a control message's fields: nothing when the field is absent or of another
// type, so each event can refuse it with its own words.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace platform::desktop {

inline std::optional<double> numberAt(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

inline std::optional<std::string> textAt(const nlohmann::json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace platform::desktop
