#include "plugins/webview-engine/OVNWKWebViewEngine.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <utility>

#include "host/OVNAppDelegate.h"
#include "host/OVNUserAgentUtil.h"
#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNJSON.h"
#include "host/bridge/OVNPluginResult.h"
#include "host/config/OVNConfigParser.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TextInputRoles.h"
#include "platform/ui/Window.h"
#include "plugins/webview-engine/OVNLocalServer.h"
#include "plugins/webview-engine/OVNWKContentViewHooks.h"
#include "plugins/webview-engine/OVNWKProcessPoolFactory.h"
#include "plugins/webview-engine/OVNWKWeakScriptMessageHandler.h"
#include "plugins/webview-engine/VRNAssetHandler.h"

using nlohmann::json;

namespace {

// The private configuration key that keeps the web content process at foreground priority,
// as Base64 text: without a leading underscore (12.2 and later) and with one (below 12.2).
constexpr const char* kForegroundPriorityKey = "YWx3YXlzUnVuc0F0Rm9yZWdyb3VuZFByaW9yaXR5";
constexpr const char* kForegroundPriorityKeyLegacy = "X2Fsd2F5c1J1bnNBdEZvcmVncm91bmRQcmlvcml0eQ==";

constexpr const char* kPathPrefixLine = "var pathPrefix = findOrvanePath();";

std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return text;
  size_t pos = 0;
  while ((pos = text.find(from, pos)) != std::string::npos) {
    text.replace(pos, from.size(), to);
    pos += to.size();
  }
  return text;
}

struct BundledScript {
  std::string path;
  std::string text;
};

// A script from the main bundle, by resource name without ".js"; nothing, after logging
// `notFound` or `unreadable` (formatted with the read error), when it cannot be had.
std::optional<BundledScript> readBundledScript(const std::string& name, std::string_view notFound,
                                               std::string_view unreadable) {
  auto bundle = platform::Bundle::mainBundle();
  std::optional<std::string> path = bundle ? bundle->pathForResource(name, "js") : std::nullopt;
  if (!path) {
    platform::log(notFound);
    return std::nullopt;
  }
  std::string error;
  std::optional<std::string> text = platform::FileUtil::readFile(*path, &error);
  if (!text) {
    platform::log(unreadable, error);
    return std::nullopt;
  }
  return BundledScript{std::move(*path), std::move(*text)};
}

// "scheme://host[:port]" of a URL, lower-cased scheme and host; nothing without a host.
std::optional<std::string> originOf(const platform::Url& url) {
  if (!url.scheme() || !url.host()) return std::nullopt;
  std::string origin =
      platform::asciiLowercase(*url.scheme()) + "://" + platform::asciiLowercase(*url.host());
  if (url.port()) origin += ":" + std::to_string(*url.port());
  return origin;
}

