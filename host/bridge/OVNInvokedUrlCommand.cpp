/*
 * Turns the page's four-element JSON arrays into bridge commands and answers typed lookups of
 * their arguments. An entry must first pass the shape check. The constructor then replaces each
 * top-level ArrayBuffer record that holds valid Base64 with nlohmann binary bytes, so Data lookups
 * see binary values. Every argument lookup goes through usableArgument, which treats an index out
 * of range and a JSON null alike as nothing; the class-checked forms also apply ovn_isKindOfClass.
 */
#include "host/bridge/OVNInvokedUrlCommand.h"

#include <utility>

#include "platform/foundation/Base64.h"
#include "platform/foundation/Log.h"

using nlohmann::json;

namespace {

// A record needs an "OVNType" string equal to "ArrayBuffer" and a "data" key of any type; a "data"
// that is not a string is logged later as not Base64.
bool isBinaryRecord(const json& value) {
  if (!value.is_object()) return false;
  auto type = value.find("OVNType");
  return type != value.end() && type->is_string() &&
         type->get_ref<const std::string&>() == "ArrayBuffer" && value.contains("data");
}

// Replaces top-level binary records by their bytes. Records nested deeper are left alone, as
// are records whose "data" is not strict Base64 (logged: the page's bridge never sends one).
void decodeBinaryArguments(json& arguments, const std::string& className,
                           const std::string& methodName) {
  // The constructor makes sure arguments is an array, so size() counts elements; i is kept for the
  // log message.
  for (size_t i = 0; i < arguments.size(); ++i) {
    json& argument = arguments[i];
    if (!isBinaryRecord(argument)) continue;
    const json& data = argument["data"];
    std::optional<std::vector<uint8_t>> bytes;
    if (data.is_string()) bytes = platform::base64Decode(data.get_ref<const std::string&>());
    if (!bytes) {
      platform::log("ERROR: ArrayBuffer argument %lu of '%@.%@' is not Base64; kept as sent.",
                    static_cast<unsigned long>(i), className, methodName);
      continue;
    }
    // The bytes already sit in their own vector, so overwriting the record that data points into
    // loses nothing.
    argument = json::binary(std::move(*bytes));
  }
}

// For example, [null,"Device","getInfo",[]] passes, while a three-element array or one whose
// arguments are an object fails, and commandFromJson then returns nullptr.
bool hasCommandShape(const json& entry) {
  return entry.is_array() && entry.size() == 4 && (entry[0].is_string() || entry[0].is_null()) &&
         entry[1].is_string() && entry[2].is_string() && entry[3].is_array();
}

template <class Entry>
std::shared_ptr<OVNInvokedUrlCommand> fromEntry(Entry&& entry) {
  if (!hasCommandShape(entry)) return nullptr;
  std::optional<std::string> callbackId;
  // A JSON null id stays nullopt rather than becoming an empty string.
  if (entry[0].is_string()) callbackId = entry[0].template get<std::string>();
  return std::make_shared<OVNInvokedUrlCommand>(
      std::forward<Entry>(entry)[3], std::move(callbackId), entry[1].template get<std::string>(),
      entry[2].template get<std::string>());
}

}  // namespace

std::shared_ptr<OVNInvokedUrlCommand> OVNInvokedUrlCommand::commandFromJson(const json& jsonEntry) {
  return fromEntry(jsonEntry);
}

std::shared_ptr<OVNInvokedUrlCommand> OVNInvokedUrlCommand::commandFromJson(json&& jsonEntry) {
  // The shape is checked before anything is moved, so a refused entry comes back unchanged;
  // executePending relies on this when it logs the entry.
  if (!hasCommandShape(jsonEntry)) return nullptr;
  std::optional<std::string> callbackId;
  // Moving the strings out empties them in the caller's entry, which is why executePending logs
  // commandJson of the command for an entry that was taken.
  if (jsonEntry[0].is_string()) callbackId = std::move(jsonEntry[0].get_ref<std::string&>());
  return std::make_shared<OVNInvokedUrlCommand>(std::move(jsonEntry[3]), std::move(callbackId),
                                                std::move(jsonEntry[1].get_ref<std::string&>()),
                                                std::move(jsonEntry[2].get_ref<std::string&>()));
}

OVNInvokedUrlCommand::OVNInvokedUrlCommand(json arguments, std::optional<std::string> callbackId,
                                           std::string className, std::string methodName)
    : callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      arguments_(arguments.is_array() ? std::move(arguments) : json::array()) {
  decodeBinaryArguments(arguments_, className_, methodName_);
}

bool ovn_isKindOfClass(const json& value, OVNArgumentClass argumentClass) {
  switch (argumentClass) {
    case OVNArgumentClass::String:
      return value.is_string();
    case OVNArgumentClass::Number:
      return value.is_number() || value.is_boolean();
    case OVNArgumentClass::Array:
      return value.is_array();
    case OVNArgumentClass::Dictionary:
      return value.is_object();
    case OVNArgumentClass::Data:
      return value.is_binary();
  }
  // Reached only for a value outside the listed enumerators.
  return false;
}

const json* OVNInvokedUrlCommand::usableArgument(size_t index) const {
  if (index >= arguments_.size()) return nullptr;
  const json& value = arguments_[index];
  // With arguments [true, null], argumentAtIndex(1, 5) returns 5, and so does argumentAtIndex(2,
  // 5).
  return value.is_null() ? nullptr : &value;
}

std::optional<json> OVNInvokedUrlCommand::argumentAtIndex(size_t index) const {
  if (const json* value = usableArgument(index)) return *value;
  return std::nullopt;
}

json OVNInvokedUrlCommand::argumentAtIndex(size_t index, const json& defaultValue) const {
  if (const json* value = usableArgument(index)) return *value;
  return defaultValue;
}

json OVNInvokedUrlCommand::argumentAtIndex(size_t index, const json& defaultValue,
                                           OVNArgumentClass argumentClass) const {
  const json* value = usableArgument(index);
  if (value && ovn_isKindOfClass(*value, argumentClass)) return *value;
  return defaultValue;
}

std::optional<json> OVNInvokedUrlCommand::argumentAtIndex(size_t index,
                                                          OVNArgumentClass argumentClass) const {
  // This form copies the value out; argumentInPlace performs the same check without copying.
  if (const json* value = argumentInPlace(index, argumentClass)) return *value;
  return std::nullopt;
}

const json* OVNInvokedUrlCommand::argumentInPlace(size_t index,
                                                  OVNArgumentClass argumentClass) const {
  const json* value = usableArgument(index);
  return value && ovn_isKindOfClass(*value, argumentClass) ? value : nullptr;
}
