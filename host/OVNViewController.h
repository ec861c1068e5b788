#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "host/OVNWebViewEngineProtocol.h"
#include "host/bridge/OVNBridgeHost.h"
#include "host/config/OVNXMLParser.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Url.h"
#include "platform/ui/Color.h"
#include "platform/ui/ViewController.h"

class OVNCommandDelegate;
class OVNCommandQueue;

// View notifications, posted after the base class ran the matching hook. The transition
// notification carries {"width", "height"} of the new size as userInfo.
inline const std::string OVNViewWillAppearNotification = "OVNViewWillAppearNotification";
inline const std::string OVNViewDidAppearNotification = "OVNViewDidAppearNotification";
inline const std::string OVNViewWillDisappearNotification = "OVNViewWillDisappearNotification";
inline const std::string OVNViewDidDisappearNotification = "OVNViewDidDisappearNotification";
inline const std::string OVNViewWillLayoutSubviewsNotification =
    "OVNViewWillLayoutSubviewsNotification";
inline const std::string OVNViewDidLayoutSubviewsNotification =
    "OVNViewDidLayoutSubviewsNotification";
inline const std::string OVNViewWillTransitionToSizeNotification =
    "OVNViewWillTransitionToSizeNotification";

// Plugin instances by key (class name or dynamic service id), kept in registration order:
// the engines ask plugins for navigation votes in that order. Replacing a key keeps its
// place. Main thread only.
class OVNPluginObjects {
 public:
  std::shared_ptr<OVNPlugin> objectForKey(const std::string& key) const;
  void setObject(std::shared_ptr<OVNPlugin> plugin, const std::string& key);
  void removeObjectForKey(const std::string& key);
  void removeAllObjects() { entries_.clear(); }
  std::vector<std::string> allKeys() const;
  // A snapshot, so callers may change the registry while they walk it.
  std::vector<std::shared_ptr<OVNPlugin>> allValues() const;
  std::size_t count() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<std::pair<std::string, std::shared_ptr<OVNPlugin>>> entries_;
};

// The host view controller: reads config.xml, makes the web view engine and the start-up
// plugins, loads the start page once it holds the user-agent lock, keeps the plugin
// registry, and turns the application's life-cycle notifications into document events.
//
// Make it with create() (or create<Subclass>()): construction runs the base initialiser,
// then the shared initialiser (command queue, command delegate, application observers,
// orientations, banner). Main thread only.
class OVNViewController : public platform::ViewController, public OVNBridgeHost {
 public:
  static std::shared_ptr<OVNViewController> create() { return create<OVNViewController>(); }
  template <class T>
  static std::shared_ptr<T> create() {
    auto controller = std::make_shared<T>();
    controller->sharedInit();
    return controller;
  }

  OVNViewController();
  // Teardown: observers, user-agent lock, command queue, plugins, blank page, web view.
  ~OVNViewController() override;

  // The shared initialiser; does nothing once `initialized` is set.
  void sharedInit();

  // View life cycle.
  std::string typeName() const override { return "OVNViewController"; }
  void viewDidLoad() override;
  void viewDidUnload() override;
  void viewWillAppear(bool animated) override;
  void viewDidAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void viewWillLayoutSubviews() override;
  void viewDidLayoutSubviews() override;
  void viewWillTransitionToSize(platform::Size size) override;
  void didReceiveMemoryWarning() override;
  unsigned supportedInterfaceOrientations() const override;
  bool shouldAutorotate() const override;
  bool prefersStatusBarHidden() const override;
  platform::StatusBarStyle preferredStatusBarStyle() const override;
  // The host's own autorotation answer, whatever an extension answers instead.
  bool hostShouldAutorotate() const { return true; }

  // Extensions of the host controller, installed once by plugins' register functions (as a
  // method exchange at class load would): each that is set answers in place of the host.
  struct Extensions {
    std::function<bool(const OVNViewController&)> shouldAutorotate;
    std::function<bool(const OVNViewController&)> prefersStatusBarHidden;
    std::function<platform::StatusBarStyle(const OVNViewController&)> preferredStatusBarStyle;
  };
  static Extensions& extensions();

  // Configuration.
  void loadSettings();
  void parseSettingsWithParser(OVNXMLParserDelegate& delegate);
  // Throws OVNConfigurationError when the document is missing.
  std::optional<std::string> configFilePath() const;

  // Start page and error page.
  std::optional<platform::Url> appUrl() const;
  std::optional<platform::Url> errorURL() const;
  std::optional<std::string> appURLScheme() const;

  // User agent and the user-agent lock.
  std::string userAgent() override;
  void setLockToken(int64_t lockToken);
  // The address of the held token: an engine releases the lock through it.
  int64_t* userAgentLockToken() { return &userAgentLockToken_; }

