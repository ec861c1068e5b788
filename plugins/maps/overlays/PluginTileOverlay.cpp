/*
 * Tile layers whose tile URLs web content chooses, each one a PluginTileProvider stored under its
 * object id. A create builds the provider on the main thread, stores it and shows it, then answers
 * from the plugin's own execute queue. The page's tile URL answers reach the stored provider
 * through that same queue. The queue and the weak list of layers share queueLock_. Unloading swaps
 * both out under that lock, stops every layer still alive and cancels pending work before the base
 * unload. Once the queue is gone, work meant for it runs at once or is answered directly.
 */
#include "plugins/maps/overlays/PluginTileOverlay.h"

#include "host/OVNViewController.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/MainQueue.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/overlays/PluginTileProvider.h"
#include "plugins/maps/store/OverlayKeys.h"

using nlohmann::json;

OVNPlugin::Action PluginTileOverlay::actionFor(const std::string& name) {
  static const ActionTable<PluginTileOverlay> table = {
      {"create", &PluginTileOverlay::create},
      {"onGetTileUrlFromJS", &PluginTileOverlay::onGetTileUrlFromJS},
      {"setVisible", &PluginTileOverlay::setVisible},
      {"setZIndex", &PluginTileOverlay::setZIndex},
      {"setFadeIn", &PluginTileOverlay::setFadeIn},
      {"setOpacity", &PluginTileOverlay::setOpacity},
      {"remove", &PluginTileOverlay::remove},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// Only a call made while initialized() is still false creates the queue; later calls keep the
// queue that already exists.
void PluginTileOverlay::pluginInitialize() {
  const bool first = !initialized();
  OverlayPlugin::pluginInitialize();
  if (!first) return;
  std::lock_guard lock(queueLock_);
  executeQueue_ = std::make_shared<platform::OperationQueue>();
}

std::shared_ptr<platform::OperationQueue> PluginTileOverlay::executeQueue() const {
  std::lock_guard lock(queueLock_);
  return executeQueue_;
}

bool PluginTileOverlay::onExecuteQueue(std::function<void()> work) {
  auto queue = executeQueue();
  if (!queue) return false;
  queue->addOperation(std::move(work));
  return true;
}

void PluginTileOverlay::pluginUnload() {
  std::shared_ptr<platform::OperationQueue> queue;
  std::vector<std::weak_ptr<PluginTileProvider>> layers;
  {
    std::lock_guard lock(queueLock_);
    queue.swap(executeQueue_);
    layers.swap(layers_);
  }
  for (const auto& weak : layers) {
    if (auto layer = weak.lock()) layer->stop();
  }
  if (queue) {
    // The queue is suspended while its pending operations are cancelled, so none of them starts in
    // between, then resumed before it is dropped.
    queue->setSuspended(true);
    queue->cancelAllOperations();
    queue->setSuspended(false);
    queue.reset();
  }
  OverlayPlugin::pluginUnload();
}

std::optional<std::string> PluginTileOverlay::objectToUnload(const std::string& key) const {
  // Tile layers have no records: each key of this type names a layer.
  if (key.starts_with(type() + "_")) return key;
  return std::nullopt;
}

// Detaches the layer from its map, then stops it, which wakes a tile request that is waiting on
// the page.
void PluginTileOverlay::retireOnUnload(const std::shared_ptr<platform::Overlay>& object) {
  object->setMap(nullptr);
  if (auto provider = std::dynamic_pointer_cast<PluginTileProvider>(object)) provider->stop();
}

void PluginTileOverlay::create(Command command) {
  auto objectId = createdObjectId(command);
  if (!objectId) return;
  const json options = createOptions(command);
  // Argument [2], the id web content chose, becomes the provider's pluginId as text. Of the
  // options, only "tileSize" and "debug" are passed through to the provider.
  json providerOptions = {{"pluginId", platform::describe(command->arguments()[2])}};
  for (const char* key : {"tileSize", "debug"}) {
    if (const json* value = option(options, key)) providerOptions[key] = *value;
  }
  const bool visible = visibleOption(options);
  const auto zIndex = zIndexOption(options);
  const auto opacity = numberOption(options, "opacity");

  auto self = std::static_pointer_cast<PluginTileOverlay>(shared_from_this());
  enqueue(*objectId, [=](Done done) {
    platform::MainQueue::post([=] {
      auto map = self->mapForJob(command, done);
      if (!map) return;
      auto ctrl = map->ctrl;
      auto store = map->store;
      json settings = providerOptions;
      settings["mapId"] = ctrl->overlayId();
      auto host = self->viewController();
      auto provider = PluginTileProvider::create(settings, host ? host->webView() : nullptr);
      provider->setTitle(*objectId);  // how the shell's overlay list names it
      {
        std::lock_guard lock(self->queueLock_);
        // Expired entries are pruned on each create, so the list grows only with layers that are
        // still alive.
        std::erase_if(self->layers_, [](const auto& weak) { return weak.expired(); });
        self->layers_.push_back(provider);
      }
      if (zIndex) provider->setZIndex(*zIndex);
      if (opacity) provider->setOpacity(static_cast<float>(*opacity));
      // Stored before it draws: the page may answer its first tile before create: answers.
      auto previous = store->overlayForKey(*objectId);
      // A failed store means the map was cleared: the command is refused and the job ends without
      // the layer being shown.
      if (!self->storeObject(*objectId, provider)) {
        self->sendError(command, "The map has been cleared");
        done();
        return;
      }
      if (previous) self->retireOnUnload(previous);
      showOn(*ctrl, *provider, visible);
      // The answer is queued behind the work already on the execute queue. The job's done comes
      // with the answer, so the next job for this id waits until the answer is sent.
      self->onExecuteQueueOrRefuse(command, done, [self, command, objectId = *objectId, done] {
        self->answerCreated(command, objectId);
        done();
      });
    });
  });
}

void PluginTileOverlay::onGetTileUrlFromJS(Command command) {
  const json* id = argument(
      command, 0, [](const json& v) { return v.is_string() || v.is_number(); },
      "the tile overlay's id");
  if (!id) return;
  const json* key = argument(
      command, 1, [](const json& v) { return v.is_string(); }, "a tile request key");
  if (!key) return;
  // The id may be a number or text; it is turned into text before the object id is built from it.
  const std::string objectId = overlayObjectId(type(), platform::describe(*id));
  const std::string tileKey = key->get<std::string>();
  // A null or non-text URL is no URL.
  std::optional<std::string> url;
  // A missing or non-text value is handed on as no URL, which the provider answers with no image.
  if (auto value = command->argumentAtIndex(2); value && value->is_string()) {
    url = value->get<std::string>();
  }
  auto self = std::static_pointer_cast<PluginTileOverlay>(shared_from_this());
  // The provider is looked up on the execute queue, and OK is sent whether or not a layer is found
  // there.
  const bool queued = onExecuteQueue([self, command, objectId, tileKey, url] {
    auto store = self->objects();
    if (auto provider = store ? store->overlayForKey<PluginTileProvider>(objectId) : nullptr) {
      provider->onGetTileUrlFromJS(tileKey, url);
    }
    self->sendOK(command);
  });
  // After unloading there is no queue: the URL is dropped and the command is answered at once.
  if (!queued) sendOK(command);
}

void PluginTileOverlay::setVisible(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto visible = flagArgument(command, 1);
  if (!visible) return;
  // No record step is needed, since tile layers keep no record; only the main step on the stored
  // provider runs.
  runSetter(command, *objectId, nullptr,
            on<PluginTileProvider>(
                [visible = *visible](PluginMapViewController& ctrl, const auto&,
                                     PluginTileProvider& layer) { showOn(ctrl, layer, visible); }));
}

void PluginTileOverlay::setFadeIn(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto fadeIn = flagArgument(command, 1);
  if (!fadeIn) return;
  runSetter(
      command, *objectId, nullptr,
      on<PluginTileProvider>([fadeIn = *fadeIn](auto&, const auto&, PluginTileProvider& layer) {
        layer.setFadeIn(fadeIn);
      }));
}

void PluginTileOverlay::setOpacity(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto opacity = numberArgument(command, 1);
  if (!opacity) return;
  // The opacity is narrowed to the float the layer takes.
  const float value = static_cast<float>(*opacity);
  runSetter(command, *objectId, nullptr,
            on<PluginTileProvider>([value](auto&, const auto&, PluginTileProvider& layer) {
              layer.setOpacity(value);
            }));
}

void PluginTileOverlay::remove(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto self = std::static_pointer_cast<PluginTileOverlay>(shared_from_this());
  // The job posts the removal to the main thread from the execute queue. Its done is called only
  // after the layer is taken off, so the next job for this id waits for the removal.
  enqueue(*objectId, [self, command, objectId = *objectId](Done done) {
    auto takeOff = [self, objectId, done] {
      std::shared_ptr<PluginTileProvider> layer;
      if (auto store = self->objects()) {
        // The store lock covers both the lookup and the removal, so no other thread sees the key
        // between them.
        std::lock_guard lock(PluginObjects::storeLock());
        layer = store->overlayForKey<PluginTileProvider>(objectId);
        if (layer) store->removeObjectForKey(objectId);
      }
      if (layer) {
        // Answers that come later find no layer; the waiting request ends now.
        layer->stop();
        layer->setMap(nullptr);
        layer->clearTileCache();
      }
      done();
    };
    const bool queued = self->onExecuteQueue([self, command, takeOff] {
      platform::MainQueue::post(takeOff);
      self->sendOK(command);
    });
    // With no execute queue, the command is answered and the layer taken off at once, on the
    // calling thread.
    if (!queued) {
      self->sendOK(command);
      takeOff();
    }
  });
}
