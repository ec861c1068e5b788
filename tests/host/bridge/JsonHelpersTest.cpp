/*
 * Checks the JSON helpers the bridge relies on. They serialize values to text, with arrays compact
 * and dictionaries pretty-printed, and parse text either into a container or into a bare fragment.
 * A nesting-depth limit is enforced both while parsing and on values that are already built. Other
 * helpers measure UTF-16 length, cut text for logs and act as small queues over deques and JSON
 * arrays. A failing helper gives nullopt and logs one line whose prefix names the kind of value
 * involved.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>

#include "host/bridge/OVNJSON.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

// The dictionary output is compared after reparsing; the test only requires that it spans several
// lines, not any exact layout.
TEST(JsonHelpers, ArraysAreCompactAndDictionariesPretty) {
  EXPECT_EQ(ovn_JSONString(json::parse(R"([1, "a", {"b": null}])")), R"([1,"a",{"b":null}])");
  const std::optional<std::string> dictionary = ovn_JSONString(json{{"b", 1}, {"a", {1, 2}}});
  ASSERT_TRUE(dictionary);
  EXPECT_NE(dictionary->find('\n'), std::string::npos);
  EXPECT_EQ(json::parse(*dictionary), (json{{"b", 1}, {"a", {1, 2}}}));
}

// A lone "\xff" byte, or "\xc3" without its continuation byte, is not valid UTF-8, so
// serialization fails. Each failure logs exactly one line, prefixed by the container type.
TEST(JsonHelpers, StringFailuresAreLoggedAndGiveNothing) {
  platform::LogCapture log(/*quiet=*/true);
  EXPECT_EQ(ovn_JSONString(json::array({std::string("\xff")})), std::nullopt);
  EXPECT_EQ(ovn_JSONString(json{{"k", std::string("\xc3")}}), std::nullopt);
  ASSERT_EQ(log.lines().size(), 2u);
  EXPECT_EQ(log.lines()[0].rfind("NSArray JSONString error: ", 0), 0u);
  EXPECT_EQ(log.lines()[1].rfind("NSDictionary JSONString error: ", 0), 0u);
}

// Only an array or object is accepted at the top level. Truncated, empty, bare string, number,
// null and invalid UTF-8 input are all refused, and the log line quotes the input after ",
// Malformed Data: ".
TEST(JsonHelpers, ObjectParsesArraysAndObjectsOnly) {
  EXPECT_EQ(ovn_JSONObject(R"([1, {"a": true}])"), json::parse(R"([1, {"a": true}])"));
  for (const char* text : {"[1,", "", "\"x\"", "5", "null", "[\"\xff\"]"}) {
    SCOPED_TRACE(text);
    platform::LogCapture log(/*quiet=*/true);
    EXPECT_EQ(ovn_JSONObject(text), std::nullopt);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("NSString JSONObject error: ", 0), 0u);
    EXPECT_NE(log.lines()[0].find(std::string(", Malformed Data: ") + text), std::string::npos);
  }
}

// Any single JSON value is accepted here. The failure line carries the same prefix as
// ovn_JSONObject's but does not quote the input.
TEST(JsonHelpers, FragmentParsesBareValues) {
  EXPECT_EQ(ovn_JSONFragment("\"x\""), json("x"));
  EXPECT_EQ(ovn_JSONFragment("5"), json(5));
  EXPECT_EQ(ovn_JSONFragment("null"), json(nullptr));
  platform::LogCapture log(/*quiet=*/true);
  EXPECT_EQ(ovn_JSONFragment("nul"), std::nullopt);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].rfind("NSString JSONObject error: ", 0), 0u);
  EXPECT_EQ(log.lines()[0].find("Malformed Data"), std::string::npos);
}

