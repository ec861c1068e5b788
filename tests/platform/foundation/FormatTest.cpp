/*
 * Tests describe and format, which turn values into text the way the platform does. %@ accepts any
 * argument kind: strings, optionals, null pointers, JSON and numbers, with null-like values
 * written as "(null)" and JSON null as "<null>". The other conversions follow C printf. When an
 * argument's type does not match the conversion, it is coerced rather than crashing. Missing
 * arguments give zero or "(null)", extra ones are ignored, and positional and star arguments are
 * honoured. Numbers always use a decimal dot, whatever locale the thread has.
 */
#include "platform/foundation/Format.h"

#include <gtest/gtest.h>
#include <locale.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace platform {
namespace {

using nlohmann::json;

// One row: a JSON value and the text both describe and %@ must give for it.
struct DescribeCase {
  json value;
  std::string text;
};

class DescribeTest : public ::testing::TestWithParam<DescribeCase> {};

TEST_P(DescribeTest, GivesThePlatformTextOfAValue) {
  EXPECT_EQ(describe(GetParam().value), GetParam().text);
  // %@ with a JSON argument must give exactly what describe gives.
  EXPECT_EQ(format("%@", GetParam().value), GetParam().text);
}

// Booleans become "1" and "0", and a whole double such as 3.0 loses its fraction. A uint64 at its
// maximum is printed in full, not as a negative number.
INSTANTIATE_TEST_SUITE_P(
    Values, DescribeTest,
    ::testing::Values(DescribeCase{"text as is", "text as is"}, DescribeCase{3, "3"},
                      DescribeCase{-42, "-42"}, DescribeCase{3.0, "3"}, DescribeCase{0.1, "0.1"},
                      DescribeCase{-2.5, "-2.5"},
                      DescribeCase{std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
                      DescribeCase{true, "1"}, DescribeCase{false, "0"},
                      DescribeCase{nullptr, "<null>"},
                      DescribeCase{json::array({1, "a"}), "[1,\"a\"]"},
                      DescribeCase{json{{"k", nullptr}}, "{\"k\":null}"}));

TEST(DescribeTest, NothingIsNull) {
  // An empty optional is "(null)", unlike a JSON null, which is "<null>". A present JSON string is
  // written without quotes.
  EXPECT_EQ(describe(std::optional<json>()), "(null)");
  EXPECT_EQ(describe(std::optional<json>(json("0"))), "0");
}

TEST(FormatTest, PercentAtTakesEveryArgumentKind) {
  std::optional<int> empty;
  std::optional<std::string> name = "map";
  const char* nullText = nullptr;
  // Nine arguments of different kinds, one per %@. Every empty kind gives "(null)", and only the
  // JSON null gives "<null>".
  EXPECT_EQ(format("%@|%@|%@|%@|%@|%@|%@|%@|%@", "lit", std::string("s"), std::string_view("v"),
                   name, empty, std::nullopt, nothing, nullText, json(nullptr)),
            "lit|s|v|map|(null)|(null)|(null)|(null)|<null>");
  EXPECT_EQ(format("%@ %@ %@ %@ %@", true, false, 7u, -7L, 0.25f), "1 0 7 -7 0.25");
}

struct PrintfCase {
  std::string fmt;
  FormatArg arg;
  std::string text;
};

class PrintfTest : public ::testing::TestWithParam<PrintfCase> {};

TEST_P(PrintfTest, BehavesAsC) {
  EXPECT_EQ(format(GetParam().fmt, GetParam().arg), GetParam().text);
}

// Worked cases: %x of -1 gives eight digits, while %lx gives sixteen. %0.0f of 2.5 gives "2". %d
// of 1e300 clamps to the largest int64. %d of a string gives 0. %p and %n are left as written, as
// is a trailing lone %.
INSTANTIATE_TEST_SUITE_P(
    Conversions, PrintfTest,
    ::testing::Values(
        PrintfCase{"%d", int64_t{-12}, "-12"}, PrintfCase{"%i", int64_t{5}, "5"},
        PrintfCase{"%ld", int64_t{1} << 40, "1099511627776"},
        PrintfCase{"%lu", uint64_t{18446744073709551615u}, "18446744073709551615"},
        PrintfCase{"%qu", uint64_t{9}, "9"}, PrintfCase{"%u", int64_t{3}, "3"},
        PrintfCase{"%f", 1.5, "1.500000"}, PrintfCase{"%.2f", 3.14159, "3.14"},
        PrintfCase{"%0.0f", 2.5, "2"}, PrintfCase{"%e", 12345.0, "1.234500e+04"},
        PrintfCase{"%g", 0.0001, "0.0001"}, PrintfCase{"%02x", int64_t{10}, "0a"},
        PrintfCase{"%x", int64_t{255}, "ff"}, PrintfCase{"%X", int64_t{255}, "FF"},
        PrintfCase{"%08x", int64_t{0xBEEF}, "0000beef"}, PrintfCase{"%x", int64_t{-1}, "ffffffff"},
        PrintfCase{"%lx", int64_t{-1}, "ffffffffffffffff"}, PrintfCase{"%03d", int64_t{7}, "007"},
        PrintfCase{"%-4d|", int64_t{7}, "7   |"}, PrintfCase{"%+d", int64_t{7}, "+7"},
        PrintfCase{"%s", std::string("abc"), "abc"}, PrintfCase{"%5s", std::string("ab"), "   ab"},
        PrintfCase{"%.2s", std::string("abc"), "ab"}, PrintfCase{"%c", int64_t{'A'}, "A"},
        PrintfCase{"100%%", Nothing{}, "100%"},
        // Mismatches print something sensible rather than crash.
        PrintfCase{"%d", 3.9, "3"}, PrintfCase{"%d", json(-2.7), "-2"},
        PrintfCase{"%d", json(12), "12"}, PrintfCase{"%f", int64_t{2}, "2.000000"},
        PrintfCase{"%d", true, "1"}, PrintfCase{"%d", std::string("12"), "0"},
        PrintfCase{"%d", 1e300, "9223372036854775807"}, PrintfCase{"%s", int64_t{4}, "4"},
        PrintfCase{"%@", Nothing{}, "(null)"}, PrintfCase{"%p %n", int64_t{1}, "%p %n"},
        PrintfCase{"end %", int64_t{1}, "end %"}));

TEST(FormatTest, MissingArgumentsAndExtraArguments) {
  // Only "one" is supplied, so %d falls back to 0, %f to 0.000000 and %s to "(null)".
  EXPECT_EQ(format("%@ and %d and %f and %s", "one"), "one and 0 and 0.000000 and (null)");
  // Arguments beyond the placeholders are ignored.
  EXPECT_EQ(format("only %@", "a", "b", 3), "only a");
  EXPECT_EQ(format("no placeholders"), "no placeholders");
}

TEST(FormatTest, TextsOfTheSystemVerbatim) {
  EXPECT_EQ(
      format("THREAD WARNING: ['%@'] took '%f' ms. Plugin should use a background thread.",
             "Camera", 12.5),
      "THREAD WARNING: ['Camera'] took '12.500000' ms. Plugin should use a background thread.");
  EXPECT_EQ(format("%s [Line %d] FAILED pluginJSON = %@", "execute", 42, "[\"x\"]"),
            "execute [Line 42] FAILED pluginJSON = [\"x\"]");
  // %0.0f rounds: 3.6 gives 4 and 65.4 gives 65.
  EXPECT_EQ(
      format("Location update: %s\nSPD: %0.0f | DF: %ld | ACY: %0.0f", "MOVING", 3.6, 10L, 65.4),
      "Location update: MOVING\nSPD: 4 | DF: 10 | ACY: 65");
  // Positional %2$@ takes the second argument first, so the output is "b-a".
  EXPECT_EQ(format("%2$@-%1$@", "a", "b"), "b-a");
  // Width 4 comes from the first argument and precision 1 from the third, so 7 is padded to "   7"
  // and 2.25 becomes "2.2".
  EXPECT_EQ(format("%*d|%.*f", 4, 7, 1, 2.25), "   7|2.2");
}

// GTK sets the user's locale; numbers must still use a dot.
TEST(FormatTest, NumbersUseTheCLocaleWhateverTheProcessLocale) {
  // Several names are tried because which locales are installed, and how they are spelled, differs
  // between systems.
  const char* commaLocales[] = {"de_DE.UTF-8", "de_DE.utf8",  "fr_FR.UTF-8",
                                "fr_FR.utf8",  "nl_NL.UTF-8", "ru_RU.UTF-8"};
  locale_t comma = static_cast<locale_t>(nullptr);
  for (const char* name : commaLocales) {
    // Only the numeric category is set, which is the part that decides the decimal separator.
    comma = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr));
    if (comma) break;
  }
  // scripts/setup installs every locale: without one this test fails rather than pass unseen.
  ASSERT_TRUE(comma) << "no locale with a decimal comma is installed (scripts/setup)";
  // uselocale changes only this thread's locale and returns the one to restore.
  const locale_t previous = uselocale(comma);
  const std::string text = format("%f %.1f %g %@", 1.5, 2.25, 0.5, 0.75);
  // The old locale is put back before freelocale, so the locale being freed is no longer in use on
  // this thread.
  uselocale(previous);
  freelocale(comma);
  EXPECT_EQ(text, "1.500000 2.2 0.5 0.75");
}

}  // namespace
}  // namespace platform
