#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

// The settings dictionary: a JSON object whose keys are lower-cased preference names. Every
// lookup lower-cases the asked name, so preference names are case-insensitive.

// The value stored under the lower-cased name, or nothing (also for a non-object).
std::optional<nlohmann::json> orvaneSettingForKey(const nlohmann::json& settings,
                                                  std::string_view name);
// The stored value's boolean reading (platform::readBool), or the default when nothing is
// stored. A stored value that cannot be read gives false, not the default.
bool orvaneBoolSettingForKey(const nlohmann::json& settings, std::string_view name,
                             bool defaultValue);
// The stored value's floating-point reading, or the default when nothing is stored. A
// stored value that cannot be read gives 0, not the default.
double orvaneFloatSettingForKey(const nlohmann::json& settings, std::string_view name,
                                double defaultValue);
// Stores the value under the lower-cased name (a non-object becomes an object first).
void setOrvaneSetting(nlohmann::json& settings, nlohmann::json value, std::string_view name);