// The shape the bridge script always sends: [callback id or null, service, action, [args]].
bool isWellFormedCommand(const std::optional<json>& body) {
  return body && body->is_array() && body->size() == 4 &&
         ((*body)[0].is_string() || (*body)[0].is_null()) && (*body)[1].is_string() &&
         (*body)[2].is_string() && (*body)[3].is_array();
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Engine: making and building

std::shared_ptr<OVNWKWebViewEngine> OVNWKWebViewEngine::create(platform::Rect frame) {
  auto engine = std::make_shared<OVNWKWebViewEngine>();
  engine->frame_ = frame;
  return engine;
}

OVNWKWebViewEngine::~OVNWKWebViewEngine() {
  const auto& view = platformWebView();
  if (view) {
    view->configuration()->userContentController->removeScriptMessageHandler("orvane");
    view->configuration()->userContentController->removeScriptMessageHandler("stopScroll");
  }
}

json OVNWKWebViewEngine::settingsOrEmpty() const {
  if (auto delegate = commandDelegate()) {
    if (auto settings = delegate->settings()) return *settings;
  }
  return json::object();
}

void OVNWKWebViewEngine::pluginInitialize() {
  buildWebView();
}

void OVNWKWebViewEngine::buildWebView() {
  // The preferences, or none.
  const json settings = settingsOrEmpty();
  // The local origin's server. It chooses its start folder as it is made; the bridge
  // script's prefix needs it.
  server_ = OVNLocalServer::create(settings);
  localServer_ = server_->localServer();
  basePath_ = server_->basePath();
  // The UI delegate, titled with the app's display name.
  std::optional<std::string> displayName;
  if (auto bundle = platform::Bundle::mainBundle()) {
    if (auto name = bundle->objectForInfoDictionaryKey("CFBundleDisplayName");
        name && name->is_string()) {
      displayName = name->get<std::string>();
    }
  }
  uiDelegate_ = std::make_shared<OVNWKWebViewUIDelegate>(displayName);
  // The page's script handlers, reached through a weak proxy so the content controller
  // does not keep the engine alive.
  auto self = std::static_pointer_cast<OVNWKWebViewEngine>(shared_from_this());
  messageProxy_ = std::make_shared<OVNWKWeakScriptMessageHandler>(
      std::shared_ptr<platform::ScriptMessageHandler>(
          self, static_cast<platform::ScriptMessageHandler*>(this)));
  auto userContentController = platform::UserContentController::create();
  userContentController->addScriptMessageHandler(messageProxy_, "orvane");
  userContentController->addScriptMessageHandler(messageProxy_, "stopScroll");
  // The bridge's scripts, run at document start in the top frame only.
  platform::log("OVNWKWebViewEngine: trying to inject XHR polyfill");
  if (auto script = wkPluginScript()) userContentController->addUserScript({*script});
  if (auto script = configScript()) userContentController->addUserScript({*script});
  if (orvaneBoolSettingForKey(settings, "AutoInjectOrvane", false)) {
    platform::log("OVNWKWebViewEngine: trying to inject XHR polyfill");
    if (auto script = autoInjectOrvaneScript()) userContentController->addUserScript({*script});
  }
  // Safety: frames of other origins lose their way to the bridge's handler.
  userContentController->addUserScript(
      {frameGuardScript(), platform::UserScriptInjectionTime::AtDocumentStart, false});
  // Audio mixing: kept on the stand-in (no audio session on this platform).
  audioSessionMixes_ = orvaneBoolSettingForKey(settings, "AudioCanMix", false);
  // The web view's configuration.
  std::shared_ptr<platform::WebViewConfiguration> configuration =
      createConfigurationFromSettings(settings);
  configuration->userContentController = userContentController;
  // The local origin's scheme handler serves the app's files.
  basePath_ = server_->basePath();
  handler_ = server_->handler();
  configuration->setURLSchemeHandler(handler_, server_->scheme());
  // A rebuilt engine replaces its previous web view.
  if (platformWebView()) platformWebView()->removeFromSuperview();
  // The web view itself, in the key window.
  setPlatformWebView(platform::WebView::create(frame_, configuration));
  // Input in its page goes to the WebKit content view's text-input role.
  platform::Keyboard::shared().setInputRole(0);
  const auto& view = platformWebView();
  applyScrollViewInsetFix(*view);
  view->setUIDelegate(uiDelegate_);
  view->setNavigationDelegate(std::shared_ptr<platform::NavigationDelegate>(
      self, static_cast<platform::NavigationDelegate*>(this)));
  if (auto window = platform::Application::shared().keyWindow()) {
    window->addSubview(view);
  }
  // The user agent.
  // Present in any form, it replaces the AppendUserAgent preference: its text is the agent.
  if (auto agent = orvaneSettingForKey(settings, "OverrideUserAgent"); agent && !agent->is_null()) {
    view->setCustomUserAgent(agent->is_string() ? agent->get<std::string>()
                                                : platform::format("%@", *agent));
  }
  // Focus without a tap, and the dark keyboard when asked for.
  keyboardDisplayDoesNotRequireUserAction();
  if (orvaneBoolSettingForKey(settings, "KeyboardAppearanceDark", false)) {
    setKeyboardAppearanceDark();
  }
  // The preferences the web view itself takes.
  updateSettings(settings);
  platform::log("%@",
                std::string("OVNWKWebViewEngine will reload WKWebView if required on resume"));
  // Back in the foreground, a web view whose content process died reloads; below 13.4 a
  // hidden keyboard must not leave the page scrolled past its end.
  std::weak_ptr<OVNWKWebViewEngine> weakSelf = self;
  observers_.push_back(platform::observe(platform::kApplicationWillEnterForegroundNotification,
                                         nullptr, [weakSelf](const platform::Notification&) {
                                           if (auto strong = weakSelf.lock())
                                             strong->onAppWillEnterForeground();
                                         }));
  if (!platform::Device::current().systemVersionAtLeast("13.4")) {
    observers_.push_back(platform::observe(platform::kKeyboardWillHideNotification, nullptr,
                                           [weakSelf](const platform::Notification&) {
                                             if (auto strong = weakSelf.lock()) {
                                               strong->keyboardWillHide();
                                             }
                                           }));
  }
  platform::log("Using Vorna WKWebView");
}

std::shared_ptr<platform::WebViewConfiguration> OVNWKWebViewEngine::createConfigurationFromSettings(
    const std::optional<json>& settings) {
  auto configuration = platform::WebViewConfiguration::create();
  configuration->processPool = OVNWKProcessPoolFactory::sharedFactory().sharedProcessPool();
  configuration->mediaTypesRequiringUserActionForPlayback = platform::AudiovisualMediaTypeNone;
  if (!settings) return configuration;

  if (!orvaneBoolSettingForKey(*settings, "WKSuspendInBackground", true)) {
    bool atLeast122 = platform::Device::current().systemVersionAtLeast("12.2");
    platform::log(atLeast122 ? "iOS 12.2+ detected" : "iOS Below 12.2 detected");
    std::optional<std::vector<uint8_t>> key =
        platform::base64Decode(atLeast122 ? kForegroundPriorityKey : kForegroundPriorityKeyLegacy);
    if (key) configuration->setValueForKey(true, std::string(key->begin(), key->end()));
  }

  std::string applicationName = configuration->applicationNameForUserAgent;
  auto override = orvaneSettingForKey(*settings, "OverrideUserAgent");
  auto append = orvaneSettingForKey(*settings, "AppendUserAgent");
  // WebKit refuses a whole agent it cannot take (a '[' outside a comment, say), keeping its
  // own: the appended text is left out, and the configuration is said to be wrong.
  if (!override && append && append->is_string() &&
      !platform::WebView::isValidUserAgent("Mozilla/5.0 " + append->get<std::string>())) {
    platform::log(
        "OVNWKWebViewEngine: configuration error: AppendUserAgent %@ cannot stand in a user "
        "agent and is left out",
        platform::jsLiteral(*append));
    append.reset();
  }
  if (!override && append && append->is_string()) {
    // The platform's own application name is empty here: no leading blank then.
    applicationName = applicationName.empty()
                          ? append->get<std::string>()
                          : platform::format("%@ %@", applicationName, append->get<std::string>());
  }
  configuration->applicationNameForUserAgent = applicationName;

  configuration->allowsInlineMediaPlayback =
      orvaneBoolSettingForKey(*settings, "AllowInlineMediaPlayback", true);
  configuration->suppressesIncrementalRendering =
      orvaneBoolSettingForKey(*settings, "SuppressesIncrementalRendering", false);
  configuration->allowsAirPlayForMediaPlayback =
      orvaneBoolSettingForKey(*settings, "MediaPlaybackAllowsAirPlay", true);
  return configuration;
}

void OVNWKWebViewEngine::updateSettings(const json& settings) {
  const auto& view = platformWebView();
  if (!view) return;
  std::shared_ptr<platform::ScrollView> scrollView = view->scrollView();
  if (orvaneBoolSettingForKey(settings, "DisallowOverscroll", false) && scrollView) {
    scrollView->setBounces(false);
  }
  view->configuration()->preferences->setMinimumFontSize(
      orvaneFloatSettingForKey(settings, "MinimumFontSize", 0.0));
  view->setAllowsLinkPreview(orvaneBoolSettingForKey(settings, "AllowLinkPreview", false));
  if (scrollView) {
    scrollView->setScrollEnabled(orvaneBoolSettingForKey(settings, "ScrollEnabled", false));
  }
  view->setAllowsBackForwardNavigationGestures(
      orvaneBoolSettingForKey(settings, "AllowBackForwardNavigationGestures", false));
}

void OVNWKWebViewEngine::updateWithInfo(const json& info) {
  // Handlers and delegates are objects, which a dictionary of values cannot carry here: only
  // the preferences key applies.
  if (!info.is_object()) return;
  auto it = info.find("kOVNWebViewEngineWebViewPreferences");
  if (it != info.end() && it->is_object()) {
    json lowered = json::object();
    for (auto& [key, value] : it->items()) lowered[platform::asciiLowercase(key)] = value;
    updateSettings(lowered);
  }
}

// ---------------------------------------------------------------------------------------
// Document-start scripts

std::optional<std::string> OVNWKWebViewEngine::wkPluginScript() const {
  auto script = readBundledScript("www/wk-plugin", "OVNWKWebViewEngine: WK plugin was not found",
                                  "OVNWKWebViewEngine: WK plugin can not be loaded: %@");
  if (!script) return std::nullopt;
  return script->text + platform::format("window.WEBVIEW_SERVER_URL = '%@';", localServer_);
}

std::optional<std::string> OVNWKWebViewEngine::configScript() const {
  if (!platform::ClassRegistry::shared().hasClass("OVNVornaKeyboard")) return std::nullopt;
  bool resizes = orvaneBoolSettingForKey(settingsOrEmpty(), "KeyboardResize", true);
  return platform::format(
      "window.Vorna = window.Vorna || {};window.Vorna.keyboardPlugin=true;"
      "window.Vorna.keyboardResizes=%@",
      std::string(resizes ? "true" : "false"));
}

std::optional<std::string> OVNWKWebViewEngine::autoInjectOrvaneScript() const {
  auto script = readBundledScript("www/orvane", "OVNWKWebViewEngine: orvane.js WAS NOT FOUND",
                                  "OVNWKWebViewEngine: orvane.js can not be loaded: %@");
  if (!script) return std::nullopt;
  platform::log("OVNWKWebViewEngine: auto injecting orvane");
  // The prefix is the folder of the script as the local origin serves it: the origin's root
  // for the base folder, else the folder through "/_app_file_".
  std::string folder = std::filesystem::path(script->path).parent_path().string();
  std::string base = basePath_;
  std::error_code ec;
  bool isBase = !base.empty() && std::filesystem::equivalent(folder, base, ec);
  // The folder goes into the script's quotes as a URL path: percent-encoded, a quote too.
  std::string prefix =
      isBase ? localServer_ + "/"
             : localServer_ + "/_app_file_" +
                   replaceAll(platform::percentEncode(folder, platform::UrlCharacterSet::Path), "'",
                              "%27") +
                   "/";
  return replaceAll(script->text, kPathPrefixLine,
                    platform::format("var pathPrefix = '%@';", prefix));
}

std::string OVNWKWebViewEngine::frameGuardScript() const {
  // In a frame below the top whose origin is not the local origin, the page's script must
  // not reach the "orvane" handler: before any of the frame's own script runs, postMessage
  // is replaced for good in the frame's realm.
  return platform::format(R"JS((function () {
  if (window === window.top) return;
  var local = %@;
  try { if (window.location.origin === local) return; } catch (e) {}
  // window.webkit cannot be replaced; the handler's postMessage is, in this frame's realm,
  // for good: a frame of another origin posts into nothing.
  try {
    var handlers = window.webkit && window.webkit.messageHandlers;
    var handler = handlers && handlers.orvane;
    if (handler) {
      var proto = Object.getPrototypeOf(handler);
      var nothing = function () {};
      Object.defineProperty(proto, 'postMessage', { value: nothing, writable: false, configurable: false });
      Object.defineProperty(handler, 'postMessage', { value: nothing, writable: false, configurable: false });
    }
  } catch (e) {}
})();)JS",
                          platform::jsLiteral(localServer_));
}

