#include "plugins/maps/overlays/OverlayPlugin.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Overlay.h"
#include "platform/maps/Shapes.h"
#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/store/OverlayKeys.h"

using nlohmann::json;

namespace {

// Booleans, numbers and texts have a reading as a number or a flag; null, arrays and
// dictionaries have none.
bool isReadable(const json& value) {
  return value.is_boolean() || value.is_number() || value.is_string();
}

bool isColor(const json& value) {
  if (!value.is_array() || value.size() != 4) return false;
  for (const auto& component : value) {
    if (!component.is_number()) return false;
  }
  return true;
}

platform::Coordinate coordinateOf(const json& point) {
  auto part = [&point](const char* key) {
    auto it = point.find(key);
    return it == point.end() ? 0.0 : platform::doubleValue(*it);
  };
  return {part("lat"), part("lng")};
}

int saturatingInt(double value) {
  if (std::isnan(value)) return 0;
  value = std::trunc(value);
  if (value <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  if (value >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  return static_cast<int>(value);
}

}  // namespace

OverlayPlugin::OverlayPlugin(std::string type) : type_(std::move(type)) {}

OverlayPlugin::~OverlayPlugin() = default;

void OverlayPlugin::pluginInitialize() {
  if (initialized_.exchange(true)) return;
  OVNPlugin::pluginInitialize();
}

void OverlayPlugin::setPluginViewController(
    const std::shared_ptr<PluginMapViewController>& controller) {
  std::lock_guard lock(ctrlLock_);
  mapCtrl_ = controller;
  objects_ = controller ? controller->objects() : nullptr;
}

std::shared_ptr<PluginMapViewController> OverlayPlugin::mapCtrl() const {
  std::lock_guard lock(ctrlLock_);
  return mapCtrl_.lock();
}

std::shared_ptr<PluginObjects> OverlayPlugin::objects() const {
  std::lock_guard lock(ctrlLock_);
  return objects_;
}

// ---------------------------------------------------------------------------------------------
// Order of work

void OverlayPlugin::enqueue(const std::string& objectId, Job job) {
  Job first;
  {
    std::lock_guard lock(jobsLock_);
    auto& waiting = jobs_[objectId];
    waiting.push_back(std::move(job));
    if (waiting.size() > 1) return;  // starts when the ones before it are done
    first = waiting.front();
  }
  start(objectId, std::move(first));
}

void OverlayPlugin::start(const std::string& objectId, Job job) {
  auto self = std::static_pointer_cast<OverlayPlugin>(shared_from_this());
  auto run = [self, objectId, job = std::move(job)] {
    job([self, objectId] { self->runNext(objectId); });
  };
  // Jobs start on the main thread, where the controller may be held; a job done on an
  // executeQueue thread hands the next one over.
  if (platform::isMainThread()) {
    run();
  } else {
    platform::MainQueue::post(std::move(run));
  }
}

void OverlayPlugin::runNext(const std::string& objectId) {
  Job next;
  {
    std::lock_guard lock(jobsLock_);
    auto it = jobs_.find(objectId);
    if (it == jobs_.end()) return;
    it->second.pop_front();
    if (it->second.empty()) {
      jobs_.erase(it);
      return;
    }
    next = it->second.front();
  }
  start(objectId, std::move(next));
}

std::optional<OverlayPlugin::MapForJob> OverlayPlugin::mapForJob(const Command& command,
                                                                 const Done& done) {
  MapForJob map{mapCtrl(), objects()};
  if (map.ctrl && map.store) return map;
  sendError(command, PluginMap::kRemovedMessage);
  done();
  return std::nullopt;
}

void OverlayPlugin::onExecuteQueueOrRefuse(const Command& command, const Done& done,
                                           std::function<void()> work) {
  if (onExecuteQueue(std::move(work))) return;
  sendError(command, PluginMap::kRemovedMessage);
  done();
}

bool OverlayPlugin::onExecuteQueue(std::function<void()> work) {
  auto ctrl = mapCtrl();
  auto queue = ctrl ? ctrl->executeQueue() : nullptr;
  if (!queue) return false;
  queue->addOperation(std::move(work));
  return true;
}

void OverlayPlugin::onMainOperationQueue(std::function<void()> work) {
  platform::OperationQueue::mainQueue().addOperation(std::move(work));
}

// ---------------------------------------------------------------------------------------------
// The store

bool OverlayPlugin::storeObject(const std::string& key, PluginObjects::Object object) {
  auto store = objects();
  if (!store) return false;
  std::lock_guard lock(PluginObjects::storeLock());
  if (unloaded_) return false;
  store->setObject(std::move(object), key);
  return true;
}

bool OverlayPlugin::rewriteRecord(const std::string& recordKey,
                                  const std::function<void(OverlayProperty&)>& change) {
  return editRecord(recordKey, [&change](OverlayProperty& record) {
           change(record);
           return QueueStep::go();
         }).outcome == QueueStep::Go;
}

OverlayPlugin::QueueStep OverlayPlugin::editRecord(
    const std::string& recordKey, const std::function<QueueStep(OverlayProperty&)>& change) {
  auto store = objects();
  if (!store) return QueueStep::gone();
  // Read, copy, change and store as one step: no other rewrite comes in between, and
  // readers see the record before or after, never half of it.
  std::lock_guard lock(PluginObjects::storeLock());
  if (unloaded_) return QueueStep::gone();
  auto record = store->propertyRecordForKey(recordKey);
  if (!record) return QueueStep::gone();
  auto copy = std::make_shared<OverlayProperty>(*record);
  QueueStep step = change(*copy);
  if (step.outcome == QueueStep::Go) store->setObject(std::move(copy), recordKey);
  return step;
}

bool OverlayPlugin::isStored(const std::string& objectId,
                             const std::shared_ptr<platform::Overlay>& object) const {
  auto store = objects();
  return store && object && store->overlayForKey(objectId) == object;
}

std::optional<std::string> OverlayPlugin::recordKeyFor(const std::string& objectId) const {
  return overlayRecordKey(type_, objectId);
}

// ---------------------------------------------------------------------------------------------
// Creation

std::optional<std::string> OverlayPlugin::createdObjectId(const Command& command) {
  auto id = command->argumentAtIndex(2);
  if (!id || !(id->is_string() || id->is_number())) {
    sendError(command, "create: needs the id of the new object (a text or a number)");
    return std::nullopt;
  }
  return overlayObjectId(type_, platform::describe(*id));
}

json OverlayPlugin::createOptions(const Command& command) {
  auto options = command->argumentAtIndex(1);
  return options && options->is_object() ? *options : json::object();
}

void OverlayPlugin::retire(const std::shared_ptr<platform::Overlay>& previous) {
  if (previous) previous->setMap(nullptr);
}

void OverlayPlugin::answerCreated(const Command& command, const std::string& objectId) {
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(OVNPluginResult::resultWithStatusMessageAsDictionary(
                                   OVNCommandStatusOK, json{{"__pgmId", objectId}}),
                               command->callbackId());
  }
}

// ---------------------------------------------------------------------------------------------
// Options

const json* OverlayPlugin::option(const json& options, const char* key) {
  if (!options.is_object()) return nullptr;
  auto it = options.find(key);
  if (it == options.end() || it->is_null()) return nullptr;
  return &*it;
}

std::optional<double> OverlayPlugin::numberOption(const json& options, const char* key) {
  const json* value = option(options, key);
  if (!value || !isReadable(*value)) return std::nullopt;
  return platform::doubleValue(*value);
}

std::optional<platform::Color> OverlayPlugin::colorOption(const json& options, const char* key) {
  const json* value = option(options, key);
  if (!value || !isColor(*value)) return std::nullopt;
  return parsePluginColor(*value);
}

bool OverlayPlugin::visibleOption(const json& options) {
  auto it = options.find("visible");
  if (it == options.end()) return true;
  return platform::describe(*it) != "0";
}

bool OverlayPlugin::flagOption(const json& options, const char* key) {
  const json* value = option(options, key);
  return value && isReadable(*value) && platform::boolValue(*value);
}

std::optional<int> OverlayPlugin::zIndexOption(const json& options) {
  auto z = numberOption(options, "zIndex");
  if (!z) return std::nullopt;
  return saturatingInt(static_cast<float>(*z));
}

std::optional<platform::MutablePath> OverlayPlugin::pathOf(const json& list) {
  if (!list.is_array()) return std::nullopt;
  platform::MutablePath path;
  for (const auto& point : list) {
    if (!point.is_object()) return std::nullopt;
    path.addCoordinate(coordinateOf(point));
  }
  return path;
}

std::optional<platform::MutablePath> OverlayPlugin::pathOption(const json& options,
                                                               const char* key) {
  const json* value = option(options, key);
  return value ? pathOf(*value) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Arguments

const json* OverlayPlugin::argument(const Command& command, std::size_t index,
                                    bool (*fits)(const json&), const char* what) {
  const json* value = command->arguments().is_array() && index < command->arguments().size()
                          ? &command->arguments()[index]
                          : nullptr;
  if (!value || !fits(*value)) {
    sendError(command,
              platform::format("%@: argument %@ must be %@", command->methodName(), index, what));
    return nullptr;
  }
  return value;
}

std::optional<std::string> OverlayPlugin::objectIdArgument(const Command& command) {
  const json* id = argument(
      command, 0, [](const json& v) { return v.is_string(); }, "an overlay object id");
  return id ? std::optional(id->get<std::string>()) : std::nullopt;
}

std::optional<double> OverlayPlugin::numberArgument(const Command& command, std::size_t index) {
  const json* value = argument(command, index, isReadable, "a number");
  return value ? std::optional(platform::doubleValue(*value)) : std::nullopt;
}

std::optional<bool> OverlayPlugin::flagArgument(const Command& command, std::size_t index) {
  const json* value = argument(command, index, isReadable, "a boolean");
  return value ? std::optional(platform::boolValue(*value)) : std::nullopt;
}

std::optional<int64_t> OverlayPlugin::indexArgument(const Command& command, std::size_t index) {
  const json* value = argument(command, index, isReadable, "an index");
  return value ? std::optional(platform::integerValue(*value)) : std::nullopt;
}

std::optional<int> OverlayPlugin::zIndexArgument(const Command& command, std::size_t index) {
  auto value = indexArgument(command, index);
  if (!value) return std::nullopt;
  return static_cast<int>(std::clamp<int64_t>(*value, std::numeric_limits<int>::min(),
                                              std::numeric_limits<int>::max()));
}

std::optional<platform::Color> OverlayPlugin::colorArgument(const Command& command,
                                                            std::size_t index) {
  const json* value = argument(command, index, isColor, "a colour [red, green, blue, alpha]");
  return value ? std::optional(parsePluginColor(*value)) : std::nullopt;
}

std::optional<platform::Coordinate> OverlayPlugin::pointArgument(const Command& command,
                                                                 std::size_t index) {
  const json* value = argument(
      command, index, [](const json& v) { return v.is_object(); }, "a point {\"lat\", \"lng\"}");
  return value ? std::optional(coordinateOf(*value)) : std::nullopt;
}

std::optional<platform::MutablePath> OverlayPlugin::pathArgument(const Command& command,
                                                                 std::size_t index) {
  const json* value = argument(
      command, index, [](const json& v) { return pathOf(v).has_value(); }, "a list of points");
  return value ? pathOf(*value) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Answers

void OverlayPlugin::sendOK(const Command& command) {
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                               command->callbackId());
  }
}

void OverlayPlugin::sendError(const Command& command, const std::string& message) {
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, message),
        command->callbackId());
  }
}

