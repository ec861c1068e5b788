#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/web/URLLoading.h"
#include "platform/web/UserContentController.h"

namespace platform {

class WebView;

// One request to a custom URL scheme. The handler answers with a response, then data, then
// didFinish (or didFailWithError); it may answer later, from the main thread. Calls out of
// that order, and calls after the task was stopped or finished, are ignored.
class URLSchemeTask {
 public:
  virtual ~URLSchemeTask() = default;
  virtual const URLRequest& request() const = 0;
  virtual void didReceiveResponse(const URLResponse& response) = 0;
  virtual void didReceiveData(std::string data) = 0;
  virtual void didFinish() = 0;
  virtual void didFailWithError(const WebError& error) = 0;
};

class URLSchemeHandler {
 public:
  virtual ~URLSchemeHandler() = default;
  virtual void startURLSchemeTask(WebView& webView, std::shared_ptr<URLSchemeTask> task) = 0;
  // The web view no longer wants the answer (it is going away).
  virtual void stopURLSchemeTask(WebView& webView, std::shared_ptr<URLSchemeTask> task) = 0;
};

// All web views share one web content context per process whatever pool they name; the
// pool object exists so configurations can say which one they use.
class ProcessPool {
 public:
  static std::shared_ptr<ProcessPool> create() { return std::make_shared<ProcessPool>(); }
};

// Page preferences. Changes apply at once to the web views that use them.
class Preferences {
 public:
  double minimumFontSize() const { return minimumFontSize_; }
  void setMinimumFontSize(double size);

  // Internal: the web views listen for changes.
  void setChangeObserver(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  double minimumFontSize_ = 0;
  std::function<void()> observer_;
};

enum AudiovisualMediaTypes : unsigned {
  AudiovisualMediaTypeNone = 0,
  AudiovisualMediaTypeAudio = 1 << 0,
  AudiovisualMediaTypeVideo = 1 << 1,
  AudiovisualMediaTypeAll = ~0u,
};

// What a web view is made with; read when the web view is created.
class WebViewConfiguration {
 public:
  static std::shared_ptr<WebViewConfiguration> create() {
    return std::make_shared<WebViewConfiguration>();
  }

  std::shared_ptr<ProcessPool> processPool;
  std::shared_ptr<UserContentController> userContentController = UserContentController::create();
  std::shared_ptr<Preferences> preferences = std::make_shared<Preferences>();
  // Appended to the engine's own user agent text, after a space.
  std::string applicationNameForUserAgent;
  bool allowsInlineMediaPlayback = false;
  bool suppressesIncrementalRendering = false;
  // Kept for the callers that set it; nothing on this platform plays to AirPlay.
  bool allowsAirPlayForMediaPlayback = true;
  unsigned mediaTypesRequiringUserActionForPlayback = AudiovisualMediaTypeAll;
  // Kept for the callers that set it; web content here has no background priority to avoid.
  bool alwaysRunsAtForegroundPriority = false;

  // Sets a flag by its key, as the private keys are given: "alwaysRunsAtForegroundPriority"
  // (with or without a leading underscore). Answers false for any other key.
  bool setValueForKey(bool value, std::string_view key);

  // Answers false (and registers nothing) for schemes the engine handles itself
  // ("http", "https", "file", "about", "data", "blob", "ws", "wss", "javascript") and for
  // a scheme that already has a handler in this configuration.
  bool setURLSchemeHandler(std::shared_ptr<URLSchemeHandler> handler, const std::string& scheme);
  std::shared_ptr<URLSchemeHandler> urlSchemeHandlerForURLScheme(const std::string& scheme) const;
  const std::map<std::string, std::shared_ptr<URLSchemeHandler>>& urlSchemeHandlers() const {
    return schemeHandlers_;
  }

 private:
  std::map<std::string, std::shared_ptr<URLSchemeHandler>> schemeHandlers_;
};

}  // namespace platform