// ---------------------------------------------------------------------------------------
// Script messages

void OVNWKWebViewEngine::didReceiveScriptMessage(platform::UserContentController&,
                                                 const platform::ScriptMessage& message) {
  if (message.name == "orvane") {
    handleOrvaneMessage(message);
  } else if (message.name == "stopScroll") {
    handleStopScroll();
  }
}

bool OVNWKWebViewEngine::topLevelPageMayUseBridge() const {
  if (!platformWebView()) return false;
  std::optional<std::string> text = platformWebView()->url();
  if (!text) return false;
  // Every message asks; the answer changes only with the page's URL or the admitted origins.
  if (bridgeCheck_ && bridgeCheck_->url == *text) return bridgeCheck_->allowed;
  bool allowed = false;
  if (std::optional<platform::Url> url = platform::Url::parse(*text)) {
    if (std::optional<std::string> origin = originOf(*url)) {
      allowed =
          *origin == platform::asciiLowercase(localServer_) || admittedOrigins_.count(*origin) > 0;
    }
  }
  bridgeCheck_ = BridgeCheck{*text, allowed};
  return allowed;
}

void OVNWKWebViewEngine::handleOrvaneMessage(const platform::ScriptMessage& message) {
  // The page script posts each call as JSON text, which crosses from the page without being
  // built value by value.
  if (message.body && message.body->is_string()) {
    const std::string& text = message.body->get_ref<const std::string&>();
    if (!text.empty() && text[0] == kPieceMark) {
      handleOrvanePiece(text);
    } else {
      handleOrvaneText(text);
    }
    return;
  }
  // Batches have the same limit: everything after this walks (and copies) the value by
  // recursion, which a page must not be able to drive as deep as it likes.
  if (message.body && !ovn_nestingWithinLimit(*message.body)) {
    platform::log("OVNWKWebViewEngine: orvane message nested too deep dropped");
    return;
  }
  if (!isWellFormedCommand(message.body)) {
    logMalformedMessage(message.body ? message.body->dump(-1, ' ', false,
                                                          json::error_handler_t::replace)
                                     : std::string("undefined"));
    return;
  }
  std::shared_ptr<OVNCommandQueue> queue = bridgeQueue();
  if (!queue) return;
  // Calls posted earlier still wait (a long text being parsed): this one goes behind them.
  if (queue->hasPending()) {
    queue->enqueueCommand(*message.body);
    queue->executePending();
    return;
  }
  std::shared_ptr<OVNInvokedUrlCommand> command =
      OVNInvokedUrlCommand::commandFromJson(*message.body);
  if (!command) return;
  queue->execute(command);
}

