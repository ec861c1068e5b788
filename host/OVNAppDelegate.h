#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

class OVNViewController;
class OVNAppDelegate;

// An extension of the application delegate, made with every delegate before the host's own
// set-up (installed once by a plugin's class registration). The delegate forwards the remote
// notification hooks to it.
class OVNAppDelegateExtension {
 public:
  virtual ~OVNAppDelegateExtension() = default;
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(
      platform::Application& /*app*/, const std::vector<std::uint8_t>& /*deviceToken*/) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(
      platform::Application& /*app*/, const std::string& /*localizedDescription*/) {}
  virtual bool didReceiveRemoteNotification(platform::Application& /*app*/,
                                            const nlohmann::json& /*userInfo*/,
                                            std::function<void(int)> /*completionHandler*/) {
    return false;
  }
};
using OVNAppDelegateExtensionFactory =
    std::function<std::shared_ptr<OVNAppDelegateExtension>(OVNAppDelegate& delegate)>;

// The host's application delegate. Making it sets the shared cookie storage to accept all
// cookies and installs a shared URL cache of 8 MiB in memory and 32 MiB on disk; launching
// makes the window with the view controller as its root and shows it.
class OVNAppDelegate : public platform::ApplicationDelegate,
                       public std::enable_shared_from_this<OVNAppDelegate> {
 public:
  static constexpr std::uint64_t kMemoryCacheCapacity = 8388608;
  static constexpr std::uint64_t kDiskCacheCapacity = 33554432;

  OVNAppDelegate();

  // Throws OVNConfigurationError when no web view engine can be made: the app cannot start.
  bool didFinishLaunchingWithOptions(platform::Application& app,
                                     const nlohmann::json& launchOptions) override;
  // Posts both open-URL notifications; false for no URL.
  bool openURL(platform::Application& app, const std::string& url,
               const nlohmann::json& options) override;
  // All four orientations (30), whatever the view controller supports.
  unsigned supportedInterfaceOrientationsForWindow(platform::Application& app,
                                                   platform::Window* window) override;
  // Removes every cached response from the shared URL cache.
  void applicationDidReceiveMemoryWarning(platform::Application& app) override;

  // Remote notifications go to the extension, when one is installed.
  void didRegisterForRemoteNotificationsWithDeviceToken(
      platform::Application& app, const std::vector<std::uint8_t>& deviceToken) override;
  void didFailToRegisterForRemoteNotificationsWithError(
      platform::Application& app, const std::string& localizedDescription) override;
  bool didReceiveRemoteNotification(platform::Application& app, const nlohmann::json& userInfo,
                                    std::function<void(int)> completionHandler) override;
  // Installs the extension every delegate made from now on gets; false when one is already
  // installed (the first stays).
  static bool installExtension(OVNAppDelegateExtensionFactory factory);
  const std::shared_ptr<OVNAppDelegateExtension>& extension() const { return extension_; }

  std::shared_ptr<platform::Window> window() const override { return window_; }
  void setWindow(std::shared_ptr<platform::Window> window) { window_ = std::move(window); }
  std::shared_ptr<OVNViewController> viewController() const { return viewController_; }
  void setViewController(std::shared_ptr<OVNViewController> controller) {
    viewController_ = std::move(controller);
  }

 private:
  std::shared_ptr<platform::Window> window_;
  std::shared_ptr<OVNViewController> viewController_;
  std::shared_ptr<OVNAppDelegateExtension> extension_;
};

// Registers the host's own classes with platform::ClassRegistry ("OVNAppDelegate", the
// bridge classes). Called from main() and from test setup.
void registerHostClasses();
