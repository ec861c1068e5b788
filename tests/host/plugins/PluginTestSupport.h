/*
 * Test doubles for plugin tests: an engine that records each script it is asked to evaluate, and a
 * command delegate that records each plugin result and holds background work instead of running
 * it. A test acts on a plugin built over these, then reads the public vectors. Queued `background`
 * blocks run only when the test calls them. The delegate's `settings()` answers whatever the test
 * stored in `settingsValue`.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNWebViewEngineProtocol.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/ui/View.h"

// An engine that records the scripts it is asked to evaluate.
class RecordingEngine : public OVNWebViewEngineProtocol {
 public:
  std::vector<std::string> scripts;
  // Starts with an empty rect; `engineWebView` returns this same object, so tests can add subviews
  // that a plugin will then find.
  std::shared_ptr<platform::View> view = std::make_shared<platform::View>(platform::Rect{});

  void loadRequest(const OVNURLRequest&) override {}
  void loadHTMLString(const std::string&, const std::optional<platform::Url>&) override {}
  // The completion handler is dropped and never called, so code that waits for an evaluation's
  // result never hears back.
  void evaluateJavaScript(const std::string& script, EvaluationHandler) override {
    scripts.push_back(script);
  }
  std::optional<platform::Url> URL() const override { return std::nullopt; }
  bool canLoadRequest(const OVNURLRequest&) override { return true; }
  void updateWithInfo(const nlohmann::json&) override {}
  std::shared_ptr<platform::View> engineWebView() const override { return view; }
};

// A command delegate that records results and runs background work where the test says.
class RecordingCommandDelegate : public OVNCommandDelegate {
 public:
  // `status` is kept as a plain int so tests can compare it without the result's enum type.
  struct Sent {
    int status;
    std::optional<nlohmann::json> message;
    std::optional<std::string> callbackId;
    bool keepCallback = false;
  };
  std::vector<Sent> sent;
  nlohmann::json settingsValue = nlohmann::json::object();
  std::vector<std::function<void()>> background;

  std::optional<std::string> pathForResource(const std::string&) override { return std::nullopt; }
  // Always null, so any plugin that looks up another plugin through this delegate finds none.
  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string&) override { return nullptr; }
  void sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                        const std::optional<std::string>& callbackId) override {
    sent.push_back({static_cast<int>(result->status()), result->message(), callbackId,
                    result->keepCallback()});
  }
  void evalJs(const std::string&) override {}
  void evalJs(const std::string&, bool) override {}
  // The block is stored, not run; a test runs entries of `background` itself, in the order it
  // chooses.
  void runInBackground(std::function<void()> block) override {
    background.push_back(std::move(block));
  }
  std::optional<std::string> userAgent() override { return std::nullopt; }
  // Defaults to an empty object, so a plugin reading a key it expects finds it absent.
  std::optional<nlohmann::json> settings() override { return settingsValue; }
  OVNUrlTransformer urlTransformer() const override { return {}; }
  void setUrlTransformer(OVNUrlTransformer) override {}
};
