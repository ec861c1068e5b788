#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/Color.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/web/URLLoading.h"
#include "platform/web/WebViewConfiguration.h"

namespace platform {

// How a navigation came about. The numbers are the ones navigation filters compare.
enum class NavigationType : int {
  LinkActivated = 0,
  FormSubmitted = 1,
  BackForward = 2,
  Reload = 3,
  FormResubmitted = 4,
  Other = -1,
};

struct NavigationAction {
  URLRequest request;
  NavigationType navigationType = NavigationType::Other;
  // The navigation asks for a new window (a link with a target, window.open). No window is
  // ever opened for it; allowing it changes nothing.
  bool opensNewWindow = false;
  // The navigation loads the top-level page (a link, a form, a script setting location)
  // rather than a frame inside it. WebKitGTK names no frame for a navigation: a new window and
  // a blank frame's "about:" load count as frames, everything else as the page.
  bool targetsMainFrame = true;
};

enum class NavigationActionPolicy { Cancel = 0, Allow = 1 };

// Answers a navigation decision, at once or later. Only the first call counts; a handler
// dropped without being called cancels the navigation.
using NavigationDecisionHandler = std::function<void(NavigationActionPolicy)>;

// The page's navigations. Every top-level load reports a start, then exactly one of finish,
// provisional failure (before the new page was committed) or failure (after it).
class NavigationDelegate {
 public:
  virtual ~NavigationDelegate() = default;
  virtual void decidePolicyForNavigationAction(WebView& /*webView*/,
                                               const NavigationAction& /*action*/,
                                               NavigationDecisionHandler decisionHandler) {
    decisionHandler(NavigationActionPolicy::Allow);
  }
  virtual void didStartProvisionalNavigation(WebView& /*webView*/) {}
  // The new page replaced the old one (a started load that is abandoned, as one that becomes
  // a download, never gets here).
  virtual void didCommitNavigation(WebView& /*webView*/) {}
  virtual void didFinishNavigation(WebView& /*webView*/) {}
  virtual void didFailProvisionalNavigation(WebView& /*webView*/, const WebError& /*error*/) {}
  virtual void didFailNavigation(WebView& /*webView*/, const WebError& /*error*/) {}
  virtual void webContentProcessDidTerminate(WebView& /*webView*/) {}
};

// The page's script dialogs. Each completion may be called later; only the first call
// counts, and a completion dropped uncalled answers as cancelled (an alert as dismissed).
// While a dialog is open the page waits; the rest of the application does not.
class UIDelegate {
 public:
  virtual ~UIDelegate() = default;
  virtual void runJavaScriptAlertPanel(WebView& /*webView*/, const std::string& /*message*/,
                                       std::function<void()> completion) {
    completion();
  }
  virtual void runJavaScriptConfirmPanel(WebView& /*webView*/, const std::string& /*message*/,
                                         std::function<void(bool)> completion) {
    completion(false);
  }
  virtual void runJavaScriptTextInputPanel(
      WebView& /*webView*/, const std::string& /*prompt*/, const std::string& /*defaultText*/,
      std::function<void(std::optional<std::string>)> completion) {
    completion(std::nullopt);
  }
};

// The result of an evaluation: a value (nothing for undefined) or an error (the script
// threw, did not parse, or gave a value that has no JSON form such as a function).
using JavaScriptCompletion =
    std::function<void(std::optional<nlohmann::json> result, std::optional<WebError> error)>;

// A view that shows web content in WebKit. Its frame is where the window places the page.
// Main thread only.
class WebView : public View {
  struct PrivateTag {};

 public:
  static std::shared_ptr<WebView> create(Rect frame,
                                         std::shared_ptr<WebViewConfiguration> configuration);
  WebView(PrivateTag, Rect frame, std::shared_ptr<WebViewConfiguration> configuration);
  ~WebView() override;

  std::string typeName() const override { return "WebView"; }
  // The platform class the view stands for, set by the engine that makes it ("WKWebView" for
  // the WebKit engine, "UIWebView" for the fallback); plugins tell the engines apart by it.
  const std::string& standsForClass() const { return standsForClass_; }
  void setStandsForClass(std::string name) { standsForClass_ = std::move(name); }

  // What the view was made with. Later changes to its plain fields do nothing; its user
  // content controller and preferences are shared with the view and take effect on it.
  std::shared_ptr<WebViewConfiguration> configuration() const { return configuration_; }

