#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "plugins/maps/map/IPluginProtocol.h"
#include "plugins/maps/map/PluginMapViewController.h"

class MyPluginLayer;
class OVNPluginResult;
class OrvaneGoogleMaps;

// The plugin of one native map, registered as a dynamic service under the map id web
// content chose. It applies options, attaches the map to its HTML element, switches map
// features, sets the map type, selects markers, takes pictures of the map, reports the
// focused indoor building, creates the map's overlay plugins and steers the camera.
//
// Made plain by the map entry service (no host observers), which sets its view controller,
// command delegate and mapCtrl. Map component work runs on the main thread; work that the
// actions put on the controller's queue runs on its threads.
class PluginMap : public OVNPlugin, public IPluginProtocol, public IPluginView {
 public:
  PluginMap();
  ~PluginMap() override;

  Action actionFor(const std::string& name) override;
  // Idempotent: the entry service sends it twice.
  void pluginInitialize() override;

  // IPluginProtocol.
  void setPluginViewController(const std::shared_ptr<PluginMapViewController>& controller) override;
  // Map teardown: marks the plugin removed, unloads the overlay plugins, takes the map view
  // out of the page (on the main queue) and lets the controller go.
  void pluginUnload() override;

  // IPluginView.
  void attachToWebView(Command command) override;
  void detachFromWebView(Command command) override;

  std::shared_ptr<PluginMapViewController> mapCtrl() const;
  void setMapCtrl(std::shared_ptr<PluginMapViewController> controller);
  // The answer to a call that reaches the map after its removal.
  static constexpr const char* kRemovedMessage = "The map has been removed.";
  bool isRemoved() const { return isRemoved_.load(); }
  void setIsRemoved(bool value) { isRemoved_.store(value); }

  // ----- Actions -----
  void loadPlugin(Command command);
  void getMap(Command command);
  void setOptions(Command command);
  void setDiv(Command command);
  void resizeMap(Command command);
  void setClickable(Command command);
  void setVisible(Command command);
  void setMyLocationEnabled(Command command);
  void setIndoorEnabled(Command command);
  void setTrafficEnabled(Command command);
  void setCompassEnabled(Command command);
  void setAllGesturesEnabled(Command command);
  void setMapTypeId(Command command);
  void setActiveMarkerId(Command command);
  // Also run by pluginUnload without a command.
  void clear(Command command);
  void setPadding(Command command);
  void getFocusedBuilding(Command command);
  void toDataURL(Command command);

  // Camera and projection.
  void setCameraTarget(Command command);
  void setCameraTilt(Command command);
  void setCameraBearing(Command command);
  void setCameraZoom(Command command);
  void panBy(Command command);
  void animateCamera(Command command);
  void moveCamera(Command command);
  void stopAnimation(Command command);
  void fromLatLngToPoint(Command command);
  void fromPointToLatLng(Command command);

  // The options step: one operation on the main queue. `requestMethod` names the action it
  // runs for ("getMap" or "setOptions") and changes nothing.
  void _setOptions(const nlohmann::json& options, const std::string& requestMethod,
                   Command command);
  // The camera move: action "animateCamera" or "moveCamera"; one operation on the main queue,
  // which answers `command` later.
  void _changeCameraPosition(const std::string& action, const std::string& requestMethod,
                             const nlohmann::json& params, Command command);
  void updateCameraPosition(const std::string& action, Command command);

  // Map type names ("MAP_TYPE_NORMAL" ...) to the map component's codes; nothing for other
  // names (compared exactly).
  static std::optional<int> mapTypeCode(const std::string& name);

 private:
  void sendOK(const Command& command);
  void sendError(const Command& command, const std::string& message);
  void sendResult(const Command& command, std::shared_ptr<OVNPluginResult> result);
  // The map entry service and its page layer, through the host registry.
  std::shared_ptr<OrvaneGoogleMaps> entryService() const;
  std::shared_ptr<MyPluginLayer> pluginLayer() const;
  // Work for the map on the controller's queue / the main queue, holding the plugin. Once
  // the map is removed (before the work is queued or while it waits) the work is skipped and
  // `pending`, the call it would have answered, is refused with kRemovedMessage; pass none
  // for a call already answered.
  using Work = std::function<void(PluginMap&, PluginMapViewController&)>;
  void onControllerQueue(const Command& pending, Work work);
  void onMainQueue(const Command& pending, Work work);
  // Status 9 with kRemovedMessage; nothing without a command.
  void refuseRemoved(const Command& command);
  // A switch action: reads argument 0 as a boolean, answers OK at once and applies it on
  // the main queue.
  void switchOnMain(const Command& command,
                    std::function<void(PluginMapViewController&, platform::MapView&, bool)> apply);

  mutable std::mutex ctrlLock_;  // mapCtrl_ and layer_
  std::shared_ptr<PluginMapViewController> mapCtrl_;
  // The page layer as the main thread last found it.
  mutable std::weak_ptr<MyPluginLayer> layer_;
  std::atomic<bool> isRemoved_{false};
  std::atomic<bool> initialized_{false};
};
