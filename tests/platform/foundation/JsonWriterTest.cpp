/*
 * Tests writeJsonQuickly against nlohmann's strict compact dump, which serves as the reference
 * text. The writer appends to its output string and returns false when it declines. Values that
 * both can write must match byte for byte: edge numbers, NaN and infinities, control characters,
 * multi-byte UTF-8, embedded NUL and nested containers. Values that a strict dump would throw on
 * or has no plain text for must be declined: invalid UTF-8 anywhere, binary and discarded.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/JsonWriter.h"

using nlohmann::json;

namespace {

std::string quickly(const json& value) {
  // Starting from "<" checks that the writer appends and keeps existing content; substr(1) then
  // drops the marker.
  std::string out = "<";  // appended to what is there
  EXPECT_TRUE(platform::writeJsonQuickly(value, out));
  return out.substr(1);
}

// The quick writer writes nlohmann's own compact text, byte for byte.
TEST(JsonWriterTest, WritesWhatNlohmannWrites) {
  const double inf = std::numeric_limits<double>::infinity();
  std::string controls;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // NaN and the infinities are included because nlohmann writes them as null, and the quick writer
  // must do the same.
  const std::vector<json> values = {
      nullptr, true, false, 0, -0, 7, -7, json(0u), json(18446744073709551615u),
      json(-9223372036854775807LL - 1), 0.0, -0.0, 1.0, -1.5, 0.1, 1e21, 1e-7, 1e100, 5e-324,
      1.7976931348623157e308, 123456789012345680000.0, 2.5, NAN, inf, -inf,
      "", "plain", controls + "\x7f", "quote \" back \\ slash / \b\f\n\r\t",
      "\xc3\xa9 \xe2\x80\xa8\xe2\x80\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbf \xf4\x8f\xbf\xbf",
      std::string("nul \0 inside", 12), json::array(), json::object(),
      json::parse(R"({"b":[1,{"c":null}],"a":"x","":[[]],"\n":2.5})"),
  };
  for (const json& value : values) {
    // The trace uses the replace handler so that printing a value can never throw, even though the
    // check itself is strict.
    SCOPED_TRACE(value.dump(-1, ' ', true, json::error_handler_t::replace));
    EXPECT_EQ(quickly(value), value.dump(-1, ' ', false, json::error_handler_t::strict));
  }
}

// What nlohmann's strict dump throws on, or has no text of its own for, the quick writer
// declines.
TEST(JsonWriterTest, DeclinesWhatHasNoTextOfItsOwn) {
  // Invalid UTF-8 is rejected even inside an array element or an object key, and binary is
  // rejected even inside an array.
  const std::vector<json> values = {
      "lone surrogate \xed\xa0\x80", "cut \xe2\x82", "stray \x80", "overlong \xc0\xaf",
      json::array({1, "\xff"}), json::object({{"\xff", 1}}), json::binary({1, 2}),
      json::array({json::binary({1})}), json(json::value_t::discarded),
  };
  for (const json& value : values) {
    std::string out;
    EXPECT_FALSE(platform::writeJsonQuickly(value, out));
  }
}

}  // namespace