// kMaxJSONDepth levels parse, and one more level is refused with the "Too many nested" message.
// Only brackets outside strings are counted, so a string holding 2000 '[' characters still passes.
TEST(JsonHelpers, RefusesNestingBeyondTheLimit) {
  const std::string atLimit = std::string(kMaxJSONDepth, '[') + std::string(kMaxJSONDepth, ']');
  const std::string beyond = "[" + atLimit + "]";
  EXPECT_TRUE(ovn_JSONObject(atLimit));
  // Brackets inside strings do not count.
  EXPECT_TRUE(ovn_JSONObject("[\"" + std::string(2000, '[') + "\\\"\"]"));
  platform::LogCapture log(/*quiet=*/true);
  EXPECT_EQ(ovn_JSONObject(beyond), std::nullopt);
  EXPECT_TRUE(log.containsSubstring("Too many nested arrays or dictionaries"));

  // A value built elsewhere (a script message) is measured without recursion.
  json deep = json::array();
  // Wrapping in a loop builds 100000 levels, far past the limit. Wrapping an at-limit value just
  // once more must also be rejected, while a plain string counts as within the limit.
  for (int i = 0; i < 100000; ++i) deep = json::array({std::move(deep)});
  EXPECT_FALSE(ovn_nestingWithinLimit(deep));
  EXPECT_TRUE(ovn_nestingWithinLimit(*ovn_JSONObject(atLimit)));
  EXPECT_FALSE(ovn_nestingWithinLimit(json::array({json::parse(atLimit)})));
  EXPECT_TRUE(ovn_nestingWithinLimit(json("text")));
}

// Text cut inside a character (a lone surrogate escape) still parses, as U+FFFD: the command
// it carries runs.
TEST(JsonHelpers, LoneSurrogatesReadAsReplacementCharacters) {
  // A high surrogate ending one string and a low surrogate starting the next are not joined; each
  // becomes U+FFFD on its own.
  EXPECT_EQ(ovn_JSONObject(R"(["Service","action",["cut \ud83d", "\udc00x"]])"),
            json::array({"Service", "action", {"cut \uFFFD", "\uFFFDx"}}));
}

TEST(JsonHelpers, Utf16LengthsAndCutsForLogs) {
  // Counts UTF-16 code units: one for any character below U+10000, whatever its UTF-8 byte count,
  // and two for a four-byte sequence.
  EXPECT_EQ(ovn_utf16Length("abc"), 3u);
  EXPECT_EQ(ovn_utf16Length("\xc3\xa9"), 1u);          // é
  EXPECT_EQ(ovn_utf16Length("\xe2\x82\xac"), 1u);      // €
  EXPECT_EQ(ovn_utf16Length("\xf0\x9f\x98\x80"), 2u);  // an emoji takes a surrogate pair

  // At most 1024 UTF-16 units are kept, and "[...]" is added only when something was cut: 1024
  // characters pass unchanged, while 1025 lose one.
  EXPECT_EQ(ovn_truncatedForLog(std::string(1024, 'a')), std::string(1024, 'a'));
  EXPECT_EQ(ovn_truncatedForLog(std::string(1025, 'a')), std::string(1024, 'a') + "[...]");
  // A character is never split: the emoji that would straddle the cut is left out.
  const std::string text = std::string(1023, 'a') + "\xf0\x9f\x98\x80";
  // The 1023 units plus the emoji's two would reach 1025, so the cut falls inside the pair and the
  // whole emoji is dropped.
  EXPECT_EQ(ovn_truncatedForLog(text), std::string(1023, 'a') + "[...]");
}

// On an empty queue, head, dequeue and pop all give nullopt. After a, b and c are enqueued, head
// only peeks at a, while dequeue and pop both remove from the front, leaving c. The same dequeue
// also works on a JSON array.
TEST(JsonHelpers, QueueHelpersTakeTheOldestFirst) {
  std::deque<std::string> queue;
  EXPECT_EQ(ovn_queueHead(queue), std::nullopt);
  EXPECT_EQ(ovn_dequeue(queue), std::nullopt);
  EXPECT_EQ(ovn_pop(queue), std::nullopt);
  ovn_enqueue(queue, "a");
  ovn_enqueue(queue, "b");
  ovn_enqueue(queue, "c");
  EXPECT_EQ(ovn_queueHead(queue), "a");
  EXPECT_EQ(ovn_dequeue(queue), "a");
  EXPECT_EQ(ovn_pop(queue), "b");
  EXPECT_EQ(queue, std::deque<std::string>{"c"});

  json array = json::array({1, {2}});
  EXPECT_EQ(ovn_dequeue(array), json(1));
  EXPECT_EQ(ovn_dequeue(array), json::array({2}));
  EXPECT_EQ(ovn_dequeue(array), std::nullopt);
}

}  // namespace
