#pragma once

// Small doubles of what the bridge talks to: the view controller (as OVNBridgeHost), a web
// view engine that records scripts and answers as the test scripts it, and a plugin whose
// actions record what they were given.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "host/OVNWebViewEngineProtocol.h"
#include "host/bridge/OVNBridgeHost.h"
#include "host/bridge/OVNCommandDelegateImpl.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"

namespace bridge_test {

class RecordingEngine : public OVNWebViewEngineProtocol {
 public:
  // The page's answer to a script: a value, or an error text.
  struct Answer {
    nlohmann::json result;
    std::optional<std::string> error;
  };
  std::function<Answer(const std::string&)> answer = [](const std::string&) { return Answer{}; };
  // Like the real web view, the completion runs on a later turn.
  std::vector<std::string> scripts;

  void loadRequest(const OVNURLRequest&) override {}
  void loadHTMLString(const std::string&, const std::optional<platform::Url>&) override {}
  void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override;
  std::optional<platform::Url> URL() const override { return std::nullopt; }
  bool canLoadRequest(const OVNURLRequest&) override { return true; }
  void updateWithInfo(const nlohmann::json&) override {}
  std::shared_ptr<platform::View> engineWebView() const override { return nullptr; }
};

class FakeHost : public OVNBridgeHost {
 public:
  std::map<std::string, std::shared_ptr<OVNPlugin>> plugins;  // by service name
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::optional<std::string> www;
  nlohmann::json settingsValue = nlohmann::json::object();
  bool ownPage = true;
  std::shared_ptr<OVNCommandQueue> queue;
  std::shared_ptr<OVNCommandDelegate> delegate;

  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& pluginName) override {
    auto it = plugins.find(pluginName);
    return it == plugins.end() ? nullptr : it->second;
  }
  std::shared_ptr<OVNWebViewEngineProtocol> webViewEngine() const override { return engine; }
  std::optional<std::string> wwwFolderPath() const override { return www; }
  nlohmann::json settings() const override { return settingsValue; }
  std::string userAgent() override { return "TestAgent/1.0"; }
  bool isAppOwnPage() const override { return ownPage; }
  std::shared_ptr<OVNCommandDelegate> commandDelegate() const override { return delegate; }
  std::shared_ptr<OVNCommandQueue> commandQueue() const override { return queue; }
};

// Actions: "echo" answers OK with its first argument; "slow" takes 5 ms of the manual clock;
// "took20" takes 20 ms, "took8" 8 ms; "fail" throws; "sendAndLook" answers and notes how many
// scripts the engine had seen right after; "background" answers from another thread.
class RecordingPlugin : public OVNPlugin {
 public:
  std::vector<std::shared_ptr<const OVNInvokedUrlCommand>> received;
  std::vector<std::string> order;           // "<action>:<first argument>" per call
  std::shared_ptr<RecordingEngine> engine;  // for sendAndLook
  size_t scriptsSeenAfterSending = 0;
  std::thread worker;

  ~RecordingPlugin() override {
    if (worker.joinable()) worker.join();
  }
  Action actionFor(const std::string& name) override;

 private:
  void note(const Command& command);
  void echo(Command command);
  void slow(Command command);
  void took20(Command command);
  void took8(Command command);
  void fail(Command command);
  void sendAndLook(Command command);
  void background(Command command);
};

// A host with the queue, the delegate and a RecordingPlugin under "Echo".
struct Bridge {
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<OVNCommandQueue> queue;
  std::shared_ptr<OVNCommandDelegateImpl> delegate;
  std::shared_ptr<RecordingPlugin> plugin = std::make_shared<RecordingPlugin>();

  Bridge();
};

// A batch of one command: [callbackId, "Echo", action, [argument]].
std::string batchOf(const std::string& action, const nlohmann::json& argument,
                    const nlohmann::json& callbackId = "cb1");

// Keeps every global-queue worker busy while it lives, so work submitted there waits.
class BlockedGlobalQueue {
 public:
  BlockedGlobalQueue();
  ~BlockedGlobalQueue() { release(); }
  void release();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace bridge_test
