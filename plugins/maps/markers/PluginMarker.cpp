/*
 * Runs the "marker" plugin's commands from web content: each name is looked up in an action table,
 * its arguments are checked, and the work runs on the plugin's execute queue and, for changes to
 * the map, on the main operation queue. Commands for one marker id (create, the setters, remove)
 * go through enqueue with a Done callback, so each step on an id starts only after the earlier one
 * calls done. A marker is stored under its id, with its property record under
 * "marker_property_<id>" and an icon entry "marker_icon_<id>" holding a key into the shared
 * UIImageCache. The store's lock keeps those three in step with icon loads. Removal and unload
 * drop the record and icon entry, then take the marker off the map and end its animations on the
 * main thread.
 */
#include "plugins/maps/markers/PluginMarker.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Values.h"
#include "platform/maps/MapView.h"
#include "plugins/maps/map/PluginMap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/markers/UIImageCache.h"

using nlohmann::json;
using platform::Marker;

// Names missing from the table fall through to the base plugin's actions.
OVNPlugin::Action PluginMarker::actionFor(const std::string& name) {
  // Built once and shared by every instance; bindAction binds the chosen member function to this
  // object.
  static const ActionTable<PluginMarker> table = {
      {"create", &PluginMarker::create},
      {"showInfoWindow", &PluginMarker::showInfoWindow},
      {"hideInfoWindow", &PluginMarker::hideInfoWindow},
      {"getPosition", &PluginMarker::getPosition},
      {"setTitle", &PluginMarker::setTitle},
      {"setSnippet", &PluginMarker::setSnippet},
      {"setOpacity", &PluginMarker::setOpacity},
      {"setZIndex", &PluginMarker::setZIndex},
      {"setDraggable", &PluginMarker::setDraggable},
      {"setFlat", &PluginMarker::setFlat},
      {"setRotation", &PluginMarker::setRotation},
      {"setPosition", &PluginMarker::setPosition},
      {"setVisible", &PluginMarker::setVisible},
      {"setDisableAutoPan", &PluginMarker::setDisableAutoPan},
      {"setIconAnchor", &PluginMarker::setIconAnchor},
      {"setInfoWindowAnchor", &PluginMarker::setInfoWindowAnchor},
      {"setIcon", &PluginMarker::setIcon},
      {"setAnimation", &PluginMarker::setAnimation},
      {"remove", &PluginMarker::remove},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// Null when the plugin has no store (its map is gone) or nothing of marker type is stored under
// the id.
std::shared_ptr<Marker> PluginMarker::markerFor(const std::string& markerId) const {
  auto store = objects();
  return store ? store->overlayForKey<Marker>(markerId) : nullptr;
}

// Compares pointers, not ids: a marker whose user data was cleared by an unload, or whose id now
// holds a newer marker, is not live.
bool PluginMarker::isLive(const std::shared_ptr<Marker>& marker) const {
  const auto userData = marker ? marker->userData() : std::nullopt;
  auto store = objects();
  return userData && store && store->overlayForKey(*userData) == marker;
}

// _create and deletePass already hold this lock when they call here, so it is taken a second time
// on the same thread in those calls.
void PluginMarker::dropRecordAndIcon(PluginObjects& store, const std::string& markerId) {
  std::lock_guard monitor(PluginObjects::storeLock());
  store.removeObjectForKey(recordKeyOf(markerId));
  const std::string entry = iconEntryOf(markerId);
  // The entry's text is the cache key the marker holds; a marker with no entry (no icon, or a
  // colour icon) has nothing to release.
  if (auto key = store.textForKey(entry)) {
    UIImageCache::sharedInstance().releaseIconKey(*key);
    store.removeObjectForKey(entry);
  }
}

// Main thread only; ending the animations answers anyone waiting on setMarkerAnimation_ for this
// marker.
void PluginMarker::retireMarker(const std::shared_ptr<Marker>& marker) {
  marker->setMap(nullptr);
  marker->removeAllAnimations();
}

// ---------------------------------------------------------------------------------------------
// Creation

void PluginMarker::create(Command command) {
  // Without a readable id nothing is queued.
  auto markerId = createdObjectId(command);
  if (!markerId) return;
  // Read now and copied into the queued steps by value, so later changes to the command do not
  // reach them.
  const json options = createOptions(command);
  // Each queued step holds this pointer, which keeps the plugin alive until the step has run.
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  enqueue(*markerId, [=](Done done) {
    self->onExecuteQueueOrRefuse(command, done, [=] {
      onMainOperationQueue([=] {
        // The completion may run long after this returns, once the icon has loaded and any
        // animation has ended.
        self->_create(*markerId, options,
                      [self, command, markerId](bool ok, std::shared_ptr<Marker> marker,
                                                std::string message) {
                        self->answerCreated(command, *markerId, ok, marker, message);
                      });
        // The marker and its record are stored: later work on the id may start, although the
        // icon may still be loading.
        done();
      });
    });
  });
}

// On success the answer is the icon size plus the id; for example, a 48 x 48 cached icon on
// "marker_5" answers {"width":48,"height":48,"__pgmId":"marker_5"}. Nothing is sent when there is
// no command delegate.
void PluginMarker::answerCreated(const Command& command, const std::string& markerId, bool ok,
                                 const std::shared_ptr<Marker>& marker,
                                 const std::string& message) {
  if (!ok) {
    sendError(command, message);
    return;
  }
  json answer = iconSizeOf(marker);
  answer["__pgmId"] = markerId;
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsDictionary(OVNCommandStatusOK, answer),
        command->callbackId());
  }
}