namespace {

// Reads the decimal number up to the next ":" at `at` (moved past the colon).
std::optional<std::string_view> pieceField(std::string_view text, size_t& at) {
  size_t colon = text.find(':', at);
  if (colon == std::string_view::npos || colon == at || colon - at > 19) return std::nullopt;
  std::string_view field = text.substr(at, colon - at);
  for (const char c : field) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  at = colon + 1;
  return field;
}

}  // namespace

void OVNWKWebViewEngine::dropPiecedCall(const std::string& why) {
  if (!piecedCall_) return;
  platform::log("OVNWKWebViewEngine: orvane message in pieces dropped: %@", why);
  droppedCall_ = piecedCall_->number;
  piecedCall_.reset();
}

void OVNWKWebViewEngine::handleOrvanePiece(const std::string& text) {
  size_t at = 1;
  auto number = pieceField(text, at);
  auto start = number ? pieceField(text, at) : std::nullopt;
  auto length = start ? pieceField(text, at) : std::nullopt;
  if (!length) {
    platform::log("OVNWKWebViewEngine: orvane message piece without its call dropped");
    return;
  }
  const uint64_t startUnits = std::stoull(std::string(*start));
  const uint64_t lengthUnits = std::stoull(std::string(*length));
  std::string_view part = std::string_view(text).substr(at);
  // The first piece of a call starts it, and ends a call still open: the page posts the
  // pieces of one call one after the other, so that call can never be finished.
  if (startUnits == 0) {
    dropPiecedCall("a new one began before it was whole");
    // Every unit is at least a byte.
    if (lengthUnits > kMaxPiecedText) {
      platform::log("OVNWKWebViewEngine: orvane message longer than %lu bytes dropped",
                    static_cast<unsigned long>(kMaxPiecedText));
      droppedCall_ = std::string(*number);
      return;
    }
    piecedCall_ = PiecedCall{std::string(*number), lengthUnits, 0, {}};
  } else if (!piecedCall_ || piecedCall_->number != *number ||
             piecedCall_->received != startUnits || piecedCall_->length != lengthUnits) {
    // Not the open call's next piece: a stray message, or what is left of a call cut off.
    if (droppedCall_ != *number) {
      platform::log("OVNWKWebViewEngine: orvane message piece that fits no open call dropped");
      droppedCall_ = std::string(*number);
    }
    return;
  }
  PiecedCall& call = *piecedCall_;
  if (call.text.size() + part.size() > kMaxPiecedText) {
    platform::log("OVNWKWebViewEngine: orvane message longer than %lu bytes dropped",
                  static_cast<unsigned long>(kMaxPiecedText));
    droppedCall_ = call.number;
    piecedCall_.reset();
    return;
  }
  call.received += ovn_utf16Length(part);
  call.text.append(part);
  if (call.received > call.length) {
    dropPiecedCall("its pieces are longer than it");
    return;
  }
  if (call.received < call.length) return;
  std::string whole = std::move(call.text);
  piecedCall_.reset();
  handleOrvaneText(std::move(whole));
}

