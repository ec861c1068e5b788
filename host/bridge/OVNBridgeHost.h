#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class OVNPlugin;
class OVNWebViewEngineProtocol;
class OVNCommandDelegate;
class OVNCommandQueue;

// What the command queue and the command delegate need of the host view controller. The view
// controller implements it; tests use a small double. The bridge holds it weakly: once the
// view controller is gone, lookups answer nothing and scripts evaluate nowhere.
//
// Called on the main thread only.
class OVNBridgeHost {
 public:
  virtual ~OVNBridgeHost() = default;

  // The plugin registry's lookup by service name (case-insensitive); nullptr when none.
  virtual std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& pluginName) = 0;
  // The engine that evaluates script in the page; nullptr when there is none.
  virtual std::shared_ptr<OVNWebViewEngineProtocol> webViewEngine() const = 0;
  // Absolute path of the web content folder (the bundle's `wwwFolderName`); nothing when
  // there is no bundle.
  virtual std::optional<std::string> wwwFolderPath() const = 0;
  // The preferences (object with lower-cased keys).
  virtual nlohmann::json settings() const = 0;
  virtual std::string userAgent() = 0;
  // Whether the top-level page is one of the app's own (the local origin, or one the
  // navigation filter admits). Commands from any other page are refused.
  virtual bool isAppOwnPage() const = 0;

  virtual std::shared_ptr<OVNCommandDelegate> commandDelegate() const = 0;
  virtual std::shared_ptr<OVNCommandQueue> commandQueue() const = 0;
};
