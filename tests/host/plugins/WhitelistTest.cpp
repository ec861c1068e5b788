#include "host/plugins/OVNWhitelist.h"

#include <gtest/gtest.h>

#include "platform/foundation/Log.h"

namespace {

platform::Url url(const std::string& text) {
  std::optional<platform::Url> parsed = platform::Url::parse(text);
  EXPECT_TRUE(parsed) << text;
  return *parsed;
}

struct EntryCase {
  std::vector<std::string> entries;
  std::string url;
  bool allowed;
};

class WhitelistEntries : public ::testing::TestWithParam<EntryCase> {};

TEST_P(WhitelistEntries, AdmitsExactlyWhatTheEntriesName) {
  const EntryCase& c = GetParam();
  platform::LogCapture capture(true);
  OVNWhitelist whitelist(c.entries);
  EXPECT_EQ(whitelist.URLIsAllowed(url(c.url), false), c.allowed)
      << ::testing::PrintToString(c.entries) << " " << c.url;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WhitelistEntries,
    ::testing::Values(
        // "*" admits everything and ends the list.
        EntryCase{{"*"}, "gopher://anything/at/all", true},
        EntryCase{{"*", "example.com"}, "myapp:x", true},
        // A bare host: http and https only, any port, any path.
        EntryCase{{"example.com"}, "http://example.com/a/b?q=1", true},
        EntryCase{{"example.com"}, "https://example.com:8443/", true},
        EntryCase{{"example.com"}, "https://EXAMPLE.com/", true},
        EntryCase{{"example.com"}, "ftp://example.com/", false},
        EntryCase{{"example.com"}, "http://other.com/", false},
        // A scheme and "*": every URL of that scheme, also without a host.
        EntryCase{{"tel:*"}, "tel:+4412345", true}, EntryCase{{"tel:*"}, "sms:+4412345", false},
        // A scheme and "://": every host of that scheme.
        EntryCase{{"myapp://"}, "myapp://any.host/path", true},
        EntryCase{{"myapp://"}, "otherapp://any.host/path", false},
        // Capitals in the scheme: the match ignores case, the scheme test does not.
        EntryCase{{"HTTPS://example.com"}, "https://example.com/", true},
        EntryCase{{"MyApp://*"}, "myapp://host/", false},
        // A path ending in "/*": the path itself and below, not a longer name.
        EntryCase{{"http://example.com/docs/*"}, "http://example.com/docs", true},
        EntryCase{{"http://example.com/docs/*"}, "http://example.com/docs/a/b.html", true},
        EntryCase{{"http://example.com/docs/*"}, "http://example.com/docsx", false},
        EntryCase{{"http://example.com/docs/*"}, "http://example.com/Docs/a", false},
        // A path of "/" alone: only "/", not an empty path.
        EntryCase{{"http://example.com/"}, "http://example.com/", true},
        EntryCase{{"http://example.com/"}, "http://example.com", false},
        EntryCase{{"http://example.com/"}, "http://example.com/a", false},
        // "*." and a domain: the domain and its subdomains only.
        EntryCase{{"*.example.com"}, "https://example.com/", true},
        EntryCase{{"*.example.com"}, "https://a.b-c.example.com/", true},
        EntryCase{{"*.example.com"}, "https://badexample.com/", false},
        EntryCase{{"*.example.com"}, "https://a_b.example.com/", false},
        // A port: only URLs that name it.
        EntryCase{{"example.com:8080"}, "http://example.com:8080/x", true},
        EntryCase{{"example.com:8080"}, "http://example.com/x", false},
        EntryCase{{"example.com:8080"}, "http://example.com:9090/x", false},
        // Text after the part the grammar reads is ignored: here a port that is no number.
        EntryCase{{"example.com:abc"}, "http://example.com:99/x", true},
        // An entry that captures nothing admits every http and https URL.
        EntryCase{{""}, "https://anything.org/x", true}, EntryCase{{""}, "file:///tmp/x", false},
        // The default scheme admits its host and path under the four web schemes.
        EntryCase{{"ovn-default-scheme://example.com/*"}, "ftp://example.com/pub/x", true},
        EntryCase{{"ovn-default-scheme://example.com/*"}, "https://example.com/", true},
        EntryCase{{"ovn-default-scheme://example.com/*"}, "https://other.com/", false},
        // Regular-expression characters in an entry stand for themselves.
        EntryCase{{"http://exa.mple.com"}, "http://exaxmple.com/", false},
        // "file://" admits every file URL.
        EntryCase{{"file://"}, "file:///etc/hosts", true}));

TEST(WhitelistTest, StarEntryLogsItsLineAndIgnoresLaterEntries) {
  platform::LogCapture capture(true);
  OVNWhitelist whitelist({"*", "example.com"});
  EXPECT_TRUE(capture.contains("Unlimited access to network resources"));
  EXPECT_FALSE(whitelist.whitelist().has_value());
  EXPECT_FALSE(whitelist.permittedSchemes().has_value());
}

TEST(WhitelistTest, SchemeStarLiftsTheSchemeTest) {
  OVNWhitelist whitelist({"*://example.com"});
  EXPECT_FALSE(whitelist.permittedSchemes().has_value());
  EXPECT_TRUE(whitelist.URLIsAllowed(url("custom://example.com/x"), false));
}

TEST(WhitelistTest, RejectionIsLoggedOnlyWhenAsked) {
  platform::LogCapture capture(true);
  OVNWhitelist whitelist({"example.com"});
  EXPECT_FALSE(whitelist.URLIsAllowed(url("https://evil.com/a"), false));
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(whitelist.URLIsAllowed(url("https://evil.com/a")));
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"ERROR whitelist rejection: url='https://evil.com/a'"});
}

TEST(WhitelistTest, ExpressionTextOfPatterns) {
  EXPECT_EQ(OVNWhitelistPattern::regexFromPattern("a.b", false), "a\\.b$");
  EXPECT_EQ(OVNWhitelistPattern::regexFromPattern("/docs/*", true), "\\/docs(\\/.*)?$");
  EXPECT_EQ(OVNWhitelistPattern::regexFromPattern("/a*b", true), "\\/a.*b$");
}

TEST(WhitelistTest, IPv4Addresses) {
  for (const char* text : {"127.0.0.1", "10.*.0.255", "*.*.*.*"}) {
    EXPECT_TRUE(OVNWhitelist::isIPv4Address(text)) << text;
  }
  for (const char* text : {"256.0.0.1", "1.2.3", "1.2.3.4.5", "a.b.c.d", "1..2.3", ""}) {
    EXPECT_FALSE(OVNWhitelist::isIPv4Address(text)) << text;
  }
}

}  // namespace
