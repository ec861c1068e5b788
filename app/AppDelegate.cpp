/*
 * Sets up the application's start: registerAppClasses puts named factories into the shared
 * platform::ClassRegistry. When the delegate made from "AppDelegate" is told the app has launched,
 * it installs a MainViewController and then hands on to the host's launch.
 */
#include "app/AppDelegate.h"

#include "app/MainCommandDelegate.h"
#include "app/MainCommandQueue.h"
#include "app/MainViewController.h"
#include "platform/foundation/ClassRegistry.h"

bool AppDelegate::didFinishLaunchingWithOptions(platform::Application& app,
                                                const nlohmann::json& launchOptions) {
  setViewController(OVNViewController::create<MainViewController>());
  // Returns whatever the host's launch returns; this override only adds the view controller.
  return OVNAppDelegate::didFinishLaunchingWithOptions(app, launchOptions);
}

void registerAppClasses() {
  auto& registry = platform::ClassRegistry::shared();
  registry.registerFactory<platform::ApplicationDelegate>(
      "AppDelegate", std::function<std::shared_ptr<platform::ApplicationDelegate>()>(
                         [] { return std::make_shared<AppDelegate>(); }));
  using HostFactory = std::shared_ptr<OVNBridgeHost>;
  // These factories take the bridge host as their one argument, and each lambda passes that shared
  // pointer on to the weak_ptr its create takes.
  registry.registerFactory<OVNCommandDelegate, HostFactory>(
      "MainCommandDelegate",
      std::function<std::shared_ptr<OVNCommandDelegate>(HostFactory)>(
          [](HostFactory host) { return MainCommandDelegate::create(host); }));
  registry.registerFactory<OVNCommandQueue, HostFactory>(
      "MainCommandQueue", std::function<std::shared_ptr<OVNCommandQueue>(HostFactory)>(
                              [](HostFactory host) { return MainCommandQueue::create(host); }));
}