// ---------------------------------------------------------------------------------------------
// Setters and removal

void OverlayPlugin::runSetter(const Command& command, const std::string& objectId, QueueWork queue,
                              MainWork main, bool needsObject) {
  auto recordKey = recordKeyFor(objectId);
  if (!recordKey) {
    // Not an object of this plugin: nothing to change.
    sendOK(command);
    return;
  }
  auto self = std::static_pointer_cast<OverlayPlugin>(shared_from_this());
  enqueue(objectId, [self, command, objectId, recordKey = *recordKey, queue = std::move(queue),
                     main = std::move(main), needsObject](Done done) {
    auto store = self->objects();
    const bool queued = store && self->onExecuteQueue([=] {
      auto object = store->overlayForKey(objectId);
      QueueStep step = (needsObject && !object) ? QueueStep::gone() : QueueStep::go();
      if (step.outcome == QueueStep::Go && queue) step = queue(*store, recordKey, object);
      if (step.outcome != QueueStep::Go || !main) {
        if (step.outcome == QueueStep::Refused) {
          self->sendError(command, step.error);
        } else {
          self->sendOK(command);
        }
        done();
        return;
      }
      onMainOperationQueue([=] {
        auto ctrl = self->mapCtrl();
        // An object removed or replaced meanwhile is no longer this id's to change.
        if (ctrl && self->isStored(objectId, object)) main(*ctrl, recordKey, object);
        self->sendOK(command);
        done();
      });
    });
    if (!queued) {
      self->sendOK(command);
      done();
    }
  });
}

