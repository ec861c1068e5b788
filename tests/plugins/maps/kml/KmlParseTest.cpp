// The conversion of KML element trees into the dictionaries web content draws from: fixture
// documents against their expected answers, the generated ids and the coordinates texts.

#include "plugins/maps/kml/KmlParseClass.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/SourceDir.h"

namespace {

using nlohmann::json;

// Reads a file from the kml test folder of the source tree. Binary mode keeps line ends as
// written. A file that cannot be opened streams nothing, so the result is empty text.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/tests/plugins/maps/kml/" + name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The answer web content gets for a document.
json convert(const std::string& text) {
  // A parse failure is recorded as a non-fatal failure carrying the parser's message. Null is then
  // returned, so the caller's comparison fails instead of dereferencing a missing document.
  std::string error;
  auto doc = platform::XmlDocument::fromData(text, &error);
  EXPECT_TRUE(doc) << error;
  if (!doc) return nullptr;
  KmlParseClass parser;
  // parseXml returns an optional; value_or(nullptr) below turns a missing result into null under
  // "root".
  auto root = parser.parseXml(*doc, doc->rootElement());
  EXPECT_TRUE(root);
  // The holders are read after parseXml, so they hold what this one parse stored in this parser.
  return {{"root", root.value_or(nullptr)},
          {"schemas", parser.schemaHolder},
          {"styles", parser.styleHolder}};
}

bool isGenerated(const std::string& text) {
  // regex_match must cover the whole text. It needs two underscores, an optionally negative
  // number, a second optionally negative number and two underscores. For example "__123-456__" and
  // "__-5-42__" match, while "x__1-2__" does not.
  static const std::regex pattern("__-?[0-9]+-?[0-9]+__");
  return std::regex_match(text, pattern);
}

// Generated ids are random: each becomes "__GEN<n>__", numbered by first appearance in the
// tree and then in the holders.
class Generated {
 public:
  // Strings are renamed directly. Arrays and objects are rebuilt element by element, and object
  // keys are renamed too. Numbers, booleans and null pass through unchanged.
  json rename(const json& value) {
    if (value.is_string()) return name(value.get<std::string>());
    if (value.is_array()) {
      json out = json::array();
      for (const auto& item : value) out.push_back(rename(item));
      return out;
    }
    if (value.is_object()) {
      json out = json::object();
      // In C++17 the right side of an assignment is evaluated before the left. So a member's value
      // is numbered before its key: {"__1-2__": "__3-4__"} gives {"__GEN2__": "__GEN1__"}.
      for (const auto& [key, item] : value.items()) out[name(key)] = rename(item);
      return out;
    }
    return value;
  }

 private:
  std::string name(const std::string& text) {
    if (!isGenerated(text)) return text;
    // The candidate name is built from the map size before insertion, so the first id gets
    // "__GEN1__". try_emplace inserts only a new text, so a repeated id keeps its first name.
    auto [it, added] = names_.try_emplace(text, "__GEN" + std::to_string(names_.size() + 1) + "__");
    return it->second;
  }
  // Maps each generated id seen so far to its stable replacement.
  std::map<std::string, std::string> names_;
};

json normalised(const json& answer) {
  // One renamer is shared by all three keys, so an id in the tree and in the styles holder gets
  // the same replacement. The key order root, styles, schemas sets the numbering.
  Generated generated;
  json out = json::object();
  for (const char* key : {"root", "styles", "schemas"}) out[key] = generated.rename(answer[key]);
  return out;
}

TEST(KmlParseTest, FixturesGiveTheirAnswers) {
  // Each name pairs a .kml input with a .json file holding the expected normalised answer.
  for (const char* name : {"styles", "schema", "folders"}) {
    const json answer = convert(fixture(std::string(name) + ".kml"));
    const json expected = json::parse(fixture(std::string(name) + ".json"));
    // On mismatch, the normalised answer is printed with two-space indentation so it can be
    // compared with the .json file.
    EXPECT_EQ(normalised(answer), expected) << name << ":\n" << normalised(answer).dump(2);
  }
}

TEST(KmlParseTest, GeneratedIdsDifferInTheRandomPartOnly) {
  // Two Style elements and one StyleMap, all without ids, so each gets a generated id.
  const json answer = convert("<kml><Style/><Style/><StyleMap/></kml>");
  const json& ids = answer["root"]["styleIDs"];
  ASSERT_EQ(ids.size(), 3u);
  // The prefix is the standard string hash of the lower-cased tag name, cast to signed 64 bits.
  // Large hashes therefore print negative, which is why the pattern allows a leading minus.
  const std::string styleHash =
      std::to_string(static_cast<int64_t>(std::hash<std::string>{}("style")));
  const std::string mapHash =
      std::to_string(static_cast<int64_t>(std::hash<std::string>{}("stylemap")));
  std::set<std::string> seen;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const std::string id = ids[i];
    EXPECT_TRUE(isGenerated(id)) << id;
    // The first two ids come from Style, the third from StyleMap.
    EXPECT_TRUE(id.starts_with("__" + (i < 2 ? styleHash : mapHash))) << id;
    // Every generated id is also a key of the styles holder.
    EXPECT_TRUE(answer["styles"].contains(id)) << id;
    seen.insert(id);
  }
  // Three distinct entries mean no two generated ids collided.
  EXPECT_EQ(seen.size(), 3u);
  // Style and StyleMap elements are listed only as styleIDs, never as children.
  EXPECT_EQ(answer["root"]["children"], json::array());
  // An empty id counts as none.
  const json empty = convert("<kml><Style id=\"\"/></kml>");
  EXPECT_TRUE(isGenerated(empty["root"]["styleIDs"][0])) << empty;
}

