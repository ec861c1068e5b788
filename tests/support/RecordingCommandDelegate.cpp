/*
 * Finds resources in the test's web folder, records each sent result with its fields read out at
 * send time, and runs or queues background blocks.
 */
#include "tests/support/RecordingCommandDelegate.h"

#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/FileUtil.h"

namespace testsupport {

std::optional<std::string> RecordingCommandDelegate::pathForResource(
    const std::string& resourcepath) {
  // With no folder or an empty path, nullopt comes back before confine is called.
  if (!www || resourcepath.empty()) return std::nullopt;
  return platform::FileUtil::confine(*www, resourcepath);
}

void RecordingCommandDelegate::sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                                                const std::optional<std::string>& callbackId) {
  // These are read before result is moved into the record below.
  int status = static_cast<int>(result->status());
  std::optional<nlohmann::json> message = result->message();
  bool keepCallback = result->keepCallback();
  sent.push_back({std::move(result), status, std::move(message), callbackId, keepCallback});
}

void RecordingCommandDelegate::runInBackground(std::function<void()> block) {
  if (backgroundAtOnce) {
    block();
  } else {
    background.push_back(std::move(block));
  }
}

}  // namespace testsupport
