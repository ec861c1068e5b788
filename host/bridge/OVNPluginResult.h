#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// Status of an answer. Only the number travels to the page.
enum OVNCommandStatus : int32_t {
  OVNCommandStatusNoResult = 0,
  OVNCommandStatusOK = 1,
  OVNCommandStatusClassNotFound = 2,
  OVNCommandStatusIllegalAccess = 3,
  OVNCommandStatusInstantiationError = 4,
  OVNCommandStatusMalformedUrl = 5,
  OVNCommandStatusIOError = 6,
  OVNCommandStatusInvalidAction = 7,
  OVNCommandStatusJSONError = 8,
  OVNCommandStatusError = 9,
};

// The text of a status ("OK", "Invalid action", ...); never sent to the page.
const char* OVNCommandStatusText(OVNCommandStatus status);

// A plugin's answer to one command: status, message and keep-callback flag.
//
// Build it, set the keep-callback flag and the associated object, then send it; the same
// result may be sent to several callback ids. Bytes in a message are json::binary_t and are
// written as {"OVNType":"ArrayBuffer","data":"<Base64>"} records.
class OVNPluginResult {
 public:
  using Bytes = std::vector<uint8_t>;

  // Status 0, no message.
  OVNPluginResult();
  OVNPluginResult(OVNCommandStatus status, std::optional<nlohmann::json> message);

  static std::shared_ptr<OVNPluginResult> resultWithStatus(OVNCommandStatus status);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsString(OVNCommandStatus status,
                                                                          std::string message);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsArray(OVNCommandStatus status,
                                                                         nlohmann::json message);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsInt(OVNCommandStatus status,
                                                                       int32_t message);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsNSInteger(
      OVNCommandStatus status, int64_t message);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsNSUInteger(
      OVNCommandStatus status, uint64_t message);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsDouble(OVNCommandStatus status,
                                                                          double message);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsBool(OVNCommandStatus status,
                                                                        bool message);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsDictionary(
      OVNCommandStatus status, nlohmann::json message);
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsArrayBuffer(
      OVNCommandStatus status, std::span<const uint8_t> message);
  // Takes the bytes over: large reads reach the message without a copy.
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsArrayBuffer(
      OVNCommandStatus status, Bytes&& message);
  // Each part that is bytes (json::binary_t) is sent as a binary record, every other as it is.
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageAsMultipart(
      OVNCommandStatus status, const nlohmann::json& messages);
  // The error object {"code": errorCode}.
  static std::shared_ptr<OVNPluginResult> resultWithStatusMessageToErrorObject(
      OVNCommandStatus status, int32_t errorCode);

  OVNCommandStatus status() const { return status_; }
  const std::optional<nlohmann::json>& message() const { return message_; }

  bool keepCallback() const { return keepCallback_; }
  void setKeepCallbackAsBool(bool keepCallback) { keepCallback_ = keepCallback; }
  void setKeepCallback(bool keepCallback) { keepCallback_ = keepCallback; }

  // Kept alive as long as the result; never sent.
  const std::shared_ptr<void>& associatedObject() const { return associatedObject_; }
  void setAssociatedObject(std::shared_ptr<void> object) { associatedObject_ = std::move(object); }

  // The message as JSON text for nativeCallback: "null" without a message, a quoted string
  // for a text. Never throws: text that is not UTF-8 is written with U+FFFD, numbers that are
  // not finite as null.
  std::string argumentsAsJSON() const;

 private:
  OVNCommandStatus status_;
  std::optional<nlohmann::json> message_;
  bool keepCallback_ = false;
  std::shared_ptr<void> associatedObject_;
};