json PluginMarker::iconSizeOf(const std::shared_ptr<Marker>& marker) const {
  // Kept when there is no store, no user data, no icon entry, or the cache has evicted the image.
  int width = kDefaultIconWidth, height = kDefaultIconHeight;
  auto store = objects();
  const auto userData = marker ? marker->userData() : std::nullopt;
  if (store && userData) {
    if (auto key = store->textForKey(iconEntryOf(*userData))) {
      if (auto image = UIImageCache::sharedInstance().getCachedImageForKey(*key)) {
        // Truncated, not rounded: a width of 31.9 answers 31.
        width = static_cast<int>(image->size().width);
        height = static_cast<int>(image->size().height);
      }
    }
  }
  return json{{"width", width}, {"height", height}};
}

// A text becomes {"url": text}, an array such as [255, 0, 0, 255] becomes {"iconColor": array},
// and an object keeps its fields unless its "url" is an array. Numbers, booleans and null give
// null, which callers replace with an empty object.
json PluginMarker::iconPropertyOf(const json& icon) {
  if (icon.is_string()) return json{{"url", icon}};
  if (icon.is_array()) return json{{"iconColor", icon}};
  if (icon.is_object()) {
    auto url = icon.find("url");
    if (url != icon.end() && url->is_array()) return json{{"iconColor", *url}};
    return icon;
  }
  return nullptr;
}

