/*
 * Runs the fallback web engine, a WebKit view without script message handlers. WebViewEvents
 * passes each navigation decision to the load-state tracker, and the tracker calls
 * OVNUIWebViewNavigationDelegate. That delegate runs the page's queued calls on "brel:" URLs, lets
 * the plugins vote and otherwise hands the URL to the host. All three share the engine's
 * pendingRequestURL_, set when a top-level navigation is allowed, and currentRequestURL_, promoted
 * from it when the load starts. No web view event reaches the tracker until pluginInitialize
 * builds it and attaches the event forwarder.
 */
#include "host/plugins/OVNUIWebViewEngine.h"

#include "platform/ui/Keyboard.h"

#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/config/OVNConfigParser.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Device.h"
#include "platform/web/WebView.h"

namespace {

int navigationTypeOf(platform::NavigationType type) {
  int value = static_cast<int>(type);
  // The tracker takes the numeric navigation types 0 to 4 as they are; anything else, for example
  // -1 or 7, becomes 5.
  return value >= 0 && value <= 4 ? value : 5;
}

std::string withoutQuery(const std::string& url) {
  return url.substr(0, url.find_first_of("?#"));
}

}  // namespace

// Feeds the web view's decisions and load reports to the load-state tracker.
class OVNUIWebViewEngine::WebViewEvents : public platform::NavigationDelegate {
 public:
  explicit WebViewEvents(std::weak_ptr<OVNUIWebViewEngine> engine) : engine_(std::move(engine)) {}

  void decidePolicyForNavigationAction(platform::WebView& webView,
                                       const platform::NavigationAction& action,
                                       platform::NavigationDecisionHandler handler) override {
    auto engine = engine_.lock();
    std::optional<platform::Url> url = platform::Url::parse(action.request.url);
    // A decision must always reach the handler; without an engine or a parsable URL the navigation
    // is cancelled.
    if (!engine || !url) {
      handler(platform::NavigationActionPolicy::Cancel);
      return;
    }
    OVNUIWebViewDelegate::RequestFacts facts;
    const std::string scheme = url->scheme().value_or("");
    facts.topLevel = action.targetsMainFrame;
    facts.canHandleRequest = scheme == "http" || scheme == "https" || scheme == "file" ||
                             scheme == "about" || scheme == "ftp";
    facts.currentRequestURL = engine->currentRequestURL_;
    OVNURLRequest request = OVNURLRequest::requestWithURL(*url);
    if (facts.topLevel) {
      // A top-level request is its own main document; a subframe request takes the web view's
      // current page.
      request.mainDocumentURL = url;
    } else if (auto current = webView.url()) {
      request.mainDocumentURL = platform::Url::parse(*current);
    }
    int type = navigationTypeOf(action.navigationType);

    std::weak_ptr<OVNUIWebViewEngine> weakEngine = engine_;
    // The lambda copies the request, type and handler so that it can run later, after the
    // JavaScript reply. Only allowed top-level navigations are recorded as pending.
    auto decide = [weakEngine, request, type, handler](OVNUIWebViewDelegate::RequestFacts facts) {
      auto engine = weakEngine.lock();
      if (!engine) return handler(platform::NavigationActionPolicy::Cancel);
      bool allowed = engine->tracker_->shouldStartLoadWithRequest(request, type, facts);
      if (allowed && facts.topLevel) engine->pendingRequestURL_ = request.url.absoluteString();
      handler(allowed ? platform::NavigationActionPolicy::Allow
                      : platform::NavigationActionPolicy::Cancel);
    };
    // Only a top-level URL with a fragment that matches the current request apart from that
    // fragment needs the page's location. Every other decision is made synchronously.
    bool fragmentMove = facts.topLevel && url->fragment() &&
                        OVNUIWebViewDelegate::isEqualAfterStrippingFragments(
                            url->absoluteString(), facts.currentRequestURL);
    if (!fragmentMove) return decide(facts);
    // Only the page knows whether it is already there.
    webView.evaluateJavaScript("location.href",
                               [decide, facts](std::optional<nlohmann::json> result,
                                               std::optional<platform::WebError>) mutable {
                                 // If the evaluation fails, locationHref stays empty and the
                                 // tracker handles the request as an ordinary navigation.
                                 if (result && result->is_string())
                                   facts.locationHref = result->get<std::string>();
                                 decide(facts);
                               });
  }

