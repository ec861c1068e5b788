/*
 * Builds the host's application delegate. Its constructor first lets an installed extension
 * factory make the extension, then sets the cookie policy and the shared URL cache. Launching
 * builds the window around the view controller and refuses a loaded view that has no web view
 * engine. Open-URL calls become two default-centre notifications for plugins, and the remote
 * notification hooks pass to the extension. The factory is process-wide state, so installExtension
 * must run before a delegate is made for that delegate to get an extension.
 */
#include "host/OVNAppDelegate.h"

#include "host/OVNPlugin.h"
#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/config/OVNConfigParser.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/HTTPCookieStorage.h"
#include "platform/ui/URLCache.h"

namespace {
// A function-local static, so the factory exists on first use whatever the order of static
// initialisation; it stays empty until installExtension fills it.
OVNAppDelegateExtensionFactory& extensionFactory() {
  static OVNAppDelegateExtensionFactory factory;
  return factory;
}
}  // namespace

bool OVNAppDelegate::installExtension(OVNAppDelegateExtensionFactory factory) {
  // The first install wins: a second call keeps the stored factory and returns false.
  if (extensionFactory()) return false;
  extensionFactory() = std::move(factory);
  return true;
}

OVNAppDelegate::OVNAppDelegate() {
  // The factory runs inside the constructor, before any shared_ptr owns the delegate, so it gets
  // the delegate only by reference and cannot call shared_from_this on it.
  if (auto& factory = extensionFactory()) extension_ = factory(*this);
  platform::HTTPCookieStorage::shared().setCookieAcceptPolicy(
      platform::HTTPCookieAcceptPolicy::Always);
  platform::URLCache::setShared(
      std::make_shared<platform::URLCache>(kMemoryCacheCapacity, kDiskCacheCapacity, "nsurlcache"));
}

bool OVNAppDelegate::didFinishLaunchingWithOptions(platform::Application& /*app*/,
                                                   const nlohmann::json& /*launchOptions*/) {
  window_ = platform::Window::create();
  window_->setAutoresizesSubviews(true);
  // A controller given through setViewController before launch is kept; one is created here only
  // when none was set.
  if (!viewController_) viewController_ = OVNViewController::create();
  window_->setRootViewController(viewController_);
  window_->makeKeyAndVisible();
  // An app with no web view shows nothing at all: a configuration that cannot work.
  if (viewController_->isViewLoaded() && !viewController_->webViewEngine()) {
    throw OVNConfigurationError("No web view engine: the application cannot start");
  }
  return true;
}

bool OVNAppDelegate::openURL(platform::Application& /*app*/, const std::string& url,
                             const nlohmann::json& options) {
  // An empty URL posts neither notification.
  if (url.empty()) return false;
  auto& center = platform::NotificationCenter::defaultCenter();
  // This notification carries the URL alone. The second adds the source application and annotation
  // only when options is an object and they are present and not null.
  center.post(OVNPluginHandleOpenURLNotification, nullptr, {{"url", url}});
  nlohmann::json info = {{"url", url}};
  if (options.is_object()) {
    auto source = options.find(platform::kApplicationOpenURLOptionsSourceApplicationKey);
    if (source != options.end() && !source->is_null()) info["sourceApplication"] = *source;
    auto annotation = options.find(platform::kApplicationOpenURLOptionsAnnotationKey);
    if (annotation != options.end() && !annotation->is_null()) info["annotation"] = *annotation;
  }
  center.post(OVNPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr, info);
  return true;
}

unsigned OVNAppDelegate::supportedInterfaceOrientationsForWindow(platform::Application& /*app*/,
                                                                 platform::Window* /*window*/) {
  return platform::InterfaceOrientationMaskAll;
}

void OVNAppDelegate::applicationDidReceiveMemoryWarning(platform::Application& /*app*/) {
  platform::URLCache::shared()->removeAllCachedResponses();
}

void OVNAppDelegate::didRegisterForRemoteNotificationsWithDeviceToken(
    platform::Application& app, const std::vector<std::uint8_t>& deviceToken) {
  // Without an installed extension the token goes nowhere.
  if (extension_) extension_->didRegisterForRemoteNotificationsWithDeviceToken(app, deviceToken);
}

void OVNAppDelegate::didFailToRegisterForRemoteNotificationsWithError(
    platform::Application& app, const std::string& localizedDescription) {
  if (extension_)
    extension_->didFailToRegisterForRemoteNotificationsWithError(app, localizedDescription);
}

bool OVNAppDelegate::didReceiveRemoteNotification(platform::Application& app,
                                                  const nlohmann::json& userInfo,
                                                  std::function<void(int)> completionHandler) {
  // False when no extension is installed; the completion handler is then never called here.
  return extension_ &&
         extension_->didReceiveRemoteNotification(app, userInfo, std::move(completionHandler));
}

void registerHostClasses() {
  // Bridge classes are registered first; each call of the factory below makes a new delegate.
  registerBridgeClasses();
  platform::ClassRegistry::shared().registerFactory<platform::ApplicationDelegate>(
      "OVNAppDelegate", std::function<std::shared_ptr<platform::ApplicationDelegate>()>(
                            [] { return std::make_shared<OVNAppDelegate>(); }));
}
