/*
 * Converts property lists to and from nlohmann::json through libplist. parse first screens the
 * input with iterative nesting and size checks, then lets libplist build a tree and walks it
 * recursively into json. serialize builds a libplist tree from json and writes it as XML or
 * binary. Dates become seconds since 1970 and data becomes json binary; UIDs convert only inward,
 * and null has no list form. Trees are held by PlistPtr so every early return frees them, and
 * setStringsInFile edits a dictionary file keeping its original format.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "platform/foundation/FileUtil.h"

namespace platform {

namespace {

using json = nlohmann::json;

// Property list dates count from 2001-01-01; ours from 1970-01-01.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 512;
// A binary list may reference one object many times; each reference becomes a node of its own.
constexpr uint64_t kMaxNodes = 1u << 20;

// Lets unique_ptr release a whole libplist tree through its root.
struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

// libplist parses and frees nesting by recursion, and asserts (aborting the process) on a text
// that holds a NUL character, so input is checked before it gets there. Both checks are
// iterative and answer false for nesting deeper than kMaxDepth containers or for such a text.

// XML: no NUL character, and element nesting, skipping comments, CDATA, processing instructions and
// the DOCTYPE, and quoted attribute values. Unbalanced or cut-off markup is left for the parser to
// refuse; it cannot nest deeper than the elements counted here.
bool xmlWithinLimits(std::string_view text) {
  // <plist>, and a <key> or value inside the innermost container.
  const std::size_t limit = kMaxDepth + 3;
  // Counts currently open start tags.
  std::size_t depth = 0;
  std::size_t i = 0;
  // Moves i just past the next occurrence of end, or to the end of the text when there is none,
  // which ends the main loop.
  auto skipPast = [&](std::string_view end) {
    std::size_t found = text.find(end, i);
    i = found == std::string_view::npos ? text.size() : found + end.size();
  };
  // A raw NUL character (libplist refuses one written as a reference itself).
  if (text.find('\0') != std::string_view::npos) return false;
  // Each pass begins at a '<'; text between tags is never examined.
  while ((i = text.find('<', i)) != std::string_view::npos) {
    std::string_view rest = text.substr(i);
    if (rest.substr(0, 4) == "<!--") {
      skipPast("-->");
    } else if (rest.substr(0, 9) == "<![CDATA[") {
      skipPast("]]>");
    } else if (rest.substr(0, 2) == "<?") {
      skipPast("?>");
    } else if (rest.substr(0, 2) == "<!") {
      // A declaration; an internal subset in brackets may hold '>'.
      int brackets = 0;
      // In a declaration such as <!DOCTYPE x [<!ENTITY y ">">]>, the bracket count keeps the inner
      // '>' from ending it.
      for (++i; i < text.size(); ++i) {
        if (text[i] == '[') ++brackets;
        if (text[i] == ']' && brackets > 0) --brackets;
        if (text[i] == '>' && brackets == 0) break;
      }
      // Steps past the closing '>'. When none was found this goes beyond the text, and the next
      // find then returns npos.
      ++i;
    } else if (rest.substr(0, 2) == "</") {
      // A stray closing tag never drives the count below zero.
      if (depth > 0) --depth;
      skipPast(">");
    } else {
      // A start tag ends at the first '>' outside quotes, so an attribute value like a=">" does
      // not end it early.
      char quote = 0;
      std::size_t j = i + 1;
      for (; j < text.size(); ++j) {
        char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      // A start tag cut off at the end of the text stops the scan and is left for the parser.
      if (j >= text.size()) break;
      // A self-closing tag adds no level. With limit at 515, the 516th nested open element makes
      // the check fail.
      if (text[j - 1] != '/' && ++depth > limit) return false;
      i = j + 1;
    }
  }
  return true;
}

// Most significant byte first: the bytes 01 02 give 258. Callers pass sizes of at most 8, so the
// value fits.
uint64_t readBigEndian(const unsigned char* bytes, std::size_t size) {
  uint64_t value = 0;
  for (std::size_t i = 0; i < size; ++i) value = (value << 8) | bytes[i];
  return value;
}

// Binary: follows object references from the top object, depth first with a stack of our own,
// each object measured once. A reference cycle or a table that points outside the data is
// refused as well.
bool binaryWithinLimits(std::string_view data) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t size = data.size();
  // Room for the 8-byte header and the 32-byte trailer is the minimum.
  if (size < 8 + 32) return false;
  const unsigned char* trailer = bytes + size - 32;
  const std::size_t offsetSize = trailer[6], refSize = trailer[7];
  const uint64_t objects = readBigEndian(trailer + 8, 8);
  const uint64_t top = readBigEndian(trailer + 16, 8);
  const uint64_t table = readBigEndian(trailer + 24, 8);
  // The offset table must fit between table and the end of the data. Writing the check as a
  // division keeps objects * offsetSize from overflowing.
  if (offsetSize < 1 || offsetSize > 8 || refSize < 1 || refSize > 8 || objects == 0 ||
      top >= objects || table >= size || objects > (size - table) / offsetSize)
    return false;
  auto offsetOf = [&](uint64_t object) -> std::optional<std::size_t> {
    uint64_t offset = readBigEndian(bytes + table + object * offsetSize, offsetSize);
    // An object must lie after the 8-byte header and before the offset table.
    if (offset < 8 || offset >= table) return std::nullopt;
    return static_cast<std::size_t>(offset);
  };
  // The references an object holds: where they start and how many.
  auto referencesOf = [&](uint64_t object, std::size_t& start, uint64_t& count) -> bool {
    std::optional<std::size_t> offset = offsetOf(object);
    if (!offset) return false;
    unsigned char marker = bytes[*offset];
    // The high nibble selects the kind and the low nibble holds a short length.
    unsigned kind = marker >> 4;
    count = 0;
    start = *offset + 1;
    bool container = kind == 0xA || kind == 0xB || kind == 0xC || kind == 0xD;
    bool text = kind == 0x5 || kind == 0x6;
    if (!container && !text) return true;
    uint64_t length = marker & 0x0F;
    // A low nibble of 0x0F means the length follows as its own integer object. That object's low
    // nibble n gives 2^n bytes, so 0x11 means a two-byte length.
    if (length == 0x0F) {
      if (start >= table || (bytes[start] >> 4) != 0x1) return false;
      std::size_t width = std::size_t{1} << (bytes[start] & 0x0F);
      if (width > 8 || start + 1 + width > table) return false;
      length = readBigEndian(bytes + start + 1, width);
      start += 1 + width;
    }
    if (text) {
      // A NUL character in a text or key.
      const std::size_t unit = kind == 0x6 ? 2 : 1;
      // Divisions bound the length against the bytes left before the table without overflowing.
      if (length > (table - start) / unit) return false;
      for (std::size_t i = 0; i < length; ++i) {
        const unsigned char* at = bytes + start + i * unit;
        // One zero byte in single-byte text, or a zero pair in two-byte text, rejects the data.
        if (at[0] == 0 && (unit == 1 || at[1] == 0)) return false;
      }
      return true;
    }
    count = length;
    if (kind == 0xD) {
      if (count > (table - start) / 2) return false;
      // Kind 0xD carries two references per counted entry.
      count *= 2;
    }
    return count <= (table - start) / refSize;
  };

  enum : unsigned char { kUnseen, kOpen, kDone };
  // kOpen marks objects on the current path, so meeting one again is a cycle. kDone objects are
  // already measured, and only their totals are added to a parent.
  std::vector<unsigned char> state(static_cast<std::size_t>(objects), kUnseen);
  // Levels an object spans (itself included), and the nodes it becomes once shared
  // references are copied out, as the parser does.
  std::vector<uint32_t> height(static_cast<std::size_t>(objects), 0);
  std::vector<uint64_t> weight(static_cast<std::size_t>(objects), 0);
  // One frame per level, with the same two extra levels the XML check allows.
  const std::size_t maxLevels = static_cast<std::size_t>(kMaxDepth) + 2;
  struct Frame {
    uint64_t object;
    std::size_t start;
    uint64_t count;
    uint64_t next;
  };
  std::vector<Frame> stack;
  auto open = [&](uint64_t object) -> bool {
    Frame frame{object, 0, 0, 0};
    if (!referencesOf(object, frame.start, frame.count)) return false;
    state[object] = kOpen;
    stack.push_back(frame);
    // The frame is still pushed on failure, but the caller returns false at once.
    return stack.size() <= maxLevels;
  };
  auto addToParent = [&](uint64_t child) -> bool {
    uint64_t parent = stack.back().object;
    height[parent] = std::max(height[parent], height[child]);
    weight[parent] += weight[child];
    // The parent's level plus everything below the child must fit. Weights add per reference: an
    // array referencing one string three times weighs 1 + 3 = 4.
    return stack.size() + height[child] <= maxLevels && weight[parent] <= kMaxNodes;
  };
  if (!open(top)) return false;
  while (!stack.empty()) {
    Frame& frame = stack.back();
    // All references are visited, so the object counts itself once in both height and weight
    // before reporting to its parent.
    if (frame.next == frame.count) {
      uint64_t object = frame.object;
      state[object] = kDone;
      height[object] += 1;
      weight[object] += 1;
      stack.pop_back();
      if (!stack.empty() && !addToParent(object)) return false;
      continue;
    }
    // The reference at position next, refSize bytes wide.
    uint64_t child = readBigEndian(bytes + frame.start + frame.next * refSize, refSize);
    ++frame.next;
    // A reference out of range or back onto the open path is refused.
    if (child >= objects || state[child] == kOpen) return false;
    if (state[child] == kDone) {
      if (!addToParent(child)) return false;
      continue;
    }
    if (!open(child)) return false;
  }
  // The top object never passes through addToParent, so its weight is checked here.
  return weight[top] <= kMaxNodes;
}

bool withinLibplistLimits(std::string_view data) {
  // The "bplist00" prefix selects the binary check; any other input gets the XML check.
  if (data.substr(0, 8) == "bplist00") return binaryWithinLimits(data);
  return xmlWithinLimits(data);
}

bool toJson(plist_t node, json& out, int depth) {
  // The recursion stops at the same depth the input checks allow. Any node type not handled below
  // also returns false, which fails the whole parse.
  if (depth > kMaxDepth) return false;
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      uint8_t value = 0;
      plist_get_bool_val(node, &value);
      out = value != 0;
      return true;
    }
    case PLIST_UINT: {
      // Integers are kept as 64-bit two's complement; negative ones come back negative.
      uint64_t value = 0;
      plist_get_uint_val(node, &value);
      // A stored 2^64 - 1 comes back as -1.
      out = static_cast<int64_t>(value);
      return true;
    }
    case PLIST_UID: {
      uint64_t value = 0;
      plist_get_uid_val(node, &value);
      out = value;
      return true;
    }
    case PLIST_REAL: {
      double value = 0;
      plist_get_real_val(node, &value);
      out = value;
      return true;
    }
    case PLIST_STRING:
    case PLIST_KEY: {
      char* value = nullptr;
      if (plist_get_node_type(node) == PLIST_KEY) {
        plist_get_key_val(node, &value);
      } else {
        plist_get_string_val(node, &value);
      }
      // A null value from the getter becomes an empty string; the copy libplist returned is
      // released with free.
      out = value ? std::string(value) : std::string();
      free(value);
      return true;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      // For example, sec 0 and usec 500000 give 978307200.5.
      out = kSecondsFrom1970To2001 + static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
      return true;
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* data = plist_get_data_ptr(node, &length);
      json::binary_t::container_type bytes;
      // Without a pointer, the data becomes empty binary.
      if (data) bytes.assign(data, data + length);
      out = json::binary(std::move(bytes));
      return true;
    }
    case PLIST_ARRAY: {
      out = json::array();
      uint32_t size = plist_array_get_size(node);
      for (uint32_t i = 0; i < size; ++i) {
        json item;
        if (!toJson(plist_array_get_item(node, i), item, depth + 1)) return false;
        out.push_back(std::move(item));
      }
      return true;
    }
    case PLIST_DICT: {
      out = json::object();
      plist_dict_iter it = nullptr;
      plist_dict_new_iter(node, &it);
      if (!it) return true;
      bool ok = true;
      while (ok) {
        char* key = nullptr;
        plist_t value = nullptr;
        // A null value marks the end of the dictionary. The key is freed on that path as well.
        plist_dict_next_item(node, it, &key, &value);
        if (!value) {
          free(key);
          break;
        }
        json item;
        // A null key or a failed child ends the loop with false. The partly filled out is then
        // discarded by the caller.
        ok = key && toJson(value, item, depth + 1);
        if (ok) out[std::string(key)] = std::move(item);
        free(key);
      }
      free(it);
      return ok;
    }
    default:
      return false;
  }
}

// Returns nullptr for null values or nesting past kMaxDepth. A failing container frees what it
// built so far.
plist_t fromJson(const json& value, int depth) {
  if (depth > kMaxDepth) return nullptr;
  switch (value.type()) {
    case json::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
      // Negative integers are stored as two's complement, mirroring toJson: -1 is written as 2^64
      // - 1 and read back as -1.
      return plist_new_uint(static_cast<uint64_t>(value.get<int64_t>()));
    case json::value_t::number_unsigned:
      return plist_new_uint(value.get<uint64_t>());
    case json::value_t::number_float:
      return plist_new_real(value.get<double>());
    case json::value_t::string:
      return plist_new_string(value.get_ref<const std::string&>().c_str());
    case json::value_t::binary: {
      const auto& bytes = value.get_binary();
      return plist_new_data(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    }
    case json::value_t::array: {
      plist_t array = plist_new_array();
      for (const json& item : value) {
        plist_t node = fromJson(item, depth + 1);
        if (!node) {
          plist_free(array);
          return nullptr;
        }
        plist_array_append_item(array, node);
      }
      return array;
    }
    case json::value_t::object: {
      plist_t dict = plist_new_dict();
      for (auto it = value.begin(); it != value.end(); ++it) {
        plist_t node = fromJson(it.value(), depth + 1);
        if (!node) {
          plist_free(dict);
          return nullptr;
        }
        // nlohmann::json keeps object keys sorted by default, so dictionaries are written in key
        // order.
        plist_dict_set_item(dict, it.key().c_str(), node);
      }
      return dict;
    }
    default:  // null and discarded values have no property list form
      return nullptr;
  }
}

}  // namespace

std::optional<json> PropertyList::parse(std::string_view data) {
  // plist_from_memory takes a 32-bit length, so larger input is refused along with empty input.
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  // The checks run before libplist sees the data, since its own recursion and its assertions could
  // end the process.
  if (!withinLibplistLimits(data)) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return std::nullopt;
  // Frees the tree on every return below.
  PlistPtr holder(root);
  json out;
  if (!toJson(root, out, 0)) return std::nullopt;
  return out;
}

std::optional<json> PropertyList::readFile(const std::string& path) {
  std::optional<std::string> data = FileUtil::readFile(path);
  if (!data) return std::nullopt;
  return parse(*data);
}

std::optional<std::string> PropertyList::serialize(const json& value, Format format) {
  plist_t root = fromJson(value, 0);
  if (!root) return std::nullopt;
  PlistPtr holder(root);
  char* buffer = nullptr;
  uint32_t length = 0;
  if (format == Format::XML) {
    plist_to_xml(root, &buffer, &length);
  } else {
    plist_to_bin(root, &buffer, &length);
  }
  // A failed write leaves the buffer null.
  if (!buffer) return std::nullopt;
  std::string out(buffer, length);
  if (format == Format::XML) {
    // Each buffer is released with the free function matching the writer that produced it.
    plist_to_xml_free(buffer);
  } else {
    plist_to_bin_free(buffer);
  }
  return out;
}

bool PropertyList::writeFile(const std::string& path, const json& value, Format format,
                             unsigned mode) {
  std::optional<std::string> data = serialize(value, format);
  // When serialize fails, the file is not touched.
  return data && FileUtil::writeAtomically(path, *data, static_cast<mode_t>(mode));
}

bool PropertyList::setStringsInFile(const std::string& path,
                                    const std::map<std::string, std::string>& values,
                                    unsigned mode) {
  std::optional<std::string> data = FileUtil::readFile(path);
  if (!data || data->empty() || data->size() > std::numeric_limits<uint32_t>::max()) return false;
  plist_t root = nullptr;
  plist_from_memory(data->data(), static_cast<uint32_t>(data->size()), &root);
  if (!root) return false;
  PlistPtr holder(root);
  // Only a dictionary root can take keys; any other root leaves the file unchanged.
  if (plist_get_node_type(root) != PLIST_DICT) return false;
  for (const auto& [key, value] : values) {
    // Existing keys are replaced and new ones added, all stored as strings.
    plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
  }
  // The original's format decides the output, so a binary file stays binary and an XML file stays
  // XML.
  const bool binary = plist_is_binary(data->data(), static_cast<uint32_t>(data->size()));
  char* buffer = nullptr;
  uint32_t length = 0;
  if (binary) {
    plist_to_bin(root, &buffer, &length);
  } else {
    plist_to_xml(root, &buffer, &length);
  }
  if (!buffer) return false;
  std::string out(buffer, length);
  if (binary) {
    plist_to_bin_free(buffer);
  } else {
    plist_to_xml_free(buffer);
  }
  return FileUtil::writeAtomically(path, out, static_cast<mode_t>(mode));
}

}  // namespace platform
