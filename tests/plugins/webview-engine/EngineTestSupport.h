#pragma once

// Shared pieces of the engine tests: a test-only echo plugin, the fixture bundle copied into a
// fresh home with the bridge script, and a started host around the real WebKit engine.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNAppDelegate.h"
#include "host/OVNPlugin.h"
#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextInputRoles.h"
#include "platform/ui/Window.h"
#include "platform/web/WebViewGtk.h"
#include "plugins/webview-engine/OVNWKWebViewEngine.h"

namespace enginetest {

using nlohmann::json;

constexpr double kWait = 60.0;

inline bool waitFor(const std::function<bool()>& pred, double seconds = kWait) {
  return platform::MainQueue::runUntil(pred, seconds);
}

// A message long enough to reach the page as text for JSON.parse, of the kind named:
// "string", "array", "nested" or "bytes" (bytes as json::binary_t).
json longMessage(const std::string& kind);

// The test-only echo plugin: records every call; "echo" answers its first argument,
// "answer" answers the result kind its first argument names.
class OVNTestEcho : public OVNPlugin {
 public:
  struct Call {
    std::string action;
    json arguments;
    std::optional<std::string> callbackId;
  };
  static inline std::vector<Call> calls;
  // Navigation vote of every echo plugin; nothing: no vote.
  static inline std::function<std::optional<bool>(const OVNURLRequest&, int)> vote;
  static inline std::vector<std::pair<std::string, int>> asked;

  Action actionFor(const std::string& name) override {
    static const ActionTable<OVNTestEcho> table = {
        {"ready", &OVNTestEcho::record},     {"event", &OVNTestEcho::record},
        {"errorPage", &OVNTestEcho::record}, {"frameReport", &OVNTestEcho::record},
        {"intruder", &OVNTestEcho::record},  {"echo", &OVNTestEcho::echo},
        {"answer", &OVNTestEcho::answer},
    };
    if (auto action = bindAction(this, table, name)) return action;
    return OVNPlugin::actionFor(name);
  }

  std::optional<bool> shouldOverrideLoadWithRequest(const OVNURLRequest& request,
                                                    int navigationType) override {
    asked.emplace_back(request.url.absoluteString(), navigationType);
    return vote ? vote(request, navigationType) : std::nullopt;
  }

  void record(Command command) {
    calls.push_back({command->methodName(), command->arguments(), command->callbackId()});
  }
  void echo(Command command) {
    record(command);
    json value = command->arguments().empty() ? json() : command->arguments()[0];
    std::shared_ptr<OVNPluginResult> result;
    if (value.is_binary()) {
      result = OVNPluginResult::resultWithStatusMessageAsArrayBuffer(OVNCommandStatusOK,
                                                                     value.get_binary());
    } else {
      result = std::make_shared<OVNPluginResult>(OVNCommandStatusOK, value);
    }
    commandDelegate()->sendPluginResult(result, command->callbackId());
  }
  void answer(Command command);
};

// The fixture bundle in a fresh home, a host view controller in a key window, and the page
// shown in an offscreen GTK window.
class EngineTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Adds preferences (XML elements inside <widget>) to config.xml before start().
  void addConfig(const std::string& xml);
  // Starts the host; waits for the start page's "ready" unless told not to.
  void start(bool waitForReady = true);
  std::shared_ptr<OVNWKWebViewEngine> engine() const;
  std::shared_ptr<platform::WebView> webView() const;
  // Evaluates in the page and answers the result.
  json evaluate(const std::string& script);
  // Loads, straight into the web view (the engine's loadRequest would move a file onto the
  // origin), a file page outside the bundle that posts an "intruder" call to the bridge; waits
  // until it ran and a little longer for a message that would follow.
  bool loadForeignPageThatPosts();
  // Waits until the echo plugin has `count` calls of `action`.
  bool waitForCalls(const std::string& action, size_t count = 1, double seconds = kWait);
  std::vector<OVNTestEcho::Call> callsOf(const std::string& action) const;
  std::string wwwPath() const { return (bundle_ / "www").string(); }

  platform::ScopedTestHome home_;
  std::filesystem::path bundle_;
  std::shared_ptr<OVNViewController> controller_;
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::ApplicationDelegate> appDelegate_;
  GtkWidget* gtkWindow_ = nullptr;
  platform::LogCapture log_{true};
};

}  // namespace enginetest