TEST(KmlParseTest, RandomPartWrapsInThirtyTwoBits) {
  // The generator is the C library's: reseeding it here shows the next value's product.
  std::srand(7);
  const auto next = static_cast<uint32_t>(std::rand());
  std::srand(7);
  const std::string id = KmlParseClass::generatedId("style");
  // Both factors are unsigned 32-bit, so the product wraps modulo 2^32 before the signed cast. For
  // example next = 2 gives 4294967294, which reads back as -2.
  const auto wrapped = static_cast<int32_t>(next * 2147483647u);
  EXPECT_TRUE(id.ends_with(std::to_string(wrapped) + "__")) << id;
}

TEST(KmlParseTest, CoordinatesTexts) {
  struct Case {
    std::string text;
    json points;
  };
  // Tuples are written longitude first, so in "-0.1,51.5,0" lat is "51.5", lng is "-0.1", and the
  // third value is ignored.
  auto p = [](const char* lat, const char* lng) { return json{{"lat", lat}, {"lng", lng}}; };
  const std::vector<Case> cases = {
      {"-0.1,51.5,0\n-0.2,51.6,0", {p("51.5", "-0.1"), p("51.6", "-0.2")}},
      {"  \t1,2\r\n\n 3,4  ", {p("2", "1"), p("4", "3")}},
      // White space after a "," joins the tuple; a tuple without "," is no point.
      {"1, 2, 3 4 5,6", {p("2", "1"), p("6", "5")}},
      {"7", json::array()},
      {"", json::array()},
      {"abc xyz", json::array()},
      // Other characters are dropped, numbers stay texts as written.
      {"+1.50,(2e5) 0x10,1_0", {p("2e5", "1.50"), p("10", "010")}},
      {",", {p("", "")}},
      {"1,,2", {p("", "1")}},
      // Unicode's spaces part tuples too.
      {"1,2\xC2\xA0"
       "3,4\xE2\x80\x83"
       "5,6\xE3\x80\x80",
       {p("2", "1"), p("4", "3"), p("6", "5")}},
  };
  // Each case is compared as a whole JSON array, so order and count of points both matter.
  for (const auto& c : cases) {
    EXPECT_EQ(KmlParseClass::coordinatesOf(c.text), c.points) << c.text;
  }
}

TEST(KmlParseTest, NamesAreLowerCasedAttributesKeptAsWritten) {
  // The tag names include a non-ASCII capital, which shows that lower-casing reaches beyond ASCII.
  // The attribute holds an entity, which shows that it is decoded.
  const json answer =
      convert("<KML><ÄRGER Mixed=\"A\" b=\"&amp;\">x</ÄRGER><styleURL>  #a </styleURL></KML>");
  // styleURL text is kept untrimmed as a styleIDs entry rather than a child. Attribute names keep
  // their case, and element text lands under "value".
  EXPECT_EQ(
      answer["root"],
      (json{{"tagName", "kml"},
            {"styleIDs", {"  #a "}},
            {"children", {{{"tagName", "ärger"}, {"Mixed", "A"}, {"b", "&"}, {"value", "x"}}}}}));
}

TEST(KmlParseTest, NoElementGivesNothing) {
  auto doc = platform::XmlDocument::fromData("<kml/>");
  ASSERT_TRUE(doc);
  KmlParseClass parser;
  // A default-constructed element gives no result at all.
  EXPECT_EQ(parser.parseXml(*doc, platform::XmlElement()), std::nullopt);
  // A root with no children gives only its tag name and an empty value, without children or
  // styleIDs keys.
  EXPECT_EQ(parser.parseXml(*doc, doc->rootElement()), (json{{"tagName", "kml"}, {"value", ""}}));
}

}  // namespace
