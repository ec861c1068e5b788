/*
 * Tests reading and writing property lists as JSON values. It covers every XML value type from a
 * fixture and round trips through the XML and binary formats. It also covers refusal of non-lists,
 * of over-deep or self-referencing nesting and of texts containing NUL, plus atomic file writes
 * with a mode. binaryArrays builds raw binary lists by hand, so nesting and shared references can
 * go beyond anything serialize would write.
 */
#include "platform/foundation/PropertyList.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/SourceDir.h"

namespace platform {
namespace {

using json = nlohmann::json;

const std::string kFixtures = std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/foundation";

// Builds a JSON binary value from the given bytes, the form in which data values are read and
// written.
json bytes(std::initializer_list<uint8_t> values) {
  return json::binary(json::binary_t::container_type(values));
}

TEST(PropertyListTest, ReadsEveryXmlTypeIntoJson) {
  std::optional<json> value = PropertyList::readFile(kFixtures + "/types.plist");
  ASSERT_TRUE(value);
  json expected = {
      {"text", "grüß & hello"},
      {"count", 42},
      {"negative", -7},
      {"ratio", 0.25},
      {"yes", true},
      {"no", false},
      {"when", 978307300.0},  // 100 s after 2001-01-01, in seconds since 1970
      {"bytes", bytes({0x00, 0x01, 0x02, 0xff})},
      {"list", json::array({"a", {{"nested", 1}}})},
      {"empty", json::object()},
  };
  EXPECT_EQ(*value, expected);
  // Equality alone would accept 42 as 42.0, so the number kinds are checked as well.
  EXPECT_TRUE((*value)["count"].is_number_integer());
  EXPECT_TRUE((*value)["ratio"].is_number_float());
}

TEST(PropertyListTest, WritesAndReadsBackInBothFormats) {
  json value = {
      {"text", "ünïcode"},
      {"int", -123456789012LL},
      {"big", 9000000000LL},
      {"real", 1.5},
      {"flag", true},
      {"data", bytes({1, 2, 3})},
      {"list", {1, "two", false, json::array()}},
      {"dict", {{"k", {{"deeper", "v"}}}}},
  };
  for (PropertyList::Format format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
    std::optional<std::string> data = PropertyList::serialize(value, format);
    ASSERT_TRUE(data);
    // Only the binary form starts with the bplist00 header.
    EXPECT_EQ(data->rfind("bplist00", 0) == 0, format == PropertyList::Format::Binary);
    EXPECT_EQ(PropertyList::parse(*data), value);
  }
}

TEST(PropertyListTest, RefusesWhatIsNotAPropertyList) {
  for (std::string text :
       {std::string(), std::string("{\"json\": 1}"), std::string("bplist00"),
        std::string("<plist><dict><key>a</key></plist>"), std::string("\x00\x01\x02", 3)}) {
    EXPECT_EQ(PropertyList::parse(text), std::nullopt) << text;
  }
}

// A binary list whose objects are all arrays; object i holds references to children[i].
std::string binaryArrays(const std::vector<std::vector<uint32_t>>& children) {
  // Each object is written as an array header followed by 4-byte big-endian references. Then comes
  // a table of 4-byte offsets to each object, then a trailer.
  std::string out = "bplist00";
  auto big = [&](uint64_t value, int width) {
    for (int shift = (width - 1) * 8; shift >= 0; shift -= 8) out += char((value >> shift) & 0xFF);
  };
  std::vector<uint64_t> offsets;
  for (const auto& refs : children) {
    offsets.push_back(out.size());
    // Counts below 15 share the first byte. Larger counts follow it as a 4-byte value.
    if (refs.size() < 15) {
      out += char(0xA0 | refs.size());
    } else {
      out += char(0xAF);
      out += char(0x12);
      big(refs.size(), 4);
    }
    for (uint32_t ref : refs) big(ref, 4);
  }
  uint64_t table = out.size();
  for (uint64_t offset : offsets) big(offset, 4);
  // The trailer is six zero bytes and two bytes of 4, then the object count, a zero and the
  // table's offset, each as 8 bytes.
  out += std::string(6, '\0');
  out += char(4);
  out += char(4);
  big(children.size(), 8);
  big(0, 8);
  big(table, 8);
  return out;
}

TEST(PropertyListTest, RefusesNestingTooDeepBeforeParsing) {
  std::string xml = "<plist>";
  // 200000 nested arrays are given, and the nesting must be refused rather than walked.
  for (int i = 0; i < 200000; ++i) xml += "<array>";
  for (int i = 0; i < 200000; ++i) xml += "</array>";
  EXPECT_EQ(PropertyList::parse(xml + "</plist>"), std::nullopt);

  std::vector<std::vector<uint32_t>> chain(100000);
  // A chain of 100000 arrays, each referencing the next, gives the same depth in binary form.
  for (uint32_t i = 0; i + 1 < chain.size(); ++i) chain[i] = {i + 1};
  EXPECT_EQ(PropertyList::parse(binaryArrays(chain)), std::nullopt);

  // A reference back to an enclosing array, and 64 levels that each reference the next
  // twice (2^64 nodes once copied out).
  EXPECT_EQ(PropertyList::parse(binaryArrays({{1}, {0}})), std::nullopt);
  std::vector<std::vector<uint32_t>> doubling(65);
  for (uint32_t i = 0; i + 1 < doubling.size(); ++i) doubling[i] = {i + 1, i + 1};
  EXPECT_EQ(PropertyList::parse(binaryArrays(doubling)), std::nullopt);
}

// libplist aborts the process on a text or key with a NUL character; such a list is refused.
TEST(PropertyListTest, RefusesTextsWithANulCharacter) {
  std::string binary = *PropertyList::serialize(json::array({"aXb"}), PropertyList::Format::Binary);
  // The middle letter is replaced with NUL inside the serialized bytes, since the text handed to
  // serialize contains none.
  binary[binary.find("aXb") + 1] = '\0';
  EXPECT_EQ(PropertyList::parse(binary), std::nullopt);
  std::string keyed = *PropertyList::serialize(json{{"kXy", 1}}, PropertyList::Format::Binary);
  keyed[keyed.find("kXy") + 1] = '\0';
  EXPECT_EQ(PropertyList::parse(keyed), std::nullopt);
  const char xml[] = "<plist><array><string>a\0b</string></array></plist>";
  EXPECT_EQ(PropertyList::parse(std::string(xml, sizeof xml - 1)), std::nullopt);
}

TEST(PropertyListTest, ReadsNestingWithinTheLimitInBothFormats) {
  json nested = json::array();
  // Each step wraps the previous array together with a comment-like string. This gives 500 levels
  // that must read back unchanged in both formats.
  for (int i = 0; i < 500; ++i) nested = json::array({nested, "<!-- x -->"});
  for (PropertyList::Format format : {PropertyList::Format::XML, PropertyList::Format::Binary}) {
    std::optional<std::string> data = PropertyList::serialize(nested, format);
    ASSERT_TRUE(data);
    EXPECT_EQ(PropertyList::parse(*data), nested);
  }
  // A shared object is read as often as it is referenced.
  EXPECT_EQ(PropertyList::parse(binaryArrays({{1, 1, 1}, {}})),
            json::array({json::array(), json::array(), json::array()}));
  // Markup in comments, CDATA and the document type does not count as nesting.
  std::string xml = "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x \"<array>\">]><plist><!--" +
                    std::string(1000, '<') + "a>--><array><string><![CDATA[" +
                    std::string(1000, '<') + "b>]]></string><true/></array></plist>";
  EXPECT_EQ(PropertyList::parse(xml), json::array({std::string(1000, '<') + "b>", true}));
}

TEST(PropertyListTest, NullHasNoPropertyListForm) {
  EXPECT_EQ(PropertyList::serialize(nullptr, PropertyList::Format::XML), std::nullopt);
  // A null anywhere, even nested in a list, makes serialize fail.
  EXPECT_EQ(PropertyList::serialize({{"a", {1, nullptr}}}, PropertyList::Format::Binary),
            std::nullopt);
}

TEST(PropertyListTest, WriteFileIsAtomicWithTheGivenMode) {
  ScopedTestHome home;
  std::string path = home.path() + "/Library/Preferences/x.plist";
  ASSERT_TRUE(PropertyList::writeFile(path, {{"k", "v"}}, PropertyList::Format::Binary, 0600));
  EXPECT_EQ(PropertyList::readFile(path), json({{"k", "v"}}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // A failed write leaves the earlier file and its contents as they were.
  EXPECT_FALSE(PropertyList::writeFile(path, {{"k", nullptr}}, PropertyList::Format::XML));
  EXPECT_EQ(PropertyList::readFile(path), json({{"k", "v"}}));
}

}  // namespace
}  // namespace platform