  // Delegates are held weakly: a delegate that is gone means the default answers.
  void setNavigationDelegate(std::weak_ptr<NavigationDelegate> delegate) {
    navigationDelegate_ = std::move(delegate);
  }
  std::shared_ptr<NavigationDelegate> navigationDelegate() const {
    return navigationDelegate_.lock();
  }
  void setUIDelegate(std::weak_ptr<UIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
  std::shared_ptr<UIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

  // Requests of schemes no configuration handler claims go to the URL loading system's
  // protocol classes only while this answers yes (asked on the main thread); others are
  // answered 404. Nothing set admits none.
  void setURLProtocolAdmission(std::function<bool(const URLRequest&)> admission) {
    urlProtocolAdmission_ = std::move(admission);
  }
  bool admitsURLProtocolLoad(const URLRequest& request) const {
    return urlProtocolAdmission_ && urlProtocolAdmission_(request);
  }

  void loadRequest(const URLRequest& request);
  void loadHTMLString(const std::string& html, const std::optional<std::string>& baseURL);
  // readAccessURL is accepted for symmetry; pages from files may read any local file here.
  void loadFileURL(const std::string& url, const std::string& readAccessURL);
  void reload();
  void stopLoading();

  // Nothing before the first load.
  std::optional<std::string> url() const;
  // Nothing when the page has no title.
  std::optional<std::string> title() const;
  bool isLoading() const;

  // Replaces the whole user agent text; nothing restores the default one.
  std::optional<std::string> customUserAgent() const { return customUserAgent_; }
  void setCustomUserAgent(std::optional<std::string> userAgent);
  // The user agent text the page sees.
  std::string userAgent() const;
  // What userAgent() answers in a new view of the default configuration, read without
  // making one (a view costs milliseconds).
  static std::string defaultUserAgent();
  // Whether `text` is a user agent WebKit takes: products ("name" or "name/version", HTTP
  // token characters) and parenthesised comments, separated by blanks. WebKit refuses any
  // other text, keeping the agent it had; so does this view (an application name that would
  // make the agent invalid is left out).
  static bool isValidUserAgent(std::string_view text);

  void evaluateJavaScript(const std::string& script, JavaScriptCompletion completion = {});
  // Runs `body` as the body of an async function whose parameters are the named texts; the
  // completion gets what it returns (a promise's settled value). The texts reach the page as
  // string values, never as script the page must parse: megabytes cost a copy, not a lex.
  // Each text must be UTF-8 without NUL characters; otherwise the completion gets an error
  // and nothing runs.
  using TextArguments = std::vector<std::pair<std::string, std::string>>;
  void callAsyncJavaScript(const std::string& body, TextArguments textArguments,
                           JavaScriptCompletion completion = {});

  // What shows where the page draws nothing; Color::clear() lets the views below show
  // through. White by default.
  void setPageBackgroundColor(Color color);
  Color pageBackgroundColor() const { return pageBackgroundColor_; }

  bool allowsBackForwardNavigationGestures() const { return backForwardGestures_; }
  void setAllowsBackForwardNavigationGestures(bool allow);
  // Kept for the callers that set it; there is no link preview on this platform.
  bool allowsLinkPreview() const { return allowsLinkPreview_; }
  void setAllowsLinkPreview(bool allow) { allowsLinkPreview_ = allow; }

  // A subview that mirrors the page's scroll position (CSS pixels from the top left), zoom
  // and content size as the page reports them; its delegate hears each change. What a
  // caller sets there acts on the page's top frame: scrolling off stops the user scrolling
  // it, bouncing off stops overscroll, an offset scrolls it there. Insets and zoom limits
  // are kept for the callers that set them.
  std::shared_ptr<ScrollView> scrollView() const override { return scrollView_; }

  // Driver face: ends the web content process as a crash would.
  void terminateWebContentProcess();

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  std::function<bool(const URLRequest&)> urlProtocolAdmission_;
  friend struct Impl;
  std::shared_ptr<WebViewConfiguration> configuration_;
  std::weak_ptr<NavigationDelegate> navigationDelegate_;
  std::weak_ptr<UIDelegate> uiDelegate_;
  std::optional<std::string> customUserAgent_;
  Color pageBackgroundColor_ = Color::white();
  bool backForwardGestures_ = false;
  bool allowsLinkPreview_ = false;
  std::shared_ptr<ScrollView> scrollView_;
  std::string standsForClass_ = "WKWebView";
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform
