/*
 * Carries out the page's actions for one street-level panorama through its controller, which is
 * kept with the removed flag under a mutex so any thread reads a consistent pointer. getPanorama
 * and remove work on the main thread directly; the display switches go first to the controller's
 * execute queue, then to the main queue, where they apply only if the same controller is still
 * current; attaching and detaching run on that execute queue alone. Each path answers through
 * answer, and remove and pluginUnload clear the controller so changes still in flight answer the
 * error.
 */
#include "plugins/maps/services/PluginStreetViewPanorama.h"

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Values.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/page/MyPluginLayer.h"
#include "plugins/maps/services/PluginLayerLookup.h"

using nlohmann::json;

namespace {}  // namespace

OVNPlugin::Action PluginStreetViewPanorama::actionFor(const std::string& name) {
  static const ActionTable<PluginStreetViewPanorama> table = {
      {"getPanorama", &PluginStreetViewPanorama::getPanorama},
      {"setPov", &PluginStreetViewPanorama::setPov},
      {"setPosition", &PluginStreetViewPanorama::setPosition},
      {"setPanningGesturesEnabled", &PluginStreetViewPanorama::setPanningGesturesEnabled},
      {"setZoomGesturesEnabled", &PluginStreetViewPanorama::setZoomGesturesEnabled},
      {"setNavigationEnabled", &PluginStreetViewPanorama::setNavigationEnabled},
      {"setStreetNamesEnabled", &PluginStreetViewPanorama::setStreetNamesEnabled},
      {"setVisible", &PluginStreetViewPanorama::setVisible},
      {"remove", &PluginStreetViewPanorama::remove},
      {"attachToWebView", &PluginStreetViewPanorama::attachToWebView},
      {"detachFromWebView", &PluginStreetViewPanorama::detachFromWebView},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

std::shared_ptr<PluginStreetViewPanoramaController> PluginStreetViewPanorama::panoramaCtrl() const {
  // The copy is returned under the lock, so the caller keeps the controller alive after the lock
  // is released even if another thread replaces it.
  std::lock_guard lock(mutex_);
  return panoramaCtrl_;
}

void PluginStreetViewPanorama::setPanoramaCtrl(
    std::shared_ptr<PluginStreetViewPanoramaController> controller) {
  std::lock_guard lock(mutex_);
  panoramaCtrl_ = std::move(controller);
}

bool PluginStreetViewPanorama::isRemoved() const {
  std::lock_guard lock(mutex_);
  return isRemoved_;
}

void PluginStreetViewPanorama::setIsRemoved(bool removed) {
  std::lock_guard lock(mutex_);
  isRemoved_ = removed;
}

// Without a command delegate no answer is sent at all.
void PluginStreetViewPanorama::answer(const Command& command, bool ok) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  delegate->sendPluginResult(
      ok ? OVNPluginResult::resultWithStatus(OVNCommandStatusOK)
         : OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, kRemovedMessage),
      command->callbackId());
}

std::shared_ptr<MyPluginLayer> PluginStreetViewPanorama::pluginLayer() const {
  return entryServicePluginLayer(*this);
}

void PluginStreetViewPanorama::onQueueOnly(const Command& command, bool attach) {
  auto ctrl = panoramaCtrl();
  auto queue = ctrl ? ctrl->executeQueue() : nullptr;
  // No controller, as after remove, or a controller without a queue answers the error without
  // queuing anything.
  if (!queue) {
    answer(command, false);
    return;
  }
  // The registry is the main thread's: the layer is looked up here and used on
  // the queue.
  std::weak_ptr<MyPluginLayer> weakLayer = pluginLayer();
  std::weak_ptr<PluginStreetViewPanoramaController> weakCtrl = ctrl;
  auto self = std::static_pointer_cast<PluginStreetViewPanorama>(shared_from_this());
  // The operation holds the plugin strongly but the layer and controller weakly, so work waiting
  // on the queue keeps neither alive.
  queue->addOperation([self, weakLayer, weakCtrl, command, attach] {
    auto current = weakCtrl.lock();
    // A controller released before the operation runs answers the error.
    if (!current) {
      self->answer(command, false);
      return;
    }
    // A layer already gone skips the overlay change, but the controller is still marked and the
    // command still answered OK.
    if (auto layer = weakLayer.lock()) {
      if (attach) {
        layer->addPluginOverlay(current);
      } else {
        layer->removePluginOverlay(current);
      }
      // The layer goes on the main thread, where views belong.
      platform::MainQueue::post([layer = std::move(layer)] {});
    }
    current->setAttached(attach);
    self->answer(command, true);
    // So does the controller: never on its own queue.
    platform::MainQueue::post([current = std::move(current)] {});
  });
}