void PluginMarker::_create(const std::string& markerId, const json& options,
                           Completion completion) {
  // Fails through the completion instead of running off the main thread, so the caller is still
  // answered.
  if (!platform::isMainThread()) {
    completion(false, nullptr, "PluginMarker._create() must run on the main thread.");
    return;
  }
  auto ctrl = mapCtrl();
  auto store = objects();
  // Either one missing means the map has been removed.
  if (!ctrl || !store) {
    completion(false, nullptr, PluginMap::kRemovedMessage);
    return;
  }
  platform::Coordinate position{0, 0};
  // A missing or non-object position leaves (0, 0); a missing "lat" or "lng" alone becomes 0.
  if (const json* p = option(options, "position"); p && p->is_object()) {
    position = {numberOption(*p, "lat").value_or(0), numberOption(*p, "lng").value_or(0)};
  }
  auto marker = Marker::create(position);
  marker->setTracksViewChanges(false);
  marker->setTracksInfoWindowChanges(false);
  // describe turns a non-text value into text, so a numeric title still shows.
  if (const json* t = option(options, "title")) marker->setTitle(platform::describe(*t));
  if (const json* s = option(options, "snippet")) marker->setSnippet(platform::describe(*s));
  if (const json* d = option(options, "draggable")) marker->setDraggable(platform::boolValue(*d));
  if (const json* f = option(options, "flat")) marker->setFlat(platform::boolValue(*f));
  if (auto r = numberOption(options, "rotation")) marker->setRotation(*r);
  if (auto o = numberOption(options, "opacity")) marker->setOpacity(static_cast<float>(*o));
  if (auto z = zIndexOption(options)) marker->setZIndex(*z);

  auto record = std::make_shared<OverlayProperty>();
  if (const json* styles = option(options, "styles")) record->styles = *styles;
  record->disableAutoPan = flagOption(options, "disableAutoPan");
  // The id as user data links the marker back to its store key; isLive, _removeMarker and
  // iconSizeOf read it.
  marker->setUserData(markerId);
  std::shared_ptr<Marker> previous;
  bool stored = false;
  {
    // One step: the icon of a marker made earlier under the id, still loading, sees either
    // that marker stored (and its hold is released here) or this one.
    std::lock_guard monitor(PluginObjects::storeLock());
    // Read and replaced under one hold of the lock, so no icon load sees the id between the two
    // markers.
    previous = store->overlayForKey<Marker>(markerId);
    if (previous) dropRecordAndIcon(*store, markerId);
    // The record is stored only when the marker was; storeObject returning false means the store
    // has been cleared.
    stored = storeObject(markerId, marker) && storeObject(recordKeyOf(markerId), record);
  }
  // A marker made earlier under the same id would stay drawn and out of reach: it goes.
  if (previous) retireMarker(previous);
  // The new marker is then never put on the map and the caller gets a failure.
  if (!stored) {
    completion(false, nullptr, "The map has been cleared");
    return;
  }

  // The icon property carries visibility, the animation and the info window anchor, so setIcon_
  // can apply them once the image is ready.
  json iconProperty = nullptr;
  if (const json* icon = option(options, "icon")) iconProperty = iconPropertyOf(*icon);
  const bool visible = visibleOption(options);
  if (!iconProperty.is_object()) iconProperty = json::object();
  iconProperty["visible"] = visible;
  std::optional<std::string> animation;
  if (const json* a = option(options, "animation")) {
    animation = platform::describe(*a);
    iconProperty["animation"] = *animation;
  }
  if (const json* anchor = option(options, "infoWindowAnchor")) {
    iconProperty["infoWindowAnchor"] = *anchor;
  }

  // For example, an icon given as text becomes {"url": text, "visible": true} and counts; an icon
  // of null, or none at all, leaves only "visible" and does not.
  const bool hasIcon = (iconProperty.contains("url") && !iconProperty["url"].is_null()) ||
                       (iconProperty.contains("iconColor") && !iconProperty["iconColor"].is_null());
  if (hasIcon) {
    // setIcon_ takes over the completion, and with it showing the marker and running the
    // animation.
    setIcon_(marker, iconProperty, std::move(completion));
    return;
  }
  // Without an icon the marker is shown or hidden now, before any animation starts.
  showOn(*ctrl, *marker, visible);
  animateThenComplete(marker, animation, std::move(completion));
}

void PluginMarker::animateThenComplete(const std::shared_ptr<Marker>& marker,
                                       const std::optional<std::string>& animation,
                                       Completion completion) {
  if (animation) {
    // The completion waits for the animation's done, which setMarkerAnimation_ runs once whether
    // the animation finishes or is cut short.
    setMarkerAnimation_(*animation, marker, [marker, completion] { completion(true, marker, {}); });
  } else {
    completion(true, marker, {});
  }
}

// The record is copied and replaced, never changed in place, so a reader holding the old record
// does not see a half-made change.
void PluginMarker::rewriteMarkerRecord(const std::string& recordKey,
                                       const std::function<void(OverlayProperty&)>& change) {
  auto store = objects();
  if (!store) return;
  // Read, change and store under one hold: a setVisible and a setDisableAutoPan on the same id
  // both keep their change.
  std::lock_guard lock(PluginObjects::storeLock());
  auto old = store->propertyRecordForKey(recordKey);
  auto record = old ? std::make_shared<OverlayProperty>(*old) : std::make_shared<OverlayProperty>();
  change(*record);
  storeObject(recordKey, record);
}

