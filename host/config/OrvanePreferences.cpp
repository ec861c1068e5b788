/*
 * Reads and writes the settings object built from config.xml preferences, lower-casing each asked
 * name so the lookup matches the lower-cased stored keys. The typed readers fall back to their
 * default only when no key is stored.
 */
#include "host/config/OrvanePreferences.h"

#include <string>

#include "host/config/OVNConfigParser.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"

std::optional<nlohmann::json> orvaneSettingForKey(const nlohmann::json& settings,
                                                  std::string_view name) {
  if (!settings.is_object()) return std::nullopt;
  // The copy returned below is independent of settings, so later changes to either do not affect
  // the other.
  auto it = settings.find(platform::asciiLowercase(std::string(name)));
  if (it == settings.end()) return std::nullopt;
  return *it;
}

bool orvaneBoolSettingForKey(const nlohmann::json& settings, std::string_view name,
                             bool defaultValue) {
  std::optional<nlohmann::json> value = orvaneSettingForKey(settings, name);
  if (!value) return defaultValue;
  bool result = false;
  // From here the stored value alone decides; result starts at false and readBool's answer is not
  // consulted.
  platform::readBool(&*value, result);
  return result;
}

double orvaneFloatSettingForKey(const nlohmann::json& settings, std::string_view name,
                                double defaultValue) {
  std::optional<nlohmann::json> value = orvaneSettingForKey(settings, name);
  if (!value) return defaultValue;
  double result = 0;
  platform::readDouble(&*value, result);
  return result;
}

void setOrvaneSetting(nlohmann::json& settings, nlohmann::json value, std::string_view name) {
  // Anything else stored there, such as null or an array, is replaced whole, so earlier content is
  // lost.
  if (!settings.is_object()) settings = nlohmann::json::object();
  settings[platform::asciiLowercase(std::string(name))] = std::move(value);
}
