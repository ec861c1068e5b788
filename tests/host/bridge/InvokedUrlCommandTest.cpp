/*
 * Checks how a bridge command is built, both from the four-entry JSON array a page sends (callback
 * id, class, method, arguments) and from the native constructor. commandFromJson returns null for
 * anything not shaped exactly that way. Accepted commands turn top-level ArrayBuffer records into
 * JSON binary values, and log a warning when the data is not strict Base64. argumentAtIndex is
 * checked in both forms: with a default, which stands in for a missing, null or wrong-class entry,
 * and without one, which gives nullopt in those same cases.
 */
#include <gtest/gtest.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

// Wraps raw bytes as a JSON binary value, the form a decoded ArrayBuffer record takes, so expected
// arguments can be written inline.
json bytes(std::vector<uint8_t> data) {
  return json::binary(std::move(data));
}

TEST(InvokedUrlCommand, ReadsTheFourPositions) {
  auto command = OVNInvokedUrlCommand::commandFromJson(
      json::parse(R"(["Echo123", "Device", "getInfo", [1, "two"]])"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->callbackId(), "Echo123");
  EXPECT_EQ(command->className(), "Device");
  EXPECT_EQ(command->methodName(), "getInfo");
  EXPECT_EQ(command->arguments(), json::parse(R"([1, "two"])"));
}

TEST(InvokedUrlCommand, NullCallbackIdMeansNoCallbackId) {
  auto command = OVNInvokedUrlCommand::commandFromJson(json::parse(R"([null, "S", "a", []])"));
  ASSERT_TRUE(command);
  EXPECT_EQ(command->callbackId(), std::nullopt);
}

// Each text must give null. The cases are: not an array; three or five entries instead of four; a
// class or method that is not a string; arguments that are not an array; a callback id that is
// neither a string nor null.
TEST(InvokedUrlCommand, RefusesWhatIsNotABridgeCommand) {
  for (const char* text : {
           R"("text")",
           R"({"0": "cb"})",
           R"(["cb", "S", "a"])",
           R"(["cb", "S", "a", [], 5])",
           R"(["cb", 7, "a", []])",
           R"(["cb", "S", null, []])",
           R"(["cb", "S", "a", {}])",
           R"(["cb", "S", "a", null])",
           R"([12, "S", "a", []])",
       }) {
    // Every case runs under one test, so the trace tags a failure with the text that caused it.
    SCOPED_TRACE(text);
    EXPECT_EQ(OVNInvokedUrlCommand::commandFromJson(json::parse(text)), nullptr);
  }
}

// One row: the arguments array as text, the arguments expected after decoding, and whether the
// Base64 warning must be logged.
struct BinaryCase {
  const char* arguments;
  json expected;
  bool logged;
};

// Only an object sitting directly in the arguments array, with OVNType "ArrayBuffer" and a "data"
// entry, is decoded. For example, "AAEC" becomes bytes 0, 1, 2 and "" becomes empty bytes. Data
// with a space, without padding ("AAE") or given as a number leaves the record as sent and logs
// the warning.
TEST(InvokedUrlCommand, DecodesTopLevelBinaryRecordsOnly) {
  const BinaryCase cases[] = {
      {R"([{"OVNType": "ArrayBuffer", "data": "AAEC"}])", json::array({bytes({0, 1, 2})}), false},
      {R"([1, {"OVNType": "ArrayBuffer", "data": ""}])", json::array({1, bytes({})}), false},
      // Nested records stay as they are.
      {R"([[{"OVNType": "ArrayBuffer", "data": "AAEC"}]])",
       json::parse(R"([[{"OVNType": "ArrayBuffer", "data": "AAEC"}]])"), false},
      // A record without "data", or of another type, is an ordinary object.
      {R"([{"OVNType": "ArrayBuffer"}])", json::parse(R"([{"OVNType": "ArrayBuffer"}])"), false},
      {R"([{"OVNType": "Blob", "data": "AAEC"}])",
       json::parse(R"([{"OVNType": "Blob", "data": "AAEC"}])"), false},
      // Data that is not strict Base64 keeps the record and is reported.
      {R"([{"OVNType": "ArrayBuffer", "data": "AA EC"}])",
       json::parse(R"([{"OVNType": "ArrayBuffer", "data": "AA EC"}])"), true},
      {R"([{"OVNType": "ArrayBuffer", "data": "AAE"}])",
       json::parse(R"([{"OVNType": "ArrayBuffer", "data": "AAE"}])"), true},
      {R"([{"OVNType": "ArrayBuffer", "data": 12}])",
       json::parse(R"([{"OVNType": "ArrayBuffer", "data": 12}])"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    // A fresh capture for each case, so the logged flag reflects only this case's parsing.
    platform::LogCapture log(/*quiet=*/true);
    auto command = OVNInvokedUrlCommand::commandFromJson(
        json::array({"cb", "S", "a", json::parse(c.arguments)}));
    ASSERT_TRUE(command);
    EXPECT_EQ(command->arguments(), c.expected);
    EXPECT_EQ(log.containsSubstring("is not Base64; kept as sent."), c.logged);
  }
}

TEST(InvokedUrlCommand, NativeCommandsDecodeBinaryRecordsToo) {
  const json shared = json::parse(R"([{"OVNType": "ArrayBuffer", "data": "AAEC"}])");
  // The native constructor applies the same top-level decoding as commandFromJson, and works on
  // its own copy of the arguments.
  OVNInvokedUrlCommand command(shared, std::nullopt, "S", "a");
  EXPECT_EQ(command.arguments(), json::array({bytes({0, 1, 2})}));
  EXPECT_TRUE(shared[0].is_object());  // the caller's value is untouched
}

struct ArgumentCase {
  const char* name;
  size_t index;
  std::optional<OVNArgumentClass> argumentClass;
  json expected;  // with the default "dflt"
};

// Index 6 is already past the six entries. Booleans satisfy Number, and an object does not satisfy
// Array. A null entry gives the default whatever class is asked for.
TEST(InvokedUrlCommand, ArgumentAtIndexGivesTheDefaultForMissingNullAndWrongClass) {
  OVNInvokedUrlCommand command(json::parse(R"(["text", null, 3, true, [1], {"k": 1}])"), "cb", "S",
                               "a");
  const json dflt = "dflt";
  const ArgumentCase cases[] = {
      {"in range", 0, std::nullopt, "text"},
      {"out of range", 6, std::nullopt, dflt},
      {"far out of range", 500, std::nullopt, dflt},
      {"null", 1, std::nullopt, dflt},
      {"text class", 0, OVNArgumentClass::String, "text"},
      {"number where text is required", 2, OVNArgumentClass::String, dflt},
      {"number class", 2, OVNArgumentClass::Number, 3},
      {"boolean is a number", 3, OVNArgumentClass::Number, true},
      {"text where number is required", 0, OVNArgumentClass::Number, dflt},
      {"array class", 4, OVNArgumentClass::Array, json::array({1})},
      {"object where array is required", 5, OVNArgumentClass::Array, dflt},
      {"dictionary class", 5, OVNArgumentClass::Dictionary, json{{"k", 1}}},
      {"null with class", 1, OVNArgumentClass::Dictionary, dflt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.argumentClass) {
      EXPECT_EQ(command.argumentAtIndex(c.index, dflt, *c.argumentClass), c.expected);
      const std::optional<json> nothingDefault = command.argumentAtIndex(c.index, *c.argumentClass);
      // Wherever the default would be returned, the overload without a default must return
      // nothing; every other case must return the same value.
      EXPECT_EQ(nothingDefault,
                c.expected == dflt ? std::nullopt : std::optional<json>(c.expected));
    } else {
      EXPECT_EQ(command.argumentAtIndex(c.index, dflt), c.expected);
      const std::optional<json> nothingDefault = command.argumentAtIndex(c.index);
      EXPECT_EQ(nothingDefault,
                c.expected == dflt ? std::nullopt : std::optional<json>(c.expected));
    }
  }
}

// Data matches only entries already decoded to binary. The record at index 0 gives bytes 0, 1, 2.
// The plain string "AAEC" at index 1 was never decoded, so it fails the class and gives the null
// default.
TEST(InvokedUrlCommand, DataClassMatchesDecodedBytes) {
  OVNInvokedUrlCommand command(
      json::parse(R"([{"OVNType": "ArrayBuffer", "data": "AAEC"}, "AAEC"])"), "cb", "S", "a");
  EXPECT_EQ(command.argumentAtIndex(0, nullptr, OVNArgumentClass::Data), bytes({0, 1, 2}));
  EXPECT_EQ(command.argumentAtIndex(1, nullptr, OVNArgumentClass::Data), nullptr);
}

}  // namespace
