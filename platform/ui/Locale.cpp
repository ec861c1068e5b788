#include "platform/ui/Locale.h"

#include "platform/foundation/NotificationCenter.h"

namespace platform {

namespace {
std::string& localeIdentifier() {
  static std::string identifier = "en_US";
  return identifier;
}
}  // namespace

std::string Locale::currentLocaleIdentifier() {
  return localeIdentifier();
}

void Locale::setCurrentLocaleIdentifier(const std::string& identifier) {
  if (localeIdentifier() == identifier) return;
  localeIdentifier() = identifier;
  NotificationCenter::defaultCenter().post(kCurrentLocaleDidChangeNotification);
}

}  // namespace platform
