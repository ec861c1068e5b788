#pragma once

#include <memory>

#include "host/OVNPlugin.h"

class PluginMapViewController;

// What the map plugin asks of the plugins it makes for a map (its overlay plugins) and of
// itself: found with dynamic_cast, as "does it answer this selector" would be asked.
class IPluginProtocol {
 public:
  virtual ~IPluginProtocol() = default;
  // Keeps the map's controller as the plugin's mapCtrl. Sent once, right after the plugin is
  // registered.
  virtual void setPluginViewController(
      const std::shared_ptr<PluginMapViewController>& controller) = 0;
  // Takes the plugin's objects off the map and out of the map's object store; runs on the
  // caller's thread.
  virtual void pluginUnload() = 0;
};

// A plugin whose native view can be put into the page layer and taken out again, without
// changing the element it follows.
class IPluginView {
 public:
  virtual ~IPluginView() = default;
  virtual void attachToWebView(OVNPlugin::Command command) = 0;
  virtual void detachFromWebView(OVNPlugin::Command command) = 0;
};

// The overlay plugins answer create: with the very command the map plugin's loadPlugin:
// received (0: type name, 1: options, 2: the id web content chose); create: runs on a
// background thread of its own and answers the command itself.
class IOverlayPlugin {
 public:
  virtual ~IOverlayPlugin() = default;
  virtual void create(OVNPlugin::Command command) = 0;
};