// ---------------------------------------------------------------------------------------------
// Setters

void PluginMarker::onMarker(const Command& command, std::function<void(Marker&)> apply) {
  // The common setter path: ordered per id, applied on the main queue only when the marker exists,
  // and answered OK whether or not it does.
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  enqueue(*markerId, [=](Done done) {
    const bool queued = self->onExecuteQueue([=] {
      onMainOperationQueue([=] {
        if (auto marker = self->markerFor(*markerId)) apply(*marker);
        self->sendOK(command);
        done();
      });
    });
    // When the execute queue refuses the work, the command is still answered and done is still
    // called, or later steps queued on this id would never start.
    if (!queued) {
      self->sendOK(command);
      done();
    }
  });
}

void PluginMarker::showInfoWindow(Command command) {
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  // The marker is looked up again because selecting it needs the shared pointer, not the reference
  // onMarker passes.
  onMarker(command, [self, markerId = *markerId](Marker&) {
    auto ctrl = self->mapCtrl();
    auto marker = self->markerFor(markerId);
    if (!ctrl || !marker) return;
    // Selecting the marker on the map opens its info window; the controller also records it as the
    // active marker.
    if (auto map = ctrl->map()) map->setSelectedMarker(marker);
    ctrl->setActiveMarker(marker);
  });
}

void PluginMarker::hideInfoWindow(Command command) {
  // Closes whichever info window is open, whatever the id.
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  // Not ordered per id, since it does not depend on any one marker.
  const bool queued = onExecuteQueue([self, command] {
    onMainOperationQueue([self, command] {
      if (auto ctrl = self->mapCtrl()) {
        if (auto map = ctrl->map()) map->setSelectedMarker(nullptr);
        ctrl->setActiveMarker(nullptr);
      }
      self->sendOK(command);
    });
  });
  // A refused queue still answers OK.
  if (!queued) sendOK(command);
}

void PluginMarker::getPosition(Command command) {
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  // Not queued per id, so it reports whatever position the marker has when this runs; an unknown
  // id answers (0, 0).
  auto answer = [self, command, markerId = *markerId] {
    platform::Coordinate position{0, 0};
    if (auto marker = self->markerFor(markerId)) position = marker->position();
    if (auto delegate = self->commandDelegate()) {
      delegate->sendPluginResult(
          OVNPluginResult::resultWithStatusMessageAsDictionary(
              OVNCommandStatusOK, json{{"lat", static_cast<float>(position.latitude)},
                                       {"lng", static_cast<float>(position.longitude)}}),
          command->callbackId());
    }
  };
  // When the execute queue refuses the work, the answer is built on the calling thread.
  if (!onExecuteQueue(answer)) answer();
}

void PluginMarker::setTitle(Command command) {
  // Only a text at index 1 passes; otherwise nothing is queued.
  auto title = argument(
      command, 1, [](const json& v) { return v.is_string(); }, "a text");
  if (!title) return;
  onMarker(command, [t = title->get<std::string>()](Marker& m) { m.setTitle(t); });
}

void PluginMarker::setSnippet(Command command) {
  auto snippet = argument(
      command, 1, [](const json& v) { return v.is_string(); }, "a text");
  if (!snippet) return;
  onMarker(command, [s = snippet->get<std::string>()](Marker& m) { m.setSnippet(s); });
}

void PluginMarker::setOpacity(Command command) {
  auto opacity = numberArgument(command, 1);
  if (!opacity) return;
  // Narrowed to float because the marker takes its opacity as a float.
  onMarker(command, [o = static_cast<float>(*opacity)](Marker& m) { m.setOpacity(o); });
}

void PluginMarker::setZIndex(Command command) {
  auto z = zIndexArgument(command, 1);
  if (!z) return;
  onMarker(command, [z = *z](Marker& m) { m.setZIndex(z); });
}

void PluginMarker::setDraggable(Command command) {
  auto flag = flagArgument(command, 1);
  if (!flag) return;
  onMarker(command, [f = *flag](Marker& m) { m.setDraggable(f); });
}

void PluginMarker::setFlat(Command command) {
  auto flag = flagArgument(command, 1);
  if (!flag) return;
  onMarker(command, [f = *flag](Marker& m) { m.setFlat(f); });
}

