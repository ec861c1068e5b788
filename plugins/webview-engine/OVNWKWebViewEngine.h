#pragma once

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "host/OVNWebViewEngineProtocol.h"
#include "host/plugins/OVNWebViewEngineBase.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "plugins/webview-engine/OVNWKWebViewUIDelegate.h"

namespace platform {
class ScrollView;
class View;
}  // namespace platform

class OVNCommandQueue;
class OVNLocalServer;
class OVNWKWeakScriptMessageHandler;

// The WebKit web view engine with its keyboard, focus and scroll adjustments.
//
// Made by class name with a frame (registerWebViewEngineClasses()); the host registers it as
// a plugin, whose pluginInitialize builds the one web view of its life. Main thread only.
class OVNWKWebViewEngine : public OVNPlugin,
                           public OVNWebViewEngineBase,
                           public platform::NavigationDelegate,
                           public platform::ScriptMessageHandler {
 public:
  static std::shared_ptr<OVNWKWebViewEngine> create(platform::Rect frame);
  OVNWKWebViewEngine() = default;
  ~OVNWKWebViewEngine() override;

  // --- OVNPlugin ---
  void pluginInitialize() override;
  Action actionFor(const std::string& name) override;

  // --- OVNWebViewEngineProtocol ---
  // (HTML loads, evaluation and the URL come from the engine base.)
  void loadRequest(const OVNURLRequest& request) override;
  bool canLoadRequest(const OVNURLRequest&) override { return true; }
  void updateWithInfo(const nlohmann::json& info) override;
  std::optional<bool> topLevelPageAdmittedToBridge() const override {
    return topLevelPageMayUseBridge();
  }

  // The web view itself (the plugin base answers its engine's view).
  std::shared_ptr<platform::WebView> webView() const { return platformWebView(); }

  // --- Engine state ---
  platform::Rect frame() const { return frame_; }
  // The local origin, "vorna://localhost" by default.
  const std::string& localServer() const { return localServer_; }
  // The folder the local content server serves.
  const std::string& basePath() const { return basePath_; }
  std::shared_ptr<OVNLocalServer> localContentServer() const { return server_; }
  std::shared_ptr<platform::URLSchemeHandler> handler() const { return handler_; }
  std::shared_ptr<OVNWKWebViewUIDelegate> uiDelegate() const { return uiDelegate_; }

  // The configuration for the settings.
  static std::shared_ptr<platform::WebViewConfiguration> createConfigurationFromSettings(
      const std::optional<nlohmann::json>& settings);
  // Applies preferences to the web view (names case-insensitive).
  void updateSettings(const nlohmann::json& settings);

  // The document-start scripts; nothing when the script could not be made.
  std::optional<std::string> wkPluginScript() const;
  std::optional<std::string> configScript() const;
  std::optional<std::string> autoInjectOrvaneScript() const;
  // Keeps pages of other origins in frames from the "orvane" handler (all frames).
  std::string frameGuardScript() const;

  // Script messages (through the weak proxy).
  void didReceiveScriptMessage(platform::UserContentController& controller,
                               const platform::ScriptMessage& message) override;
  void handleOrvaneMessage(const platform::ScriptMessage& message);
  // A call posted as JSON text: run at once when short and nothing waits, else queued.
  void handleOrvaneText(std::string text);
  // Texts of long calls come in pieces (the page script's postText): each piece is this
  // character, the call's number, the piece's start and the whole text's length (both in
  // UTF-16 units, as the page counts), each followed by ":", then its part of the text. Only
  // the pieces of one call, in order, are joined; past kMaxPiecedText bytes the call is
  // dropped.
  static constexpr char kPieceMark = '\x01';
  static constexpr size_t kMaxPiecedText = size_t{256} << 20;
  void handleOrvanePiece(const std::string& text);
  // Drops the open call, if any, with one log line that says why.
  void dropPiecedCall(const std::string& why);
  void handleStopScroll();
  static void recursiveStopScroll(platform::View& view);
  // Whether the top-level page may talk to the bridge: it is on the local origin, or its
  // origin was admitted by the plugins' navigation votes.
  bool topLevelPageMayUseBridge() const;

  // --- Navigation ---
  void decidePolicyForNavigationAction(
      platform::WebView& webView, const platform::NavigationAction& action,
      platform::NavigationDecisionHandler decisionHandler) override;
  void didStartProvisionalNavigation(platform::WebView& webView) override;
  void didCommitNavigation(platform::WebView& webView) override;
  void didFinishNavigation(platform::WebView& webView) override;
  void didFailProvisionalNavigation(platform::WebView& webView,
                                    const platform::WebError& error) override;
  void didFailNavigation(platform::WebView& webView, const platform::WebError& error) override;
  void webContentProcessDidTerminate(platform::WebView& webView) override;
  // YES exactly for file URLs.
  static bool defaultResourcePolicyForURL(const platform::Url& url);

  // --- Foreground reload ---
  void onAppWillEnterForeground();
  static bool shouldReloadWebView(const std::optional<std::string>& url,
                                  const std::optional<std::string>& title);

  // --- Keyboard, focus and scroll adjustments ---
  // The scroll views WebKit made for this web view never adjust their insets, so the page
  // is not pushed down under bars the shell does not have.
  static void applyScrollViewInsetFix(platform::WebView& webView);
  // Lets script focus a field (and show the keyboard) without a tap (see
  // OVNWKContentViewHooks).
  void keyboardDisplayDoesNotRequireUserAction();
  // The keyboard of the page's fields takes the dark appearance.
  void setKeyboardAppearanceDark();
  // Below OS 13.4: when the keyboard hides, a page scrolled past its end is brought back.
  void keyboardWillHide();

  // --- Server-base-path actions ---
  void getServerBasePath(Command command);
  void setServerBasePath(Command command);
  void persistServerBasePath(Command command);

  // Stand-ins kept for the callers and tests: what the platform has no counterpart for.
  bool audioSessionMixesWithOthers() const { return audioSessionMixes_; }

 private:
  void buildWebView();
  // The host's command queue when the top-level page may use the bridge (else logged).
  std::shared_ptr<OVNCommandQueue> bridgeQueue() const;
  static void logMalformedMessage(const std::string& text);
  void loadErrorPage(platform::WebView& webView, const platform::WebError& error);
  void releaseUserAgentLock();
  nlohmann::json settingsOrEmpty() const;

  std::shared_ptr<OVNWKWebViewUIDelegate> uiDelegate_;
  std::shared_ptr<OVNWKWeakScriptMessageHandler> messageProxy_;
  platform::Rect frame_;
  std::string localServer_;
  std::string basePath_;
  std::shared_ptr<platform::URLSchemeHandler> handler_;
  std::shared_ptr<OVNLocalServer> server_;
  bool audioSessionMixes_ = false;
  // The error page is loading: its own failure shows no further error page.
  bool loadingErrorPage_ = false;
  // Origins (scheme://host[:port]) that the plugins' navigation votes let load.
  std::set<std::string> admittedOrigins_;
  // The last answer of topLevelPageMayUseBridge() and the page URL it was given for.
  struct BridgeCheck {
    std::string url;
    bool allowed;
  };
  mutable std::optional<BridgeCheck> bridgeCheck_;
  std::vector<platform::ObservationToken> observers_;
  // The long call whose pieces are coming; a new page drops it.
  struct PiecedCall {
    std::string number;
    uint64_t length = 0;    // of the whole text, in UTF-16 units
    uint64_t received = 0;  // so far, in UTF-16 units
    std::string text;
  };
  std::optional<PiecedCall> piecedCall_;
  // The number of the last call whose pieces were dropped: its later pieces go without
  // another log line.
  std::optional<std::string> droppedCall_;
};

// Registers "OVNWKWebViewEngine" with platform::ClassRegistry (made with a frame). The app's
// main and the test mains call it.
void registerWebViewEngineClasses();
