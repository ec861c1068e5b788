#include "host/bridge/OVNJSON.h"

#include <exception>
#include <vector>

#include "platform/foundation/Json.h"
#include "platform/foundation/JsonReader.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

constexpr const char* kTooDeep = "Too many nested arrays or dictionaries";

// Builds the value as nlohmann's own parser does and refuses, on the way, nesting deeper than
// kMaxJSONDepth: the parser keeps no limit, and deep values would exhaust the stack of
// everything that walks them recursively afterwards. Counting here spares a second pass over
// the text on the road of every command batch.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(json& result) : dom_(result, /*allow_exceptions_=*/false) {}
  const std::string& error() const { return error_; }

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return dom_.number_float(value, text);
  }
  bool string(json::string_t& value) { return dom_.string(value); }
  bool binary(json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return enter() && dom_.start_object(size); }
  bool key(json::string_t& value) { return dom_.key(value); }
  bool end_object() {
    --depth_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) { return enter() && dom_.start_array(size); }
  bool end_array() {
    --depth_;
    return dom_.end_array();
  }
  bool parse_error(std::size_t, const std::string&, const json::exception& e) {
    error_ = e.what();
    return false;
  }

 private:
  bool enter() {
    if (++depth_ <= kMaxJSONDepth) return true;
    error_ = kTooDeep;
    return false;
  }

  nlohmann::detail::json_sax_dom_parser<json> dom_;
  size_t depth_ = 0;
  std::string error_;
};

// Parses any value; the error description on failure.
std::optional<json> parse(std::string_view text, std::string& error) {
  // Text cut inside a character arrives with a lone surrogate, which the parser refuses.
  std::optional<std::string> mended = platform::replacingLoneSurrogates(text);
  if (mended) text = *mended;
  {
    // Commands run to megabytes of numbers: the quick reader first, and nlohmann's parser for
    // the verdict and its message on anything the quick one does not read plainly.
    json quick;
    DepthLimitedBuilder builder(quick);
    if (platform::readJsonQuickly(text, builder)) return quick;
  }
  json value;
  DepthLimitedBuilder builder(value);
  try {
    if (json::sax_parse(text.begin(), text.end(), &builder)) return value;
    error = builder.error();
  } catch (const std::exception& e) {
    error = e.what();
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> ovn_JSONString(const json& value) {
  const bool isObject = value.is_object();
  const char* failure =
      isObject ? "NSDictionary JSONString error: %@" : "NSArray JSONString error: %@";
  if (!value.is_array() && !isObject) {
    platform::log(failure, "Invalid top-level type in JSON write");
    return std::nullopt;
  }
  try {
    const int indent = isObject ? 2 : -1;
    if (platform::containsBinary(value)) {
      return platform::withArrayBufferRecords(value).dump(indent, ' ', false,
                                                          json::error_handler_t::strict);
    }
    return value.dump(indent, ' ', false, json::error_handler_t::strict);
  } catch (const std::exception& e) {
    platform::log(failure, e.what());
    return std::nullopt;
  }
}

std::optional<json> ovn_JSONObject(std::string_view text) {
  std::string error;
  std::optional<json> value = parse(text, error);
  if (value && !value->is_structured()) {
    error = "JSON text did not start with array or object and option to allow fragments not set.";
    value.reset();
  }
  if (!value) {
    platform::log("NSString JSONObject error: %@, Malformed Data: %@", error,
                  ovn_truncatedForLog(text));
  }
  return value;
}

std::optional<json> ovn_JSONFragment(std::string_view text) {
  std::string error;
  std::optional<json> value = parse(text, error);
  if (!value) platform::log("NSString JSONObject error: %@", error);
  return value;
}

bool ovn_nestingWithinLimit(const json& value) {
  std::vector<std::pair<const json*, size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    if (depth + 1 > kMaxJSONDepth) return false;
    for (const json& child : *node) pending.emplace_back(&child, depth + 1);
  }
  return true;
}

size_t ovn_utf16Length(std::string_view text) {
  size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte & 0xC0) != 0x80) ++units;  // a lead byte (or a single-byte character)
    if (byte >= 0xF0) ++units;           // four-byte sequences need a surrogate pair
  }
  return units;
}

std::string ovn_truncatedForLog(std::string_view text, size_t maxUnits) {
  if (text.size() <= maxUnits) return std::string(text);  // units never exceed bytes
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    if (byte >= 0xF0) {
      length = 4;
    } else if (byte >= 0xE0) {
      length = 3;
    } else if (byte >= 0xC0) {
      length = 2;
    }
    const size_t width = byte >= 0xF0 ? 2 : 1;
    if (units + width > maxUnits) break;
    units += width;
    i += length;
  }
  if (i >= text.size()) return std::string(text);
  std::string out(text.substr(0, i));
  out += "[...]";
  return out;
}
