#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// The kinds a caller may demand of an argument. Number takes integers, floating-point
// numbers and booleans alike (a boolean is a number on the page's side of the bridge).
enum class OVNArgumentClass { String, Number, Array, Dictionary, Data };

// One call from web content: [callback id, service, action, [arguments...]].
//
// Top-level arguments of the form {"OVNType": "ArrayBuffer", "data": "<Base64>"} arrive as
// bytes (nlohmann::json::binary_t). Immutable once made, so it may be shared across threads.
class OVNInvokedUrlCommand {
 public:
  // Builds the command from a bridge array; nullptr unless the value is an array of four
  // elements with a text or null callback id, text service and action names and an array of
  // arguments.
  static std::shared_ptr<OVNInvokedUrlCommand> commandFromJson(const nlohmann::json& jsonEntry);
  // The same, taking the arguments over from a value the caller no longer needs.
  static std::shared_ptr<OVNInvokedUrlCommand> commandFromJson(nlohmann::json&& jsonEntry);

  // A command made in native code. Binary records among the arguments are decoded as for
  // commandFromJson; `arguments` that is not an array counts as no arguments.
  OVNInvokedUrlCommand(nlohmann::json arguments, std::optional<std::string> callbackId,
                       std::string className, std::string methodName);

  const std::optional<std::string>& callbackId() const { return callbackId_; }
  const std::string& className() const { return className_; }
  const std::string& methodName() const { return methodName_; }
  const nlohmann::json& arguments() const { return arguments_; }

  // The argument at `index`, or the default when the index is out of range, the value is
  // JSON null or (with a class) the value is not of that class.
  std::optional<nlohmann::json> argumentAtIndex(size_t index) const;
  nlohmann::json argumentAtIndex(size_t index, const nlohmann::json& defaultValue) const;
  nlohmann::json argumentAtIndex(size_t index, const nlohmann::json& defaultValue,
                                 OVNArgumentClass argumentClass) const;
  // With a class and nothing as the default.
  std::optional<nlohmann::json> argumentAtIndex(size_t index, OVNArgumentClass argumentClass) const;
  // The same argument in place, not copied (nullptr for nothing): it lives as long as the
  // command, so work holding the command may read a large one on any thread.
  const nlohmann::json* argumentInPlace(size_t index, OVNArgumentClass argumentClass) const;

 private:
  const nlohmann::json* usableArgument(size_t index) const;

  std::optional<std::string> callbackId_;
  std::string className_;
  std::string methodName_;
  nlohmann::json arguments_;
};

// Whether a value is of the class (see OVNArgumentClass).
bool ovn_isKindOfClass(const nlohmann::json& value, OVNArgumentClass argumentClass);