void OVNWKWebViewEngine::handleOrvaneText(std::string text) {
  std::shared_ptr<OVNCommandQueue> queue = bridgeQueue();
  if (!queue) return;
  // A long text is parsed off the main thread, and the calls after it wait for it, in the
  // command queue.
  if (queue->hasPending() || text.size() >= OVNCommandQueue::kBackgroundParseThreshold) {
    if (queue->enqueueCommandText(std::move(text))) queue->executePending();
    return;
  }
  std::optional<json> value = ovn_JSONFragment(text);  // a parse failure is logged
  if (!isWellFormedCommand(value)) {
    logMalformedMessage(text);
    return;
  }
  std::shared_ptr<OVNInvokedUrlCommand> command =
      OVNInvokedUrlCommand::commandFromJson(std::move(*value));
  if (!command) return;
  queue->execute(command);
}

std::shared_ptr<OVNCommandQueue> OVNWKWebViewEngine::bridgeQueue() const {
  if (!topLevelPageMayUseBridge()) {
    platform::log(
        "OVNWKWebViewEngine: orvane message from a page that is not the app's own "
        "dropped: %@",
        platformWebView() ? platformWebView()->url().value_or("") : std::string());
    return nullptr;
  }
  std::shared_ptr<OVNViewController> controller = viewController();
  return controller ? controller->commandQueue() : nullptr;
}

