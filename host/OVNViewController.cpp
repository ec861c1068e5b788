/*
 * Hosts the app's web view. On viewDidLoad it reads the config file through OVNConfigParser into
 * the plugin map, the startup list and the settings, creates a web view engine chosen by the
 * settings and starts the listed plugins. It then waits for the shared user-agent lock before it
 * loads the start page or an error page. Plugins are made lazily by getCommandInstance from the
 * lower-cased service name and kept by class name in OVNPluginObjects, each wired to this
 * controller and the command delegate. Application notifications become document events evaluated
 * in the page. The controller must be owned by a shared_ptr before sharedInit or viewDidLoad runs,
 * since both call shared_from_this.
 */
#include "host/OVNViewController.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "host/OVNTimer.h"
#include "host/OVNUserAgentUtil.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/config/OVNConfigParser.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"

namespace {

// Timeout given to start-page requests, both in viewDidLoad and in checkAndReinitViewUrl.
constexpr double kStartPageTimeout = 20;

bool contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}

// Yields a value only when the setting exists and is a JSON string; a number or bool under that
// name counts as absent.
std::optional<std::string> stringSetting(const nlohmann::json& settings, const char* name) {
  std::optional<nlohmann::json> value = orvaneSettingForKey(settings, name);
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when from is at or past the end, so callers check the length before calling.
bool allHex(const std::string& text, size_t from) {
  for (size_t i = from; i < text.size(); ++i) {
    if (!isHexDigit(text[i])) return false;
  }
  return true;
}

// ^(#[0-9A-F]{3}|(0x|#)([0-9A-F]{2})?[0-9A-F]{6})$, ignoring case.
bool isColorText(const std::string& text) {
  // Short form: '#' plus exactly three hex digits, such as "#f0a".
  if (text.size() == 4 && text[0] == '#') return allHex(text, 1);
  size_t prefix = 0;
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    prefix = 2;
  } else if (!text.empty() && text[0] == '#') {
    prefix = 1;
  } else {
    return false;
  }
  // Counts the digits after the prefix: "#FF0000" leaves 6 and "0x80FF0000" leaves 8; any other
  // count is rejected.
  size_t digits = text.size() - prefix;
  return (digits == 6 || digits == 8) && allHex(text, prefix);
}

// Resolves a page path in the web folder through the command delegate.
std::optional<platform::Url> bundleFileURL(const std::shared_ptr<OVNCommandDelegate>& delegate,
                                           const std::string& page) {
  // Any failing step gives no URL: no delegate, a page that does not parse, or a path the delegate
  // cannot resolve.
  if (!delegate) return std::nullopt;
  std::optional<platform::Url> pageURL = platform::Url::parse(page);
  if (!pageURL) return std::nullopt;
  // Only the decoded path is looked up, so "index.html?x=1" resolves index.html; appUrl puts the
  // query back on itself.
  std::optional<std::string> path = delegate->pathForResource(pageURL->decodedPath());
  if (!path) return std::nullopt;
  return platform::Url::fileURLWithPath(*path);
}

