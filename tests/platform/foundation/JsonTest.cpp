/*
 * Tests the JSON helpers. toJsonString writes compact text, replaces invalid UTF-8, writes
 * non-finite numbers as null and writes binary as ArrayBuffer records, without throwing. parseJson
 * returns nullopt instead of throwing on bad text, and replaces lone surrogate escapes with the
 * replacement character. The script-literal writers escape line and paragraph separators, quotes
 * and control characters, so the result can sit inside script source.
 */
#include "platform/foundation/Json.h"

#include <gtest/gtest.h>

#include <limits>

namespace platform {
namespace {

using nlohmann::json;

TEST(JsonTest, WritesCompactText) {
  EXPECT_EQ(toJsonString(json{{"a", json::array({1, 2.5, "x", nullptr, true})}}),
            R"({"a":[1,2.5,"x",null,true]})");
  EXPECT_EQ(toJsonString(json("caf\xC3\xA9")), "\"caf\xC3\xA9\"");
}

TEST(JsonTest, NeverThrowsOnInvalidUtf8OrNonFiniteNumbers) {
  EXPECT_EQ(toJsonString(json("a\xFF"
                              "b")),
            "\"a\xEF\xBF\xBD"
            "b\"");
  // NaN and infinity have no JSON form, so each becomes null.
  EXPECT_EQ(toJsonString(json::array({std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::infinity()})),
            "[null,null]");
}

TEST(JsonTest, BinaryBecomesArrayBufferRecords) {
  const json value = {{"bytes", json::binary({0, 1, 2})},
                      {"nested", json::array({json::binary({0xFF})})}};
  // Each binary value, even one nested in an array, becomes an object whose data is base64: bytes
  // 0, 1, 2 give "AAEC" and byte 0xFF gives "/w==".
  EXPECT_EQ(toJsonString(value), R"({"bytes":{"OVNType":"ArrayBuffer","data":"AAEC"},)"
                                 R"("nested":[{"OVNType":"ArrayBuffer","data":"/w=="}]})");
  EXPECT_TRUE(value["bytes"].is_binary());  // the original is left as it is
}

TEST(JsonTest, ParseGivesNothingForBadText) {
  EXPECT_EQ(parseJson(R"([1,{"a":"b"}])"), json::parse(R"([1,{"a":"b"}])"));
  EXPECT_EQ(parseJson("\"fragment\""), json("fragment"));
  EXPECT_EQ(parseJson("null"), json(nullptr));
  EXPECT_EQ(parseJson("[1,"), std::nullopt);
  EXPECT_EQ(parseJson(""), std::nullopt);
  // Unlike writing, parsing does not repair invalid UTF-8; the whole parse fails.
  EXPECT_EQ(parseJson("\"\xFF\""), std::nullopt);
  // Text after a complete value makes the parse fail.
  EXPECT_EQ(parseJson("{} extra"), std::nullopt);
}

TEST(JsonTest, LoneSurrogatesParseAsReplacementCharacters) {
  struct Case {
    const char* text;
    std::string expected;
  };
  const Case cases[] = {
      {R"("a\ud800")", "a\uFFFD"},         {R"("\udc00b")", "\uFFFDb"},
      {R"("\ud800\u0041")", "\uFFFDA"},    {R"("\ud800\ud800\udc00")", "\uFFFD\U00010000"},
      {R"("\ud83d\ude00")", "\U0001F600"},  // a pair stays one character
      {R"("\\ud800")", "\\ud800"},          // an escaped backslash, then plain text
      {R"("\uD800")", "\uFFFD"},
  };
  for (const Case& c : cases) EXPECT_EQ(parseJson(c.text), json(c.expected)) << c.text;
  // replacingLoneSurrogates returns nullopt when nothing needs rewriting, and the rewritten text
  // when something does.
  EXPECT_EQ(replacingLoneSurrogates(R"(["\ud83d\ude00"])"), std::nullopt);
  EXPECT_EQ(replacingLoneSurrogates(R"(["\ud83d"])"), R"(["\ufffd"])");
}

TEST(JsonTest, ScriptLiteralsEscapeLineSeparatorsAndQuotes) {
  EXPECT_EQ(jsLiteral(json{{"t",
                            "a\xE2\x80\xA8"
                            "b\xE2\x80\xA9"}}),
            R"({"t":"a\u2028b\u2029"})");
  EXPECT_EQ(jsStringLiteral("it's \"quoted\"\n</script>\xE2\x80\xA8"),
            R"("it's \"quoted\"\n</script>\u2028")");
  EXPECT_EQ(jsStringLiteral("bad\xC3"), "\"bad\xEF\xBF\xBD\"");
  // The pretty form indents by two spaces and lists keys in sorted order, so "n" comes before "t".
  EXPECT_EQ(jsLiteralPretty(json{{"t", "\xE2\x80\xA8"}, {"n", json::array({1})}}),
            "{\n  \"n\": [\n    1\n  ],\n  \"t\": \"\\u2028\"\n}");
}

TEST(JsonTest, StringContentEscapesWhatWouldEndOrBreakTheLiteral) {
  struct Case {
    std::string text, escaped;
  };
  const Case cases[] = {
      {"map_1-marker_2", "map_1-marker_2"},
      {"Café ☕", "Café ☕"},
      {"it's \"x\" \\", R"(it\'s \"x\" \\)"},
      {"a\r\nb", R"(a\r\nb)"},
      {"x\u2028y\u2029z", R"(x\u2028y\u2029z)"},
      {std::string("t\tn\0e\x7f", 6), R"(t\u0009n\u0000e\u007f)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(jsStringContent(c.text), c.escaped) << c.text;
}

}  // namespace
}  // namespace platform
