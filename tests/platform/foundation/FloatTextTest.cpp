/*
 * Checks that shortestFloatText and floatJson write each float as the shortest text that reads
 * back as the same float, using a table of values run as a parameterized test. Each case pairs a
 * float with its expected plain text and its expected JSON text. For finite values the test also
 * parses both texts back, the plain one with strtof and the JSON one through its stored double,
 * and requires the original float.
 */
#include "platform/foundation/FloatText.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>

#include "platform/foundation/Json.h"

namespace platform {
namespace {

// One table row: the float, the text shortestFloatText must give, and the text toJsonString must
// give for floatJson of that float.
struct FloatCase {
  float value;
  std::string text;      // shortestFloatText
  std::string jsonText;  // floatJson written as JSON
};

class FloatTextTest : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatTextTest, WritesTheShortestTextThatReadsBackAsTheFloat) {
  const auto& c = GetParam();
  EXPECT_EQ(shortestFloatText(c.value), c.text);
  EXPECT_EQ(toJsonString(floatJson(c.value)), c.jsonText);
  // NaN never equals itself and both non-finite values become JSON null, so only finite values can
  // be read back and compared.
  if (std::isfinite(c.value)) {
    EXPECT_EQ(std::strtof(c.text.c_str(), nullptr), c.value);
    EXPECT_EQ(static_cast<float>(floatJson(c.value).get<double>()), c.value);
  }
}

// 16777217 has no exact float, so the literal already holds 16777216, which is what is written.
// Negative zero writes as "-0" but as "-0.0" in JSON.
INSTANTIATE_TEST_SUITE_P(
    Values, FloatTextTest,
    ::testing::Values(FloatCase{45.7f, "45.7", "45.7"}, FloatCase{0.1f, "0.1", "0.1"},
                      FloatCase{-12.25f, "-12.25", "-12.25"}, FloatCase{10.0f, "10", "10"},
                      FloatCase{0.0f, "0", "0"}, FloatCase{-0.0f, "-0", "-0.0"},
                      FloatCase{1e-7f, "1e-07", "1e-07"},
                      FloatCase{3.4028235e38f, "3.4028235e+38", "3.4028235e+38"},
                      FloatCase{16777217.0f, "16777216", "16777216"},
                      FloatCase{std::numeric_limits<float>::infinity(), "inf", "null"},
                      FloatCase{std::numeric_limits<float>::quiet_NaN(), "nan", "null"}));

}  // namespace
}  // namespace platform
