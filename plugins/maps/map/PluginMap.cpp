/*
 * Turns the page's map calls into work on the native map view. actionFor binds each call name to a
 * member, and most members move to the controller's execute queue, the main queue, or both,
 * through onControllerQueue and onMainQueue. Those helpers drop the work and answer with the
 * removed message once the plugin is marked removed. loadPlugin creates or reuses one overlay
 * plugin per map and type, registers it with the host, and hands its create: to CreateThreads, a
 * pool of lingering background threads. The controller and the page layer last found on the main
 * thread are shared state guarded by ctrlLock_. pluginUnload marks the plugin removed first, so
 * work still queued refuses its call.
 */
#include "plugins/maps/map/PluginMap.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <functional>
#include <limits>
#include <mutex>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/ThreadStarter.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/map/MapEvents.h"
#include "plugins/maps/map/OrvaneGoogleMaps.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/page/MyPluginLayer.h"

using nlohmann::json;
using platform::CameraPosition;
using platform::MapView;

namespace {

// The background threads create: runs on, each running one create: at a time. A thread done
// with one waits a little for the next instead of ending: a page that makes a thousand
// overlays at once would otherwise pay for a thousand new threads, made on the main thread
// while the page's next calls wait. A create: never waits for another: without an idle thread
// a new one starts (made by the starter thread, so the main thread does not wait for it).
class CreateThreads {
 public:
  // Never destroyed: idle threads may still be waiting on it when the process ends.
  static CreateThreads& shared() {
    // Built on the first call; the language makes that first construction happen once even when
    // threads race to it.
    static auto* threads = new CreateThreads;
    return *threads;
  }

  // refuse answers the call when no thread can be made for it: a create: may wait on other
  // threads (a cluster's on the pool's workers), so it never runs on the thread that starts
  // threads.
  void run(std::function<void()> work, std::function<void()> refuse) {
    {
      // The test and the queueing share one lock with serve's idle count. Example: one idle thread
      // and an empty queue give 1 > 0, so the job is queued. A second job arriving before that
      // thread wakes sees 1 > 1, which is false, and gets a thread of its own.
      std::lock_guard lock(mutex_);
      // Each waiting job has an idle thread of its own that will take it.
      if (idle_ > waiting_.size()) {
        waiting_.push_back(std::move(work));
        ready_.notify_one();
        return;
      }
    }
    // No idle thread is free for this job. A new detached thread runs it first and then joins the
    // pool through serve. refuse is passed to the starter for the case where that thread cannot be
    // made.
    platform::startDetachedThread(
        [this, work = std::move(work)]() mutable { serve(std::move(work)); }, std::move(refuse));
  }

 private:
  // How long a thread with nothing to do stays for another job before it ends.
  static constexpr std::chrono::seconds kLinger{2};

  // The loop of one pool thread. It runs its job, then counts itself idle while it waits. idle_
  // only changes under mutex_, and it is the count that run compares with the queue length.
  void serve(std::function<void()> work) {
    for (;;) {
      work();
      work = nullptr;  // what the job held goes before the wait
      std::unique_lock lock(mutex_);
      ++idle_;
      // wait_for with a predicate returns the predicate's value. It is true as soon as a job is
      // queued, and false once two seconds pass with the queue still empty. Spurious wakeups are
      // waited through.
      const bool more = ready_.wait_for(lock, kLinger, [this] { return !waiting_.empty(); });
      --idle_;
      if (!more) return;
      // The job is taken while the lock is held. The unique_lock ends with this turn of the loop,
      // so the next work() runs without it.
      work = std::move(waiting_.front());
      waiting_.pop_front();
    }
  }

  // mutex_ guards waiting_ and idle_; ready_ wakes one idle thread for each queued job.
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> waiting_;
  std::size_t idle_ = 0;
};

// The answer to a create: whose thread cannot be made.
constexpr const char* kNoCreateThread =
    "The overlay could not be created: no thread could be started.";

// The overlay types a map makes plugins of; no other class is made from the page's text.
bool isOverlayType(const std::string& type) {
  // Matched exactly, case included. "marker" is refused, and loadPlugin then answers Class not
  // found.
  static const char* const kTypes[] = {"Marker",     "Circle",        "Polyline",
                                       "Polygon",    "GroundOverlay", "TileOverlay",
                                       "KmlOverlay", "MarkerCluster"};
  for (const char* t : kTypes) {
    if (type == t) return true;
  }
  return false;
}

// Each helper reads one positional argument of the command and converts it with the platform's
// value functions.
bool boolArgument(const OVNPlugin::Command& command, std::size_t index) {
  return platform::boolValue(command->argumentAtIndex(index));
}

double numberArgument(const OVNPlugin::Command& command, std::size_t index) {
  return platform::doubleValue(command->argumentAtIndex(index));
}

// A missing member gives the fallback, which is 0 unless one is given. A present member is read as
// a double and narrowed to float.
float floatOf(const json* value, float fallback = 0) {
  return value ? static_cast<float>(platform::doubleValue(*value)) : fallback;
}

// The coordinates of a list of {"lat", "lng"} objects, in order; entries that are no
// objects are passed over.
platform::MutablePath pathOf(const json& list) {
  platform::MutablePath path;
  if (!list.is_array()) return path;
  for (const auto& point : list) {
    if (!point.is_object()) continue;
    path.addLatitude(platform::doubleValue(member(point, "lat")),
                     platform::doubleValue(member(point, "lng")));
  }
  return path;
}

// The controller must already be owned by a shared_ptr for shared_from_this to work. The cast is
// static, so the object's type is not checked.
std::shared_ptr<PluginMapViewController> shared(PluginMapViewController& ctrl) {
  return std::static_pointer_cast<PluginMapViewController>(ctrl.shared_from_this());
}

// Unhides only a view that is already loaded; with no loaded view it does nothing.
void showView(PluginMapViewController& ctrl) {
  if (ctrl.isViewLoaded()) ctrl.view()->setHidden(false);
}

}  // namespace

