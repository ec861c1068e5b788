/*
 * Implements the map entry service: initialisation puts the page layer in place and, on a later
 * turn, hands over the service key, while getMap and getPanorama read and check the page's id on a
 * later main-queue turn and then build a controller, plugin and native view and register them.
 * removeMap and a page reload both tear down through _destroyMap, which leaves removedIds_ behind
 * so an id can be reused. The element-table actions run one at a time on the serial queue that
 * pluginInitialize makes, each stamped with the page generation that onReset raises. viewPlugins_,
 * removedIds_ and the host registry are only touched on the main thread.
 */
#include "plugins/maps/map/OrvaneGoogleMaps.h"

#include <cmath>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"
#include "platform/maps/MapServices.h"
#include "platform/maps/MapView.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Device.h"
#include "platform/ui/Screen.h"
#include "platform/ui/URLCache.h"
#include "platform/web/WebView.h"
#include "plugins/maps/map/IPanoramaPlugin.h"
#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/page/MyPluginLayer.h"

using nlohmann::json;

namespace {

// The upper bound that isValidMapId enforces; refuseMapId's refusal text quotes the same 1-100
// range.
constexpr std::size_t kMaxMapIdLength = 100;

// The page shows through where it has no content of its own: the view's background alone is
// not enough, WebKit paints the page's own background unless told otherwise.
void makeTransparent(const std::shared_ptr<platform::View>& webView) {
  // pageDidLoad passes webView() straight in, so a missing web view is simply passed over.
  if (!webView) return;
  webView->setBackgroundColor(platform::Color::clear());
  webView->setOpaque(false);
  // Only a WebView has a page background of its own; any other view keeps just the two settings
  // above.
  if (auto page = std::dynamic_pointer_cast<platform::WebView>(webView)) {
    page->setPageBackgroundColor(platform::Color::clear());
  }
}

}  // namespace

OrvaneGoogleMaps::OrvaneGoogleMaps() = default;

OrvaneGoogleMaps::~OrvaneGoogleMaps() {
  // The queue's destructor waits for its threads: an operation that let go of the service
  // last must not wait for itself.
  if (executeQueue_ && !platform::MainQueue::isMainThread()) {
    // The queue is moved into an empty task posted to the main thread, so its last owner is let go
    // there, after that task runs, and the destructor's wait never runs on one of its own threads.
    platform::MainQueue::post([queue = std::move(executeQueue_)] {});
  }
}