void PluginMarker::setRotation(Command command) {
  auto degrees = numberArgument(command, 1);
  if (!degrees) return;
  onMarker(command, [d = *degrees](Marker& m) { m.setRotation(d); });
}

void PluginMarker::setPosition(Command command) {
  // Both numbers are needed; if either is missing, nothing is queued.
  auto lat = numberArgument(command, 1);
  if (!lat) return;
  auto lng = numberArgument(command, 2);
  if (!lng) return;
  onMarker(command, [c = platform::Coordinate{*lat, *lng}](Marker& m) { m.setPosition(c); });
}

void PluginMarker::setVisible(Command command) {
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  auto visible = flagArgument(command, 1);
  if (!visible) return;
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  const std::string recordKey = recordKeyOf(*markerId);
  // Updates the stored record along with the drawn marker, so the record's visibility matches what
  // is shown.
  onMarker(command, [self, recordKey, visible = *visible](Marker& marker) {
    if (auto ctrl = self->mapCtrl()) showOn(*ctrl, marker, visible);
    self->rewriteMarkerRecord(recordKey, [visible](OverlayProperty& r) { r.visible = visible; });
  });
}

void PluginMarker::setDisableAutoPan(Command command) {
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  auto flag = flagArgument(command, 1);
  if (!flag) return;
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  // Only the record changes, so this runs on the execute queue alone, with no per-id ordering or
  // main-queue step.
  auto work = [self, command, recordKey = recordKeyOf(*markerId), flag = *flag] {
    self->rewriteMarkerRecord(recordKey, [flag](OverlayProperty& r) { r.disableAutoPan = flag; });
    platform::log("--->propertyId = %@", recordKey);
    self->sendOK(command);
  };
  // A refused queue answers OK without changing the record.
  if (!onExecuteQueue(work)) sendOK(command);
}

void PluginMarker::setIconAnchor(Command command) {
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  auto x = numberArgument(command, 1);
  if (!x) return;
  auto y = numberArgument(command, 2);
  if (!y) return;
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  auto work = [self, command, markerId = *markerId, x = static_cast<float>(*x),
               y = static_cast<float>(*y)] {
    if (auto marker = self->markerFor(markerId)) {
      if (auto icon = marker->icon()) {
        // Points become a fraction of the icon size: x 12, y 40 on a 24 x 40 icon gives (0.5,
        // 1.0), the bottom centre.
        const platform::Point anchor{x / icon->size().width, y / icon->size().height};
        onMainOperationQueue([marker, anchor] { marker->setGroundAnchor(anchor); });
      }
    }
    // Sent before the queued main-queue step has set the anchor; with no marker or no icon,
    // nothing changes and the answer is still OK.
    self->sendOK(command);
  };
  if (!onExecuteQueue(work)) sendOK(command);
}

void PluginMarker::setInfoWindowAnchor(Command command) {
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  auto x = numberArgument(command, 1);
  if (!x) return;
  auto y = numberArgument(command, 2);
  if (!y) return;
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  // The error answer carries no message; it is used for a missing marker, a missing icon and a
  // refused queue.
  auto noIcon = [self, command] {
    if (auto delegate = self->commandDelegate()) {
      delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusError),
                                 command->callbackId());
    }
  };
  const bool queued = onExecuteQueue(
      [=, markerId = *markerId, x = static_cast<float>(*x), y = static_cast<float>(*y)] {
        auto marker = self->markerFor(markerId);
        // The marker is found on the execute queue, but its icon is read and changed on the main
        // queue.
        onMainOperationQueue([=] {
          auto icon = marker ? marker->icon() : nullptr;
          if (!icon) {
            noIcon();
            return;
          }
          // The same fraction as setIconAnchor: x 12, y 20 on a 24 x 40 icon gives (0.5, 0.5).
          marker->setInfoWindowAnchor({x / icon->size().width, y / icon->size().height});
          self->sendOK(command);
        });
      });
  if (!queued) noIcon();
}