  void didStartProvisionalNavigation(platform::WebView&) override {
    if (auto engine = engine_.lock()) {
      // The pending URL becomes current before the tracker reports the start, so the finish log
      // and later fragment checks see the new page.
      if (engine->pendingRequestURL_) engine->currentRequestURL_ = engine->pendingRequestURL_;
      engine->tracker_->webViewDidStartLoad();
    }
  }
  void didFinishNavigation(platform::WebView&) override {
    if (auto engine = engine_.lock()) engine->tracker_->webViewDidFinishLoad();
  }
  void didFailProvisionalNavigation(platform::WebView&, const platform::WebError& error) override {
    fail(error);
  }
  void didFailNavigation(platform::WebView&, const platform::WebError& error) override {
    fail(error);
  }

 private:
  // Provisional and committed failures take the same path into the tracker.
  void fail(const platform::WebError& error) {
    if (auto engine = engine_.lock()) {
      engine->tracker_->didFailLoadWithError(
          {error.domain, error.code, error.localizedDescription});
    }
  }

  std::weak_ptr<OVNUIWebViewEngine> engine_;
};

// ---------------------------------------------------------------------------------------------
// Navigation delegate

std::optional<bool> OVNUIWebViewNavigationDelegate::shouldStartLoadWithRequest(
    const OVNURLRequest& request, int navigationType) {
  auto engine = enginePlugin_.lock();
  std::shared_ptr<OVNViewController> controller = engine ? engine->viewController() : nullptr;
  // The scheme is compared in lowercase, so "BREL:" also counts. The navigation itself is always
  // cancelled, and the queue only runs for the app's own page.
  if (request.url.scheme() && platform::asciiLowercase(*request.url.scheme()) == "brel") {
    // Only the app's own page may have its calls run.
    if (controller && controller->isAppOwnPage()) {
      if (auto queue = controller->commandQueue()) {
        queue->fetchCommandsFromJs();
        queue->executePending();
      }
    }
    return false;
  }
  bool answered = false;
  if (controller) {
    for (const std::shared_ptr<OVNPlugin>& plugin : controller->pluginObjects().allValues()) {
      std::optional<bool> vote = plugin->shouldOverrideLoadWithRequest(request, navigationType);
      if (!vote) continue;
      // The first plugin that says no cancels at once, and later plugins are not asked. A yes is
      // remembered and allows the load when no plugin objects.
      if (!*vote) return false;
      answered = true;
    }
  }
  if (answered) return true;
  // Without any plugin vote only file URLs load in place; anything else is posted to the host to
  // open and stays out of the web view.
  if (defaultResourcePolicyForURL(request.url)) return true;
  platform::NotificationCenter::defaultCenter().post(OVNPluginHandleOpenURLNotification, nullptr,
                                                     {{"url", request.url.absoluteString()}});
  return false;
}

void OVNUIWebViewNavigationDelegate::webViewDidStartLoad() {
  auto engine = enginePlugin_.lock();
  if (!engine) return;
  platform::log("Resetting plugins due to page load.");
  if (auto controller = engine->viewController()) {
    // Restarting the request ids and posting the reset notification lets plugins drop state tied
    // to the previous page.
    if (auto queue = controller->commandQueue()) queue->resetRequestId();
  }
  platform::NotificationCenter::defaultCenter().post(OVNPluginResetNotification,
                                                     engine->engineWebView().get());
}

