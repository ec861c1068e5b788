#pragma once

#include <memory>
#include <optional>
#include <string>

#include "host/OVNPlugin.h"
#include "platform/ui/Geometry.h"

namespace platform {
class View;
}
class PluginViewController;

// The class the map entry service makes, plain, for each street-level panorama (registered
// with the map plugin's classes). Were it missing, getPanorama: would answer status 9.
inline constexpr const char* kPanoramaPluginClassName = "PluginStreetViewPanorama";

// What the map entry service needs of a street-level panorama plugin (an OVNPlugin that
// also derives from this), found with dynamic_cast: making its controller and view, handing
// it the creating command, and tearing it down. Main thread.
class IPanoramaPlugin {
 public:
  virtual ~IPanoramaPlugin() = default;

  // getPanorama:, after the plugin is registered under `panoramaId`: makes the controller
  // (web view, overlayId and title = panoramaId, divId, isFullScreen) and its panorama view with
  // `frame` near latitude 0, longitude 0 (flexible size, not hidden, the controller as its
  // delegate), keeps it as the plugin's panoramaCtrl and returns it. The entry service then
  // hands it to the page layer.
  virtual std::shared_ptr<PluginViewController> makePanoramaController(
      const std::string& panoramaId, const std::optional<std::string>& divId,
      const std::shared_ptr<platform::View>& webView, platform::Rect frame) = 0;
  // Then, in the same turn: applies the options of the command and answers it.
  virtual void getPanorama(OVNPlugin::Command command) = 0;

  // The controller; nothing once removed or unloaded.
  virtual std::shared_ptr<PluginViewController> panoramaController() const = 0;
  // Teardown (removeMap: or a page reload): the entry service sets isRemoved, calls
  // pluginUnload, takes the controller out of the page layer and drops the controller's view.
  virtual void setIsRemoved(bool value) = 0;
  virtual void pluginUnload() = 0;
};
