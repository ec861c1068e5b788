/*
 * Implements the plugin base class. initWithWebViewEngine subscribes the plugin to application and
 * open-URL notifications through handlers that hold it only weakly, and the destructor removes
 * these observations. The engine, view controller and command delegate are held weakly, so their
 * accessors return null once the owners are gone. The resource helpers look in the main bundle's
 * folder named after className().
 */
#include "host/OVNPlugin.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>

#include "host/OVNAppDelegate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"
#include "platform/ui/Application.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

OVNPlugin::~OVNPlugin() {
  // Removes each observation registered with this pointer as observer, so no handler outlives the
  // plugin.
  platform::NotificationCenter::defaultCenter().removeObserver(this);
}

void OVNPlugin::initWithWebViewEngine(const std::shared_ptr<OVNWebViewEngineProtocol>& engine) {
  auto& center = platform::NotificationCenter::defaultCenter();
  // Empty when no shared_ptr owns the plugin yet; every handler then does nothing.
  std::weak_ptr<OVNPlugin> weakSelf = weak_from_this();
  // Each handler holds the plugin for the length of the call; the observations end with the
  // plugin (destructor).
  auto bind = [weakSelf](auto hook) {
    // Each delivery locks afresh, so a plugin destroyed after registration is skipped.
    return [weakSelf, hook](const platform::Notification& notification) {
      if (auto self = weakSelf.lock()) hook(*self, notification);
    };
  };
  center.addObserver(this, platform::kApplicationWillTerminateNotification, nullptr,
                     bind([](OVNPlugin& p, const platform::Notification&) { p.onAppTerminate(); }));
  center.addObserver(
      this, platform::kApplicationDidReceiveMemoryWarningNotification, nullptr,
      bind([](OVNPlugin& p, const platform::Notification&) { p.onMemoryWarning(); }));
  center.addObserver(
      this, OVNPluginHandleOpenURLNotification, nullptr,
      bind([](OVNPlugin& p, const platform::Notification& n) { p.handleOpenURL(n); }));
  center.addObserver(this, OVNPluginHandleOpenURLWithAppSourceAndAnnotationNotification, nullptr,
                     bind([](OVNPlugin& p, const platform::Notification& n) {
                       p.handleOpenURLWithApplicationSourceAndAnnotation(n);
                     }));
  // Only resets of the web view the engine has now reach the plugin. Without a web view
  // there is nothing to filter on, and no reset can be meant for this plugin.
  std::shared_ptr<platform::View> webView = engine ? engine->engineWebView() : nullptr;
  if (webView) {
    // Filtered on the web view pointer as it is at this call; a web view the engine makes later
    // does not reach onReset.
    center.addObserver(this, OVNPluginResetNotification, webView.get(),
                       bind([](OVNPlugin& p, const platform::Notification&) { p.onReset(); }));
  }
  webViewEngine_ = engine;
}

OVNPlugin::Action OVNPlugin::actionFor(const std::string& /*name*/) {
  // The base class has no actions, so hasAction answers false for every name.
  return {};
}

std::string OVNPlugin::className() const {
  if (!className_.empty()) return className_;
  // A stored registry name wins. Otherwise the demangled type name is used, or the mangled one
  // when demangling fails; the demangler allocates the buffer, which is freed below.
  int status = 0;
  char* demangled = abi::__cxa_demangle(typeid(*this).name(), nullptr, nullptr, &status);
  std::string name = (status == 0 && demangled) ? demangled : typeid(*this).name();
  std::free(demangled);
  return name;
}

void OVNPlugin::dispose() {
  // Only these two weak links are cleared; the engine link and the observers stay.
  viewController_.reset();
  commandDelegate_.reset();
}

std::string OVNPlugin::pluginLocalizedString(const std::string& key) const {
  auto bundle = platform::Bundle::mainBundle();
  // Without a main bundle the key itself is returned.
  return bundle ? bundle->localizedStringForKey(key, className() + ".bundle") : key;
}

std::shared_ptr<platform::Image> OVNPlugin::pluginImageResource(const std::string& name) const {
  auto bundle = platform::Bundle::mainBundle();
  if (!bundle) return nullptr;
  auto path = bundle->pathForResource(platform::format("%@.bundle/%@", className(), name));
  return path ? platform::Image::fromFile(*path) : nullptr;
}

std::shared_ptr<platform::View> OVNPlugin::webView() const {
  auto engine = webViewEngine_.lock();
  return engine ? engine->engineWebView() : nullptr;
}

std::shared_ptr<OVNAppDelegate> OVNPlugin::appDelegate() const {
  // Null when the application's delegate is of another type.
  return std::dynamic_pointer_cast<OVNAppDelegate>(platform::Application::shared().delegate());
}
