#pragma once

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <unordered_map>

#include "host/OVNWebViewEngineProtocol.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"

namespace platform {
class View;
class ScrollView;
class Image;
}  // namespace platform

class OVNInvokedUrlCommand;
class OVNCommandDelegate;
class OVNViewController;
class OVNAppDelegate;

// Host notifications for plugins (default notification centre).
// Posted without an object: userInfo holds the URL's text under "url".
inline const std::string OVNPluginHandleOpenURLNotification = "OVNPluginHandleOpenURLNotification";
// userInfo: {"url", "sourceApplication"?, "annotation"?}.
inline const std::string OVNPluginHandleOpenURLWithAppSourceAndAnnotationNotification =
    "OVNPluginHandleOpenURLWithAppSourceAndAnnotationNotification";
// Object: the engine's web view (a platform::View*). Posted when a page load starts.
inline const std::string OVNPluginResetNotification = "OVNPluginResetNotification";
// Object: the engine's web view. Posted by the engines when a page has finished loading.
inline const std::string OVNPageDidLoadNotification = "OVNPageDidLoadNotification";

// Base class of every plugin.
//
// Plugins live in std::shared_ptr. The registry makes them through the class registry (see
// registerPluginClass below): with a web view engine (createWithEngine, which registers the
// plugin's observers) or plain (no observers, as the map's overlay plugins are made).
//
// Actions: each plugin class has a table from action name to member function; the command
// queue finds an action with actionFor(name) and calls it on the main thread. An action must
// not let an exception out (the dispatcher catches, logs and answers nothing).
class OVNPlugin : public std::enable_shared_from_this<OVNPlugin> {
 public:
  using Command = std::shared_ptr<const OVNInvokedUrlCommand>;

  // An action bound to its plugin (the plugin is kept alive while the action runs). Empty
  // when default-made. The queue asks for one per command: a member bound by bindAction is
  // held without a heap allocation, which std::function cannot do for a capture this size.
  // Any other callable is held as std::function would hold it.
  class Action {
   public:
    Action() = default;
    Action(std::nullptr_t) {}  // NOLINT(google-explicit-constructor): as std::function
    template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Action> &&
                                                std::is_invocable_v<F&, Command>>>
    Action(F&& function)  // NOLINT(google-explicit-constructor): as std::function
        : function_(std::forward<F>(function)) {}

    explicit operator bool() const { return invoke_ != nullptr || static_cast<bool>(function_); }
    // Throws std::bad_function_call when empty, as std::function does.
    void operator()(Command command) const {
      if (invoke_) {
        invoke_(target_.get(), member_, std::move(command));
      } else {
        function_(std::move(command));
      }
    }

   private:
    friend class OVNPlugin;
    using Invoke = void (*)(void* target, const unsigned char* member, Command command);
    // Room for a pointer to a member function (two words in the Itanium ABI).
    static constexpr size_t kMemberSize = 2 * sizeof(void*);

    std::shared_ptr<void> target_;  // shares the plugin's ownership, points at the P object
    Invoke invoke_ = nullptr;
    alignas(void*) unsigned char member_[kMemberSize] = {};
    std::function<void(Command)> function_;
  };

  OVNPlugin() = default;
  virtual ~OVNPlugin();
  OVNPlugin(const OVNPlugin&) = delete;
  OVNPlugin& operator=(const OVNPlugin&) = delete;

  // Makes a plugin of class T for an engine and registers its observers.
  template <class T>
  static std::shared_ptr<T> createWithEngine(
      const std::shared_ptr<OVNWebViewEngineProtocol>& engine) {
    auto plugin = std::make_shared<T>();
    plugin->initWithWebViewEngine(engine);
    return plugin;
  }

  // The registry's constructor step: registers for application terminate and memory
  // warning, the two open-URL notifications, and resets of the engine's web view as it is
  // now; then keeps the engine. Must be called on a plugin already held by a shared_ptr.
  void initWithWebViewEngine(const std::shared_ptr<OVNWebViewEngineProtocol>& engine);

  // The action named `name` bound to this plugin, or an empty function when there is none.
  virtual Action actionFor(const std::string& name);
  bool hasAction(const std::string& name) { return static_cast<bool>(actionFor(name)); }

  // The class name the plugin was made under by the class registry (its type's own name
  // when made otherwise).
  std::string className() const;
  void setClassName(std::string name) { className_ = std::move(name); }

  // Hooks; empty in the base class.
  virtual void pluginInitialize() {}
  virtual void onReset() {}
  virtual void onAppTerminate() {}
  virtual void onMemoryWarning() {}
  // notification.userInfo holds {"url": text}.
  virtual void handleOpenURL(const platform::Notification& /*notification*/) {}
  // notification.userInfo holds {"url", "sourceApplication"?, "annotation"?}.
  virtual void handleOpenURLWithApplicationSourceAndAnnotation(
      const platform::Notification& /*notification*/) {}