void PluginStreetViewPanorama::onMainAfterQueue(const Command& command, Change change) {
  auto ctrl = panoramaCtrl();
  auto queue = ctrl ? ctrl->executeQueue() : nullptr;
  if (!queue) {
    answer(command, false);
    return;
  }
  // Operations hold the controller weakly: the last reference must not go on
  // its own queue.
  std::weak_ptr<PluginStreetViewPanoramaController> weakCtrl = ctrl;
  auto self = std::static_pointer_cast<PluginStreetViewPanorama>(shared_from_this());
  // The first hop only orders the change after work already queued for the controller; the change
  // itself runs on the main queue.
  queue->addOperation([self, weakCtrl, command, change = std::move(change)]() mutable {
    platform::OperationQueue::mainQueue().addOperation(
        [self, weakCtrl, command, change = std::move(change)] {
          // Example: remove ran between the two hops and set the plugin's controller to null, so
          // the pointers differ and the command answers the error instead of changing a detached
          // view.
          auto current = weakCtrl.lock();
          // Removed while the change was on its way.
          if (!current || self->panoramaCtrl() != current) {
            self->answer(command, false);
            return;
          }
          // A missing argument 0 reaches the change as null.
          change(*current, command->argumentAtIndex(0, json(nullptr)));
          self->answer(command, true);
        });
  });
}

std::shared_ptr<PluginViewController> PluginStreetViewPanorama::makePanoramaController(
    const std::string& panoramaId, const std::optional<std::string>& divId,
    const std::shared_ptr<platform::View>& webView, platform::Rect frame) {
  // Any controller made earlier is replaced when this one is stored at the end; the view fills the
  // frame, resizes with its parent and starts visible.
  auto ctrl = PluginStreetViewPanoramaController::initWithOptions();
  ctrl->setWebView(webView);
  ctrl->setIsFullScreen(true);
  ctrl->setOverlayId(panoramaId);
  ctrl->setTitle(panoramaId);
  ctrl->setDivId(divId);
  auto view = platform::PanoramaView::panoramaWithFrame(frame, {0, 0});
  view->setAutoresizingMask(platform::AutoresizingFlexibleSize);
  view->setHidden(false);
  ctrl->setPanoramaView(view);
  setPanoramaCtrl(ctrl);
  return ctrl;
}

void PluginStreetViewPanorama::getPanorama(Command command) {
  auto ctrl = panoramaCtrl();
  // Without a controller, such as after removal, the page gets the error answer.
  if (!ctrl) {
    answer(command, false);
    return;
  }
  json meta = command->argumentAtIndex(0, json(nullptr));
  ctrl->setViewDepth(platform::integerValue(member(meta, "depth"), 0));
  json options = command->argumentAtIndex(1, json(nullptr));
  if (const json* camera = member(options, "camera")) {
    // Position is set before point of view; both read the controller again and do nothing if it
    // has no view.
    _setPosition(*camera);
    _setPov(*camera);
  }
  auto view = ctrl->panoramaView();
  // Gestures and controls are skipped without a view; each switch present is applied and an absent
  // one leaves the view as it is.
  if (const json* gestures = member(options, "gestures"); gestures && view) {
    if (const json* panning = member(*gestures, "panning")) {
      view->setOrientationGestures(platform::boolValue(panning));
    }
    if (const json* zoom = member(*gestures, "zoom"))
      view->setZoomGestures(platform::boolValue(zoom));
  }
  if (const json* controls = member(options, "controls"); controls && view) {
    if (const json* navigation = member(*controls, "navigation")) {
      // The page's switches say enabled while the view takes hidden, so each is negated:
      // navigation true shows the links.
      view->setNavigationLinksHidden(!platform::boolValue(navigation));
    }
    if (const json* streetNames = member(*controls, "streetNames")) {
      view->setStreetNamesHidden(!platform::boolValue(streetNames));
    }
  }
  answer(command, true);
}

void PluginStreetViewPanorama::_setPosition(const json& position) {
  auto ctrl = panoramaCtrl();
  auto view = ctrl ? ctrl->panoramaView() : nullptr;
  if (!view) return;
  const json* target = member(position, "target");
  if (!target) return;
  // A string target is a panorama id and moves there directly; radius and source are then ignored.
  if (target->is_string()) {
    view->moveToPanoramaID(target->get<std::string>());
    return;
  }
  if (!target->is_object()) return;
  // A missing lat or lng reads as 0, so a target of only "lat": 10 moves near latitude 10,
  // longitude 0.
  platform::Coordinate coordinate{platform::doubleValue(member(*target, "lat"), 0),
                                  platform::doubleValue(member(*target, "lng"), 0)};
  std::optional<int> radius;
  if (const json* r = member(position, "radius")) {
    // The 64-bit value is clamped into int range before the cast: a radius of 5000000000 becomes
    // 2147483647 rather than wrapping.
    radius = static_cast<int>(std::clamp<int64_t>(platform::integerValue(r), INT32_MIN, INT32_MAX));
  }
  auto source = platform::PanoramaSource::Default;
  // Only the exact string OUTDOOR selects outdoor panoramas; anything else keeps the default
  // source.
  if (const json* s = member(position, "source"); s && s->is_string() && *s == "OUTDOOR") {
    source = platform::PanoramaSource::Outdoor;
  }
  view->moveNearCoordinate(coordinate, radius, source);
}

