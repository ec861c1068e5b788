/*
 * Checks how a plugin result turns its message into the JSON text sent back to the page. Each
 * factory stores one kind of message, and argumentsAsJSON serializes it compactly. A missing
 * message becomes null, bytes become an ArrayBuffer record in Base64, multipart messages become a
 * record listing their parts, and non-finite doubles become null. A result starts with NoResult
 * status, no message and keepCallback false until these are set.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

using Result = std::shared_ptr<OVNPluginResult>;

// One row: a label, the result under test and the exact JSON text expected.
struct MessageCase {
  const char* kind;
  Result result;
  const char* json;
};

TEST(PluginResult, ArgumentsAsJsonForEachKindOfMessage) {
  const uint8_t bytes[] = {0, 1, 2};
  // The 64-bit integers are written exactly: -9007199254740993 is beyond what a double holds
  // exactly, and UINT64_MAX keeps all twenty digits. Dictionary keys come out sorted, "a" before
  // "b". Bytes nested in a dictionary also become a record, with byte 255 written as "/w==".
  const MessageCase cases[] = {
      {"none", OVNPluginResult::resultWithStatus(OVNCommandStatusOK), "null"},
      {"string", OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, "a\"b"),
       R"("a\"b")"},
      {"empty string", OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, ""),
       R"("")"},
      {"array",
       OVNPluginResult::resultWithStatusMessageAsArray(OVNCommandStatusOK, json::array({1, "x"})),
       R"([1,"x"])"},
      {"int", OVNPluginResult::resultWithStatusMessageAsInt(OVNCommandStatusOK, -7), "-7"},
      {"NSInteger",
       OVNPluginResult::resultWithStatusMessageAsNSInteger(OVNCommandStatusOK,
                                                           INT64_C(-9007199254740993)),
       "-9007199254740993"},
      {"NSUInteger",
       OVNPluginResult::resultWithStatusMessageAsNSUInteger(OVNCommandStatusOK, UINT64_MAX),
       "18446744073709551615"},
      {"double", OVNPluginResult::resultWithStatusMessageAsDouble(OVNCommandStatusOK, 1.5), "1.5"},
      {"true", OVNPluginResult::resultWithStatusMessageAsBool(OVNCommandStatusOK, true), "true"},
      {"false", OVNPluginResult::resultWithStatusMessageAsBool(OVNCommandStatusOK, false), "false"},
      {"dictionary",
       OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK,
                                                            json{{"b", 2}, {"a", "x"}}),
       R"({"a":"x","b":2})"},
      {"array buffer",
       OVNPluginResult::resultWithStatusMessageAsArrayBuffer(OVNCommandStatusOK, bytes),
       R"({"OVNType":"ArrayBuffer","data":"AAEC"})"},
      {"multipart",
       OVNPluginResult::resultWithStatusMessageAsMultipart(
           OVNCommandStatusOK, json::array({json::binary({0, 1, 2}), "x", 3})),
       R"({"OVNType":"MultiPart","messages":[{"OVNType":"ArrayBuffer","data":"AAEC"},"x",3]})"},
      {"error object",
       OVNPluginResult::resultWithStatusMessageToErrorObject(OVNCommandStatusError, 3),
       R"({"code":3})"},
      {"bytes inside a dictionary",
       OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK,
                                                            json{{"d", json::binary({255})}}),
       R"({"d":{"OVNType":"ArrayBuffer","data":"/w=="}})"},
      {"non-finite numbers",
       OVNPluginResult::resultWithStatusMessageAsArray(
           OVNCommandStatusOK, json::array({std::numeric_limits<double>::quiet_NaN(),
                                            std::numeric_limits<double>::infinity()})),
       "[null,null]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    EXPECT_EQ(c.result->argumentsAsJSON(), c.json);
    // No factory sets keepCallback; it stays false until set explicitly.
    EXPECT_FALSE(c.result->keepCallback());
  }
}

// Invalid UTF-8 in a string message does not fail the result. The byte 0xFF becomes U+FFFD, bytes
// EF BF BD, in the output, and one array serialization error line is logged.
TEST(PluginResult, TextThatIsNotUtf8IsReplacedAndReported) {
  platform::LogCapture log(/*quiet=*/true);
  auto result = OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, "a\xff");
  EXPECT_EQ(result->argumentsAsJSON(), "\"a\xef\xbf\xbd\"");
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("NSArray JSONString error: ", 0), 0u);
}

TEST(PluginResult, DefaultsAndFlags) {
  // A default-constructed result has NoResult status and no message.
  OVNPluginResult plain;
  EXPECT_EQ(plain.status(), OVNCommandStatusNoResult);
  EXPECT_EQ(plain.message(), std::nullopt);
  EXPECT_FALSE(plain.keepCallback());

  auto result = OVNPluginResult::resultWithStatusMessageAsInt(OVNCommandStatusIOError, 4);
  result->setKeepCallbackAsBool(true);
  EXPECT_TRUE(result->keepCallback());
  auto kept = std::make_shared<int>(1);
  result->setAssociatedObject(kept);
  // The result holds a shared reference to the associated object, so the use count rises to 2.
  EXPECT_EQ(kept.use_count(), 2);
  EXPECT_EQ(result->status(), OVNCommandStatusIOError);
  // Maps a status to its readable label.
  EXPECT_STREQ(OVNCommandStatusText(OVNCommandStatusInvalidAction), "Invalid action");
}

}  // namespace
