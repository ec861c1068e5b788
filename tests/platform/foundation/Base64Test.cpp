/*
 * Checks strict base64: padded output without line breaks, and decoding that refuses any text not
 * in exactly that form. Round trips run over the RFC 4648 vectors plus raw bytes, including a zero
 * byte.
 */
#include "platform/foundation/Base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform {
namespace {

struct Base64Case {
  std::string bytes;
  std::string text;
};

class Base64RoundTripTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(Base64RoundTripTest, EncodesAndDecodes) {
  EXPECT_EQ(base64Encode(GetParam().bytes), GetParam().text);
  const auto decoded = base64Decode(GetParam().text);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), GetParam().bytes);
}

// The "\0\1\2" case is built with an explicit length of 3, so the zero bytes stay inside the
// string instead of ending it.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64RoundTripTest,
                         ::testing::Values(Base64Case{"", ""}, Base64Case{"f", "Zg=="},
                                           Base64Case{"fo", "Zm8="}, Base64Case{"foo", "Zm9v"},
                                           Base64Case{"foob", "Zm9vYg=="},
                                           Base64Case{"fooba", "Zm9vYmE="},
                                           Base64Case{"foobar", "Zm9vYmFy"},
                                           Base64Case{std::string("\0\1\2", 3), "AAEC"},
                                           Base64Case{"\xFB\xFF\xBF", "+/+/"}));

TEST(Base64Test, LongInputHasNoLineBreaks) {
  const std::string encoded = base64Encode(std::string(200, 'x'));
  EXPECT_EQ(encoded.find('\n'), std::string::npos);
  // 200 bytes form 67 groups (66 groups of three bytes and one of two), each encoded as four
  // characters: 67 * 4 = 268.
  EXPECT_EQ(encoded.size(), 268u);
}

class Base64RejectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Base64RejectTest, RefusesNonStrictText) {
  EXPECT_EQ(base64Decode(GetParam()), std::nullopt);
}

// Refused inputs: lengths that are not a multiple of four, too much padding or padding in the
// wrong place, data after padding, a space or a newline, and the URL-safe - and _ characters.
INSTANTIATE_TEST_SUITE_P(Invalid, Base64RejectTest,
                         ::testing::Values("Zg", "Zm9", "Zg=", "Z===", "====", "Zg==Zg==", "Zm=v",
                                           "Zm9v\n", "Zm 9v", "Zm9-", "Zm9_"));

}  // namespace
}  // namespace platform