// Maps the page's action names to member functions; a name not in the table goes to the base
// class's lookup.
OVNPlugin::Action OrvaneGoogleMaps::actionFor(const std::string& name) {
  // Built once and shared by every instance; bindAction ties an entry to `this` at lookup.
  static const ActionTable<OrvaneGoogleMaps> table = {
      {"getMap", &OrvaneGoogleMaps::getMap},
      {"getPanorama", &OrvaneGoogleMaps::getPanorama},
      {"removeMap", &OrvaneGoogleMaps::removeMap},
      {"putHtmlElements", &OrvaneGoogleMaps::putHtmlElements},
      {"clearHtmlElements", &OrvaneGoogleMaps::clearHtmlElements},
      {"updateMapPositionOnly", &OrvaneGoogleMaps::updateMapPositionOnly},
      {"pause", &OrvaneGoogleMaps::pause},
      {"resume", &OrvaneGoogleMaps::resume},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// ---------------------------------------------------------------------------------------------
// Initialisation

void OrvaneGoogleMaps::pluginInitialize() {
  // A second call does nothing, so the layer is not inserted twice and no observer is added twice.
  if (initialized_) return;
  initialized_ = true;
  auto web = webView();
  auto host = viewController();
  // Made before the web-view check, so the element actions still find a queue to post to when no
  // layer could be set up.
  executeQueue_ = std::make_shared<platform::OperationQueue>();
  // One at a time: the page's element reports must apply in the order it sent them.
  executeQueue_->setMaxConcurrentOperationCount(1);
  if (!web || !host) {
    platform::log("OrvaneGoogleMaps: no web view to put maps under");
    return;
  }
  makeTransparent(web);
  // Observers and posted tasks hold only a weak pointer; each locks it and does nothing once the
  // service is gone.
  std::weak_ptr<OrvaneGoogleMaps> weak =
      std::static_pointer_cast<OrvaneGoogleMaps>(shared_from_this());
  pageDidLoadObserver_ =
      platform::observe(OVNPageDidLoadNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->pageDidLoad();
      });

  pluginLayer_ = MyPluginLayer::initWithWebView(web);
  pluginLayer_->setBackgroundColor(platform::Color::white());
  pluginLayer_->setAutoresizingMask(platform::AutoresizingFlexibleSize);
  auto hostView = host->view();
  // What else the host view holds goes above the page, in its order.
  std::vector<std::shared_ptr<platform::View>> others = hostView->subviews();
  // Each view is moved in the order subviews() gives it, so the stacking inside the layer keeps
  // the order it had in the host view.
  for (const auto& view : others) {
    view->removeFromSuperview();
    pluginLayer_->addSubview(view);
  }
  // At this point the layer is the host view's only direct subview.
  hostView->addSubview(pluginLayer_);

  // The key step runs on a later main-queue turn, after initialisation has returned.
  platform::MainQueue::post([weak] {
    if (auto self = weak.lock()) self->serviceKeyStep();
  });
}

// With a key in the host settings, it starts orientation notifications and gives the key to
// MapServices; without one it only shows the missing-key alert.
void OrvaneGoogleMaps::serviceKeyStep() {
  auto host = viewController();
  if (!host) return;
  auto key = PluginUtil::mapsAPIKey(host->settings());
  if (key) {
    std::weak_ptr<OrvaneGoogleMaps> weak =
        std::static_pointer_cast<OrvaneGoogleMaps>(shared_from_this());
    // Registered only when a key exists, so didRotate never runs for a service without one.
    rotationObserver_ = platform::observe(platform::kDeviceOrientationDidChangeNotification,
                                          nullptr, [weak](const platform::Notification&) {
                                            if (auto self = weak.lock()) self->didRotate();
                                          });
    platform::Device::current().beginGeneratingDeviceOrientationNotifications();
    // The key itself is never logged.
    platform::MapServices::provideAPIKey(*key);
    return;
  }
  PluginUtil::showMissingKeyAlert(*host);
}

void OrvaneGoogleMaps::pageDidLoad() {
  makeTransparent(webView());
}

void OrvaneGoogleMaps::didRotate() {
  // The ids are copied first and each is looked up again, so an entry gone by the time its turn
  // comes is skipped instead of breaking the iteration.
  std::vector<std::string> ids;
  for (const auto& [id, plugin] : viewPlugins_) ids.push_back(id);
  for (const auto& id : ids) {
    auto it = viewPlugins_.find(id);
    if (it == viewPlugins_.end()) continue;
    auto map = std::dynamic_pointer_cast<PluginMap>(it->second);
    if (!map) continue;  // panoramas are passed over
    auto ctrl = map->mapCtrl();
    auto view = ctrl ? ctrl->map() : nullptr;
    // A map whose controller or view is gone is skipped; the others report idle at their current
    // camera.
    if (view) ctrl->idleAtCameraPosition(*view, view->camera());
  }
}

// ---------------------------------------------------------------------------------------------
// Answers

void OrvaneGoogleMaps::sendOK(const Command& command) {
  // Without a command delegate no answer is sent at all.
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                               command->callbackId());
  }
}

void OrvaneGoogleMaps::sendError(const Command& command, const std::string& message) {
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, message),
        command->callbackId());
  }
}

// ---------------------------------------------------------------------------------------------
// Map ids and the registry

