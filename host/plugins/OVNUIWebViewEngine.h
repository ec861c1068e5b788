#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "host/OVNWebViewEngineProtocol.h"
#include "host/plugins/OVNUIWebViewDelegate.h"
#include "host/plugins/OVNWebViewEngineBase.h"

namespace platform {
class WebView;
}

class OVNUIWebViewEngine;

// Carries the page's calls in through navigations to "brel:", lets the plugins vote on every
// navigation, turns page loads into the host's notifications and shows the error page.
class OVNUIWebViewNavigationDelegate : public OVNUIWebViewDelegateProtocol {
 public:
  explicit OVNUIWebViewNavigationDelegate(std::weak_ptr<OVNUIWebViewEngine> enginePlugin)
      : enginePlugin_(std::move(enginePlugin)) {}

  std::optional<bool> shouldStartLoadWithRequest(const OVNURLRequest& request,
                                                 int navigationType) override;
  void webViewDidStartLoad() override;
  void webViewDidFinishLoad() override;
  void didFailLoadWithError(const OVNWebViewLoadError& error) override;
  static bool defaultResourcePolicyForURL(const platform::Url& url) { return url.isFileURL(); }

 private:
  std::weak_ptr<OVNUIWebViewEngine> enginePlugin_;
};

// The fallback web view engine: a WebKit view without script message handlers, whose page
// announces pending calls by navigating to "brel:".
class OVNUIWebViewEngine : public OVNPlugin, public OVNWebViewEngineBase {
 public:
  // What the engine preferences asked of the web view.
  struct Settings {
    bool scalesPageToFit = false;
    bool allowsInlineMediaPlayback = false;
    bool mediaPlaybackRequiresUserAction = true;
    bool mediaPlaybackAllowsAirPlay = true;
    bool keyboardDisplayRequiresUserAction = true;
    bool suppressesIncrementalRendering = false;
    double gapBetweenPages = 0;
    double pageLength = 0;
    bool bounces = true;
    bool normalDecelerationRate = true;
    int paginationBreakingMode = 0;
    int paginationMode = 0;
  };

  static std::shared_ptr<OVNUIWebViewEngine> create(platform::Rect frame);
  OVNUIWebViewEngine();
  ~OVNUIWebViewEngine() override;

  void pluginInitialize() override;
  void updateSettings(const nlohmann::json& settings);

  // Engine protocol (HTML loads, evaluation and the URL come from the engine base).
  void loadRequest(const OVNURLRequest& request) override;
  bool canLoadRequest(const OVNURLRequest& /*request*/) override { return true; }
  void updateWithInfo(const nlohmann::json& info) override;

  std::shared_ptr<platform::WebView> webView() const { return platformWebView(); }
  const std::shared_ptr<OVNUIWebViewDelegate>& uiWebViewDelegate() const { return tracker_; }
  const std::shared_ptr<OVNUIWebViewNavigationDelegate>& navWebViewDelegate() const {
    return navigationDelegate_;
  }
  const Settings& settings() const { return settings_; }
  // The URL of the top-level request the page was last loaded from.
  const std::optional<std::string>& currentRequestURL() const { return currentRequestURL_; }

 private:
  class WebViewEvents;
  friend class WebViewEvents;
  friend class OVNUIWebViewNavigationDelegate;

  std::shared_ptr<OVNUIWebViewDelegate> tracker_;
  std::shared_ptr<OVNUIWebViewNavigationDelegate> navigationDelegate_;
  std::shared_ptr<WebViewEvents> events_;
  Settings settings_;
  std::optional<std::string> currentRequestURL_;
  std::optional<std::string> pendingRequestURL_;
};

void registerUIWebViewEngineClass();