void PluginStreetViewPanorama::_setPov(const json& pov) {
  auto ctrl = panoramaCtrl();
  auto view = ctrl ? ctrl->panoramaView() : nullptr;
  if (!view) return;
  // Starting from the view's current camera keeps every value the page left out.
  platform::PanoramaCamera camera = view->camera();
  if (const json* bearing = member(pov, "bearing")) camera.heading = platform::doubleValue(bearing);
  if (const json* tilt = member(pov, "tilt")) camera.pitch = platform::doubleValue(tilt);
  if (const json* zoom = member(pov, "zoom")) {
    camera.zoom = static_cast<float>(platform::doubleValue(zoom));
  }
  // The field of view is set to 90 on every call, whatever the page sent.
  camera.fov = 90.0;
  view->setCamera(camera);
}

void PluginStreetViewPanorama::setPov(Command command) {
  // The controller argument is unused: _setPov reads the plugin's current controller, which the
  // main-queue check has just matched.
  onMainAfterQueue(command, [self = weak_from_this()](auto&, const json& pov) {
    if (auto plugin = std::static_pointer_cast<PluginStreetViewPanorama>(self.lock())) {
      plugin->_setPov(pov);
    }
  });
}

void PluginStreetViewPanorama::setPosition(Command command) {
  onMainAfterQueue(command, [self = weak_from_this()](auto&, const json& position) {
    if (auto plugin = std::static_pointer_cast<PluginStreetViewPanorama>(self.lock())) {
      plugin->_setPosition(position);
    }
  });
}

void PluginStreetViewPanorama::setPanningGesturesEnabled(Command command) {
  // Argument 0 is read as a boolean; a controller without a view ignores it.
  onMainAfterQueue(command, [](PluginStreetViewPanoramaController& ctrl, const json& on) {
    if (auto view = ctrl.panoramaView()) view->setOrientationGestures(platform::boolValue(on));
  });
}

void PluginStreetViewPanorama::setZoomGesturesEnabled(Command command) {
  onMainAfterQueue(command, [](PluginStreetViewPanoramaController& ctrl, const json& on) {
    if (auto view = ctrl.panoramaView()) view->setZoomGestures(platform::boolValue(on));
  });
}

void PluginStreetViewPanorama::setNavigationEnabled(Command command) {
  onMainAfterQueue(command, [](PluginStreetViewPanoramaController& ctrl, const json& on) {
    // Negated because the view takes hidden: false hides the navigation links.
    if (auto view = ctrl.panoramaView()) view->setNavigationLinksHidden(!platform::boolValue(on));
  });
}

void PluginStreetViewPanorama::setStreetNamesEnabled(Command command) {
  onMainAfterQueue(command, [](PluginStreetViewPanoramaController& ctrl, const json& on) {
    if (auto view = ctrl.panoramaView()) view->setStreetNamesHidden(!platform::boolValue(on));
  });
}

void PluginStreetViewPanorama::setVisible(Command command) {
  onMainAfterQueue(command, [](PluginStreetViewPanoramaController& ctrl, const json& on) {
    if (auto view = ctrl.panoramaView()) view->setHidden(!platform::boolValue(on));
  });
}

void PluginStreetViewPanorama::remove(Command command) {
  auto self = std::static_pointer_cast<PluginStreetViewPanorama>(shared_from_this());
  // Runs on the main queue and answers OK whether or not a controller was there, so a second
  // remove still succeeds.
  platform::MainQueue::post([self, command] {
    auto ctrl = self->panoramaCtrl();
    if (ctrl) {
      // The layer detaches the controller on a later turn, when the controller no longer
      // holds its view: the view is taken out of the page on that turn from here.
      auto view = ctrl->panoramaView();
      // The view is taken before setPanoramaView(nullptr) below, which would otherwise leave
      // nothing to remove on the later turn.
      if (auto layer = self->pluginLayer()) layer->removePluginOverlay(ctrl);
      if (view) platform::MainQueue::post([view] { view->removeFromSuperview(); });
      ctrl->setAttached(false);
      ctrl->setPanoramaView(nullptr);
    }
    // Clearing the controller is what makes changes still on the controller's queue answer the
    // error when they reach the main queue.
    self->setIsRemoved(true);
    self->setPanoramaCtrl(nullptr);
    self->answer(command, true);
  });
}

void PluginStreetViewPanorama::attachToWebView(Command command) {
  onQueueOnly(command, true);
}

void PluginStreetViewPanorama::detachFromWebView(Command command) {
  onQueueOnly(command, false);
}

void PluginStreetViewPanorama::pluginUnload() {
  // The flag is set on the calling thread at once; clearing the controller waits for the main
  // queue, so changes already queued may still apply until then.
  setIsRemoved(true);
  auto self = std::static_pointer_cast<PluginStreetViewPanorama>(shared_from_this());
  platform::MainQueue::post([self] {
    if (auto ctrl = self->panoramaCtrl()) ctrl->setPanoramaView(nullptr);
    self->setPanoramaCtrl(nullptr);
  });
}