void OverlayPlugin::runRemove(const Command& command, bool viaExecuteQueue) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto recordKey = recordKeyFor(*objectId);
  if (!recordKey) {
    sendOK(command);
    return;
  }
  auto self = std::static_pointer_cast<OverlayPlugin>(shared_from_this());
  auto mainStep = [self, command, objectId = *objectId, recordKey = *recordKey](Done done) {
    if (auto store = self->objects()) {
      std::shared_ptr<platform::Overlay> object;
      {
        std::lock_guard lock(PluginObjects::storeLock());
        object = store->overlayForKey(objectId);
        store->removeObjectForKey(recordKey);
        if (object) store->removeObjectForKey(objectId);
      }
      if (object) object->setMap(nullptr);
    }
    self->sendOK(command);
    done();
  };
  enqueue(*objectId, [self, mainStep, viaExecuteQueue](Done done) {
    if (viaExecuteQueue && self->onExecuteQueue([mainStep, done] {
          onMainOperationQueue([mainStep, done] { mainStep(done); });
        })) {
      return;
    }
    onMainOperationQueue([mainStep, done] { mainStep(done); });
  });
}

void OverlayPlugin::setStrokeColor(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto color = colorArgument(command, 1);
  if (!color) return;
  runSetter(command, *objectId, nullptr,
            on<platform::Shape>([color](auto&, const auto&, platform::Shape& shape) {
              shape.setStrokeColor(color);
            }));
}

