#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/maps/MapValues.h"

class MyPluginLayer;
class PluginMap;

// The map entry service, registered under the service name "OrvaneGoogleMaps". At
// initialisation it puts the page layer between the host view and the web view (so native
// maps can sit under the transparent page) and hands the map service key to the map
// component. It makes maps and street-level panoramas on request (controller, plugin and
// native view; the plugin registered as a dynamic service under the id web content chose),
// removes them, passes the page's element table to the layer, and tears everything down when
// the page reloads. Actions arrive on the main thread.
class OrvaneGoogleMaps : public OVNPlugin {
 public:
  OrvaneGoogleMaps();
  ~OrvaneGoogleMaps() override;

  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;
  void onReset() override;

  // ----- Actions -----
  void getMap(Command command);
  void getPanorama(Command command);
  void removeMap(Command command);
  void putHtmlElements(Command command);
  void clearHtmlElements(Command command);
  void updateMapPositionOnly(Command command);
  void pause(Command command);
  void resume(Command command);

  // Tears a map or panorama down (main thread); nothing for an unknown id.
  void _destroyMap(const std::string& mapId);
  // On OVNPageDidLoadNotification: the page stays transparent.
  void pageDidLoad();
  // On the device's orientation change: every map reports its camera as idle again.
  void didRotate();

  std::shared_ptr<MyPluginLayer> pluginLayer() const { return pluginLayer_; }
  // Map id to the plugin made for it (a PluginMap or a panorama plugin). Main thread.
  const std::map<std::string, std::shared_ptr<OVNPlugin>>& viewPlugins() const {
    return viewPlugins_;
  }
  platform::OperationQueue* executeQueue() const { return executeQueue_.get(); }

  // Map type names to the map component's codes; nothing for other names (compared exactly).
  static std::optional<int> mapTypeCode(const std::string& name);
  // The camera of a new map from the "camera" option (null counts as absent for every key).
  static platform::CameraPosition cameraFromOptions(const nlohmann::json& camera);
  // Whether a text may serve as a map or panorama id: 1-100 of [A-Za-z0-9._-].
  static bool isValidMapId(const std::string& id);

 private:
  void serviceKeyStep();
  // getMap: and getPanorama: on a later turn: the meta object's "__pgmId", checked, then
  // `step` with the meta object and the id (else status 9 with a text).
  using CreateStep =
      std::function<void(OrvaneGoogleMaps&, const nlohmann::json& meta, const std::string& id)>;
  void onLaterTurnWithId(const Command& command, const char* action, CreateStep step);
  // Status 9 with a text when `mapId` may not be registered (not an id, or an id taken by
  // anything but a map of this service that was removed).
  std::optional<std::string> refuseMapId(const std::string& mapId) const;
  // Puts the new plugin into the host registry and viewPlugins.
  void registerViewPlugin(const std::shared_ptr<OVNPlugin>& plugin, const std::string& mapId);
  // The stored size rectangle of the element record under `divId`, else the zero rectangle.
  platform::Rect frameForElement(const std::optional<std::string>& divId);
  void sendOK(const Command& command);
  void sendError(const Command& command, const std::string& message);
  // Element-table work of the page on the service queue, then status 1. Work that a page
  // reload overtook while it waited is skipped (still answered): it belongs to the page that
  // went and must not bring its table back.
  void onServiceQueue(const Command& command, std::function<void(MyPluginLayer&)> work);

  std::shared_ptr<MyPluginLayer> pluginLayer_;
  // Counts page reloads; shared with the service queue's operations.
  std::shared_ptr<std::atomic<uint64_t>> pageGeneration_ =
      std::make_shared<std::atomic<uint64_t>>(0);
  std::map<std::string, std::shared_ptr<OVNPlugin>> viewPlugins_;
  // Lower-cased ids of maps and panoramas this service removed: their registry entry (id to
  // id) stays, and the page may make a map under the same id again.
  std::set<std::string> removedIds_;
  // Element-table work in the page's order (one at a time): a later report must not be
  // overtaken by an earlier one.
  std::shared_ptr<platform::OperationQueue> executeQueue_;
  platform::ObservationToken pageDidLoadObserver_;
  platform::ObservationToken rotationObserver_;
  bool initialized_ = false;
};
