#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/OperationQueue.h"
#include "plugins/maps/overlays/OverlayPlugin.h"

class PluginTileProvider;

// Tile layers of one map whose tiles web content picks (PluginTileProvider): "tileoverlay_<id>"
// names the layer in the map's object store; tile layers keep no property record, so taps
// never hit them. The plugin's work runs on an operation queue of its own, made by
// pluginInitialize and cancelled and dropped by unloading.
class PluginTileOverlay : public OverlayPlugin {
 public:
  PluginTileOverlay() : OverlayPlugin("tileoverlay") {}

  Action actionFor(const std::string& name) override;
  void pluginInitialize() override;
  void pluginUnload() override;

  // [1] options {"tileSize", "debug", "visible", "zIndex", "opacity"}, [2] the id web content
  // chose. The layer is stored under its object id before it draws, so the page's first
  // answers find it; the answer comes last.
  void create(Command command) override;
  // [0] the tile overlay's id (as web content chose it), [1] the tile request key, [2] the URL
  // text. Always answered status 1.
  void onGetTileUrlFromJS(Command command);
  void setVisible(Command command);
  void setFadeIn(Command command);
  void setOpacity(Command command);
  // Answered as soon as the removal is posted: the layer may still be on the map then.
  void remove(Command command);

  // The plugin's own queue; nothing before pluginInitialize and after unloading.
  std::shared_ptr<platform::OperationQueue> executeQueue() const;

 protected:
  bool onExecuteQueue(std::function<void()> work) override;
  bool zIndexInMainStep() const override { return true; }
  std::optional<std::string> objectToUnload(const std::string& key) const override;
  void retireOnUnload(const std::shared_ptr<platform::Overlay>& object) override;

 private:
  mutable std::mutex queueLock_;
  std::shared_ptr<platform::OperationQueue> executeQueue_;
  // Every layer made, so that unloading stops them all, also those whose store keys another
  // plugin's unloading took first.
  std::vector<std::weak_ptr<PluginTileProvider>> layers_;
};
