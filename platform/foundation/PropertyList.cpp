#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>

#include "platform/foundation/FileUtil.h"

namespace platform {

namespace {

using json = nlohmann::json;

// Property list dates count from 2001-01-01; ours from 1970-01-01.
constexpr double kSecondsFrom1970To2001 = 978307200.0;
// Nesting deeper than this is refused rather than recursed into.
constexpr int kMaxDepth = 512;

struct PlistFree {
  void operator()(plist_t node) const { plist_free(node); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

bool toJson(plist_t node, json& out, int depth) {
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
      out = value ? std::string(value) : std::string();
      free(value);
      return true;
    }
    case PLIST_DATE: {
      int32_t sec = 0, usec = 0;
      plist_get_date_val(node, &sec, &usec);
      out = kSecondsFrom1970To2001 + static_cast<double>(sec) + static_cast<double>(usec) / 1e6;
      return true;
    }
    case PLIST_DATA: {
      uint64_t length = 0;
      const char* data = plist_get_data_ptr(node, &length);
      json::binary_t::container_type bytes;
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
        plist_dict_next_item(node, it, &key, &value);
        if (!value) {
          free(key);
          break;
        }
        json item;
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

plist_t fromJson(const json& value, int depth) {
  if (depth > kMaxDepth) return nullptr;
  switch (value.type()) {
    case json::value_t::boolean:
      return plist_new_bool(value.get<bool>() ? 1 : 0);
    case json::value_t::number_integer:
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
  if (data.empty() || data.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  plist_t root = nullptr;
  plist_from_memory(data.data(), static_cast<uint32_t>(data.size()), &root);
  if (!root) return std::nullopt;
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
  if (!buffer) return std::nullopt;
  std::string out(buffer, length);
  if (format == Format::XML) {
    plist_to_xml_free(buffer);
  } else {
    plist_to_bin_free(buffer);
  }
  return out;
}

bool PropertyList::writeFile(const std::string& path, const json& value, Format format,
                             unsigned mode) {
  std::optional<std::string> data = serialize(value, format);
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
  if (plist_get_node_type(root) != PLIST_DICT) return false;
  for (const auto& [key, value] : values) {
    plist_dict_set_item(root, key.c_str(), plist_new_string(value.c_str()));
  }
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
