/*
 * Holds the process's locale identifier and preferred-language list, and answers country questions
 * through ICU. The identifier is a static string changed through setCurrentLocaleIdentifier, which
 * posts a notification only on a real change. The language list sits behind a mutex so any thread
 * can read it. languagesFromEnvironment turns POSIX locale names into tags, and
 * firstPreferredLanguage reads the list with "en" as the fallback.
 */
#include "platform/ui/Locale.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"

namespace platform {

std::vector<std::string> Locale::ISOCountryCodes() {
  std::vector<std::string> codes;
  // Walks ICU's null-terminated array, copying each code; a null array yields an empty list.
  for (const char* const* code = icu::Locale::getISOCountries(); code && *code; ++code) {
    codes.emplace_back(*code);
  }
  return codes;
}

std::optional<std::string> Locale::displayNameForCountry(const std::string& code,
                                                         const std::string& language) {
  // Codes of any other length get nothing without asking ICU.
  if (code.size() != 2) return std::nullopt;
  icu::Locale country("", code.c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::Locale display = icu::Locale::forLanguageTag(language.empty() ? "en" : language, status);
  // An unparsable language tag falls back to English names.
  if (U_FAILURE(status)) display = icu::Locale("en");
  icu::UnicodeString name;
  country.getDisplayCountry(display, name);
  std::string text;
  name.toUTF8String(text);
  // ICU answers the code itself for a region it has no name of.
  if (text.empty() || text == code) return std::nullopt;
  return text;
}

std::string Locale::firstPreferredLanguage() {
  auto languages = preferredLanguages();
  // Also falls back when the first entry is an empty string.
  return languages.empty() || languages.front().empty() ? "en" : languages.front();
}

namespace {
std::string& localeIdentifier() {
  static std::string identifier = "en_US";
  return identifier;
}

struct Languages {
  std::mutex mutex;
  std::vector<std::string> tags{"en"};
};
Languages& languages() {
  static Languages l;
  return l;
}

// "fr_CA.UTF-8@euro" -> "fr-CA"; nothing for the C locale.
std::string tagFromPosixName(std::string name) {
  // Drops the codeset and modifier by cutting at the first '.' or '@'; when neither is found, npos
  // keeps the whole name.
  name = name.substr(0, name.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return {};
  std::replace(name.begin(), name.end(), '_', '-');
  return name;
}
}  // namespace

std::string Locale::currentLocaleIdentifier() {
  return localeIdentifier();
}

void Locale::setCurrentLocaleIdentifier(const std::string& identifier) {
  // The same value posts nothing, so observers hear only of real changes.
  if (localeIdentifier() == identifier) return;
  localeIdentifier() = identifier;
  NotificationCenter::defaultCenter().post(kCurrentLocaleDidChangeNotification);
}

std::vector<std::string> Locale::preferredLanguages() {
  std::lock_guard lock(languages().mutex);
  return languages().tags;
}

void Locale::setPreferredLanguages(std::vector<std::string> tags) {
  std::lock_guard lock(languages().mutex);
  languages().tags = std::move(tags);
}

std::vector<std::string> Locale::languagesFromEnvironment(const std::string& language,
                                                          const std::string& lang) {
  std::vector<std::string> tags;
  auto add = [&tags](const std::string& name) {
    std::string tag = tagFromPosixName(name);
    if (!tag.empty() && std::find(tags.begin(), tags.end(), tag) == tags.end()) {
      tags.push_back(tag);
    }
  };
  std::size_t start = 0;
  // The <= also lets an empty or ':'-ended string yield a final empty piece, which add() drops.
  // For example, "fr:de" gives "fr", then "de".
  while (start <= language.size()) {
    std::size_t end = language.find(':', start);
    if (end == std::string::npos) end = language.size();
    add(language.substr(start, end - start));
    start = end + 1;
  }
  // LANG comes after every LANGUAGE entry and is skipped if it is already listed.
  add(lang);
  return tags;
}

}  // namespace platform
