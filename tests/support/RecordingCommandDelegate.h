#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/bridge/OVNCommandDelegate.h"

namespace testsupport {

// A command delegate that records the results sent and runs background work where the test
// says.
class RecordingCommandDelegate : public OVNCommandDelegate {
 public:
  struct Sent {
    std::shared_ptr<const OVNPluginResult> result;
    int status;
    std::optional<nlohmann::json> message;
    std::optional<std::string> callbackId;
    bool keepCallback = false;
  };
  std::vector<Sent> sent;
  nlohmann::json settingsValue = nlohmann::json::object();
  // Resources are looked up inside this folder when it is set.
  std::optional<std::string> www;
  // Background blocks wait here for the test to run them, unless backgroundAtOnce.
  std::vector<std::function<void()>> background;
  bool backgroundAtOnce = false;

  std::optional<std::string> pathForResource(const std::string& resourcepath) override;
  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  void sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                        const std::optional<std::string>& callbackId) override;
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  void runInBackground(std::function<void()> block) override;
  std::optional<std::string> userAgent() override { return std::nullopt; }
  std::optional<nlohmann::json> settings() override { return settingsValue; }
  OVNUrlTransformer urlTransformer() const override { return {}; }
  void setUrlTransformer(OVNUrlTransformer) override {}
};

}  // namespace testsupport
