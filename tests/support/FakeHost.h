#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/bridge/OVNBridgeHost.h"
#include "tests/support/RecordingEngine.h"

namespace testsupport {

// What the command queue and the command delegate ask of the view controller, set by the
// test: plugins by service name, a recording engine, the web folder and the preferences.
class FakeHost : public OVNBridgeHost {
 public:
  std::map<std::string, std::shared_ptr<OVNPlugin>> plugins;  // by service name
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::optional<std::string> www;
  nlohmann::json settingsValue = nlohmann::json::object();
  std::string userAgentText = "TestAgent/1.0";
  bool ownPage = true;
  std::shared_ptr<OVNCommandQueue> queue;
  std::shared_ptr<OVNCommandDelegate> delegate;

  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& pluginName) override;
  std::shared_ptr<OVNWebViewEngineProtocol> webViewEngine() const override { return engine; }
  std::optional<std::string> wwwFolderPath() const override { return www; }
  nlohmann::json settings() const override { return settingsValue; }
  std::string userAgent() override { return userAgentText; }
  bool isAppOwnPage() const override { return ownPage; }
  std::shared_ptr<OVNCommandDelegate> commandDelegate() const override { return delegate; }
  std::shared_ptr<OVNCommandQueue> commandQueue() const override { return queue; }
};

// A fake host with its own command queue and command delegate, wired as the view controller
// wires them. The host outlives neither: keep the returned pointer.
std::shared_ptr<FakeHost> makeFakeHostWithBridge();

}  // namespace testsupport
