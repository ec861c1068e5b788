#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/JsonReader.h"
#include "tests/support/SameJson.h"

using nlohmann::json;

namespace {

// The quick reader's value, or discarded when it declines.
json quickly(const std::string& text) {
  json value;
  nlohmann::detail::json_sax_dom_parser<json> builder(value, false);
  if (!platform::readJsonQuickly(text, builder)) return json(json::value_t::discarded);
  return value;
}

json byNlohmann(const std::string& text) {
  return json::parse(text, nullptr, /*allow_exceptions=*/false);
}

// What the quick reader reads it reads as nlohmann does, and it never takes what nlohmann
// refuses; what it declines is left to nlohmann (the marked cases must be read quickly).
TEST(JsonReaderTest, ReadsWhatNlohmannReadsAndNothingElse) {
  struct Case {
    std::string text;
    bool quick;  // read by the quick reader (not left to nlohmann)
  };
  const std::vector<Case> cases = {
      // Values and white space.
      {"null", true}, {"true", true}, {"false", true}, {" \t\r\n[ 1 , 2 ]\n", true},
      {"{}", true}, {"[]", true}, {"[[],{},[[]]]", true},
      {R"({"a":1,"b":[true,null],"a":2})", true},  // the later key wins, as in nlohmann
      {"\"\"", true},
      // Numbers: unsigned, signed, doubles, the edges of each.
      {"0", true}, {"-0", true}, {"-0.0", true}, {"0.0", true}, {"12", true}, {"-12", true},
      {"18446744073709551615", true}, {"18446744073709551616", true},
      {"-9223372036854775808", true}, {"-9223372036854775809", true},
      {"1.5", true}, {"-2.5e-3", true}, {"1E+2", true}, {"1e2", true}, {"0.1", true},
      {"123456789012345678901234567890", true}, {"1.7976931348623157e308", true},
      {"2.2250738585072014e-308", true}, {"0e5", true}, {"0.000e-999", true},
      {"[0.30000000000000004,9007199254740993,1.25,-7]", true},
      // Left to nlohmann: subnormal, underflow, overflow.
      {"4.9e-324", false}, {"1e-400", false}, {"1e400", false}, {"-1e400", false},
      // Strings: escapes, pairs, UTF-8 of every length.
      {R"("a\"b\\c\/d\b\f\n\r\t")", true}, {R"("\u0000\u001f\u00e9\u2028\uffff")", true},
      {R"("\ud83d\ude00 \uD83D\uDE00")", true}, {"\"\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\x7f\"", true},
      {"\"\xef\xbf\xbf \xf4\x8f\xbf\xbf \xe0\xa0\x80 \xed\x9f\xbf\"", true},
      // Refused by both.
      {"", false}, {" ", false}, {"[1,]", false}, {"{\"a\":1,}", false}, {"[1 2]", false},
      {"01", false}, {"-", false}, {"1.", false}, {".5", false}, {"1e", false}, {"+1", false},
      {"1e+", false}, {"-a", false}, {"12a", false}, {"tru", false}, {"nul", false},
      {"truex", false}, {"[1", false}, {"{\"a\"}", false}, {"{\"a\" 1}", false}, {"{1:2}", false},
      {"\"abc", false}, {"\"a\nb\"", false}, {"\"\t\"", false}, {R"("\x")", false},
      {R"("\u12")", false}, {R"("\u12g4")", false}, {R"("\ud800")", false},
      {R"("\udc00")", false}, {R"("\ud800\u0041")", false}, {R"("\ud800x")", false},
      {"\"\xc0\xaf\"", false}, {"\"\xe0\x80\xaf\"", false}, {"\"\xed\xa0\x80\"", false},
      {"\"\xf4\x90\x80\x80\"", false}, {"\"\xf5\x80\x80\x80\"", false}, {"\"\x80\"", false},
      {"\"\xc3\"", false}, {"\"\xe2\x82\"", false}, {std::string("[1]\0", 4), false},
      {"[1] x", false}, {"[1]]", false}, {"]", false}, {"{]", false}, {"[}", false},
      {"NaN", false}, {"Infinity", false}, {"[-Infinity]", false},
      // A byte-order mark: nlohmann reads past it; the quick reader leaves it to nlohmann.
      {"\xef\xbb\xbf[1]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const json quick = quickly(c.text);
    const json reference = byNlohmann(c.text);
    EXPECT_EQ(!quick.is_discarded(), c.quick);
    if (!quick.is_discarded()) {
      ASSERT_FALSE(reference.is_discarded());
      EXPECT_TRUE(testsupport::sameJson(quick, reference)) << quick.dump() << " vs " << reference.dump();
    }
  }
}

// A handler that stops the reading stops it: nothing more is read, and the answer is false.
TEST(JsonReaderTest, AHandlerThatSaysNoEndsTheRead) {
  struct Stopper : nlohmann::detail::json_sax_dom_parser<json> {
    using json_sax_dom_parser::json_sax_dom_parser;
    int arrays = 0;
    bool start_array(std::size_t size) {
      if (++arrays > 2) return false;
      return json_sax_dom_parser::start_array(size);
    }
  };
  json value;
  Stopper stopper(value, false);
  EXPECT_FALSE(platform::readJsonQuickly("[[[1]]]", stopper));
  EXPECT_EQ(stopper.arrays, 3);
  json flat;
  Stopper reads(flat, false);
  EXPECT_TRUE(platform::readJsonQuickly("[[1,2]]", reads));
  EXPECT_EQ(flat, json::parse("[[1,2]]"));
}

// Deep nesting is read without recursion: the reader's own stack does not overflow.
TEST(JsonReaderTest, DeepNestingNeedsNoRecursion) {
  const size_t depth = 200000;
  std::string text = std::string(depth, '[') + std::string(depth, ']');
  struct Counter {
    size_t open = 0, deepest = 0;
    bool null() { return true; }
    bool boolean(bool) { return true; }
    bool number_integer(int64_t) { return true; }
    bool number_unsigned(uint64_t) { return true; }
    bool number_float(double, const std::string&) { return true; }
    bool string(std::string&) { return true; }
    bool key(std::string&) { return true; }
    bool start_object(std::size_t) { return true; }
    bool end_object() { return true; }
    bool start_array(std::size_t) {
      deepest = std::max(deepest, ++open);
      return true;
    }
    bool end_array() {
      --open;
      return true;
    }
  } counter;
  EXPECT_TRUE(platform::readJsonQuickly(text, counter));
  EXPECT_EQ(counter.deepest, depth);
  EXPECT_EQ(counter.open, 0u);
}

}  // namespace