PluginMap::PluginMap() = default;
PluginMap::~PluginMap() = default;

// The page's method names bound to members. The table is built once, and a name it lacks is looked
// up by the base plugin.
OVNPlugin::Action PluginMap::actionFor(const std::string& name) {
  static const ActionTable<PluginMap> table = {
      {"loadPlugin", &PluginMap::loadPlugin},
      {"getMap", &PluginMap::getMap},
      {"setOptions", &PluginMap::setOptions},
      {"setDiv", &PluginMap::setDiv},
      {"attachToWebView", &PluginMap::attachToWebView},
      {"detachFromWebView", &PluginMap::detachFromWebView},
      {"resizeMap", &PluginMap::resizeMap},
      {"setClickable", &PluginMap::setClickable},
      {"setVisible", &PluginMap::setVisible},
      {"setMyLocationEnabled", &PluginMap::setMyLocationEnabled},
      {"setIndoorEnabled", &PluginMap::setIndoorEnabled},
      {"setTrafficEnabled", &PluginMap::setTrafficEnabled},
      {"setCompassEnabled", &PluginMap::setCompassEnabled},
      {"setAllGesturesEnabled", &PluginMap::setAllGesturesEnabled},
      {"setMapTypeId", &PluginMap::setMapTypeId},
      {"setActiveMarkerId", &PluginMap::setActiveMarkerId},
      {"clear", &PluginMap::clear},
      {"setPadding", &PluginMap::setPadding},
      {"getFocusedBuilding", &PluginMap::getFocusedBuilding},
      {"toDataURL", &PluginMap::toDataURL},
      {"setCameraTarget", &PluginMap::setCameraTarget},
      {"setCameraTilt", &PluginMap::setCameraTilt},
      {"setCameraBearing", &PluginMap::setCameraBearing},
      {"setCameraZoom", &PluginMap::setCameraZoom},
      {"panBy", &PluginMap::panBy},
      {"animateCamera", &PluginMap::animateCamera},
      {"moveCamera", &PluginMap::moveCamera},
      {"stopAnimation", &PluginMap::stopAnimation},
      {"fromLatLngToPoint", &PluginMap::fromLatLngToPoint},
      {"fromPointToLatLng", &PluginMap::fromPointToLatLng},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void PluginMap::pluginInitialize() {
  // The entry service sends it twice; the second time the plugin knows its host, so the
  // page layer is found for the work that runs off the main thread.
  if (platform::MainQueue::isMainThread()) pluginLayer();
  // exchange makes the base initialization run on the first call only, even if two calls race. The
  // layer lookup above runs on every call made on the main thread.
  if (initialized_.exchange(true)) return;
  OVNPlugin::pluginInitialize();
}

// ctrlLock_ guards mapCtrl_ and layer_. The controller is handed out as a shared_ptr, so a caller
// keeps it alive after setMapCtrl or pluginUnload drops it.
std::shared_ptr<PluginMapViewController> PluginMap::mapCtrl() const {
  std::lock_guard lock(ctrlLock_);
  return mapCtrl_;
}

void PluginMap::setMapCtrl(std::shared_ptr<PluginMapViewController> controller) {
  std::lock_guard lock(ctrlLock_);
  mapCtrl_ = std::move(controller);
}

// The interface call through which an owner hands the plugin its controller; it only stores it.
void PluginMap::setPluginViewController(
    const std::shared_ptr<PluginMapViewController>& controller) {
  setMapCtrl(controller);
}

// Delegated to the entry service class's own lookup. setMapTypeId and _setOptions treat an empty
// answer as an unknown name.
std::optional<int> PluginMap::mapTypeCode(const std::string& name) {
  return OrvaneGoogleMaps::mapTypeCode(name);
}

// ---------------------------------------------------------------------------------------------
// Answers and threads

void PluginMap::sendResult(const Command& command, std::shared_ptr<OVNPluginResult> result) {
  // A null command is a call passed as nullptr by the fire-and-forget paths, so there is nobody to
  // answer. Without a delegate the answer is dropped.
  if (!command) return;
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(result, command->callbackId());
}

void PluginMap::sendOK(const Command& command) {
  sendResult(command, OVNPluginResult::resultWithStatus(OVNCommandStatusOK));
}

void PluginMap::sendError(const Command& command, const std::string& message) {
  sendResult(command,
             OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, message));
}

// Looks the entry service up by its registered name in the host. The result is null when there is
// no host or the instance found is of another type.
std::shared_ptr<OrvaneGoogleMaps> PluginMap::entryService() const {
  auto host = viewController();
  if (!host) return nullptr;
  return std::dynamic_pointer_cast<OrvaneGoogleMaps>(host->getCommandInstance("OrvaneGoogleMaps"));
}

std::shared_ptr<MyPluginLayer> PluginMap::pluginLayer() const {
  // The host registry belongs to the main thread; other threads use what it found last.
  if (platform::MainQueue::isMainThread()) {
    auto service = entryService();
    auto layer = service ? service->pluginLayer() : nullptr;
    // The cache is weak, so it does not keep a layer alive, and a null answer here also clears it.
    std::lock_guard lock(ctrlLock_);
    layer_ = layer;
    return layer;
  }
  // Off the main thread the answer is null until a main-thread call has found a layer, and again
  // once that layer is gone.
  std::lock_guard lock(ctrlLock_);
  return layer_.lock();
}

// The common refusal for calls that reach a removed map; a null command gets nothing.
void PluginMap::refuseRemoved(const Command& command) {
  if (command) sendError(command, kRemovedMessage);
}

// Runs work on the controller's execute queue. pending is the call to refuse; with nullptr a
// refused job is dropped silently.
void PluginMap::onControllerQueue(const Command& pending, Work work) {
  auto ctrl = mapCtrl();
  if (!ctrl || isRemoved()) {
    refuseRemoved(pending);
    return;
  }
  // The plugin and the controller are captured as shared_ptrs, so neither is destroyed while the
  // job waits. Removal is checked both here and when the job runs.
  auto self = std::static_pointer_cast<PluginMap>(shared_from_this());
  ctrl->executeQueue()->addOperation([self, ctrl, pending, work = std::move(work)] {
    // Removed while the work waited: the page still hears about its call.
    if (self->isRemoved()) {
      self->refuseRemoved(pending);
      return;
    }
    work(*self, *ctrl);
  });
}

// The same guards as onControllerQueue, but the work is posted to the main queue, where the map
// view and its projection are used.
void PluginMap::onMainQueue(const Command& pending, Work work) {
  auto ctrl = mapCtrl();
  if (!ctrl || isRemoved()) {
    refuseRemoved(pending);
    return;
  }
  auto self = std::static_pointer_cast<PluginMap>(shared_from_this());
  platform::MainQueue::post([self, ctrl, pending, work = std::move(work)] {
    if (self->isRemoved()) {
      self->refuseRemoved(pending);
      return;
    }
    work(*self, *ctrl);
  });
}

// The page's OK is sent at once, before the switch is applied and even when the map was removed,
// because the queued work carries no command to refuse. apply is skipped when the controller has
// no map.
void PluginMap::switchOnMain(const Command& command,
                             std::function<void(PluginMapViewController&, MapView&, bool)> apply) {
  bool on = boolArgument(command, 0);
  onMainQueue(nullptr, [on, apply = std::move(apply)](PluginMap&, PluginMapViewController& ctrl) {
    if (auto map = ctrl.map()) apply(ctrl, *map, on);
  });
  sendOK(command);
}

// ---------------------------------------------------------------------------------------------
// Overlay plugins

void PluginMap::loadPlugin(Command command) {
  // The first argument must be a string such as "Circle", which makes className "PluginCircle".
  auto typeArgument = command->argumentAtIndex(0, OVNArgumentClass::String);
  if (!typeArgument) {
    sendError(command, "loadPlugin needs an overlay type name");
    return;
  }
  const std::string type = typeArgument->get<std::string>();
  const std::string className = platform::format("Plugin%@", type);
  auto ctrl = mapCtrl();
  auto host = viewController();
  if (!ctrl || !host || isRemoved()) {
    refuseRemoved(command);
    return;
  }
  // Held to the end of loadPlugin. A second loadPlugin, or clear or pluginUnload's main-queue step
  // for this map, waits until the plugin is registered and its create: is handed off.
  std::lock_guard lock(ctrl->pluginsLock());
  // One plugin per map and type. With an overlayId of "map_1", a "Circle" call gives the id
  // "map_1-circle", and later Circle calls on that map reuse that plugin.
  const std::string pluginId =
      platform::format("%@-%@", ctrl->overlayId(), platform::asciiLowercase(type));
  // A copy of the controller's table is edited and stored back with setPlugins.
  auto plugins = ctrl->plugins();
  std::shared_ptr<OVNPlugin> plugin;
  if (auto it = plugins.find(pluginId); it != plugins.end()) {
    plugin = it->second;
  } else {
    // Only the listed types reach the class registry. Any other name leaves plugin null and gets
    // the Class not found answer.
    if (isOverlayType(type))
      plugin = platform::ClassRegistry::shared().create<OVNPlugin>(className);
    if (!plugin) {
      sendError(command, platform::format("Class not found: %@", className));
      return;
    }
    // The overlay plugin's id must not take over another plugin's place in the registry.
    const std::string lower = platform::asciiLowercase(pluginId);
    auto mapped = host->pluginsMap().find(lower);
    // Refused when the host already has an object under this id, or when the lowercase name
    // already points at a different id, such as one differing only in case.
    if (host->pluginObjects().objectForKey(pluginId) ||
        (mapped != host->pluginsMap().end() && mapped->second != pluginId)) {
      sendError(command, platform::format("The id %@ is already in use", pluginId));
      return;
    }
    // Host and delegate are set, and the plugin registered with the host, before pluginInitialize,
    // so the plugin can reach them while it initializes.
    plugin->setViewController(host);
    plugin->setCommandDelegate(host->commandDelegate());
    host->pluginObjects().setObject(plugin, pluginId);
    host->pluginsMap()[lower] = pluginId;
    plugin->pluginInitialize();
    plugins[pluginId] = plugin;
    ctrl->setPlugins(plugins);
    // Plugins that speak IPluginProtocol are also handed this map's controller.
    if (auto protocol = std::dynamic_pointer_cast<IPluginProtocol>(plugin)) {
      protocol->setPluginViewController(ctrl);
    }
  }
  // A reused plugin comes here as well, so each loadPlugin ends in one create: call on its plugin.
  auto overlay = std::dynamic_pointer_cast<IOverlayPlugin>(plugin);
  if (!overlay) {
    sendError(command, platform::format("method not found: %@ in %@ class", "create", className));
    return;
  }
  // create: answers the command itself.
  std::weak_ptr<OVNCommandDelegate> delegate = commandDelegate();
  // The refusal holds the delegate weakly, so a pending refusal does not keep it alive. If the
  // delegate is gone by then, no answer is sent.
  CreateThreads::shared().run([overlay, command] { overlay->create(command); },
                              [delegate, command] {
                                if (auto answer = delegate.lock()) {
                                  answer->sendPluginResult(
                                      OVNPluginResult::resultWithStatusMessageAsString(
                                          OVNCommandStatusError, kNoCreateThread),
                                      command->callbackId());
                                }
                              });
}

// A null command comes from pluginUnload. In that case a missing controller is no error and
// nothing is answered.
void PluginMap::clear(Command command) {
  auto ctrl = mapCtrl();
  if (!ctrl && command) {
    refuseRemoved(command);
    return;
  }
  if (ctrl) {
    if (auto map = ctrl->map()) {
      // Clearing the map view is posted to the main queue and may run after the plugins below are
      // unloaded.
      platform::MainQueue::post([map] { map->clear(); });
    }
    std::lock_guard lock(ctrl->pluginsLock());
    auto host = viewController();
    // Each plugin is unloaded and taken out of the host's registry under both its id and its
    // lowercase name, the two entries loadPlugin made.
    for (const auto& [id, plugin] : ctrl->plugins()) {
      if (auto protocol = std::dynamic_pointer_cast<IPluginProtocol>(plugin))
        protocol->pluginUnload();
      if (host) {
        host->pluginObjects().removeObjectForKey(id);
        host->pluginsMap().erase(platform::asciiLowercase(id));
      }
    }
    ctrl->setPlugins({});
  }
  if (command) sendOK(command);
}

void PluginMap::pluginUnload() {
  // Marked removed first, so work still waiting on either queue refuses its call instead of
  // running.
  setIsRemoved(true);
  clear(nullptr);
  auto ctrl = mapCtrl();
  // Taken now: the entry service lets go of the controller's view and of this plugin's
  // controller before the main queue gets here.
  auto map = ctrl ? ctrl->map() : nullptr;
  auto self = std::static_pointer_cast<PluginMap>(shared_from_this());
  // The job holds self, ctrl and map, so all three outlive the plugin's own references until it
  // runs.
  platform::MainQueue::post([self, ctrl, map] {
    if (map) {
      map->removeFromSuperview();
      // After leaving its superview, the map is given a 100 by 100 frame at y -1000, above the
      // visible area.
      map->setFrame(platform::Rect(0, -1000, 100, 100));
      map->setNeedsDisplay();
    }
    if (ctrl) {
      std::lock_guard lock(ctrl->pluginsLock());
      for (const auto& [id, plugin] : ctrl->plugins()) {
        if (auto protocol = std::dynamic_pointer_cast<IPluginProtocol>(plugin)) {
          protocol->pluginUnload();
        }
      }
      // The controller is emptied of its plugins and its map view.
      ctrl->setPlugins({});
      ctrl->setMap(nullptr);
    }
    std::lock_guard lock(self->ctrlLock_);
    // Reset only when the stored controller is still the one this unload captured; a controller
    // set since is kept.
    if (self->mapCtrl_ == ctrl) self->mapCtrl_.reset();
  });
}

// ---------------------------------------------------------------------------------------------
// Options

void PluginMap::getMap(Command command) {
  // A single argument is the options object itself, read as setOptions reads it.
  if (command->arguments().size() == 1) {
    setOptions(command);
    sendOK(command);
    return;
  }
  // The entry service set the same depth before it attached the map; a getMap that reaches
  // the map itself takes its depth from its own meta all the same.
  auto ctrl = mapCtrl();
  if (!ctrl || isRemoved()) {
    refuseRemoved(command);
    return;
  }
  json meta = command->argumentAtIndex(0, json::object(), OVNArgumentClass::Dictionary);
  // The depth comes from the first argument's meta object; a missing meta gives an empty object.
  ctrl->setViewDepth(platform::integerValue(member(meta, "depth")));
  json options = command->argumentAtIndex(1, json::object(), OVNArgumentClass::Dictionary);
  // With a camera in the options, applying them waits one second on the main queue. The captured
  // self keeps the plugin alive meanwhile.
  if (member(options, "camera")) {
    auto self = std::static_pointer_cast<PluginMap>(shared_from_this());
    platform::MainQueue::postAfter(
        1.0, [self, options, command] { self->_setOptions(options, "getMap", command); });
  } else {
    _setOptions(options, "getMap", command);
  }
}

void PluginMap::setOptions(Command command) {
  // Options are read on the controller queue, and _setOptions then applies them on the main queue.
  onControllerQueue(command, [command](PluginMap& self, PluginMapViewController&) {
    json options = command->argumentAtIndex(0, json::object(), OVNArgumentClass::Dictionary);
    self._setOptions(options, "setOptions", command);
  });
}

void PluginMap::_setOptions(const json& options, const std::string& requestMethod,
                            Command command) {
  // An absent option leaves its setting as it was, except controls: without it the compass button
  // is switched on.
  onMainQueue(command, [options, requestMethod, command](PluginMap& self,
                                                        PluginMapViewController& ctrl) {
    auto map = ctrl.map();
    if (!map) return self.refuseRemoved(command);
    auto& ui = map->settings();
    if (const json* controls = member(options, "controls")) {
      if (auto* v = member(*controls, "compass")) ui.compassButton = platform::boolValue(*v);
      if (auto* v = member(*controls, "myLocationButton")) {
        ui.myLocationButton = platform::boolValue(*v);
      }
      if (auto* v = member(*controls, "myLocation")) {
        map->setMyLocationEnabled(platform::boolValue(*v));
      }
      if (auto* v = member(*controls, "indoorPicker")) ui.indoorPicker = platform::boolValue(*v);
    } else {
      ui.compassButton = true;
    }
    if (const json* gestures = member(options, "gestures")) {
      if (auto* v = member(*gestures, "rotate")) ui.rotateGestures = platform::boolValue(*v);
      if (auto* v = member(*gestures, "scroll")) ui.scrollGestures = platform::boolValue(*v);
      if (auto* v = member(*gestures, "tilt")) ui.tiltGestures = platform::boolValue(*v);
      if (auto* v = member(*gestures, "zoom")) ui.zoomGestures = platform::boolValue(*v);
    }
    if (const json* preferences = member(options, "preferences")) {
      if (const json* padding = member(*preferences, "padding")) {
        // Starts from the current padding, so only the sides given change. For example, {"top":
        // 40} leaves left, bottom and right as they were.
        platform::EdgeInsets insets = map->padding();
        if (auto* v = member(*padding, "left")) insets.left = floatOf(v);
        if (auto* v = member(*padding, "top")) insets.top = floatOf(v);
        if (auto* v = member(*padding, "bottom")) insets.bottom = floatOf(v);
        if (auto* v = member(*padding, "right")) insets.right = floatOf(v);
        map->setPadding(insets);
      }
      if (const json* zoom = member(*preferences, "zoom")) {
        // A bound that is not given keeps its current value; both bounds are set in one call.
        float minZoom = map->minZoom(), maxZoom = map->maxZoom();
        if (auto* v = member(*zoom, "minZoom")) minZoom = floatOf(v);
        if (auto* v = member(*zoom, "maxZoom")) maxZoom = floatOf(v);
        map->setMinZoom(minZoom, maxZoom);
      }
      if (const json* bounds = member(*preferences, "gestureBounds")) {
        // The bounds are those of the listed points; pathOf skips entries that are not objects.
        map->setCameraTargetBounds(platform::CoordinateBounds::fromPath(pathOf(*bounds)));
      }
    }
    if (const json* styles = member(options, "styles")) {
      // styles may be a JSON string or a JSON value, which is first serialized back to text. A
      // style that parses is applied and the map type set to 1. One that fails is logged and the
      // map type is left as it was.
      std::string error;
      auto style = platform::MapStyle::styleWithJSONString(
          styles->is_string() ? styles->get<std::string>() : styles->dump(), &error);
      if (style) {
        map->setMapStyle(style);
        map->setMapType(1);
      } else {
        platform::log("Your specified map style is incorrect : %@", error);
      }
    } else if (const json* type = member(options, "mapType"); type && type->is_string()) {
      // mapType counts only when no styles are given and it is a string. An unknown name changes
      // nothing and raises no error.
      if (auto code = mapTypeCode(type->get<std::string>())) map->setMapType(*code);
    }
    map->setNeedsDisplay();
    // With a camera, _changeCameraPosition moves the camera and answers the command. Showing the
    // view happens on that path too.
    if (const json* camera = member(options, "camera")) {
      self._changeCameraPosition("moveCamera", requestMethod, *camera, command);
      return;
    }
    // Without a camera, the controller is told of the current camera, the view is unhidden and the
    // call answered.
    ctrl.didChangeCameraPosition(*map, map->camera());
    showView(ctrl);
    self.sendOK(command);
  });
}

// ---------------------------------------------------------------------------------------------
// The map in the page

void PluginMap::setDiv(Command command) {
  // A string argument attaches the map to that page element; a missing string takes the map out of
  // the page.
  auto divId = command->argumentAtIndex(0, OVNArgumentClass::String);
  onMainQueue(command, [divId, command](PluginMap& self, PluginMapViewController& ctrl) {
    auto layer = self.pluginLayer();
    auto map = ctrl.map();
    if (divId && map) {
      // The view is set before the controller is added to the layer. The position is updated last,
      // once the div id and attached state are stored.
      ctrl.setView(map);
      if (layer) layer->addPluginOverlay(shared(ctrl));
      ctrl.setDivId(divId->get<std::string>());
      ctrl.setAttached(true);
      ctrl.setIsRenderedAtOnce(false);
      if (layer) layer->updateViewPosition(shared(ctrl));
    } else {
      if (layer) layer->removePluginOverlay(shared(ctrl));
      ctrl.setAttached(false);
      // The layer takes the view out on a later turn, when the controller no longer has it.
      if (ctrl.isViewLoaded()) {
        platform::MainQueue::post([view = ctrl.view()] { view->removeFromSuperview(); });
      }
      // The controller drops its view now; the posted job holds the view until it removes it.
      ctrl.setView(nullptr);
    }
    self.sendOK(command);
  });
}

void PluginMap::attachToWebView(Command command) {
  onControllerQueue(command, [command](PluginMap& self, PluginMapViewController& ctrl) {
    // Off the main thread, pluginLayer gives the layer last found on the main thread. With none,
    // nothing is added, but the call is still answered.
    if (auto layer = self.pluginLayer()) {
      // A map taken out of the page (setDiv without an element) has no view: attaching
      // brings its map view back first, on the main thread where views belong.
      self.onMainQueue(nullptr, [layer](PluginMap&, PluginMapViewController& controller) {
        if (!controller.isViewLoaded()) {
          if (auto map = controller.map()) controller.setView(map);
        }
        layer->addPluginOverlay(shared(controller));
      });
    }
    ctrl.setAttached(true);
    // Answered from the controller queue, before the main-queue step above has run.
    self.sendOK(command);
  });
}

void PluginMap::detachFromWebView(Command command) {
  onControllerQueue(command, [command](PluginMap& self, PluginMapViewController& ctrl) {
    if (auto layer = self.pluginLayer()) {
      // Runs on the controller queue, not the main queue, with the cached layer.
      layer->removePluginOverlay(shared(ctrl));
    }
    ctrl.setAttached(false);
    self.sendOK(command);
  });
}

void PluginMap::resizeMap(Command command) {
  onControllerQueue(command, [command](PluginMap& self, PluginMapViewController& ctrl) {
    auto divId = ctrl.divId();
    // A map with no page element, or no layer, has nothing to place, and the call still succeeds.
    if (!divId) {
      self.sendOK(command);
      return;
    }
    auto layer = self.pluginLayer();
    if (!layer) {
      self.sendOK(command);
      return;
    }
    // An element the page never reported is placed from a stand-in far above the page.
    layer->putRecordIfAbsent(*divId, {{"size", "{{0,-3000} - {50,50}}"}, {"depth", -999.0}});
    auto plugin = std::static_pointer_cast<PluginMap>(self.shared_from_this());
    // The position is updated on the main queue, and the page is answered only after that.
    platform::MainQueue::post([plugin, layer, controller = shared(ctrl), command] {
      layer->updateViewPosition(controller);
      plugin->sendOK(command);
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Switches

void PluginMap::setClickable(Command command) {
  bool on = boolArgument(command, 0);
  onControllerQueue(command, [on, command](PluginMap& self, PluginMapViewController& ctrl) {
    // Stored on the controller only; the map view is not touched here.
    ctrl.setClickable(on);
    self.sendOK(command);
  });
}

void PluginMap::setVisible(Command command) {
  bool on = boolArgument(command, 0);
  // Fire-and-forget: the OK below is sent before the view is hidden or shown.
  onMainQueue(nullptr, [on](PluginMap&, PluginMapViewController& ctrl) {
    if (ctrl.isViewLoaded()) ctrl.view()->setHidden(!on);
  });
  sendOK(command);
}

void PluginMap::setMyLocationEnabled(Command command) {
  json settings = command->argumentAtIndex(0, json::object(), OVNArgumentClass::Dictionary);
  // The button and the location layer are separate keys of one settings object, applied together
  // on the main queue.
  bool button = platform::boolValue(member(settings, "myLocationButton"));
  bool layer = platform::boolValue(member(settings, "myLocation"));
  onMainQueue(nullptr, [button, layer](PluginMap&, PluginMapViewController& ctrl) {
    if (auto map = ctrl.map()) {
      map->settings().myLocationButton = button;
      map->setMyLocationEnabled(layer);
    }
  });
  sendOK(command);
}

void PluginMap::setIndoorEnabled(Command command) {
  switchOnMain(command, [](PluginMapViewController&, MapView& map, bool on) {
    map.settings().indoorPicker = on;
    map.setIndoorEnabled(on);
  });
}

void PluginMap::setTrafficEnabled(Command command) {
  switchOnMain(command,
               [](PluginMapViewController&, MapView& map, bool on) { map.setTrafficEnabled(on); });
}

void PluginMap::setCompassEnabled(Command command) {
  switchOnMain(command, [](PluginMapViewController&, MapView& map, bool on) {
    map.settings().compassButton = on;
  });
}

void PluginMap::setAllGesturesEnabled(Command command) {
  switchOnMain(command, [](PluginMapViewController&, MapView& map, bool on) {
    map.settings().setAllGesturesEnabled(on);
  });
}

void PluginMap::setMapTypeId(Command command) {
  onControllerQueue(command, [command](PluginMap& self, PluginMapViewController&) {
    auto name = command->argumentAtIndex(0, OVNArgumentClass::String);
    // A missing or non-string argument and an unknown name both end in the error. The text is then
    // empty or the name given.
    auto code = name ? mapTypeCode(name->get<std::string>()) : std::nullopt;
    if (!code) {
      std::optional<std::string> text;
      if (name) text = name->get<std::string>();
      self.sendError(command, platform::format("Unknow MapTypeID is specified:%@", text));
      return;
    }
    // The check runs on the controller queue and the change on the main queue. The OK is sent
    // without waiting for the change.
    self.onMainQueue(nullptr, [code = *code](PluginMap&, PluginMapViewController& ctrl) {
      if (auto map = ctrl.map()) map->setMapType(code);
    });
    self.sendOK(command);
  });
}

void PluginMap::setActiveMarkerId(Command command) {
  auto key = command->argumentAtIndex(0, OVNArgumentClass::String);
  onMainQueue(command, [key, command](PluginMap& self, PluginMapViewController& ctrl) {
    // Looked up in the controller's object store by the key given. A missing key, a key of no
    // marker, or a map without a view leaves the selection as it was, and the call still succeeds.
    auto marker =
        key ? ctrl.objects()->overlayForKey<platform::Marker>(key->get<std::string>()) : nullptr;
    auto map = ctrl.map();
    if (marker && map) ctrl.selectMarker(marker);
    self.sendOK(command);
  });
}

void PluginMap::setPadding(Command command) {
  onControllerQueue(command, [command](PluginMap& self, PluginMapViewController&) {
    json sides = command->argumentAtIndex(0, json::object(), OVNArgumentClass::Dictionary);
    // Sides not given are 0, so earlier padding on them is lost, unlike _setOptions, which keeps
    // unspecified sides.
    platform::EdgeInsets insets{floatOf(member(sides, "top")), floatOf(member(sides, "left")),
                                floatOf(member(sides, "bottom")), floatOf(member(sides, "right"))};
    // Read on the controller queue, applied on the main queue, and answered only after it is
    // applied.
    self.onMainQueue(command, [insets, command](PluginMap& plugin, PluginMapViewController& ctrl) {
      if (auto map = ctrl.map()) map->setPadding(insets);
      plugin.sendOK(command);
    });
  });
}

void PluginMap::getFocusedBuilding(Command command) {
  onMainQueue(command, [command](PluginMap& self, PluginMapViewController&) {
    auto ctrl = self.mapCtrl();
    auto map = ctrl ? ctrl->map() : nullptr;
    auto building = map ? map->indoorDisplay().activeBuilding() : nullptr;
    // No active building, or one with no levels, gets a plain OK with no data.
    if (!building || building->levels.empty()) {
      self.sendOK(command);
      return;
    }
    auto level = map->indoorDisplay().activeLevel();
    // The building and level are read on the main thread; the record is built and sent from the
    // controller queue.
    self.onControllerQueue(command, [building, level, command](PluginMap& plugin,
                                                               PluginMapViewController&) {
      plugin.sendResult(command, OVNPluginResult::resultWithStatusMessageAsDictionary(
                                     OVNCommandStatusOK, focusedBuildingRecord(*building, level)));
    });
  });
}

void PluginMap::toDataURL(Command command) {
  json options = command->argumentAtIndex(0, json::object(), OVNArgumentClass::Dictionary);
  bool uncompress = platform::boolValue(member(options, "uncompress"));
  onMainQueue(command, [uncompress, command](PluginMap& self, PluginMapViewController& ctrl) {
    auto map = ctrl.map();
    platform::Rect frame = ctrl.isViewLoaded() ? ctrl.view()->frame() : platform::Rect();
    // The negated comparisons also refuse a NaN width or height, not only zero or negative ones.
    if (!map || !(frame.width() > 0) || !(frame.height() > 0)) {
      self.sendError(command, "The map has no area to take a picture of");
      return;
    }
    // uncompress renders at the screen's scale; otherwise each point gives one pixel.
    double scale = uncompress ? platform::Screen::main().scale() : 1.0;
    auto image = map->renderToImage(scale);
    // PNG encoding and base64 run on the controller queue, off the main thread, and the answer is
    // a data URL.
    self.onControllerQueue(command, [image, command](PluginMap& plugin, PluginMapViewController&) {
      auto png = image ? image->pngData() : std::nullopt;
      if (!png) {
        plugin.sendError(command, "The picture of the map could not be encoded");
        return;
      }
      plugin.sendResult(command, OVNPluginResult::resultWithStatusMessageAsString(
                                     OVNCommandStatusOK,
                                     "data:image/png;base64," + platform::base64Encode(*png)));
    });
  });
}

// ---------------------------------------------------------------------------------------------
// Camera and projection

void PluginMap::setCameraTarget(Command command) {
  onControllerQueue(command, [command](PluginMap& self, PluginMapViewController&) {
    // Latitude and longitude are narrowed to float. The animation is posted to the main queue, and
    // the OK is sent before it runs.
    platform::Coordinate target{static_cast<float>(numberArgument(command, 0)),
                                static_cast<float>(numberArgument(command, 1))};
    self.onMainQueue(nullptr, [target](PluginMap&, PluginMapViewController& ctrl) {
      if (auto map = ctrl.map()) map->animateToLocation(target);
    });
    self.sendOK(command);
  });
}

void PluginMap::setCameraTilt(Command command) {
  double tilt = numberArgument(command, 0);
  onMainQueue(command, [tilt, command](PluginMap& self, PluginMapViewController& ctrl) {
    auto map = ctrl.map();
    // A tilt outside 0 to 90 is ignored, yet still answered with OK.
    if (map && tilt >= 0 && tilt <= 90) {
      CameraPosition camera = map->camera();
      camera.viewingAngle = tilt;
      map->setCamera(camera);
    }
    self.sendOK(command);
  });
}

void PluginMap::setCameraBearing(Command command) {
  double bearing = numberArgument(command, 0);
  onMainQueue(command, [bearing, command](PluginMap& self, PluginMapViewController& ctrl) {
    if (auto map = ctrl.map()) {
      // Only the bearing changes; target, zoom and tilt stay. Any value is passed on as given.
      CameraPosition camera = map->camera();
      camera.bearing = bearing;
      map->setCamera(camera);
    }
    self.sendOK(command);
  });
}

void PluginMap::setCameraZoom(Command command) {
  float zoom = static_cast<float>(numberArgument(command, 0));
  onMainQueue(nullptr, [zoom](PluginMap&, PluginMapViewController& ctrl) {
    auto map = ctrl.map();
    if (!map) return;
    // The middle of the map in its own points, wherever the view stands in the page.
    platform::Coordinate target = map->projection().coordinateForPoint(map->bounds().center());
    // Target and zoom only: bearing and tilt go back to 0.
    map->setCamera(CameraPosition::make(target, zoom));
  });
  sendOK(command);
}

void PluginMap::panBy(Command command) {
  // Offsets are read as integers, and the map scrolls by their negatives, so (10, 0) scrolls by
  // (-10, 0).
  double x = static_cast<double>(platform::integerValue(command->argumentAtIndex(0)));
  double y = static_cast<double>(platform::integerValue(command->argumentAtIndex(1)));
  onMainQueue(nullptr, [x, y](PluginMap&, PluginMapViewController& ctrl) {
    if (auto map = ctrl.map()) map->animateWithScrollBy(-x, -y);
  });
  sendOK(command);
}

void PluginMap::animateCamera(Command command) {
  updateCameraPosition("animateCamera", command);
}

void PluginMap::moveCamera(Command command) {
  updateCameraPosition("moveCamera", command);
}

// Both camera calls read their parameters on the controller queue and share _changeCameraPosition
// on the main queue.
void PluginMap::updateCameraPosition(const std::string& action, Command command) {
  onControllerQueue(command, [action, command](PluginMap& self, PluginMapViewController&) {
    json params = command->argumentAtIndex(0, json::object(), OVNArgumentClass::Dictionary);
    self._changeCameraPosition(action, "updateCameraPosition", params, command);
  });
}

void PluginMap::_changeCameraPosition(const std::string& action,
                                      const std::string& /*requestMethod*/, const json& params,
                                      Command command) {
  onMainQueue(command, [action, params, command](PluginMap& self, PluginMapViewController& ctrl) {
    auto map = ctrl.map();
    if (!map) return self.refuseRemoved(command);
    const CameraPosition current = map->camera();
    const json* bearingValue = member(params, "bearing");
    const json* tiltValue = member(params, "tilt");
    // Bearing, tilt and zoom that are not given keep the current camera's values.
    const double bearing = bearingValue ? platform::doubleValue(*bearingValue) : current.bearing;
    const double tilt = tiltValue ? platform::doubleValue(*tiltValue) : current.viewingAngle;
    const float zoom = floatOf(member(params, "zoom"), current.zoom);
    const json* paddingValue = member(params, "padding");
    // Padding is 20 unless given, and is divided by the screen scale, taken as 1 when not
    // positive. For example, padding 20 on a scale-2 screen leaves an inset of 10 on each side.
    const double padding = paddingValue ? platform::doubleValue(*paddingValue) : 20.0;
    const double scale = ctrl.screenScale() > 0 ? ctrl.screenScale() : 1.0;
    const double inset = padding / scale;

    const json* target = member(params, "target");
    platform::MutablePath path;
    if (target && target->is_array()) path = pathOf(*target);
    // An empty list counts as no target.
    const bool fitsList = path.count() > 0;
    CameraPosition camera;
    // A list target fits the camera to the bounds of its points. When cameraForBounds gives no
    // camera, the current one is kept.
    if (fitsList) {
      auto fitted = map->cameraForBounds(platform::CoordinateBounds::fromPath(path),
                                         platform::EdgeInsets{inset, inset, inset, inset});
      camera = fitted.value_or(current);
    } else if (target && target->is_object()) {
      // A single object target moves to its lat and lng with the chosen zoom, bearing and tilt.
      camera =
          CameraPosition::make(platform::doubleValue(member(*target, "lat")),
                               platform::doubleValue(member(*target, "lng")), zoom, bearing, tilt);
    } else {
      // With no usable target the current target stays, and only zoom, bearing and tilt change.
      camera = CameraPosition::make(current.target.latitude, current.target.longitude, zoom,
                                    bearing, tilt);
    }
    const json* durationValue = member(params, "duration");
    // duration is in milliseconds and defaults to 5 seconds; 1500 gives 1.5.
    const double duration =
        durationValue ? static_cast<float>(platform::doubleValue(*durationValue)) / 1000.0f : 5.0;

    auto plugin = std::static_pointer_cast<PluginMap>(self.shared_from_this());
    // The map is held weakly, so a pending completion or timer does not keep the view alive.
    std::weak_ptr<MapView> weakMap = map;
    if (action == "animateCamera") {
      // The completion runs also when the move is stopped or replaced: the page still hears
      // that its move is over, and that the map is gone when it was removed meanwhile.
      map->animateToCameraPosition(
          camera, duration, [plugin, weakMap, fitsList, bearing, tilt, command](bool) {
            if (plugin->isRemoved()) return plugin->refuseRemoved(command);
            auto m = weakMap.lock();
            // After a fit, the camera is set again with the fitted target and zoom and the
            // requested bearing and tilt.
            if (fitsList && m) {
              CameraPosition fitted = m->camera();
              m->setCamera(CameraPosition::make(fitted.target.latitude, fitted.target.longitude,
                                                fitted.zoom, bearing, tilt));
            }
            plugin->sendOK(command);
          });
    } else if (action == "moveCamera") {
      // moveCamera sets the camera at once; without a list target the call is then done.
      map->setCamera(camera);
      if (!fitsList) {
        showView(ctrl);
        self.sendOK(command);
        return;
      }
      // After a fit, the bearing and tilt are applied half a second later. The view is then shown
      // and the call answered on a later main-queue turn.
      platform::MainQueue::postAfter(
          0.5, [plugin, controller = shared(ctrl), weakMap, bearing, tilt, command] {
            auto m = weakMap.lock();
            if (plugin->isRemoved() || !m) return plugin->refuseRemoved(command);
            CameraPosition fitted = m->camera();
            m->setCamera(CameraPosition::make(fitted.target.latitude, fitted.target.longitude,
                                              fitted.zoom, bearing, tilt));
            platform::MainQueue::post([plugin, controller, command] {
              showView(*controller);
              plugin->sendOK(command);
            });
          });
    }
  });
}

void PluginMap::stopAnimation(Command command) {
  onMainQueue(command, [command](PluginMap& self, PluginMapViewController& ctrl) {
    // Stops the camera animations on the map view; with no map the call is still answered.
    if (auto map = ctrl.map()) map->removeAllAnimations();
    self.sendOK(command);
  });
}

void PluginMap::fromLatLngToPoint(Command command) {
  platform::Coordinate coordinate{static_cast<float>(numberArgument(command, 0)),
                                  static_cast<float>(numberArgument(command, 1))};
  // The projection is used on the main thread, and the answer [x, y] is sent from the controller
  // queue.
  onMainQueue(command, [coordinate, command](PluginMap& self, PluginMapViewController& ctrl) {
    auto map = ctrl.map();
    if (!map) return self.refuseRemoved(command);
    platform::Point point = map->projection().pointForCoordinate(coordinate);
    self.onControllerQueue(command, [point, command](PluginMap& plugin, PluginMapViewController&) {
      plugin.sendResult(command, OVNPluginResult::resultWithStatusMessageAsArray(
                                     OVNCommandStatusOK, json::array({point.x, point.y})));
    });
  });
}

void PluginMap::fromPointToLatLng(Command command) {
  platform::Point point{static_cast<float>(numberArgument(command, 0)),
                        static_cast<float>(numberArgument(command, 1))};
  // The reverse of fromLatLngToPoint: the point becomes [latitude, longitude], computed on the
  // main thread and sent from the controller queue.
  onMainQueue(command, [point, command](PluginMap& self, PluginMapViewController& ctrl) {
    auto map = ctrl.map();
    if (!map) return self.refuseRemoved(command);
    platform::Coordinate c = map->projection().coordinateForPoint(point);
    self.onControllerQueue(command, [c, command](PluginMap& plugin, PluginMapViewController&) {
      plugin.sendResult(command, OVNPluginResult::resultWithStatusMessageAsArray(
                                     OVNCommandStatusOK, json::array({c.latitude, c.longitude})));
    });
  });
}
