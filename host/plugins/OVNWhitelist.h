#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/foundation/Url.h"

// One compiled origin entry: each part absent matches everything.
class OVNWhitelistPattern {
 public:
  // Expression text for a pattern: escaped, "*" widened to ".*" when wildcards are on (a
  // trailing "/*" also admits the path without the slash), anchored at the end with "$".
  static std::string regexFromPattern(const std::string& pattern, bool allowWildcards);

  OVNWhitelistPattern(const std::optional<std::string>& scheme,
                      const std::optional<std::string>& host,
                      const std::optional<std::string>& port,
                      const std::optional<std::string>& path);

  bool matches(const platform::Url& url) const;

 private:
  class Regex;
  std::shared_ptr<Regex> _scheme;
  std::shared_ptr<Regex> _host;
  std::optional<long> _port;
  std::shared_ptr<Regex> _path;
};

// The origins a URL must come from, as config.xml lists them ("*", "https://*.example.com",
// "tel:*", "example.com:8080/api/*", ...). Main thread only.
class OVNWhitelist {
 public:
  explicit OVNWhitelist(const std::vector<std::string>& entries);

  void addWhiteListEntry(const std::string& entry);
  bool schemeIsAllowed(const std::string& scheme) const;
  bool URLIsAllowed(const platform::Url& url, bool logFailure = true) const;
  std::string errorStringForURL(const platform::Url& url) const;
  static bool isIPv4Address(const std::string& text);

  // Nothing: every URL is allowed (an entry "*").
  const std::optional<std::vector<OVNWhitelistPattern>>& whitelist() const { return whitelist_; }
  // Nothing: every scheme passes the scheme test.
  const std::optional<std::set<std::string>>& permittedSchemes() const { return permittedSchemes_; }
  const std::string& whitelistRejectionFormatString() const { return rejectionFormat_; }
  void setWhitelistRejectionFormatString(std::string value) { rejectionFormat_ = std::move(value); }

 private:
  std::optional<std::vector<OVNWhitelistPattern>> whitelist_;
  std::optional<std::set<std::string>> permittedSchemes_;
  std::string rejectionFormat_ = "ERROR whitelist rejection: url='%@'";
};
