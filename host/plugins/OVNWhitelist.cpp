#include "host/plugins/OVNWhitelist.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>

#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"

// A compiled expression that must match a whole text from its start.
class OVNWhitelistPattern::Regex {
 public:
  Regex(const std::string& source, bool caseless) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // PCRE2_DOLLAR_ENDONLY keeps the trailing "$" from matching before a final newline. Together
    // with PCRE2_ANCHORED in matches, this means the whole text must match.
    uint32_t options = PCRE2_DOLLAR_ENDONLY | (caseless ? PCRE2_CASELESS : 0);
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                          &error, &offset, nullptr);
  }
  ~Regex() { pcre2_code_free(code_); }
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  bool matches(const std::string& text) const {
    // An expression that failed to compile matches nothing.
    if (!code_) return false;
    pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_, nullptr);
    int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                         PCRE2_ANCHORED, data, nullptr);
    pcre2_match_data_free(data);
    return rc > 0;
  }

 private:
  pcre2_code* code_ = nullptr;
};

namespace {

// The parts of an entry: scheme, host, port, path; each may be absent.
struct EntryParts {
  std::optional<std::string> scheme, host, port, path;
};

EntryParts splitEntry(const std::string& entry) {
  static pcre2_code* code = [] {
    static const char kPattern[] =
        "^((\\*|[A-Za-z-]+):/?/?)?(((\\*\\.)?[^*/:]+)|\\*)?(:(\\d+))?(/.*)?";
    int error = 0;
    PCRE2_SIZE offset = 0;
    return pcre2_compile(reinterpret_cast<PCRE2_SPTR>(kPattern), PCRE2_ZERO_TERMINATED, 0, &error,
                         &offset, nullptr);
  }();
  EntryParts parts;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code, nullptr);
  int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(entry.data()), entry.size(), 0, 0, data,
                       nullptr);
  if (rc > 0) {
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    auto group = [&](int index) -> std::optional<std::string> {
      // rc is one more than the highest group that matched, so higher groups are unset.
      if (index >= rc || ovector[2 * index] == PCRE2_UNSET) return std::nullopt;
      return entry.substr(ovector[2 * index], ovector[2 * index + 1] - ovector[2 * index]);
    };
    parts = {group(2), group(3), group(7), group(8)};
  }
  pcre2_match_data_free(data);
  return parts;
}

bool alwaysPermittedScheme(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
}