void PluginMarker::setIcon(Command command) {
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  // A missing argument is null, which iconPropertyOf turns into null and the next lines into an
  // empty object.
  const json icon = command->argumentAtIndex(1, json());
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  const bool queued = onExecuteQueue([self, command, markerId = *markerId, icon] {
    auto marker = self->markerFor(markerId);
    if (!marker) {
      platform::log("--> can not find the maker : %@", markerId);
      self->sendError(command, platform::format("Cannot find the marker : %@", markerId));
      return;
    }
    json iconProperty = iconPropertyOf(icon);
    if (!iconProperty.is_object()) iconProperty = json::object();
    // Success and failure of the icon load answer the command; the marker pointer passed back is
    // not used here.
    self->setIcon_(marker, iconProperty,
                   [self, command](bool ok, std::shared_ptr<Marker>, std::string message) {
                     if (ok) {
                       self->sendOK(command);
                     } else {
                       self->sendError(command, message);
                     }
                   });
  });
  // A refused queue answers the removed-map error.
  if (!queued) sendError(command, PluginMap::kRemovedMessage);
}

void PluginMarker::setAnimation(Command command) {
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  auto name = argument(
      command, 1, [](const json& v) { return v.is_string(); }, "a text");
  if (!name) return;
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  const bool queued =
      onExecuteQueue([self, command, markerId = *markerId, name = name->get<std::string>()] {
        onMainOperationQueue([=] {
          auto marker = self->markerFor(markerId);
          if (!marker) {
            self->sendOK(command);
            return;
          }
          // The OK is sent only after the animation's done runs.
          self->setMarkerAnimation_(name, marker, [self, command] { self->sendOK(command); });
        });
      });
  if (!queued) sendOK(command);
}

// ---------------------------------------------------------------------------------------------
// Removal and unloading

void PluginMarker::remove(Command command) {
  // Ordered per id, so a create queued after a remove for the same id runs only once the old
  // marker is gone.
  auto markerId = objectIdArgument(command);
  if (!markerId) return;
  auto self = std::static_pointer_cast<PluginMarker>(shared_from_this());
  enqueue(*markerId, [=](Done done) {
    const bool queued = self->onExecuteQueue([=] {
      onMainOperationQueue([=] {
        auto marker = self->markerFor(*markerId);
        // The marker leaves the store first, so a markerFor on the id finds nothing; the marker
        // keeps its user data, which _removeMarker still needs.
        if (auto store = self->objects()) store->removeObjectForKey(*markerId);
        self->_removeMarker(marker);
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

// A null marker, or one whose user data an unload cleared, is left as it is.
void PluginMarker::_removeMarker(const std::shared_ptr<Marker>& marker) {
  const auto userData = marker ? marker->userData() : std::nullopt;
  if (!userData) return;
  auto store = objects();
  if (!store) return;
  // The record and icon entry as they stand now: read later, they may be those of a marker
  // made again under the same id.
  dropRecordAndIcon(*store, *userData);
  if (platform::isMainThread()) {
    retireMarker(marker);
  } else {
    platform::MainQueue::post([marker] { retireMarker(marker); });
  }
}

std::optional<std::string> PluginMarker::objectToUnload(const std::string& key) const {
  // Records and icon entries share the "marker_" prefix: "marker_3" is unloaded as a marker, but
  // "marker_icon_marker_3" and "marker_property_marker_3" are not.
  if (key.starts_with("marker_") && !key.starts_with("marker_icon_") &&
      !key.starts_with("marker_property")) {
    return key;
  }
  return std::nullopt;
}

void PluginMarker::retireOnUnload(const std::shared_ptr<platform::Overlay>& object) {
  if (auto marker = std::dynamic_pointer_cast<Marker>(object)) {
    // Clearing the user data first makes isLive false, so an icon still loading for this marker
    // does not draw or store it again.
    marker->setUserData(std::nullopt);
    retireMarker(marker);
    return;
  }
  // Objects that are not markers are only taken off the map.
  object->setMap(nullptr);
}

void PluginMarker::pluginUnload() {
  // The base unload runs first, before the cache is emptied.
  OverlayPlugin::pluginUnload();
  // One cache serves every map: clearing one map empties it for all; the counts stay.
  UIImageCache::sharedInstance().removeAllCachedImages();
}