bool OrvaneGoogleMaps::isValidMapId(const std::string& id) {
  // Example: "" and a 101-character id are refused, "map_1.A-2" passes; any space, quote or
  // non-ASCII byte fails the character test.
  if (id.empty() || id.size() > kMaxMapIdLength) return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::optional<std::string> OrvaneGoogleMaps::refuseMapId(const std::string& mapId) const {
  if (!isValidMapId(mapId)) {
    return std::string("A map id is 1-100 letters, digits, '.', '_' or '-'");
  }
  auto host = viewController();
  if (!host) return std::string("No host to register the map with");
  // Service names in pluginsMap are compared lower-cased; the class registry and pluginObjects are
  // asked with the id as received.
  const std::string lower = platform::asciiLowercase(mapId);
  const bool ownRemoved = removedIds_.count(lower) > 0;
  // A host plugin's class, a live plugin, or a service name taken by anything but a map of
  // ours that was removed: registering over it would replace that plugin.
  bool taken = platform::ClassRegistry::shared().hasClass(mapId) ||
               host->pluginObjects().objectForKey(mapId) != nullptr;
  // A service name equal to the lower-cased id counts as taken unless this service removed that
  // id; a class name equal to the exact id always counts. Example: after removeMap of "Map1",
  // removedIds_ holds "map1" and the entry "map1" to "Map1" stays, so a later "MAP1" or "Map1"
  // meets that entry in the first branch and is let through.
  for (const auto& [service, className] : host->pluginsMap()) {
    if (taken) break;
    if (service == lower) {
      taken = !ownRemoved;
    } else if (className == mapId) {
      taken = true;
    }
  }
  if (taken) return platform::format("The id %@ is already in use", mapId);
  return std::nullopt;
}

// Order: registry entries, then the id leaves removedIds_ so refuseMapId treats it as taken again,
// then pluginInitialize, then viewPlugins_.
void OrvaneGoogleMaps::registerViewPlugin(const std::shared_ptr<OVNPlugin>& plugin,
                                          const std::string& mapId) {
  // Not checked for null: callers come straight from refuseMapId on the same turn, and it refuses
  // when there is no host.
  auto host = viewController();
  // Looked up lower-cased, as every service name is; the value is the id as received.
  host->pluginObjects().setObject(plugin, mapId);
  host->pluginsMap()[platform::asciiLowercase(mapId)] = mapId;
  removedIds_.erase(platform::asciiLowercase(mapId));
  plugin->pluginInitialize();
  viewPlugins_[mapId] = plugin;
}

// Gives the zero rectangle when there is no div id, no layer, no record, or a "size" that is
// missing or not a string.
platform::Rect OrvaneGoogleMaps::frameForElement(const std::optional<std::string>& divId) {
  if (!divId || !pluginLayer_) return {};
  HTMLNode record = pluginLayer_->recordForElement(*divId);
  if (!record) return {};
  // The record's fields are read under the layer's lock.
  std::lock_guard lock(pluginLayer_->lockObject());
  auto size = record->find("size");
  if (size == record->end() || !size->is_string()) return {};
  return platform::rectFromString(size->get_ref<const std::string&>());
}

// ---------------------------------------------------------------------------------------------
// Maps

std::optional<int> OrvaneGoogleMaps::mapTypeCode(const std::string& name) {
  // Example: "MAP_TYPE_HYBRID" gives 4; "map_type_hybrid" or "HYBRID" gives nothing, and the map
  // keeps its default type.
  static const std::map<std::string, int> table = {
      {"MAP_TYPE_NORMAL", 1}, {"MAP_TYPE_SATELLITE", 2}, {"MAP_TYPE_TERRAIN", 3},
      {"MAP_TYPE_HYBRID", 4}, {"MAP_TYPE_NONE", 5},
  };
  auto it = table.find(name);
  if (it == table.end()) return std::nullopt;
  return it->second;
}

platform::CameraPosition OrvaneGoogleMaps::cameraFromOptions(const json& camera) {
  platform::CameraPosition position;
  // Anything but an object, null included, gives the default camera position.
  if (!camera.is_object()) return position;
  // The fraction of a bearing is dropped, toward zero.
  if (auto* bearing = member(camera, "bearing")) {
    // Example: a bearing of 45.9 becomes 45 and -10.7 becomes -10.
    position.bearing = static_cast<double>(platform::integerValue(*bearing));
  }
  if (auto* tilt = member(camera, "tilt")) position.viewingAngle = platform::doubleValue(*tilt);
  if (auto* zoom = member(camera, "zoom")) {
    position.zoom = static_cast<float>(platform::doubleValue(*zoom));
  }
  // A list of points is reduced to the center of their bounds. Example: (0,0) and (10,20) give
  // bounds from (0,0) to (10,20) and the target at their center; entries that are not objects are
  // skipped.
  const json* target = member(camera, "target");
  if (target && target->is_array()) {
    platform::MutablePath path;
    for (const auto& point : *target) {
      if (!point.is_object()) continue;
      path.addLatitude(platform::doubleValue(member(point, "lat")),
                       platform::doubleValue(member(point, "lng")));
    }
    // An empty list counts as no target.
    if (path.count() > 0) position.target = center(platform::CoordinateBounds::fromPath(path));
  } else if (target && target->is_object()) {
    // Read in single precision, as the page's numbers reach the map component.
    position.target.latitude = static_cast<float>(platform::doubleValue(member(*target, "lat")));
    position.target.longitude = static_cast<float>(platform::doubleValue(member(*target, "lng")));
  }
  return position;
}

void OrvaneGoogleMaps::onLaterTurnWithId(const Command& command, const char* action,
                                         CreateStep step) {
  // Done at once, on the current turn; everything after waits for the posted task.
  if (pluginLayer_) pluginLayer_->setIsSuspended(false);
  std::weak_ptr<OrvaneGoogleMaps> weak =
      std::static_pointer_cast<OrvaneGoogleMaps>(shared_from_this());
  // The task holds the command and the step until it runs; a service gone by then sends no answer.
  platform::MainQueue::post([weak, command, action, step = std::move(step)] {
    auto self = weak.lock();
    if (!self) return;
    auto meta = command->argumentAtIndex(0, OVNArgumentClass::Dictionary);
    const json* id = meta ? member(*meta, "__pgmId") : nullptr;
    if (!id || !id->is_string()) {
      self->sendError(command,
                      platform::format("%@ needs a meta object with a \"__pgmId\" text", action));
      return;
    }
    // Checked before the id reaches the registry or any script.
    if (auto refusal = self->refuseMapId(id->get<std::string>())) {
      self->sendError(command, *refusal);
      return;
    }
    // The id is read twice from the same meta object, so the step sees exactly the text that was
    // checked.
    step(*self, *meta, id->get<std::string>());
  });
}

void OrvaneGoogleMaps::getMap(Command command) {
  onLaterTurnWithId(
      command, "getMap",
      [command](OrvaneGoogleMaps& service, const json& meta, const std::string& mapId) {
        auto* self = &service;
        auto options = command->argumentAtIndex(1, OVNArgumentClass::Dictionary);
        if (!options) {
          self->sendError(command, "getMap needs an options object");
          return;
        }
        auto host = self->viewController();

        // The controller starts full-screen with no element; a div id in a third argument replaces
        // that below.
        auto ctrl = PluginMapViewController::initWithOptions();
        ctrl->setWebView(self->webView());
        ctrl->setOverlayId(mapId);
        ctrl->setDivId(std::nullopt);
        ctrl->setIsFullScreen(true);

        auto plugin = std::make_shared<PluginMap>();
        plugin->setClassName("PluginMap");
        plugin->pluginInitialize();
        plugin->setMapCtrl(ctrl);
        plugin->setViewController(host);
        plugin->setCommandDelegate(host->commandDelegate());
        // Registered before the native view exists, so the id is taken from this point on.
        self->registerViewPlugin(plugin, mapId);

        // A div id is read only when there are exactly three arguments; without one,
        // frameForElement gives the zero rectangle.
        if (command->arguments().size() == 3) {
          auto divId = command->argumentAtIndex(2, OVNArgumentClass::String);
          if (divId) ctrl->setDivId(divId->get<std::string>());
        }
        platform::Rect frame = self->frameForElement(ctrl->divId());
        // Set here, on the main thread, before the layer reads it.
        ctrl->setViewDepth(platform::integerValue(member(meta, "depth")));

        const json* camera = member(*options, "camera");
        // A missing "camera" option passes null, which cameraFromOptions turns into the default
        // position.
        auto map = platform::MapView::create(frame, cameraFromOptions(camera ? *camera : json()));
        map->setScreenScale(platform::Screen::main().scale());
        map->setHidden(true);  // the map plugin shows it
        ctrl->setMap(map);
        ctrl->setView(map);
        if (const json* type = member(*options, "mapType"); type && type->is_string()) {
          if (auto code = mapTypeCode(type->get<std::string>())) {
            std::weak_ptr<platform::MapView> weakMap = map;
            // Set on a further main-queue turn through a weak pointer, so a map released in
            // between is not touched.
            platform::MainQueue::post([weakMap, code = *code] {
              if (auto m = weakMap.lock()) m->setMapType(code);
            });
          }
        }
        map->setAutoresizingMask(platform::AutoresizingFlexibleSize);
        ctrl->hookUpDelegates();
        if (self->pluginLayer_) self->pluginLayer_->addPluginOverlay(ctrl);
        // The plugin's own getMap runs on a background queue with the command; on success this
        // step sends no answer of its own.
        platform::GlobalQueue::defaultPriority().async(
            [plugin, command] { plugin->getMap(command); });
      });
}

void OrvaneGoogleMaps::getPanorama(Command command) {
  onLaterTurnWithId(
      command, "getPanorama",
      [command](OrvaneGoogleMaps& service, const json& meta, const std::string& panoramaId) {
        auto* self = &service;
        auto divId = command->argumentAtIndex(2, OVNArgumentClass::String);
        if (!divId) {
          self->sendError(command, "getPanorama needs the id of its element");
          return;
        }
        // Made by class name from the registry; without a class that is an IPanoramaPlugin the
        // command fails and nothing is registered.
        auto plugin = platform::ClassRegistry::shared().create<OVNPlugin>(kPanoramaPluginClassName);
        auto panorama = std::dynamic_pointer_cast<IPanoramaPlugin>(plugin);
        if (!panorama) {
          self->sendError(command, "Street-level panoramas are not available");
          return;
        }
        auto host = self->viewController();
        plugin->pluginInitialize();
        plugin->setViewController(host);
        plugin->setCommandDelegate(host->commandDelegate());
        self->registerViewPlugin(plugin, panoramaId);
        std::optional<std::string> element = divId->get<std::string>();
        auto ctrl = panorama->makePanoramaController(panoramaId, element, self->webView(),
                                                     self->frameForElement(element));
        // With no controller nothing is added to the layer, but the panorama plugin still receives
        // the command.
        if (ctrl) {
          ctrl->setViewDepth(platform::integerValue(member(meta, "depth")));
          if (self->pluginLayer_) self->pluginLayer_->addPluginOverlay(ctrl);
        }
        panorama->getPanorama(command);
      });
}

void OrvaneGoogleMaps::removeMap(Command command) {
  auto id = command->argumentAtIndex(0, OVNArgumentClass::String);
  if (!id) {
    sendError(command, "removeMap needs a map id");
    return;
  }
  // An unknown id does nothing in _destroyMap, so removeMap still answers OK for it.
  _destroyMap(id->get<std::string>());
  sendOK(command);
}

void OrvaneGoogleMaps::_destroyMap(const std::string& mapId) {
  auto it = viewPlugins_.find(mapId);
  if (it == viewPlugins_.end()) return;
  std::shared_ptr<OVNPlugin> plugin = it->second;

  // The controller and its view are taken now: the layer takes the view out on a later turn,
  // after the controller has let go of it.
  std::shared_ptr<PluginViewController> ctrl;
  // The controller is fetched before pluginUnload, while the plugin still holds it.
  if (auto panorama = std::dynamic_pointer_cast<IPanoramaPlugin>(plugin)) {
    panorama->setIsRemoved(true);
    ctrl = panorama->panoramaController();
    panorama->pluginUnload();
  } else if (auto map = std::dynamic_pointer_cast<PluginMap>(plugin)) {
    map->setIsRemoved(true);
    auto mapCtrl = map->mapCtrl();
    map->pluginUnload();
    // The controller lets go of its plugins and the plugin of its controller, so neither keeps the
    // other alive.
    if (mapCtrl) mapCtrl->setPlugins({});
    map->setMapCtrl(nullptr);
    ctrl = mapCtrl;
  }
  if (ctrl) {
    // A controller whose view was never loaded has no view to take out.
    std::shared_ptr<platform::View> view = ctrl->isViewLoaded() ? ctrl->view() : nullptr;
    if (pluginLayer_) pluginLayer_->removePluginOverlay(ctrl);
    if (view) {
      // The posted task holds the view until the later turn removes it from its superview.
      platform::MainQueue::post([view] { view->removeFromSuperview(); });
    }
    // Runs before the posted removal, so the controller has let go of the view by then.
    ctrl->setView(nullptr);
  }

  viewPlugins_.erase(mapId);
  if (auto host = viewController()) host->pluginObjects().removeObjectForKey(mapId);
  // The registry keeps the id's entry (id to id); the page may use the id again.
  removedIds_.insert(platform::asciiLowercase(mapId));
}

// ---------------------------------------------------------------------------------------------
// The element table

void OrvaneGoogleMaps::onServiceQueue(const Command& command,
                                      std::function<void(MyPluginLayer&)> work) {
  // Layer, delegate and generation counter are captured now, on the main thread; the operation
  // never reads the service's members.
  auto layer = pluginLayer_;
  auto delegate = commandDelegate();
  // Example: the snapshot is 3; if onReset raises the counter to 4 before the operation runs, the
  // work is skipped but status OK is still sent.
  const uint64_t page = pageGeneration_->load();
  executeQueue_->addOperation(
      [layer, delegate, command, page, generation = pageGeneration_, work = std::move(work)] {
        if (layer && generation->load() == page) work(*layer);
        if (delegate) {
          delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                                     command->callbackId());
        }
      });
}

