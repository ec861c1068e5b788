#pragma once

// JSON text in and out for the bridge. Failures are logged and give nothing; callers treat
// nothing as "no value". Parsing refuses nesting deeper than kMaxJSONDepth, so hostile text
// cannot exhaust the stack of the code that walks the value afterwards.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

inline constexpr size_t kMaxJSONDepth = 512;

// An array as compact text, an object as pretty-printed text. Logs
// "NSArray JSONString error: %@" / "NSDictionary JSONString error: %@" on failure (text that
// is not UTF-8, a value of another kind).
std::optional<std::string> ovn_JSONString(const nlohmann::json& value);

// Parses an array or object. Logs "NSString JSONObject error: %@, Malformed Data: %@" on
// failure (the text cut to 1024 characters).
std::optional<nlohmann::json> ovn_JSONObject(std::string_view text);

// Parses any JSON value, a bare string, number, boolean or null included. Logs
// "NSString JSONObject error: %@" on failure.
std::optional<nlohmann::json> ovn_JSONFragment(std::string_view text);

// Whether `value` nests no deeper than kMaxJSONDepth arrays and objects. Walks without
// recursion, so it is safe on a value of any depth (a script message arrives already built).
bool ovn_nestingWithinLimit(const nlohmann::json& value);

// Length of UTF-8 text in UTF-16 code units (the length the page and the logs count in).
size_t ovn_utf16Length(std::string_view text);
// The text cut to at most `maxUnits` UTF-16 units (never inside a character), followed by
// "[...]" when it was cut.
std::string ovn_truncatedForLog(std::string_view text, size_t maxUnits = 1024);

// Queue helpers on sequences that keep their oldest element first (std::deque, std::vector,
// a JSON array). The head and the taken element are nothing when the sequence is empty.
template <class Sequence>
std::optional<typename Sequence::value_type> ovn_queueHead(const Sequence& queue) {
  if (queue.empty()) return std::nullopt;
  return queue.front();
}

template <class Sequence>
std::optional<typename Sequence::value_type> ovn_dequeue(Sequence& queue) {
  if (queue.empty()) return std::nullopt;
  std::optional<typename Sequence::value_type> head(std::move(queue.front()));
  queue.erase(queue.begin());
  return head;
}

// The same as ovn_dequeue.
template <class Sequence>
std::optional<typename Sequence::value_type> ovn_pop(Sequence& queue) {
  return ovn_dequeue(queue);
}

template <class Sequence, class Value>
void ovn_enqueue(Sequence& queue, Value&& value) {
  queue.push_back(std::forward<Value>(value));
}
