/*
 * Converts between overlay object ids and property-record keys by inserting or removing
 * "_property" right after the first word.
 */
#include "plugins/maps/store/OverlayKeys.h"

namespace {
constexpr std::string_view kProperty = "_property";
}

std::string overlayObjectId(const std::string& type, const std::string& id) {
  return type + "_" + id;
}

std::optional<std::string> overlayRecordKey(const std::string& type, const std::string& objectId) {
  const std::string prefix = type + "_";
  if (type.empty() || !objectId.starts_with(prefix)) return std::nullopt;
  return type + "_property_" + objectId.substr(prefix.size());
}

std::string overlayObjectIdOfRecordKey(const std::string& recordKey) {
  const auto underscore = recordKey.find('_');
  if (underscore == std::string::npos || underscore == 0) return recordKey;
  if (recordKey.compare(underscore, kProperty.size() + 1, "_property_") != 0) return recordKey;
  // Example: in "circle_property_a" the first "_" is at 6; keeping "circle" and the text from 6 +
  // 9 = 15 onward gives "circle_a".
  return recordKey.substr(0, underscore) + recordKey.substr(underscore + kProperty.size());
}