// The URL's path as Foundation gives it: decoded, without a trailing "/" unless it is "/".
std::string foundationPath(const platform::Url& url) {
  std::string path = url.decodedPath();
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

std::string OVNWhitelistPattern::regexFromPattern(const std::string& pattern, bool allowWildcards) {
  std::string regex;
  for (char c : pattern) {
    if (std::string_view("\\^$.|?*+()[]{}/-#").find(c) != std::string_view::npos) regex += '\\';
    regex += c;
  }
  if (allowWildcards) {
    std::string widened;
    for (size_t i = 0; i < regex.size(); ++i) {
      if (regex.compare(i, 2, "\\*") == 0) {
        widened += ".*";
        ++i;
      } else {
        widened += regex[i];
      }
    }
    regex = widened;
    static const std::string kTail = "\\/.*";
    if (regex.size() >= kTail.size() &&
        regex.compare(regex.size() - kTail.size(), kTail.size(), kTail) == 0) {
      regex = platform::format("%@(\\/.*)?", regex.substr(0, regex.size() - kTail.size()));
    }
  }
  return platform::format("%@$", regex);
}

OVNWhitelistPattern::OVNWhitelistPattern(const std::optional<std::string>& scheme,
                                         const std::optional<std::string>& host,
                                         const std::optional<std::string>& port,
                                         const std::optional<std::string>& path) {
  if (scheme && *scheme != "*") {
    _scheme = std::make_shared<Regex>(regexFromPattern(*scheme, false), true);
  }
  if (host && *host != "*") {
    // For "*.example.com" the expression is "([a-z0-9.-]*\.)?example\.com$", caseless, matching
    // "example.com" and "a.b.example.com". A "*" anywhere else in a host stays literal.
    if (host->rfind("*.", 0) == 0) {
      _host = std::make_shared<Regex>(
          platform::format("([a-z0-9.-]*\\.)?%@", regexFromPattern(host->substr(2), false)), true);
    } else {
      _host = std::make_shared<Regex>(regexFromPattern(*host, false), true);
    }
  }
  if (port && *port != "*") {
    // The entry grammar admits digits only; an overlong number can match no real port.
    _port = port->size() <= 9 ? std::stol(*port) : -1;
  }
  if (path && *path != "/*") {
    _path = std::make_shared<Regex>(regexFromPattern(*path, true), false);
  }
}

bool OVNWhitelistPattern::matches(const platform::Url& url) const {
  if (_scheme && !_scheme->matches(url.scheme().value_or(""))) return false;
  // A pattern with a host rejects a URL that has none.
  if (_host && (!url.host() || !_host->matches(*url.host()))) return false;
  if (_port && (!url.port() || *url.port() != *_port)) return false;
  if (_path && !_path->matches(foundationPath(url))) return false;
  return true;
}

OVNWhitelist::OVNWhitelist(const std::vector<std::string>& entries)
    : whitelist_(std::vector<OVNWhitelistPattern>()), permittedSchemes_(std::set<std::string>()) {
  for (const std::string& entry : entries) addWhiteListEntry(entry);
}

void OVNWhitelist::addWhiteListEntry(const std::string& entry) {
  // After an entry "*" the lists stay nothing and further entries change nothing.
  if (!whitelist_) return;
  if (entry == "*") {
    platform::log("Unlimited access to network resources");
    whitelist_.reset();
    permittedSchemes_.reset();
    return;
  }
  EntryParts parts = splitEntry(entry);
  if (parts.scheme) {
    whitelist_->emplace_back(parts.scheme, parts.host, parts.port, parts.path);
  } else {
    whitelist_->emplace_back(std::string("http"), parts.host, parts.port, parts.path);
    whitelist_->emplace_back(std::string("https"), parts.host, parts.port, parts.path);
  }
  // Only an explicitly written scheme enters permittedSchemes_. A scheme "*" lifts the scheme test
  // altogether.
  if (permittedSchemes_ && parts.scheme) {
    if (*parts.scheme == "*") {
      permittedSchemes_.reset();
    } else {
      permittedSchemes_->insert(*parts.scheme);
    }
  }
}

bool OVNWhitelist::schemeIsAllowed(const std::string& scheme) const {
  // http, https, ftp and ftps pass even when no entry names them; whether a URL of theirs loads is
  // left to the patterns.
  if (alwaysPermittedScheme(scheme)) return true;
  return !permittedSchemes_ || permittedSchemes_->count(scheme) > 0;
}

bool OVNWhitelist::URLIsAllowed(const platform::Url& url, bool logFailure) const {
  if (!whitelist_) return true;
  std::string scheme = platform::asciiLowercase(url.scheme().value_or(""));
  bool allowed = false;
  if (schemeIsAllowed(scheme)) {
    if (alwaysPermittedScheme(scheme)) {
      // An entry of the scheme "ovn-default-scheme" admits its host and path under all four.
      std::string rebuilt = platform::format(
          "%@://%@%@", "ovn-default-scheme", url.host().value_or(""),
          platform::percentEncode(foundationPath(url), platform::UrlCharacterSet::Path));
      if (std::optional<platform::Url> generic = platform::Url::parse(rebuilt)) {
        allowed = URLIsAllowed(*generic, false);
      }
    }
    if (!allowed) {
      allowed = std::any_of(whitelist_->begin(), whitelist_->end(),
                            [&](const OVNWhitelistPattern& p) { return p.matches(url); });
    }
  }
  if (!allowed && logFailure) platform::log(errorStringForURL(url));
  return allowed;
}

std::string OVNWhitelist::errorStringForURL(const platform::Url& url) const {
  return platform::format(rejectionFormat_, url.absoluteString());
}

bool OVNWhitelist::isIPv4Address(const std::string& text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '.') {
      parts.emplace_back();
    } else {
      parts.back() += c;
    }
  }
  if (parts.size() != 4) return false;
  for (const std::string& part : parts) {
    if (part == "*") continue;
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](unsigned char c) { return std::isdigit(c); })) {
      return false;
    }
    if (std::stoi(part) > 255) return false;
  }
  return true;
}
