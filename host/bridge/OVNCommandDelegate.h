#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

class OVNPlugin;
class OVNPluginResult;

// Turns a URL the plugin is about to hand to the page into another one.
using OVNUrlTransformer = std::function<std::string(const std::string&)>;

// The host services a plugin uses. Plugins hold their delegate weakly.
class OVNCommandDelegate {
 public:
  virtual ~OVNCommandDelegate() = default;

  // Absolute path of a file of the web content folder, from a path relative to it; nothing
  // when there is no such file or the path leads outside the folder.
  virtual std::optional<std::string> pathForResource(const std::string& resourcepath) = 0;
  // The registry's plugin for a service name; nullptr when none. Main thread.
  virtual std::shared_ptr<OVNPlugin> getCommandInstance(const std::string& pluginName) = 0;
  // Answers the page for `callbackId` ("INVALID" asks for no answer). Any thread.
  virtual void sendPluginResult(std::shared_ptr<const OVNPluginResult> result,
                                const std::optional<std::string>& callbackId) = 0;
  // Evaluates script in the page, on a later turn unless called from inside an action the
  // queue runs. Any thread.
  virtual void evalJs(const std::string& js) = 0;
  // With scheduledOnRunLoop false the script is handed to the page at once: main thread only.
  virtual void evalJs(const std::string& js, bool scheduledOnRunLoop) = 0;
  // Runs work on the global queue of default priority, unordered between calls.
  virtual void runInBackground(std::function<void()> block) = 0;
  // Nothing once the view controller is gone.
  virtual std::optional<std::string> userAgent() = 0;
  virtual std::optional<nlohmann::json> settings() = 0;

  virtual OVNUrlTransformer urlTransformer() const = 0;
  virtual void setUrlTransformer(OVNUrlTransformer urlTransformer) = 0;
};
