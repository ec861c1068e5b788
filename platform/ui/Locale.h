#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr const char* kCurrentLocaleDidChangeNotification =
    "NSCurrentLocaleDidChangeNotification";

// The user's current locale identifier ("en_US"). Main thread.
class Locale {
 public:
  static std::string currentLocaleIdentifier();
  // Driver: changes it and posts kCurrentLocaleDidChangeNotification when it differs.
  static void setCurrentLocaleIdentifier(const std::string& identifier);

  // The user's languages as tags, most preferred first ("fr-CA", "de"). Any thread.
  static std::vector<std::string> preferredLanguages();
  // Driver: replaces the list.
  static void setPreferredLanguages(std::vector<std::string> languages);
  // The tags that the environment variables LANGUAGE (a ":" list) and LANG name, in that
  // order, without duplicates: "fr_CA.UTF-8" is "fr-CA"; "C", "POSIX" and empty names are
  // left out.
  static std::vector<std::string> languagesFromEnvironment(const std::string& language,
                                                           const std::string& lang);

  // The two-letter ISO 3166 country codes the platform knows (ICU's list). Any thread.
  static std::vector<std::string> ISOCountryCodes();
  // The name of the country `code` as a locale of `language` ("fr-CA", "de") displays it;
  // nothing for a code ICU does not know. Any thread.
  static std::optional<std::string> displayNameForCountry(const std::string& code,
                                                          const std::string& language);
  // The user's first preferred language ("en" when there is none).
  static std::string firstPreferredLanguage();
};

}  // namespace platform