// The element tables are read where they are used, on the service queue: a page's table
// holds every element's place, and copying it took milliseconds of the main thread at start.
void OrvaneGoogleMaps::putHtmlElements(Command command) {
  // Only checked here; the table is read in place on the service queue rather than copied on this
  // thread.
  if (!command->argumentInPlace(0, OVNArgumentClass::Dictionary)) {
    sendError(command, "putHtmlElements needs the element table");
    return;
  }
  onServiceQueue(command, [command](MyPluginLayer& layer) {
    layer.putHTMLElements(*command->argumentInPlace(0, OVNArgumentClass::Dictionary));
  });
}

void OrvaneGoogleMaps::clearHtmlElements(Command command) {
  onServiceQueue(command, [](MyPluginLayer& layer) {
    // Replacements asked for before come first.
    layer.executeQueue().waitUntilAllOperationsAreFinished();
    layer.clearHTMLElements();
  });
}

void OrvaneGoogleMaps::updateMapPositionOnly(Command command) {
  if (!command->argumentInPlace(0, OVNArgumentClass::Dictionary)) {
    sendError(command, "updateMapPositionOnly needs the element sizes");
    return;
  }
  onServiceQueue(command, [command](MyPluginLayer& layer) {
    // A replacement the page sent before this update is installed first.
    layer.executeQueue().waitUntilAllOperationsAreFinished();
    layer.updateElementSizes(*command->argumentInPlace(0, OVNArgumentClass::Dictionary));
    // The size update itself lifts a pause before the layer resizes.
    layer.setIsSuspended(false);
    layer.resizeTask();
  });
}