  // Navigation vote asked by the engines of every registered plugin: true lets the
  // navigation go on, false cancels it; nothing means the plugin does not take part.
  // navigationType: 0 link, 1 form submission, 2 back/forward, 3 reload, 4 resubmission,
  // 5 other.
  virtual std::optional<bool> shouldOverrideLoadWithRequest(const OVNURLRequest& /*request*/,
                                                            int /*navigationType*/) {
    return std::nullopt;
  }

  // Clears viewController and commandDelegate; run by the view controller's teardown.
  virtual void dispose();

  // The localised text for `key` from the table "Localizable.json" (a JSON object) in the
  // resource bundle "<className>.bundle" of the main bundle; the key itself when there is
  // none.
  std::string pluginLocalizedString(const std::string& key) const;
  // The image "<className>.bundle/<name>" of the main bundle, or nothing.
  std::shared_ptr<platform::Image> pluginImageResource(const std::string& name) const;

  // The engine's web view; nothing when there is no engine (or it is gone).
  std::shared_ptr<platform::View> webView() const;
  // The application's delegate.
  std::shared_ptr<OVNAppDelegate> appDelegate() const;

  std::shared_ptr<OVNWebViewEngineProtocol> webViewEngine() const { return webViewEngine_.lock(); }
  void setWebViewEngine(const std::shared_ptr<OVNWebViewEngineProtocol>& engine) {
    webViewEngine_ = engine;
  }
  std::shared_ptr<OVNViewController> viewController() const { return viewController_.lock(); }
  void setViewController(const std::shared_ptr<OVNViewController>& controller) {
    viewController_ = controller;
  }
  std::shared_ptr<OVNCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }
  void setCommandDelegate(const std::shared_ptr<OVNCommandDelegate>& delegate) {
    commandDelegate_ = delegate;
  }
  bool hasPendingOperation() const { return hasPendingOperation_; }
  void setHasPendingOperation(bool value) { hasPendingOperation_ = value; }

 protected:
  template <class P>
  using ActionMember = void (P::*)(Command);
  template <class P>
  using ActionTable = std::unordered_map<std::string, ActionMember<P>>;

  // For actionFor overrides:
  //   Action actionFor(const std::string& name) override {
  //     static const ActionTable<Echo> table = {{"echo", &Echo::echo}};
  //     if (auto action = bindAction(this, table, name)) return action;
  //     return OVNPlugin::actionFor(name);
  //   }
  template <class P>
  Action bindAction(P* self, const ActionTable<P>& table, const std::string& name) {
    auto it = table.find(name);
    if (it == table.end()) return {};
    static_assert(sizeof(ActionMember<P>) <= Action::kMemberSize);
    Action action;
    // Shares the plugin's ownership while pointing at the P object itself.
    action.target_ = std::shared_ptr<void>(self->shared_from_this(), static_cast<void*>(self));
    std::memcpy(action.member_, &it->second, sizeof(ActionMember<P>));
    action.invoke_ = [](void* target, const unsigned char* member, Command command) {
      ActionMember<P> bound;
      std::memcpy(&bound, member, sizeof(bound));
      (static_cast<P*>(target)->*bound)(std::move(command));
    };
    return action;
  }

 private:
  bool hasPendingOperation_ = false;
  std::string className_;
  std::weak_ptr<OVNWebViewEngineProtocol> webViewEngine_;
  std::weak_ptr<OVNViewController> viewController_;
  std::weak_ptr<OVNCommandDelegate> commandDelegate_;
};

// Registers plugin class T under `className` in the class registry: a factory with an
// engine (the registry's way, with observers) and a plain one (no observers).
template <class T>
void registerPluginClass(const std::string& className) {
  auto& registry = platform::ClassRegistry::shared();
  registry.registerFactory<OVNPlugin, std::shared_ptr<OVNWebViewEngineProtocol>>(
      className,
      std::function<std::shared_ptr<OVNPlugin>(std::shared_ptr<OVNWebViewEngineProtocol>)>(
          [className](std::shared_ptr<OVNWebViewEngineProtocol> engine) {
            auto plugin = std::make_shared<T>();
            plugin->setClassName(className);
            plugin->initWithWebViewEngine(engine);
            return std::static_pointer_cast<OVNPlugin>(plugin);
          }));
  registry.registerFactory<OVNPlugin>(className,
                                      std::function<std::shared_ptr<OVNPlugin>()>([className] {
                                        auto plugin = std::make_shared<T>();
                                        plugin->setClassName(className);
                                        return std::static_pointer_cast<OVNPlugin>(plugin);
                                      }));
}

// Registers web view engine class T (made with a frame) under `className`. T is usually also
// an OVNPlugin; it is then registered with the view controller after it is made.
template <class T>
void registerWebViewEngineClass(const std::string& className) {
  platform::ClassRegistry::shared().registerFactory<OVNWebViewEngineProtocol, platform::Rect>(
      className,
      std::function<std::shared_ptr<OVNWebViewEngineProtocol>(platform::Rect)>(
          [className](platform::Rect frame) -> std::shared_ptr<OVNWebViewEngineProtocol> {
            std::shared_ptr<T> engine = T::create(frame);
            if constexpr (std::is_base_of_v<OVNPlugin, T>) {
              if (engine) engine->setClassName(className);
            }
            return engine;
          }));
}
