#pragma once

#include <map>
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

  // Sets top-level string values of a dictionary file in place: every other value keeps its
  // stored type (a date stays a date) and the file keeps its format. Written atomically;
  // false when the file is no dictionary or cannot be written.
  static bool setStringsInFile(const std::string& path,
                               const std::map<std::string, std::string>& values,
                               unsigned mode = 0644);
};

}  // namespace platform