void OrvaneGoogleMaps::pause(Command command) {
  // A layer that is already suspended is not told again.
  if (pluginLayer_ && !pluginLayer_->isSuspended()) pluginLayer_->setIsSuspended(true);
  sendOK(command);
}

void OrvaneGoogleMaps::resume(Command command) {
  // Sets the layer unsuspended even when it was not suspended.
  if (pluginLayer_) pluginLayer_->setIsSuspended(false);
  sendOK(command);
}

// ---------------------------------------------------------------------------------------------
// Page reload

void OrvaneGoogleMaps::onReset() {
  OVNPlugin::onReset();
  // From here on, element-table work still waiting on the service queue is the old page's.
  pageGeneration_->fetch_add(1);
  if (pluginLayer_) pluginLayer_->setBackgroundColor(platform::Color::white());
  std::weak_ptr<OrvaneGoogleMaps> weak =
      std::static_pointer_cast<OrvaneGoogleMaps>(shared_from_this());
  platform::MainQueue::post([weak] {
    auto self = weak.lock();
    if (!self) return;
    platform::URLCache::shared()->removeAllCachedResponses();
    std::vector<std::string> ids;
    for (const auto& [id, plugin] : self->viewPlugins_) ids.push_back(id);
    // Destroyed from a copy of the ids, since _destroyMap erases from viewPlugins_.
    for (const auto& id : ids) self->_destroyMap(id);
    self->viewPlugins_.clear();
    if (self->pluginLayer_) {
      self->pluginLayer_->removeHTMLElements();
      // The scroll view's list of map controllers is emptied as well, after the element records
      // are removed.
      self->pluginLayer_->pluginScrollView()->mapCtrls().clear();
    }
  });
}
