#include "platform/foundation/Url.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace platform {
namespace {

TEST(UrlTest, SplitsEveryPart) {
  const auto url = Url::parse("HTTPS://me:secret@Example.com:8443/a/./b/../c.d/file.TXT?x=1&y#top");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->scheme(), "HTTPS");  // case kept
  EXPECT_EQ(url->user(), "me");
  EXPECT_EQ(url->password(), "secret");
  EXPECT_EQ(url->host(), "Example.com");
  EXPECT_EQ(url->port(), 8443);
  EXPECT_EQ(url->path(), "/a/./b/../c.d/file.TXT");  // dot segments kept
  EXPECT_EQ(url->query(), "x=1&y");
  EXPECT_EQ(url->fragment(), "top");
  EXPECT_EQ(url->absoluteString(),
            "HTTPS://me:secret@Example.com:8443/a/./b/../c.d/file.TXT?x=1&y#top");
  EXPECT_EQ(url->lastPathComponent(), "file.TXT");
  EXPECT_EQ(url->pathExtension(), "TXT");
  EXPECT_FALSE(url->isFileURL());
}

TEST(UrlTest, AbsentAndEmptyParts) {
  const auto url = Url::parse("ovnfile://localhost/persistent/my%20notes/");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->host(), "localhost");
  EXPECT_EQ(url->port(), std::nullopt);
  EXPECT_EQ(url->user(), std::nullopt);
  EXPECT_EQ(url->query(), std::nullopt);
  EXPECT_EQ(url->fragment(), std::nullopt);
  EXPECT_EQ(url->decodedPath(), "/persistent/my notes/");
  EXPECT_EQ(url->lastPathComponent(), "my notes");
  EXPECT_EQ(url->pathExtension(), "");

  const auto withEmpty = Url::parse("vorna://localhost?#");
  ASSERT_TRUE(withEmpty);
  EXPECT_EQ(withEmpty->path(), "");
  EXPECT_EQ(withEmpty->query(), "");
  EXPECT_EQ(withEmpty->fragment(), "");
  EXPECT_EQ(withEmpty->lastPathComponent(), "");

  const auto v6 = Url::parse("http://[::1]:80/");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->host(), "[::1]");
  EXPECT_EQ(v6->port(), 80);

  const auto relative = Url::parse("../x/.hidden");
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->scheme(), std::nullopt);
  EXPECT_EQ(relative->host(), std::nullopt);
  EXPECT_EQ(relative->path(), "../x/.hidden");
  EXPECT_EQ(relative->pathExtension(), "");
}

class UrlRejectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(UrlRejectTest, IsNotAUrl) {
  EXPECT_EQ(Url::parse(GetParam()), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Invalid, UrlRejectTest,
                         ::testing::Values("", "http://a b/", "http://x/a\tb", "1http://x/",
                                           ":nothing", "http://x:port/", "http://x:70000/",
                                           "http://[::1/", "http://x{y}/", "http://x%zz/",
                                           "http://caf\xC3\xA9/"));

struct LooseCase {
  std::string text;
  std::string absolute;
};

class UrlLooseTest : public ::testing::TestWithParam<LooseCase> {};

// What web engines send unescaped is taken and escaped as the platform's URL would.
TEST_P(UrlLooseTest, IsEscapedWhereTheStandardSaysNo) {
  std::optional<Url> url = Url::parse(GetParam().text);
  ASSERT_TRUE(url) << GetParam().text;
  EXPECT_EQ(url->absoluteString(), GetParam().absolute);
  EXPECT_EQ(Url::parse(url->absoluteString())->absoluteString(), GetParam().absolute);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UrlLooseTest,
    ::testing::Values(LooseCase{"vorna://localhost/second.html?q={a}|b^c",
                                "vorna://localhost/second.html?q=%7Ba%7D%7Cb%5Ec"},
                      LooseCase{"vorna://localhost/a|b^c.html", "vorna://localhost/a%7Cb%5Ec.html"},
                      LooseCase{"fixture.js?v={1}", "fixture.js?v=%7B1%7D"},
                      LooseCase{"http://x/<y>\"`\\", "http://x/%3Cy%3E%22%60%5C"},
                      LooseCase{"http://x/caf\xC3\xA9", "http://x/caf%C3%A9"},
                      LooseCase{"http://x/100%?a=%zz&b=%4", "http://x/100%25?a=%25zz&b=%254"},
                      LooseCase{"http://x/a#b#c", "http://x/a#b%23c"},
                      LooseCase{"HTTP://u:p@X:0080/a?b#c", "HTTP://u:p@X:0080/a?b#c"},
                      LooseCase{"HTTP://X:0080/{", "HTTP://X:0080/%7B"}));

TEST(UrlTest, EscapedPartsDecodeToWhatWasSent) {
  std::optional<Url> url = Url::parse("vorna://localhost/a|b.html?q={a}");
  ASSERT_TRUE(url);
  EXPECT_EQ(url->decodedPath(), "/a|b.html");
  EXPECT_EQ(url->lastPathComponent(), "a|b.html");
  EXPECT_EQ(url->query(), "q=%7Ba%7D");
}

struct ResolveCase {
  std::string reference;
  std::string result;
};

class UrlResolveTest : public ::testing::TestWithParam<ResolveCase> {};

// The examples of RFC 3986 section 5.4.
TEST_P(UrlResolveTest, AgainstTheRfcBase) {
  const auto base = Url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  const auto resolved = base->resolve(GetParam().reference);
  ASSERT_TRUE(resolved) << GetParam().reference;
  EXPECT_EQ(resolved->absoluteString(), GetParam().result) << GetParam().reference;
}

INSTANTIATE_TEST_SUITE_P(
    Rfc3986, UrlResolveTest,
    ::testing::Values(
        ResolveCase{"g:h", "g:h"}, ResolveCase{"g", "http://a/b/c/g"},
        ResolveCase{"./g", "http://a/b/c/g"}, ResolveCase{"g/", "http://a/b/c/g/"},
        ResolveCase{"/g", "http://a/g"}, ResolveCase{"//g", "http://g"},
        ResolveCase{"?y", "http://a/b/c/d;p?y"}, ResolveCase{"g?y", "http://a/b/c/g?y"},
        ResolveCase{"#s", "http://a/b/c/d;p?q#s"}, ResolveCase{"g#s", "http://a/b/c/g#s"},
        ResolveCase{";x", "http://a/b/c/;x"}, ResolveCase{"", "http://a/b/c/d;p?q"},
        ResolveCase{".", "http://a/b/c/"}, ResolveCase{"./", "http://a/b/c/"},
        ResolveCase{"..", "http://a/b/"}, ResolveCase{"../g", "http://a/b/g"},
        ResolveCase{"../..", "http://a/"}, ResolveCase{"../../../g", "http://a/g"},
        ResolveCase{"/./g", "http://a/g"}, ResolveCase{"/../g", "http://a/g"},
        ResolveCase{"g.", "http://a/b/c/g."}, ResolveCase{"..g", "http://a/b/c/..g"},
        ResolveCase{"./../g", "http://a/b/g"}, ResolveCase{"g/./h", "http://a/b/c/g/h"},
        ResolveCase{"g/../h", "http://a/b/c/h"}, ResolveCase{"g;x=1/../y", "http://a/b/c/y"},
        ResolveCase{"g?y/./x", "http://a/b/c/g?y/./x"}));

TEST(UrlTest, QueryAndFragmentAgainstAnOriginWithoutPath) {
  const auto origin = Url::parse("vorna://localhost");
  ASSERT_TRUE(origin);
  EXPECT_EQ(origin->resolve("?error=Not%20found")->absoluteString(),
            "vorna://localhost?error=Not%20found");
  EXPECT_EQ(origin->resolve("#top")->absoluteString(), "vorna://localhost#top");
  EXPECT_EQ(origin->resolve("app.js")->absoluteString(), "vorna://localhost/app.js");
  EXPECT_EQ(origin->resolve("a b"), std::nullopt);
}

TEST(UrlTest, PercentEncodingCharacterSets) {
  const std::string text = "a b/c?d#e;f=g&h%i\xC3\xA9";
  EXPECT_EQ(percentEncode(text, UrlCharacterSet::Path), "a%20b/c%3Fd%23e%3Bf=g&h%25i%C3%A9");
  EXPECT_EQ(percentEncode(text, UrlCharacterSet::Query), "a%20b/c?d%23e;f=g&h%25i%C3%A9");
  EXPECT_EQ(percentEncode(text, UrlCharacterSet::Fragment), "a%20b/c?d%23e;f=g&h%25i%C3%A9");
  EXPECT_EQ(percentEncode(text, UrlCharacterSet::UrlText), "a%20b/c?d#e;f=g&h%25i%C3%A9");
  EXPECT_EQ(percentEncode("AZaz09-._~", UrlCharacterSet::Path), "AZaz09-._~");
}

TEST(UrlTest, PercentDecodingOnceAndInvalidEscapes) {
  EXPECT_EQ(percentDecode("my%20notes%2520%C3%A9"), "my notes%20\xC3\xA9");
  EXPECT_EQ(percentDecode("plain"), "plain");
  EXPECT_EQ(percentDecode("%zz"), std::nullopt);
  EXPECT_EQ(percentDecode("bad%2"), std::nullopt);
  EXPECT_EQ(percentDecode("bad%"), std::nullopt);
}

TEST(UrlTest, FileUrlOfAPathAndBack) {
  const Url file = Url::fileURLWithPath("/tmp/my notes/caf\xC3\xA9#1.txt", false);
  EXPECT_EQ(file.absoluteString(), "file:///tmp/my%20notes/caf%C3%A9%231.txt");
  EXPECT_TRUE(file.isFileURL());
  EXPECT_EQ(file.filePath(), "/tmp/my notes/caf\xC3\xA9#1.txt");
  EXPECT_EQ(file.pathExtension(), "txt");
  const auto reparsed = Url::parse(file.absoluteString());
  ASSERT_TRUE(reparsed);
  EXPECT_EQ(reparsed->filePath(), file.filePath());

  EXPECT_EQ(Url::fileURLWithPath("/some/dir", true).absoluteString(), "file:///some/dir/");
  const std::string existingDirectory = std::filesystem::temp_directory_path().string();
  EXPECT_TRUE(Url::fileURLWithPath(existingDirectory).absoluteString().ends_with("/"));
  const Url relative = Url::fileURLWithPath("rel/x.js", false);
  EXPECT_EQ(relative.filePath(), (std::filesystem::current_path() / "rel/x.js").string());

  EXPECT_TRUE(Url::parse("FILE:///x")->isFileURL());
  EXPECT_EQ(Url::parse("http://x/y")->filePath(), std::nullopt);
}

}  // namespace
}  // namespace platform