void OVNWKWebViewEngine::logMalformedMessage(const std::string& text) {
  // Cut as the queue cuts a failed command's text: a page cannot flood the log.
  std::string shown(text, 0, std::min<size_t>(text.size(), 1024));
  if (text.size() > 1024) shown += "[...]";
  platform::log("OVNWKWebViewEngine: malformed orvane message dropped: %@", shown);
}

void OVNWKWebViewEngine::handleStopScroll() {
  platform::log("OVNWKWebViewEngine: handleStopScroll");
  const auto& view = platformWebView();
  if (!view) return;
  if (auto scrollView = view->scrollView()) recursiveStopScroll(*scrollView);
  view->evaluateJavaScript("window.VornaStopScroll.fire()");
}

void OVNWKWebViewEngine::recursiveStopScroll(platform::View& view) {
  if (auto* scrollView = dynamic_cast<platform::ScrollView*>(&view)) {
    if (scrollView->isScrollEnabled() && !scrollView->isHidden()) {
      scrollView->setScrollEnabled(false);
      scrollView->setScrollEnabled(true);
    }
  }
  // A copy: nothing here changes the tree, but a subview's hook might.
  std::vector<std::shared_ptr<platform::View>> subviews = view.subviews();
  for (const auto& subview : subviews) recursiveStopScroll(*subview);
}

// ---------------------------------------------------------------------------------------
// Navigation

bool OVNWKWebViewEngine::defaultResourcePolicyForURL(const platform::Url& url) {
  return url.isFileURL();
}