void OVNUIWebViewNavigationDelegate::webViewDidFinishLoad() {
  auto engine = enginePlugin_.lock();
  if (!engine) return;
  platform::log("Finished load of: %@", engine->currentRequestURL_);
  if (auto controller = engine->viewController()) {
    // Finish and failure both release the user agent lock taken for the load.
    OVNUserAgentUtil::releaseLock(controller->userAgentLockToken());
  }
  platform::NotificationCenter::defaultCenter().post(OVNPageDidLoadNotification,
                                                     engine->engineWebView().get());
}

void OVNUIWebViewNavigationDelegate::didFailLoadWithError(const OVNWebViewLoadError& error) {
  auto engine = enginePlugin_.lock();
  if (!engine) return;
  std::shared_ptr<OVNViewController> controller = engine->viewController();
  if (controller) OVNUserAgentUtil::releaseLock(controller->userAgentLockToken());
  std::string message =
      platform::format("Failed to load webpage with error: %@", error.localizedDescription);
  platform::log(message);
  std::optional<platform::Url> errorURL = controller ? controller->errorURL() : std::nullopt;
  if (!errorURL) return;
  // The error page gets the message as a query, for example
  // "error.html?error=Failed%20to%20load..."; the URL is built and logged even when the checks
  // below skip the load.
  std::optional<platform::Url> url = errorURL->resolve(platform::format(
      "?error=%@", platform::percentEncode(message, platform::UrlCharacterSet::Path)));
  if (!url) return;
  platform::log(url->absoluteString());
  // No error page for a cancelled load, for the tracker's own report of a replaced
  // navigation, or for a failure of the error page itself (that would loop).
  if (error.code == OVNWebViewLoadError::kCancelled) return;
  if (error.domain == "OVNUIWebViewDelegate") return;
  const std::optional<std::string>& failed = engine->pendingRequestURL_;
  // The pending URL and the error page are compared without query and fragment, so any failure of
  // the error page stops here.
  if (failed && withoutQuery(*failed) == withoutQuery(errorURL->absoluteString())) return;
  engine->loadRequest(OVNURLRequest::requestWithURL(*url));
}

// ---------------------------------------------------------------------------------------------
// Engine

OVNUIWebViewEngine::OVNUIWebViewEngine() = default;

OVNUIWebViewEngine::~OVNUIWebViewEngine() {
  // Detaches the event forwarder so the web view sends nothing to this engine's helpers once it is
  // destroyed.
  if (platformWebView()) platformWebView()->setNavigationDelegate({});
}

std::shared_ptr<OVNUIWebViewEngine> OVNUIWebViewEngine::create(platform::Rect frame) {
  auto engine = std::make_shared<OVNUIWebViewEngine>();
  // No script message handler: the page's calls come in through "brel:" navigations.
  auto view = platform::WebView::create(frame, platform::WebViewConfiguration::create());
  view->setStandsForClass("UIWebView");
  engine->setPlatformWebView(view);
  // Input in its page goes to the fallback content view's text-input role.
  platform::Keyboard::shared().setInputRole(1);
  platform::log("Using UIWebView");
  return engine;
}

void OVNUIWebViewEngine::pluginInitialize() {
  // shared_from_this requires the engine to be owned by a shared_ptr, as create does.
  auto self = std::static_pointer_cast<OVNUIWebViewEngine>(shared_from_this());
  // The tracker holds the navigation delegate only weakly, so this member is what keeps it alive.
  // The tracker must exist before the events are attached, because every event goes through it.
  navigationDelegate_ = std::make_shared<OVNUIWebViewNavigationDelegate>(self);
  OVNUIWebViewDelegate::Band band = platform::Device::current().systemVersionAtLeast("12.0")
                                        ? OVNUIWebViewDelegate::Band::From12
                                        : OVNUIWebViewDelegate::Band::Before12;
  tracker_ = std::make_shared<OVNUIWebViewDelegate>(navigationDelegate_, band);
  events_ = std::make_shared<WebViewEvents>(self);
  if (platformWebView()) platformWebView()->setNavigationDelegate(events_);
  std::shared_ptr<OVNCommandDelegate> delegate = commandDelegate();
  std::optional<nlohmann::json> settings = delegate ? delegate->settings() : std::nullopt;
  // Without a command delegate or settings, every preference takes its default.
  updateSettings(settings.value_or(nlohmann::json::object()));
}

