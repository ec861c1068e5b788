#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "plugins/maps/map/IPanoramaPlugin.h"
#include "plugins/maps/map/IPluginProtocol.h"
#include "plugins/maps/services/PluginStreetViewPanoramaController.h"

class MyPluginLayer;

// The plugin of one street-level panorama, registered under the map id that the page chose
// for it: point of view, position, gesture and display switches, visibility, removal and
// attaching to the page. The map entry service makes it (plain, so it observes nothing),
// hands it its controller and the creating command, and unloads it at teardown.
//
// Every action that runs answers OK. Actions reaching a panorama already removed or
// unloaded answer status 9 with kRemovedMessage, except remove, which answers OK again.
class PluginStreetViewPanorama : public OVNPlugin, public IPanoramaPlugin, public IPluginView {
 public:
  static constexpr const char* kRemovedMessage = "The panorama has been removed.";

  Action actionFor(const std::string& name) override;

  // The entry service's part of getPanorama: (main thread): the controller with its panorama
  // view, made near latitude 0, longitude 0.
  std::shared_ptr<PluginViewController> makePanoramaController(
      const std::string& panoramaId, const std::optional<std::string>& divId,
      const std::shared_ptr<platform::View>& webView, platform::Rect frame) override;
  std::shared_ptr<PluginViewController> panoramaController() const override {
    return panoramaCtrl();
  }

  // Called by the entry service in the turn that asked the page layer to add the controller.
  void getPanorama(Command command) override;
  void setPov(Command command);
  void setPosition(Command command);
  void setPanningGesturesEnabled(Command command);
  void setZoomGesturesEnabled(Command command);
  void setNavigationEnabled(Command command);
  void setStreetNamesEnabled(Command command);
  void setVisible(Command command);
  void remove(Command command);
  void attachToWebView(Command command) override;
  void detachFromWebView(Command command) override;

  // Main thread. A position: {"target": id or {"lat", "lng"}, "radius"?, "source"?}; a point
  // of view: {"bearing"?, "tilt"?, "zoom"?}.
  void _setPosition(const nlohmann::json& position);
  void _setPov(const nlohmann::json& pov);

  // Teardown by the entry service: marked removed at once, the controller's view released on
  // a later turn of the main queue.
  void pluginUnload() override;

  std::shared_ptr<PluginStreetViewPanoramaController> panoramaCtrl() const;
  void setPanoramaCtrl(std::shared_ptr<PluginStreetViewPanoramaController> controller);
  bool isRemoved() const;
  void setIsRemoved(bool removed) override;

 private:
  using Change = std::function<void(PluginStreetViewPanoramaController&, const nlohmann::json&)>;
  // On the controller's queue, then on the main queue: applies the change to argument 0 and
  // answers OK.
  void onMainAfterQueue(const Command& command, Change change);
  void answer(const Command& command, bool ok);
  // On the controller's queue only: asks the page layer to add or remove the controller,
  // sets attached and answers OK.
  void onQueueOnly(const Command& command, bool attach);
  // The page layer of the map entry service, through the registry. Main thread.
  std::shared_ptr<MyPluginLayer> pluginLayer() const;

  mutable std::mutex mutex_;
  std::shared_ptr<PluginStreetViewPanoramaController> panoramaCtrl_;
  bool isRemoved_ = false;
};