void OverlayPlugin::setStrokeWidth(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto width = numberArgument(command, 1);
  if (!width) return;
  const double points = static_cast<float>(*width);
  runSetter(command, *objectId, nullptr,
            on<platform::Shape>([points](auto&, const auto&, platform::Shape& shape) {
              shape.setStrokeWidth(points);
            }));
}

void OverlayPlugin::setZIndex(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto z = zIndexArgument(command, 1);
  if (!z) return;
  auto self = std::static_pointer_cast<OverlayPlugin>(shared_from_this());
  auto renew = [z = *z](OverlayProperty& r) {
    r.zIndex = static_cast<float>(z);
    return QueueStep::go();
  };
  const bool inMainStep = zIndexInMainStep();
  QueueWork queue = nullptr;
  if (!inMainStep) {
    queue = [self, renew](PluginObjects&, const std::string& recordKey, const auto&) {
      return self->editRecord(recordKey, renew);
    };
  }
  runSetter(command, *objectId, queue,
            [self, renew, inMainStep, z = *z](PluginMapViewController&,
                                              const std::string& recordKey, const auto& object) {
              object->setZIndex(z);
              if (inMainStep) self->editRecord(recordKey, renew);
            });
}

void OverlayPlugin::setVisible(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto visible = flagArgument(command, 1);
  if (!visible) return;
  runSetter(command, *objectId, visibilityStep(*visible),
            [visible = *visible](PluginMapViewController& ctrl, const auto&, const auto& object) {
              showOn(ctrl, *object, visible);
            });
}

void OverlayPlugin::setClickable(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto clickable = flagArgument(command, 1);
  if (!clickable) return;
  runSetter(command, *objectId, clickabilityStep(*clickable), nullptr, false);
}

void OverlayPlugin::remove(Command command) {
  runRemove(command, removesViaExecuteQueue());
}

OverlayPlugin::QueueWork OverlayPlugin::visibilityStep(bool visible) {
  auto self = std::static_pointer_cast<OverlayPlugin>(shared_from_this());
  return [self, visible](PluginObjects&, const std::string& recordKey, const auto&) {
    return self->editRecord(recordKey, [visible](OverlayProperty& r) {
      r.isVisible = visible;
      return QueueStep::go();
    });
  };
}

OverlayPlugin::QueueWork OverlayPlugin::clickabilityStep(bool clickable) {
  auto self = std::static_pointer_cast<OverlayPlugin>(shared_from_this());
  return [self, clickable](PluginObjects&, const std::string& recordKey, const auto&) {
    return self->editRecord(recordKey, [clickable](OverlayProperty& r) {
      r.isClickable = clickable;
      return QueueStep::go();
    });
  };
}

void OverlayPlugin::showOn(PluginMapViewController& ctrl, platform::Overlay& object, bool visible) {
  object.setMap(visible ? ctrl.map() : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Unloading

std::optional<std::string> OverlayPlugin::objectToUnload(const std::string& key) const {
  if (!key.starts_with(type_ + "_property")) return std::nullopt;
  return overlayObjectIdOfRecordKey(key);
}

void OverlayPlugin::retireOnUnload(const std::shared_ptr<platform::Overlay>& object) {
  object->setMap(nullptr);
}

void OverlayPlugin::pluginUnload() {
  auto store = objects();
  std::vector<std::shared_ptr<platform::Overlay>> offTheMap;
  if (store) {
    std::lock_guard lock(PluginObjects::storeLock());
    unloaded_ = true;
    for (const std::string& key : store->allKeys()) {
      if (auto objectId = objectToUnload(key)) {
        if (auto object = store->overlayForKey(*objectId)) offTheMap.push_back(object);
        store->removeObjectForKey(*objectId);
      }
      store->removeObjectForKey(key);
    }
  }
  if (!offTheMap.empty()) {
    auto self = std::static_pointer_cast<OverlayPlugin>(shared_from_this());
    auto takeOff = [self, offTheMap] {
      for (const auto& object : offTheMap) self->retireOnUnload(object);
    };
    if (platform::isMainThread()) {
      takeOff();
    } else {
      platform::MainQueue::post(takeOff);
    }
  }
  auto ctrl = mapCtrl();
  auto host = viewController();
  if (ctrl && host) {
    const std::string pluginId = platform::format("%@-%@", ctrl->overlayId(), type_);
    host->pluginObjects().removeObjectForKey(pluginId);
    host->pluginsMap().erase(platform::asciiLowercase(pluginId));
  }
}