// Removes one entry of the temporary folder without following symbolic links.
// Deletes one entry of the walk below tmp, a folder after its contents; an entry that cannot
// go is logged with its own path and error, and the walk goes on.
int removeVisited(const char* path, const struct stat* /*info*/, int type, struct FTW* walk) {
  if (walk->level == 0) return 0;  // tmp itself stays
  // With FTW_DEPTH a folder arrives (FTW_DP) after its contents; an unreadable folder (FTW_DNR) is
  // still tried with rmdir. Files and, under FTW_PHYS, links themselves go by unlink.
  int rc = (type == FTW_DP || type == FTW_DNR) ? ::rmdir(path) : ::unlink(path);
  if (rc != 0) {
    platform::log("Failed to delete: %@ (error: %@)", std::string(path),
                  std::string(std::strerror(errno)));
  }
  // Returning 0 keeps nftw walking after a failed entry.
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Plugin objects

std::shared_ptr<OVNPlugin> OVNPluginObjects::objectForKey(const std::string& key) const {
  // A linear search over pairs in insertion order; the first match wins.
  for (const auto& [k, plugin] : entries_) {
    if (k == key) return plugin;
  }
  return nullptr;
}

void OVNPluginObjects::setObject(std::shared_ptr<OVNPlugin> plugin, const std::string& key) {
  // A null plugin means removal, so setObject never stores a null entry.
  if (!plugin) {
    removeObjectForKey(key);
    return;
  }
  // Replacing keeps the key's position, so allKeys and allValues stay in first-registration order.
  for (auto& entry : entries_) {
    if (entry.first == key) {
      entry.second = std::move(plugin);
      return;
    }
  }
  entries_.emplace_back(key, std::move(plugin));
}

void OVNPluginObjects::removeObjectForKey(const std::string& key) {
  // Removes every entry with the key; a missing key changes nothing.
  std::erase_if(entries_, [&](const auto& entry) { return entry.first == key; });
}

std::vector<std::string> OVNPluginObjects::allKeys() const {
  std::vector<std::string> keys;
  for (const auto& entry : entries_) keys.push_back(entry.first);
  return keys;
}

std::vector<std::shared_ptr<OVNPlugin>> OVNPluginObjects::allValues() const {
  std::vector<std::shared_ptr<OVNPlugin>> values;
  for (const auto& entry : entries_) values.push_back(entry.second);
  return values;
}

// ---------------------------------------------------------------------------------------------
// Construction and teardown

OVNViewController::OVNViewController() = default;

void OVNViewController::sharedInit() {
  // Repeat calls return at once, so the queue, the delegate and the observers are made only once.
  if (initialized_) return;
  // shared_from_this requires that a shared_ptr already owns the controller.
  auto self = std::static_pointer_cast<OVNViewController>(shared_from_this());
  auto& registry = platform::ClassRegistry::shared();
  std::shared_ptr<OVNBridgeHost> host = self;
  // Both are made by class name through the registry, with this controller as bridge host. Later
  // code checks each one for null before use.
  commandQueue_ = registry.create<OVNCommandQueue>("OVNCommandQueue", host);
  commandDelegate_ = registry.create<OVNCommandDelegate>("OVNCommandDelegateImpl", host);

  // The observers hold only a weak pointer, so a notification that arrives after destruction calls
  // no handler.
  std::weak_ptr<OVNViewController> weakSelf = self;
  auto observe = [&](const char* name,
                     void (OVNViewController::*handler)(const platform::Notification&)) {
    observers_.push_back(
        platform::observe(name, nullptr, [weakSelf, handler](const platform::Notification& n) {
          if (auto strong = weakSelf.lock()) ((*strong).*handler)(n);
        }));
  };
  observe(platform::kApplicationWillTerminateNotification, &OVNViewController::onAppWillTerminate);
  observe(platform::kApplicationWillResignActiveNotification,
          &OVNViewController::onAppWillResignActive);
  observe(platform::kApplicationDidBecomeActiveNotification,
          &OVNViewController::onAppDidBecomeActive);
  observe(platform::kApplicationWillEnterForegroundNotification,
          &OVNViewController::onAppWillEnterForeground);
  observe(platform::kApplicationDidEnterBackgroundNotification,
          &OVNViewController::onAppDidEnterBackground);

  auto bundle = platform::Bundle::mainBundle();
  auto info = [&](const char* key) -> std::optional<nlohmann::json> {
    return bundle ? bundle->objectForInfoDictionaryKey(key) : std::nullopt;
  };
  // Falls back to the single value 1 when the key is absent or holds no known name.
  supportedOrientations_ = parseInterfaceOrientations(info("UISupportedInterfaceOrientations"));

  platform::log("Fennor Orvane native platform version %@ is starting.",
                platform::format("%d.%d.%d", 5, 0, 1));
  bool deviceMultitasking = platform::Device::current().isMultitaskingSupported();
  bool exitsOnSuspend = platform::integerValue(info("UIApplicationExitsOnSuspend")) != 0;
  // The App flag is the inverse of the key: an app that exits on suspend logs App: NO.
  platform::log("Multi-tasking -> Device: %@, App: %@", deviceMultitasking ? "YES" : "NO",
                exitsOnSuspend ? "NO" : "YES");
  initialized_ = true;
}

OVNViewController::~OVNViewController() {
  // Observers go first, so no notification reaches the controller while it is torn down; then the
  // lock passes to the next waiter. A token of 0 (never granted) makes releaseLock return at once.
  observers_.clear();
  platform::NotificationCenter::defaultCenter().removeObserver(this);
  OVNUserAgentUtil::releaseLock(&userAgentLockToken_);
  if (commandQueue_) commandQueue_->dispose();
  for (const auto& plugin : pluginObjects_.allValues()) plugin->dispose();
  // The page is blanked before the plugins are dropped and the view removed; the engine is reset
  // last.
  if (webViewEngine_) webViewEngine_->loadHTMLString("about:blank", std::nullopt);
  pluginObjects_.removeAllObjects();
  if (auto webView = this->webView()) webView->removeFromSuperview();
  webViewEngine_.reset();
}

// ---------------------------------------------------------------------------------------------
// Configuration

void OVNViewController::loadSettings() {
  // The parser fills this local delegate; its results are moved out before it goes away.
  OVNConfigParser delegate;
  parseSettingsWithParser(delegate);
  pluginsMap_ = std::move(delegate.pluginsDict());
  startupPluginNames_ = std::move(delegate.startupPluginNames());
  settings_ = std::move(delegate.settings());
  // Values set on the controller before loading win: the folder and the start page take defaults
  // only while empty, and the config's start page comes before "index.html".
  if (wwwFolderName_.empty()) wwwFolderName_ = "www";
  if (delegate.startPage() && startPage_.empty()) startPage_ = *delegate.startPage();
  if (startPage_.empty()) startPage_ = "index.html";
  // Existing plugin objects are dropped, so getCommandInstance makes new instances against the new
  // map.
  pluginObjects_.removeAllObjects();
}

void OVNViewController::parseSettingsWithParser(OVNXMLParserDelegate& delegate) {
  std::optional<std::string> path = configFilePath();
  std::shared_ptr<OVNXMLParser> parser =
      path ? OVNXMLParser::createWithContentsOfFile(*path) : nullptr;
  // Kept after parsing, or null when the parser could not be made. configFilePath may throw before
  // this, leaving configParser_ unchanged.
  configParser_ = parser;
  if (!parser) {
    platform::log("Failed to initialize XML parser.");
    return;
  }
  // The delegate is the caller's: the kept parser must not point at it once this returns,
  // also when a parse error ends the parse with an exception.
  struct DelegateScope {
    OVNXMLParser& parser;
    ~DelegateScope() { parser.setDelegate(nullptr); }
  } scope{*parser};
  parser->setDelegate(&delegate);
  parser->parse();
}

std::optional<std::string> OVNViewController::configFilePath() const {
  // A relative name is looked up in the main bundle; an absolute path is used as given but must
  // exist. Each failure throws OVNConfigurationError instead of returning no value.
  std::string name = configFile_.empty() ? "config.xml" : configFile_;
  std::string path = name;
  if (name.empty() || name[0] != '/') {
    auto bundle = platform::Bundle::mainBundle();
    std::optional<std::string> found = bundle ? bundle->pathForResource(name) : std::nullopt;
    if (!found) {
      throw OVNConfigurationError(
          platform::format("ERROR: %@ not found in the main bundle!", name));
    }
    path = *found;
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    throw OVNConfigurationError(platform::format(
        "ERROR: %@ does not exist. Please run orvane-ios/bin/orvane_plist_to_config_xml "
        "path/to/project.",
        path));
  }
  return path;
}

// ---------------------------------------------------------------------------------------------
// View life cycle

void OVNViewController::viewDidLoad() {
  platform::ViewController::viewDidLoad();
  // Settings come first: the backup type, the engine choice, the start page and the startup
  // plugins all read them.
  loadSettings();

  std::string backupType = "cloud";
  if (auto backup = stringSetting(settings_, "BackupWebStorage")) backupType = *backup;
  // Writes the chosen type back, so later readers see "cloud" when the config set none.
  setOrvaneSetting(settings_, backupType, "BackupWebStorage");
  // The web storage backup class moves the web view's storage before any web view exists.
  platform::ClassRegistry::shared().callOperation(
      "OVNLocalStorage", "__fixupDatabaseLocationsWithBackupType", backupType);

  // The engine choice and appUrl both need the loaded settings, so the web view is created only
  // after loadSettings.
  if (!webView()) createBrelView();

  // With local backup the localstorage service also starts, if the config maps it. If it is then
  // listed twice, the second getCommandInstance returns the instance already made.
  if (backupType == "local" && pluginsMap_.count("localstorage")) {
    startupPluginNames_.push_back("localstorage");
  }
  if (!startupPluginNames_.empty()) {
    // Each plugin gets its own timer, plus one for the whole loop; each stop logs the time.
    OVNTimer::start("TotalPluginStartup");
    // A copy: a plugin's initialiser may register further services.
    for (const std::string& name : std::vector<std::string>(startupPluginNames_)) {
      OVNTimer::start(name);
      getCommandInstance(name);
      OVNTimer::stop(name);
    }
    OVNTimer::stop("TotalPluginStartup");
  }

  // Computed now, before waiting for the lock, so the callback loads the URL as it stood during
  // viewDidLoad.
  std::optional<platform::Url> startURL = appUrl();
  auto self = std::static_pointer_cast<OVNViewController>(shared_from_this());
  // The callback holds the controller: a waiting controller stays alive until its turn.
  OVNUserAgentUtil::acquireLock([self, startURL](int64_t lockToken) {
    self->setLockToken(lockToken);
    auto engine = self->webViewEngine_;
    // With a start URL only that request is made; without an engine nothing loads.
    if (startURL) {
      if (engine) {
        engine->loadRequest(OVNURLRequest::requestWithURL(
            *startURL, OVNURLRequestCachePolicy::UseProtocolCachePolicy, kStartPageTimeout));
      }
      return;
    }
    // No start page: the message is logged, then sent to ErrorUrl as an "error" query, else shown
    // as inline HTML.
    std::string message = platform::format("ERROR: Start Page at '%@/%@' was not found.",
                                           self->wwwFolderName_, self->startPage_);
    platform::log(message);
    std::optional<platform::Url> errorURL = self->errorURL();
    if (errorURL) {
      // Percent-encoded, so the spaces in the message become %20 and the query stays one
      // parameter.
      std::string encoded = platform::percentEncode(message, platform::UrlCharacterSet::Path);
      std::optional<platform::Url> url = errorURL->resolve(platform::format("?error=%@", encoded));
      if (url) {
        platform::log(url->absoluteString());
        if (engine) engine->loadRequest(OVNURLRequest::requestWithURL(*url));
        return;
      }
    }
    if (engine) {
      engine->loadHTMLString(platform::format("<html><body> %@ </body></html>", message),
                             std::nullopt);
    }
  });

  if (auto view = webView()) {
    std::optional<platform::Color> color =
        colorFromColorString(stringSetting(settings_, "BackgroundColor"));
    // An absent or malformed BackgroundColor leaves the view clear.
    view->setBackgroundColor(color.value_or(platform::Color::clear()));
  }
}

void OVNViewController::viewDidUnload() {
  platform::ViewController::viewDidUnload();
}

void OVNViewController::viewWillAppear(bool animated) {
  platform::ViewController::viewWillAppear(animated);
  // Each life-cycle hook calls the base class first, then posts the matching notification to any
  // observer.
  platform::NotificationCenter::defaultCenter().post(OVNViewWillAppearNotification);
}

void OVNViewController::viewDidAppear(bool animated) {
  platform::ViewController::viewDidAppear(animated);
  platform::NotificationCenter::defaultCenter().post(OVNViewDidAppearNotification);
}

void OVNViewController::viewWillDisappear(bool animated) {
  platform::ViewController::viewWillDisappear(animated);
  platform::NotificationCenter::defaultCenter().post(OVNViewWillDisappearNotification);
}

void OVNViewController::viewDidDisappear(bool animated) {
  platform::ViewController::viewDidDisappear(animated);
  platform::NotificationCenter::defaultCenter().post(OVNViewDidDisappearNotification);
}

void OVNViewController::viewWillLayoutSubviews() {
  platform::ViewController::viewWillLayoutSubviews();
  platform::NotificationCenter::defaultCenter().post(OVNViewWillLayoutSubviewsNotification);
}

void OVNViewController::viewDidLayoutSubviews() {
  platform::ViewController::viewDidLayoutSubviews();
  platform::NotificationCenter::defaultCenter().post(OVNViewDidLayoutSubviewsNotification);
}

void OVNViewController::viewWillTransitionToSize(platform::Size size) {
  platform::ViewController::viewWillTransitionToSize(size);
  // The new size travels in the user info under "width" and "height".
  platform::NotificationCenter::defaultCenter().post(
      OVNViewWillTransitionToSizeNotification, nullptr,
      {{"width", size.width}, {"height", size.height}});
}

void OVNViewController::didReceiveMemoryWarning() {
  // Any plugin with a pending operation holds back the base class's purge; every pending plugin is
  // logged, not only the first.
  bool pending = false;
  for (const auto& plugin : pluginObjects_.allValues()) {
    if (plugin->hasPendingOperation()) {
      platform::log(
          "Plugin '%@' has a pending operation, memory purge is delayed for "
          "didReceiveMemoryWarning.",
          plugin->className());
      pending = true;
    }
  }
  if (!pending) platform::ViewController::didReceiveMemoryWarning();
}

// ---------------------------------------------------------------------------------------------
// Start page, error page, scheme

std::optional<platform::Url> OVNViewController::appUrl() const {
  // Tried in order: a start page with a scheme, a folder with a scheme (folder F and page P give
  // "F/P"), a folder that is a .bundle or .framework, and last the web folder through the command
  // delegate.
  if (contains(startPage_, "://")) return platform::Url::parse(startPage_);
  if (contains(wwwFolderName_, "://")) {
    return platform::Url::parse(platform::format("%@/%@", wwwFolderName_, startPage_));
  }
  if (contains(wwwFolderName_, ".bundle") || contains(wwwFolderName_, ".framework")) {
    std::string folder = wwwFolderName_;
    auto main = platform::Bundle::mainBundle();
    // A relative bundle folder is taken as relative to the main bundle's path.
    if (!folder.empty() && folder[0] != '/' && main) folder = main->bundlePath() + "/" + folder;
    auto bundle = platform::Bundle::bundleWithPath(folder);
    std::optional<std::string> path = bundle ? bundle->pathForResource(startPage_) : std::nullopt;
    if (!path) return std::nullopt;
    return platform::Url::fileURLWithPath(*path);
  }
  std::optional<platform::Url> url = bundleFileURL(commandDelegate_, startPage_);
  if (!url) return std::nullopt;
  // The delegate saw only the path, so a query or fragment in the start page is resolved back onto
  // the file URL: "index.html?x=1" ends as the file URL of index.html with "?x=1".
  size_t mark = startPage_.find_first_of("?#");
  if (mark != std::string::npos) return url->resolve(std::string_view(startPage_).substr(mark));
  return url;
}

std::optional<platform::Url> OVNViewController::errorURL() const {
  std::optional<std::string> value = stringSetting(settings_, "ErrorUrl");
  if (!value) return std::nullopt;
  // A value with a scheme is used as given; otherwise it is a page in the web folder.
  if (contains(*value, "://")) return platform::Url::parse(*value);
  return bundleFileURL(commandDelegate_, *value);
}

std::optional<std::string> OVNViewController::appURLScheme() const {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  std::optional<nlohmann::json> types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes");
  // Only the first scheme of the first URL type counts; any other shape gives no scheme.
  if (!types || !types->is_array() || types->empty() || !(*types)[0].is_object()) {
    return std::nullopt;
  }
  auto schemes = (*types)[0].find("CFBundleURLSchemes");
  if (schemes == (*types)[0].end() || !schemes->is_array() || schemes->empty() ||
      !(*schemes)[0].is_string()) {
    return std::nullopt;
  }
  return (*schemes)[0].get<std::string>();
}

// ---------------------------------------------------------------------------------------------
// User agent

std::string OVNViewController::userAgent() {
  // Computed once and then cached. baseUserAgent_ beats OverrideUserAgent, which beats the
  // platform text; base "X" with AppendUserAgent "App/1" gives "X App/1". An empty platform text
  // is cached here too.
  if (!userAgent_) {
    std::string base;
    if (baseUserAgent_) {
      base = *baseUserAgent_;
    } else if (auto override = stringSetting(settings_, "OverrideUserAgent")) {
      base = *override;
    } else {
      base = OVNUserAgentUtil::originalUserAgent();
    }
    if (auto append = stringSetting(settings_, "AppendUserAgent")) {
      userAgent_ = platform::format("%@ %@", base, *append);
    } else {
      userAgent_ = base;
    }
  }
  return *userAgent_;
}

void OVNViewController::setLockToken(int64_t lockToken) {
  // Stored for the destructor's releaseLock; setUserAgent then registers the default only while
  // this token holds the lock.
  userAgentLockToken_ = lockToken;
  OVNUserAgentUtil::setUserAgent(userAgent(), lockToken);
}

// ---------------------------------------------------------------------------------------------
// Engine choice

std::shared_ptr<platform::View> OVNViewController::newOrvaneViewWithFrame(platform::Rect frame) {
  // The engine name comes from OrvaneWebViewEngine, else OrvaneDefaultWebViewEngine, else
  // "OVNUIWebViewEngine"; the default name also serves as the fallback.
  std::string fallbackName =
      stringSetting(settings_, "OrvaneDefaultWebViewEngine").value_or("OVNUIWebViewEngine");
  std::string engineName = stringSetting(settings_, "OrvaneWebViewEngine").value_or(fallbackName);

  auto& registry = platform::ClassRegistry::shared();
  auto make = [&](const std::string& name) -> std::shared_ptr<OVNWebViewEngineProtocol> {
    // Tried first as an engine made with the frame, then as a plugin that may also implement the
    // engine protocol.
    if (auto engine = registry.create<OVNWebViewEngineProtocol>(name, frame)) return engine;
    // A class made with a frame that is not an engine does not count.
    return std::dynamic_pointer_cast<OVNWebViewEngineProtocol>(
        registry.create<OVNPlugin>(name, frame));
  };

  std::shared_ptr<OVNWebViewEngineProtocol> engine = make(engineName);
  if (engine) {
    std::optional<platform::Url> start = appUrl();
    // An engine that cannot load the start URL is dropped in favour of the fallback; with no start
    // URL the first engine is kept.
    if (start && !engine->canLoadRequest(OVNURLRequest::requestWithURL(*start))) engine.reset();
  }
  // The fallback is tried once, without the start-URL check; when both names match, the same class
  // is made again.
  if (!engine) engine = make(fallbackName);
  webViewEngine_ = engine;
  if (!engine) {
    // Without an engine the window stays blank: say why (the app delegate ends start-up).
    platform::log("OVNViewController: no web view engine: neither %@ nor %@ can be made",
                  engineName, fallbackName);
    return nullptr;
  }
  if (auto plugin = std::dynamic_pointer_cast<OVNPlugin>(engine)) {
    // An engine that is also a plugin is registered under the engine name, so it gets the
    // controller, the delegate and pluginInitialize like any service.
    registerPlugin(plugin, engineName);
  }
  return engine->engineWebView();
}

void OVNViewController::createBrelView() {
  std::shared_ptr<platform::View> root = view();
  std::shared_ptr<platform::View> webView = newOrvaneViewWithFrame(root->bounds());
  // Without an engine the root view gets no web view, and viewDidLoad later finds webView() null.
  if (!webView) return;
  webView->setAutoresizingMask(platform::AutoresizingFlexibleWidth |
                               platform::AutoresizingFlexibleHeight);
  root->addSubview(webView);
  // Sent to the back so the root's other subviews stay on top.
  root->sendSubviewToBack(webView);
}

// ---------------------------------------------------------------------------------------------
// Helpers

std::optional<platform::Color> OVNViewController::colorFromColorString(
    const std::optional<std::string>& colorString) {
  if (!colorString) return std::nullopt;
  std::string text = *colorString;
  if (!isColorText(text)) return std::nullopt;
  if (text.size() == 4 && text[0] == '#') {
    // The short form doubles each digit: "#f0a" becomes "#ff00aa".
    text = {'#', text[1], text[1], text[2], text[2], text[3], text[3]};
  }
  // The pattern admits "0X" as well: it is read as "0x", so it widens to an opaque colour too.
  if (text.size() >= 2 && text[0] == '0' && text[1] == 'X') text[1] = 'x';
  // "#RRGGBB" and "#AARRGGBB" take the "0x" prefix. An 8-character text (0x plus 6 digits) gets
  // full alpha: "0xFF0000" becomes "0xFFFF0000".
  if (text[0] == '#') text = "0x" + text.substr(1);
  if (text.size() == 8) text = "0xFF" + text.substr(2);
  // Read as ARGB: 0x80FF0000 gives red 1.0, green 0, blue 0 and alpha 128/255, about 0.5.
  uint32_t value = static_cast<uint32_t>(std::stoul(text.substr(2), nullptr, 16));
  return platform::Color::rgba(((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0,
                               (value & 0xFF) / 255.0, ((value >> 24) & 0xFF) / 255.0);
}

std::vector<int> OVNViewController::parseInterfaceOrientations(
    const std::optional<nlohmann::json>& list) {
  std::vector<int> result;
  if (list && list->is_array()) {
    for (const auto& item : *list) {
      // Entries that are not strings, and names that are not listed, are skipped.
      if (!item.is_string()) continue;
      const std::string& text = item.get_ref<const std::string&>();
      if (text == "UIInterfaceOrientationPortrait") {
        result.push_back(1);
      } else if (text == "UIInterfaceOrientationPortraitUpsideDown") {
        result.push_back(2);
      } else if (text == "UIInterfaceOrientationLandscapeLeft") {
        result.push_back(4);
      } else if (text == "UIInterfaceOrientationLandscapeRight") {
        result.push_back(3);
      }
    }
  }
  // An empty result becomes the single value 1, the same default sharedInit gets for a missing
  // key.
  if (result.empty()) result.push_back(1);
  return result;
}

bool OVNViewController::supportsOrientation(int orientation) const {
  return std::find(supportedOrientations_.begin(), supportedOrientations_.end(), orientation) !=
         supportedOrientations_.end();
}

OVNViewController::Extensions& OVNViewController::extensions() {
  // One process-wide set of hooks, shared by every controller; an unset hook falls back to the
  // host's or base class's answer.
  static Extensions installed;
  return installed;
}

bool OVNViewController::shouldAutorotate() const {
  auto& answer = extensions().shouldAutorotate;
  return answer ? answer(*this) : hostShouldAutorotate();
}

bool OVNViewController::prefersStatusBarHidden() const {
  auto& answer = extensions().prefersStatusBarHidden;
  return answer ? answer(*this) : ViewController::prefersStatusBarHidden();
}

platform::StatusBarStyle OVNViewController::preferredStatusBarStyle() const {
  auto& answer = extensions().preferredStatusBarStyle;
  return answer ? answer(*this) : ViewController::preferredStatusBarStyle();
}

unsigned OVNViewController::supportedInterfaceOrientations() const {
  unsigned mask = 0;
  for (int orientation : supportedOrientations_) {
    // Each value n from 1 to 4 sets bit n, so the list {1, 3} gives 2 + 8 = 10; other values are
    // ignored.
    if (orientation >= 1 && orientation <= 4) mask |= 1u << orientation;
  }
  return mask;
}

bool OVNViewController::isUrlEmpty(const std::optional<platform::Url>& url) const {
  // Absent, empty and "about:blank" all count as no page.
  return !url || url->absoluteString().empty() || url->absoluteString() == "about:blank";
}

bool OVNViewController::checkAndReinitViewUrl() {
  // Reloads the start page only when the engine shows no page; returns whether a load was started.
  if (!webViewEngine_ || !isUrlEmpty(webViewEngine_->URL())) return false;
  std::optional<platform::Url> url = appUrl();
  if (!url) return false;
  webViewEngine_->loadRequest(OVNURLRequest::requestWithURL(
      *url, OVNURLRequestCachePolicy::UseProtocolCachePolicy, kStartPageTimeout));
  return true;
}

// ---------------------------------------------------------------------------------------------
// Application observers

void OVNViewController::fireDocumentEvent(const std::string& script, bool scheduled) {
  // Each document event first restores the start page if the web view went blank. Unscheduled
  // events pass false as evalJs's second argument; scheduled ones use its one-argument form.
  checkAndReinitViewUrl();
  if (!commandDelegate_) return;
  if (scheduled) {
    commandDelegate_->evalJs(script);
  } else {
    commandDelegate_->evalJs(script, false);
  }
}

void OVNViewController::onAppWillResignActive(const platform::Notification&) {
  fireDocumentEvent("orvane.fireDocumentEvent('resign');", false);
}

void OVNViewController::onAppDidEnterBackground(const platform::Notification&) {
  fireDocumentEvent("orvane.fireDocumentEvent('pause', null, true);", false);
}

void OVNViewController::onAppWillEnterForeground(const platform::Notification&) {
  fireDocumentEvent("orvane.fireDocumentEvent('resume');", true);
}

void OVNViewController::onAppDidBecomeActive(const platform::Notification&) {
  fireDocumentEvent("orvane.fireDocumentEvent('active');", true);
}

void OVNViewController::onAppWillTerminate(const platform::Notification&) {
  // Only the app's private tmp is emptied; each entry goes without following links, and the
  // folder itself stays.
  std::string tmp = platform::Sandbox::temporaryDirectory();
  // With no temporary folder path nothing is walked.
  if (tmp.empty()) return;
  ::nftw(tmp.c_str(), removeVisited, 16, FTW_DEPTH | FTW_PHYS);
}

// ---------------------------------------------------------------------------------------------
// Plugin registry

std::shared_ptr<OVNPlugin> OVNViewController::getCommandInstance(const std::string& pluginName) {
  // Every command asks. The service names are kept lower-cased: a name that already is
  // needs no work, another one is lower-cased into a buffer kept for the purpose.
  const bool lowerCase = std::none_of(pluginName.begin(), pluginName.end(),
                                      [](char c) { return c >= 'A' && c <= 'Z'; });
  // "Camera" is copied into lookupKey_ as "camera"; "camera" is looked up as given.
  if (!lowerCase) {
    lookupKey_.assign(pluginName);
    for (char& c : lookupKey_) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
    }
  }
  auto mapped = pluginsMap_.find(lowerCase ? pluginName : lookupKey_);
  // An unmapped name gives null. A mapped one returns the instance already stored under its class
  // name, so each class is made at most once per controller.
  if (mapped == pluginsMap_.end()) return nullptr;
  if (auto existing = pluginObjects_.objectForKey(mapped->second)) return existing;
  // A copy from here on: making and registering the plugin may change the map.
  const std::string className = mapped->second;

  auto& registry = platform::ClassRegistry::shared();
  // Made with the engine as argument. If the plain class name is unknown, the executable name, a
  // dot and the class name are tried.
  std::shared_ptr<OVNPlugin> plugin = registry.create<OVNPlugin>(className, webViewEngine_);
  if (!plugin) {
    plugin = registry.create<OVNPlugin>(
        platform::format("%@.%@", registry.executableName(), className), webViewEngine_);
  }
  if (!plugin) {
    platform::log("OVNPlugin class %@ (pluginName: %@) does not exist.", className, pluginName);
    return nullptr;
  }
  registerPlugin(plugin, className);
  return plugin;
}

void OVNViewController::registerPlugin(const std::shared_ptr<OVNPlugin>& plugin,
                                       const std::string& className) {
  if (!plugin) return;
  // Controller and delegate are set and the plugin is stored before pluginInitialize, so an
  // initialiser that looks itself up finds this instance.
  plugin->setViewController(std::static_pointer_cast<OVNViewController>(shared_from_this()));
  plugin->setCommandDelegate(commandDelegate_);
  pluginObjects_.setObject(plugin, className);
  plugin->pluginInitialize();
}

void OVNViewController::registerPluginWithPluginName(const std::shared_ptr<OVNPlugin>& plugin,
                                                     const std::string& pluginName) {
  if (!plugin) return;
  std::string className = plugin->className();
  // Maps the lower-cased service name to the plugin's class, so a later getCommandInstance finds
  // this instance; an existing mapping for that name is replaced.
  pluginsMap_[platform::asciiLowercase(pluginName)] = className;
  registerPlugin(plugin, className);
}

// ---------------------------------------------------------------------------------------------
// Bridge host

std::shared_ptr<platform::View> OVNViewController::webView() const {
  return webViewEngine_ ? webViewEngine_->engineWebView() : nullptr;
}

std::optional<std::string> OVNViewController::wwwFolderPath() const {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return std::nullopt;
  // An empty folder name falls back to "www", as in loadSettings.
  return bundle->pathForResource(wwwFolderName_.empty() ? "www" : wwwFolderName_);
}

bool OVNViewController::isAppOwnPage() const {
  if (!webViewEngine_) return false;
  // The engine's own answer decides whenever it gives one; otherwise the URL is checked and the
  // result cached.
  if (std::optional<bool> admitted = webViewEngine_->topLevelPageAdmittedToBridge()) {
    return *admitted;
  }
  std::optional<platform::Url> url = webViewEngine_->URL();
  if (!url) return false;
  std::shared_ptr<platform::Bundle> bundle = platform::Bundle::mainBundle();
  const std::string bundlePath = bundle ? bundle->bundlePath() : std::string();
  const std::string& text = url->absoluteString();
  // The cached answer is reused only while the URL, the bundle path and the folder name are all
  // unchanged.
  if (ownPageCheck_ && ownPageCheck_->url == text && ownPageCheck_->bundlePath == bundlePath &&
      ownPageCheck_->wwwFolderName == wwwFolderName_) {
    return ownPageCheck_->own;
  }
  bool own = false;
  const auto& scheme = url->scheme();
  const auto& host = url->host();
  if (scheme && platform::asciiLowercase(*scheme) == "vorna" && host &&
      platform::asciiLowercase(*host) == "localhost") {
    own = true;
  } else if (url->isFileURL()) {
    std::optional<std::string> root = wwwFolderPath();
    std::optional<std::string> path = url->filePath();
    own = root && path && platform::FileUtil::confine(*root, *path).has_value();
  }
  ownPageCheck_ = OwnPageCheck{text, bundlePath, wwwFolderName_, own};
  return own;
}