void OVNWKWebViewEngine::decidePolicyForNavigationAction(
    platform::WebView&, const platform::NavigationAction& action,
    platform::NavigationDecisionHandler decisionHandler) {
  std::optional<platform::Url> parsed = platform::Url::parse(action.request.url);
  if (!parsed) {
    decisionHandler(platform::NavigationActionPolicy::Cancel);
    return;
  }
  const platform::Url& url = *parsed;
  // A navigation of the page itself makes its URL the main document's, so the filter can tell
  // a script's top-level "location = 'tel:...'" from a frame's load.
  OVNURLRequest request = OVNURLRequest::requestWithURL(url);
  if (action.targetsMainFrame) {
    request.mainDocumentURL = url;
  } else if (platformWebView()) {
    if (auto current = platformWebView()->url())
      request.mainDocumentURL = platform::Url::parse(*current);
  }
  int navigationType = action.navigationType == platform::NavigationType::Other
                           ? 5
                           : static_cast<int>(action.navigationType);

  bool anyPluginAnswered = false;
  bool shouldAllowRequest = true;
  if (std::shared_ptr<OVNViewController> controller = viewController()) {
    for (const std::shared_ptr<OVNPlugin>& plugin : controller->pluginObjects().allValues()) {
      if (!plugin) continue;
      std::optional<bool> vote = plugin->shouldOverrideLoadWithRequest(request, navigationType);
      if (!vote) continue;
      anyPluginAnswered = true;
      shouldAllowRequest = *vote;
      if (!shouldAllowRequest) break;
    }
  }
  if (!anyPluginAnswered) {
    shouldAllowRequest = defaultResourcePolicyForURL(url);
    if (!shouldAllowRequest) {
      platform::NotificationCenter::defaultCenter().post(
          OVNPluginHandleOpenURLNotification, nullptr, json{{"url", url.absoluteString()}});
    }
  }
  if (!shouldAllowRequest) {
    decisionHandler(platform::NavigationActionPolicy::Cancel);
    return;
  }
  const std::string scheme = url.scheme().value_or("");
  if (scheme == "tel" || scheme == "mailto" || scheme == "facetime" || scheme == "sms" ||
      scheme == "maps") {
    platform::Application::shared().openURL(url.absoluteString(), json::object(), nullptr);
    decisionHandler(platform::NavigationActionPolicy::Cancel);
    return;
  }
  if (anyPluginAnswered) {
    if (auto origin = originOf(url); origin && admittedOrigins_.insert(*origin).second) {
      bridgeCheck_.reset();
    }
  }
  decisionHandler(platform::NavigationActionPolicy::Allow);
}

void OVNWKWebViewEngine::didStartProvisionalNavigation(platform::WebView& webView) {
  platform::NotificationCenter::defaultCenter().post(OVNPluginResetNotification,
                                                     static_cast<platform::View*>(&webView));
}

void OVNWKWebViewEngine::didCommitNavigation(platform::WebView&) {
  // Pieces of a call from the page that went make no call of the new one. Until the new page
  // is there the old one stays (a load that becomes a download leaves it), and its calls with
  // it.
  piecedCall_.reset();
  droppedCall_.reset();
}

void OVNWKWebViewEngine::releaseUserAgentLock() {
  if (std::shared_ptr<OVNViewController> controller = viewController()) {
    OVNUserAgentUtil::releaseLock(controller->userAgentLockToken());
  }
}

void OVNWKWebViewEngine::didFinishNavigation(platform::WebView& webView) {
  loadingErrorPage_ = false;
  releaseUserAgentLock();
  platform::NotificationCenter::defaultCenter().post(OVNPageDidLoadNotification,
                                                     static_cast<platform::View*>(&webView));
}

void OVNWKWebViewEngine::didFailProvisionalNavigation(platform::WebView& webView,
                                                      const platform::WebError& error) {
  didFailNavigation(webView, error);
}

void OVNWKWebViewEngine::didFailNavigation(platform::WebView& webView,
                                           const platform::WebError& error) {
  releaseUserAgentLock();
  std::string message =
      platform::format("Failed to load webpage with error: %@", error.localizedDescription);
  platform::log("%@", message);
  // A cancelled load was replaced by another one: no error page for it. A failure of the
  // error page itself shows no further error page, so failures cannot chain.
  if (error.isCancelled()) return;
  if (loadingErrorPage_) {
    loadingErrorPage_ = false;
    return;
  }
  loadErrorPage(webView, error);
}

void OVNWKWebViewEngine::loadErrorPage(platform::WebView& webView,
                                       const platform::WebError& error) {
  std::shared_ptr<OVNViewController> controller = viewController();
  if (!controller) return;
  std::optional<platform::Url> errorURL = controller->errorURL();
  if (!errorURL) return;
  std::string message =
      platform::format("Failed to load webpage with error: %@", error.localizedDescription);
  std::string encoded = platform::percentEncode(message, platform::UrlCharacterSet::Fragment);
  std::optional<platform::Url> url = errorURL->resolve(platform::format("?error=%@", encoded));
  if (!url) return;
  platform::log("%@", url->absoluteString());
  loadingErrorPage_ = true;
  webView.loadRequest(platform::URLRequest::withURL(url->absoluteString()));
}

void OVNWKWebViewEngine::webContentProcessDidTerminate(platform::WebView& webView) {
  webView.reload();
}

// ---------------------------------------------------------------------------------------
// Engine protocol