void OVNUIWebViewEngine::updateSettings(const nlohmann::json& settings) {
  auto flag = [&](const char* name, bool fallback) {
    return orvaneBoolSettingForKey(settings, name, fallback);
  };
  Settings s;
  s.scalesPageToFit = flag("EnableViewportScale", false);
  s.allowsInlineMediaPlayback = flag("AllowInlineMediaPlayback", false);
  s.mediaPlaybackRequiresUserAction = flag("MediaPlaybackRequiresUserAction", true);
  s.mediaPlaybackAllowsAirPlay = flag("MediaPlaybackAllowsAirPlay", true);
  s.keyboardDisplayRequiresUserAction = flag("KeyboardDisplayRequiresUserAction", true);
  s.suppressesIncrementalRendering = flag("SuppressesIncrementalRendering", false);
  s.gapBetweenPages = orvaneFloatSettingForKey(settings, "GapBetweenPages", 0);
  s.pageLength = orvaneFloatSettingForKey(settings, "PageLength", 0);
  // The preference names the opposite: DisallowOverscroll true turns bouncing off.
  s.bounces = !flag("DisallowOverscroll", false);
  std::optional<nlohmann::json> speed = orvaneSettingForKey(settings, "UIWebViewDecelerationSpeed");
  // Only the exact text "fast" counts; unlike the choices below, case matters here.
  s.normalDecelerationRate = !(speed && speed->is_string() && speed->get<std::string>() == "fast");
  // A value that is not text counts as the first entry; unknown text and none give 0.
  auto choice = [&](const char* name, std::initializer_list<const char*> names) {
    std::optional<nlohmann::json> value = orvaneSettingForKey(settings, name);
    if (!value) return 0;
    if (!value->is_string()) return 0;
    // Matching ignores case: "TopToBottom" gives index 2.
    std::string text = platform::asciiLowercase(value->get<std::string>());
    int index = 0;
    for (const char* candidate : names) {
      if (text == candidate) return index;
      ++index;
    }
    return 0;
  };
  s.paginationBreakingMode = choice("PaginationBreakingMode", {"page", "column"});
  s.paginationMode = choice("PaginationMode", {"unpaginated", "lefttoright", "toptobottom",
                                               "bottomtotop", "righttoleft"});
  // The whole set is replaced, so any key left out returns to its default rather than keeping its
  // earlier value.
  settings_ = s;
}

void OVNUIWebViewEngine::loadRequest(const OVNURLRequest& request) {
  // Only the URL of the request reaches the web view, and nothing happens before a web view
  // exists.
  if (platformWebView())
    platformWebView()->loadRequest(platform::URLRequest::withURL(request.url.absoluteString()));
}

void OVNUIWebViewEngine::updateWithInfo(const nlohmann::json& info) {
  // A replacement delegate object ("kOVNWebViewEngineUIWebViewDelegate") cannot travel in a
  // dictionary of values; only the preferences are taken.
  if (!info.is_object()) return;
  auto preferences = info.find("kOVNWebViewEngineWebViewPreferences");
  // Preferences replace all settings, through updateSettings.
  if (preferences != info.end() && preferences->is_object()) updateSettings(*preferences);
}

void registerUIWebViewEngineClass() {
  // Makes the engine available under the name "OVNUIWebViewEngine".
  registerWebViewEngineClass<OVNUIWebViewEngine>("OVNUIWebViewEngine");
}
