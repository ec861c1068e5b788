#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace platform {

// Property lists (XML and binary) as nlohmann::json values:
//   dictionary -> object, array -> array, string -> string, integer -> integer,
//   real -> number, boolean -> boolean, date -> seconds since 1970 (number),
//   data -> json::binary_t.
// Writing maps back the same way; JSON null has no property list form and is refused.
class PropertyList {
 public:
  enum class Format { XML, Binary };

  // Parses XML or binary data (detected from the content). Nothing when it is not a
  // property list.
  static std::optional<nlohmann::json> parse(std::string_view data);
  static std::optional<nlohmann::json> readFile(const std::string& path);

  // Serialises a value; nothing when it holds a value with no property list form (null).
  static std::optional<std::string> serialize(const nlohmann::json& value, Format format);
  // Serialises and writes atomically with the given mode.
  static bool writeFile(const std::string& path, const nlohmann::json& value, Format format,
                        unsigned mode = 0644);
};

}  // namespace platform
