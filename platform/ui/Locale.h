#pragma once

#include <string>

namespace platform {

inline constexpr const char* kCurrentLocaleDidChangeNotification =
    "NSCurrentLocaleDidChangeNotification";

// The user's current locale identifier ("en_US"). Main thread.
class Locale {
 public:
  static std::string currentLocaleIdentifier();
  // Driver: changes it and posts kCurrentLocaleDidChangeNotification when it differs.
  static void setCurrentLocaleIdentifier(const std::string& identifier);
};

}  // namespace platform
