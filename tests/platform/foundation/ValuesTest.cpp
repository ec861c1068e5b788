#include "platform/foundation/Values.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace platform {
namespace {

using nlohmann::json;

struct ReadingCase {
  std::optional<json> value;  // std::nullopt: absent
  bool readable;
  bool boolean;
  int64_t integer;
  double number;
};

std::string caseName(const std::optional<json>& value) {
  return value ? value->dump() : std::string("absent");
}

class ValueReadingTest : public ::testing::TestWithParam<ReadingCase> {};

TEST_P(ValueReadingTest, ReadsAsBooleanIntegerAndFloat) {
  const ReadingCase& c = GetParam();
  SCOPED_TRACE(caseName(c.value));
  const json* value = c.value ? &*c.value : nullptr;
  bool b = false;
  int64_t i = -99;
  double d = -99;
  EXPECT_EQ(readBool(value, b), c.readable);
  EXPECT_EQ(readInteger(value, i), c.readable);
  EXPECT_EQ(readDouble(value, d), c.readable);
  if (c.readable) {
    EXPECT_EQ(b, c.boolean);
    EXPECT_EQ(i, c.integer);
    EXPECT_DOUBLE_EQ(d, c.number);
  } else {
    EXPECT_EQ(i, -99);  // left alone
    // Fallbacks apply to both absent and unreadable values.
    EXPECT_TRUE(boolValue(c.value, true));
    EXPECT_EQ(integerValue(c.value, 5), 5);
    EXPECT_DOUBLE_EQ(doubleValue(c.value, 1.5), 1.5);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ValueReadingTest,
    ::testing::Values(
        ReadingCase{json(" +007"), true, true, 7, 7}, ReadingCase{json("yes"), true, true, 0, 0},
        ReadingCase{json("no"), true, false, 0, 0}, ReadingCase{json("TRUE"), true, true, 0, 0},
        ReadingCase{json("true"), true, true, 0, 0}, ReadingCase{json("0"), true, false, 0, 0},
        ReadingCase{json("00"), true, false, 0, 0}, ReadingCase{json("-1"), true, true, -1, -1},
        ReadingCase{json(" 12abc"), true, true, 12, 12},
        ReadingCase{json("abc"), true, false, 0, 0}, ReadingCase{json(""), true, false, 0, 0},
        ReadingCase{json("0.5"), true, false, 0, 0.5},
        ReadingCase{json("\t-2.5e1x"), true, true, -2, -25}, ReadingCase{json(1), true, true, 1, 1},
        ReadingCase{json(0), true, false, 0, 0}, ReadingCase{json(0.5), true, true, 0, 0.5},
        ReadingCase{json(-3.9), true, true, -3, -3.9}, ReadingCase{json(true), true, true, 1, 1},
        ReadingCase{json(false), true, false, 0, 0}, ReadingCase{json(nullptr), false, false, 0, 0},
        ReadingCase{std::nullopt, false, false, 0, 0},
        ReadingCase{json::array({1}), false, false, 0, 0},
        ReadingCase{json::object({{"a", 1}}), false, false, 0, 0}));

TEST(ValuesTest, IntegersSaturate) {
  EXPECT_EQ(integerFromText("99999999999999999999"), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(integerFromText("-99999999999999999999"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(integerFromText("-9223372036854775808"), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(integerValue(json(1e300)), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(integerValue(json(std::numeric_limits<uint64_t>::max())),
            std::numeric_limits<int64_t>::max());
}

TEST(ValuesTest, FloatTextIsReadInTheCLocale) {
  EXPECT_DOUBLE_EQ(doubleFromText("1.25"), 1.25);
  EXPECT_DOUBLE_EQ(doubleFromText("  -0.5kg"), -0.5);
  EXPECT_DOUBLE_EQ(doubleFromText("1,5"), 1);
  EXPECT_DOUBLE_EQ(doubleFromText("x1"), 0);
}

TEST(ValuesTest, FloatTextIsOnlyTheLeadingDecimalNumber) {
  const std::pair<const char*, double> cases[] = {
      {".5", 0.5}, {"5.", 5},  {"1e3", 1000}, {"1e", 1}, {"2E-1x", 0.2},
      {"0x10", 0}, {"inf", 0}, {"nan", 0},    {"-.", 0}, {"+", 0},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_DOUBLE_EQ(doubleFromText(text), expected);
  }
}

}  // namespace
}  // namespace platform