  // Engine choice.
  std::shared_ptr<platform::View> newOrvaneViewWithFrame(platform::Rect frame);
  void createBrelView();

  // Helpers.
  static std::optional<platform::Color> colorFromColorString(
      const std::optional<std::string>& colorString);
  static std::vector<int> parseInterfaceOrientations(const std::optional<nlohmann::json>& list);
  bool supportsOrientation(int orientation) const;
  bool isUrlEmpty(const std::optional<platform::Url>& url) const;
  bool checkAndReinitViewUrl();

  // Application observers.
  virtual void onAppWillTerminate(const platform::Notification& notification);
  virtual void onAppWillResignActive(const platform::Notification& notification);
  virtual void onAppDidBecomeActive(const platform::Notification& notification);
  virtual void onAppWillEnterForeground(const platform::Notification& notification);
  virtual void onAppDidEnterBackground(const platform::Notification& notification);

  // Plugin registry.
  std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& pluginName) override;
  void registerPlugin(const std::shared_ptr<OVNPlugin>& plugin, const std::string& className);
  // Registers under the plugin's class name and maps the lower-cased service name to it.
  void registerPluginWithPluginName(const std::shared_ptr<OVNPlugin>& plugin,
                                    const std::string& pluginName);
  OVNPluginObjects& pluginObjects() { return pluginObjects_; }
  void setPluginObjects(OVNPluginObjects value) { pluginObjects_ = std::move(value); }
  std::map<std::string, std::string>& pluginsMap() { return pluginsMap_; }
  void setPluginsMap(std::map<std::string, std::string> value) { pluginsMap_ = std::move(value); }

  // Accessors.
  std::shared_ptr<platform::View> webView() const;
  nlohmann::json& settings() { return settings_; }
  nlohmann::json settings() const override { return settings_; }
  std::vector<std::string>& startupPluginNames() { return startupPluginNames_; }
  std::shared_ptr<OVNCommandDelegate> commandDelegate() const override { return commandDelegate_; }
  std::shared_ptr<OVNCommandQueue> commandQueue() const override { return commandQueue_; }
  std::shared_ptr<OVNWebViewEngineProtocol> webViewEngine() const override {
    return webViewEngine_;
  }
  void setWebViewEngine(std::shared_ptr<OVNWebViewEngineProtocol> engine) {
    webViewEngine_ = std::move(engine);
  }
  const std::string& wwwFolderName() const { return wwwFolderName_; }
  void setWwwFolderName(std::string value) { wwwFolderName_ = std::move(value); }
  const std::string& startPage() const { return startPage_; }
  void setStartPage(std::string value) { startPage_ = std::move(value); }
  const std::string& configFile() const { return configFile_; }
  void setConfigFile(std::string value) { configFile_ = std::move(value); }
  const std::optional<std::string>& baseUserAgent() const { return baseUserAgent_; }
  void setBaseUserAgent(std::optional<std::string> value) { baseUserAgent_ = std::move(value); }
  const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }
  void setSupportedOrientations(std::vector<int> value) {
    supportedOrientations_ = std::move(value);
  }
  bool initialized() const { return initialized_; }
  std::shared_ptr<OVNXMLParser> configParser() const { return configParser_; }

  // Bridge host: the web folder's absolute path in the main bundle.
  std::optional<std::string> wwwFolderPath() const override;
  // The app's own pages: what the engine answers when it knows its origin; otherwise the
  // local origin "vorna://localhost", or a file inside the web folder (the fallback engine's
  // pages).
  bool isAppOwnPage() const override;

 private:
  void fireDocumentEvent(const std::string& script, bool scheduled);

  std::shared_ptr<OVNWebViewEngineProtocol> webViewEngine_;
  std::shared_ptr<OVNCommandDelegate> commandDelegate_;
  std::shared_ptr<OVNCommandQueue> commandQueue_;
  std::optional<std::string> userAgent_;
  int64_t userAgentLockToken_ = 0;
  bool initialized_ = false;
  std::vector<int> supportedOrientations_;
  OVNPluginObjects pluginObjects_;
  std::map<std::string, std::string> pluginsMap_;
  std::vector<std::string> startupPluginNames_;
  std::shared_ptr<OVNXMLParser> configParser_;
  nlohmann::json settings_ = nlohmann::json::object();
  std::string wwwFolderName_;
  std::string startPage_;
  std::optional<std::string> baseUserAgent_;
  std::string configFile_;
  std::vector<platform::ObservationToken> observers_;
  // The host's own answer for the page last asked about: every command asks, and the answer
  // changes only with the page, the bundle or the web folder.
  struct OwnPageCheck {
    std::string url;
    std::string bundlePath;
    std::string wwwFolderName;
    bool own = false;
  };
  mutable std::optional<OwnPageCheck> ownPageCheck_;
  // getCommandInstance's lower-cased name, kept so its capacity is reused.
  std::string lookupKey_;
};