void OVNWKWebViewEngine::loadRequest(const OVNURLRequest& request) {
  if (!platformWebView()) return;
  platform::URLRequest plain = platform::URLRequest::withURL(request.url.absoluteString());
  if (server_) {
    std::optional<std::string> startFile;
    std::shared_ptr<OVNViewController> controller = viewController();
    std::shared_ptr<OVNCommandDelegate> delegate = commandDelegate();
    if (controller && delegate) {
      startFile = OVNLocalServer::startFilePath(controller->startPage(), *delegate);
    }
    plain = server_->rewriteRequest(plain, startFile);
  }
  loadingErrorPage_ = false;
  platformWebView()->loadRequest(plain);
}

// ---------------------------------------------------------------------------------------
// Foreground reload

bool OVNWKWebViewEngine::shouldReloadWebView(const std::optional<std::string>& url,
                                             const std::optional<std::string>& title) {
  return !title || (url && *url == "about:blank");
}

void OVNWKWebViewEngine::onAppWillEnterForeground() {
  const auto& view = platformWebView();
  if (!view) return;
  if (shouldReloadWebView(view->url(), view->title())) {
    platform::log("%@", std::string("OVNWKWebViewEngine reloading!"));
    view->reload();
  }
}

// ---------------------------------------------------------------------------------------
// Actions

OVNPlugin::Action OVNWKWebViewEngine::actionFor(const std::string& name) {
  static const ActionTable<OVNWKWebViewEngine> table = {
      {"getServerBasePath", &OVNWKWebViewEngine::getServerBasePath},
      {"setServerBasePath", &OVNWKWebViewEngine::setServerBasePath},
      {"persistServerBasePath", &OVNWKWebViewEngine::persistServerBasePath},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void OVNWKWebViewEngine::getServerBasePath(Command command) {
  auto delegate = commandDelegate();
  if (server_ && delegate) server_->getServerBasePath(*delegate, *command);
}

void OVNWKWebViewEngine::setServerBasePath(Command command) {
  auto delegate = commandDelegate();
  if (!server_ || !delegate) return;
  server_->setServerBasePath(*delegate, *command, platformWebView().get());
  basePath_ = server_->basePath();
}

void OVNWKWebViewEngine::persistServerBasePath(Command command) {
  if (server_) server_->persistServerBasePath(*command);
}

// ---------------------------------------------------------------------------------------
// Keyboard, focus and scroll adjustments

void OVNWKWebViewEngine::applyScrollViewInsetFix(platform::WebView& webView) {
  // The scroll views that WebKit made for the web view: its own and any below it.
  std::function<void(platform::View&)> walk = [&](platform::View& view) {
    if (auto* scrollView = dynamic_cast<platform::ScrollView*>(&view)) {
      scrollView->setContentInsetAdjustmentBehavior(
          platform::ContentInsetAdjustmentBehavior::Never);
    }
    for (const auto& subview : view.subviews()) walk(*subview);
  };
  if (auto scrollView = webView.scrollView()) walk(*scrollView);
}

void OVNWKWebViewEngine::keyboardDisplayDoesNotRequireUserAction() {
  OVNWKContentViewHooks::installFocusWithoutUserAction(
      OVNWKContentViewHooks::focusFormForSystemVersion(
          platform::Device::current().systemVersion()));
}

void OVNWKWebViewEngine::setKeyboardAppearanceDark() {
  // The WebKit content view answers the dark appearance (its class may be absent).
  platform::TextInputRoles::shared().setAppearanceGetter(
      platform::TextInputRole::WebKitContentView,
      [] { return platform::KeyboardAppearance::Dark; });
}

void OVNWKWebViewEngine::keyboardWillHide() {
  const auto& view = platformWebView();
  if (!view) return;
  std::shared_ptr<platform::ScrollView> scrollView = view->scrollView();
  if (!scrollView) return;
  platform::EdgeInsets inset = scrollView->adjustedContentInset();
  double limit = std::max(0.0, scrollView->contentSize().height + inset.top + inset.bottom -
                                   scrollView->frame().size.height);
  platform::Point offset = scrollView->contentOffset();
  if (offset.y > limit) scrollView->setContentOffset(platform::Point{offset.x, limit});
}

// ---------------------------------------------------------------------------------------

void registerWebViewEngineClasses() {
  registerWebViewEngineClass<OVNWKWebViewEngine>("OVNWKWebViewEngine");
}
