/*
 * Implements the configuration's setters: a font-size change calls the single change observer, one
 * flag is set by key, and custom scheme handlers sit in a map keyed by the lowercase scheme, so
 * lookups ignore case.
 */
#include "platform/web/WebViewConfiguration.h"

#include <algorithm>
#include <array>

#include "platform/foundation/Text.h"

namespace platform {

void Preferences::setMinimumFontSize(double size) {
  minimumFontSize_ = size;
  // The observer runs after every store, even when the size is unchanged.
  if (observer_) observer_();
}

bool WebViewConfiguration::setValueForKey(bool value, std::string_view key) {
  // Only one leading underscore is stripped, so "_alwaysRunsAtForegroundPriority" matches but
  // "__alwaysRunsAtForegroundPriority" does not.
  if (!key.empty() && key.front() == '_') key.remove_prefix(1);
  if (key != "alwaysRunsAtForegroundPriority") return false;
  alwaysRunsAtForegroundPriority = value;
  return true;
}

bool WebViewConfiguration::setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler,
                                               const std::string& scheme) {
  static constexpr std::array<std::string_view, 9> kBuiltIn = {
      "http", "https", "file", "about", "data", "blob", "ws", "wss", "javascript"};
  if (!handler || scheme.empty()) return false;
  const std::string lower = asciiLowercase(scheme);
  // The check runs on the lowercased name, so "HTTP" is refused too.
  if (std::find(kBuiltIn.begin(), kBuiltIn.end(), lower) != kBuiltIn.end()) return false;
  // emplace keeps an existing entry, so registering "Foo" after "foo" answers false.
  return schemeHandlers_.emplace(lower, std::move(handler)).second;
}

std::shared_ptr<URLSchemeHandler> WebViewConfiguration::urlSchemeHandlerForURLScheme(
    const std::string& scheme) const {
  auto it = schemeHandlers_.find(asciiLowercase(scheme));
  return it == schemeHandlers_.end() ? nullptr : it->second;
}

}  // namespace platform
