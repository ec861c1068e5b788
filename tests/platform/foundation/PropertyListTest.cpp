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

TEST(PropertyListTest, NullHasNoPropertyListForm) {
  EXPECT_EQ(PropertyList::serialize(nullptr, PropertyList::Format::XML), std::nullopt);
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
  EXPECT_FALSE(PropertyList::writeFile(path, {{"k", nullptr}}, PropertyList::Format::XML));
  EXPECT_EQ(PropertyList::readFile(path), json({{"k", "v"}}));
}

}  // namespace
}  // namespace platform
