/*
 * Handles the circle commands. create reads its options on the calling thread, then queues a job
 * under the object id. On the main queue that job builds the circle, stores it under the id,
 * retires any object the id held before and shows the new one. A later step then writes the record
 * (bounds, visibility, clickability, z-index) and answers. setCenter and setRadius change the
 * circle through runSetter and rebuild the record's bounds from the circle itself, so record and
 * circle stay matched.
 */
#include "plugins/maps/overlays/PluginCircle.h"

#include <memory>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/Shapes.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/store/OverlayKeys.h"

using nlohmann::json;
using platform::Circle;

OVNPlugin::Action PluginCircle::actionFor(const std::string& name) {
  static const ActionTable<PluginCircle> table = {
      {"create", &PluginCircle::create},
      {"setCenter", &PluginCircle::setCenter},
      {"setRadius", &PluginCircle::setRadius},
      {"setFillColor", &PluginCircle::setFillColor},
      {"setStrokeColor", &PluginCircle::setStrokeColor},
      {"setStrokeWidth", &PluginCircle::setStrokeWidth},
      {"setZIndex", &PluginCircle::setZIndex},
      {"setVisible", &PluginCircle::setVisible},
      {"setClickable", &PluginCircle::setClickable},
      {"remove", &PluginCircle::remove},
  };
  // Names missing from the table fall through to the base plugin's actions.
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

platform::CoordinateBounds PluginCircle::outlineBounds(platform::Coordinate center, double radius) {
  // The bounds come from the path of the circle's outline, so they depend on both centre and
  // radius.
  return platform::CoordinateBounds::fromPath(PluginUtil::getMutablePathFromCircle(center, radius));
}

void PluginCircle::create(Command command) {
  auto objectId = createdObjectId(command);
  if (!objectId) return;
  const json options = createOptions(command);
  // A missing or non-object "center" gives (0, 0), and a missing "lat" or "lng" counts as 0 on its
  // own.
  platform::Coordinate center{0, 0};
  if (const json* c = option(options, "center"); c && c->is_object()) {
    center = {numberOption(*c, "lat").value_or(0), numberOption(*c, "lng").value_or(0)};
  }
  // The radius passes through float, so 1234.56789 becomes about 1234.5679; a missing radius gives
  // 0.
  const double radius = static_cast<float>(numberOption(options, "radius").value_or(0));
  const auto fill = colorOption(options, "fillColor");
  const auto stroke = colorOption(options, "strokeColor");
  const auto width = numberOption(options, "strokeWidth");
  const auto zIndex = zIndexOption(options);
  const bool visible = visibleOption(options);
  const bool clickable = flagOption(options, "clickable");

  auto self = std::static_pointer_cast<PluginCircle>(shared_from_this());
  enqueue(*objectId, [=](Done done) {
    platform::MainQueue::post([=] {
      auto map = self->mapForJob(command, done);
      if (!map) return;
      auto ctrl = map->ctrl;
      auto store = map->store;
      auto circle = Circle::create(center, radius);
      if (fill) circle->setFillColor(*fill);
      if (stroke) circle->setStrokeColor(*stroke);
      if (width) circle->setStrokeWidth(static_cast<float>(*width));
      if (zIndex) circle->setZIndex(*zIndex);
      // The component is never tappable. Clickability is kept only in the record's isClickable.
      circle->setTappable(false);
      circle->setTitle(*objectId);
      // Read before storeObject replaces it, so an object the id already held is retired only once
      // the new circle is stored.
      auto previous = store->overlayForKey(*objectId);
      // A failed store means the map was cleared; done still runs so that the id's next job can
      // start.
      if (!self->storeObject(*objectId, circle)) {
        self->sendError(command, "The map has been cleared");
        done();
        return;
      }
      retire(previous);
      showOn(*ctrl, *circle, visible);
      self->onExecuteQueueOrRefuse(command, done, [=] {
        auto record = std::make_shared<OverlayProperty>();
        record->bounds = outlineBounds(center, radius);
        record->isVisible = visible;
        record->isClickable = clickable;
        // Read back from the circle, so the record holds the component's z-index even when no
        // "zIndex" option was given.
        record->zIndex = static_cast<float>(circle->zIndex());
        if (self->storeObject(*self->recordKeyFor(*objectId), record)) {
          self->answerCreated(command, *objectId);
        } else {
          self->sendError(command, "The map has been cleared");
        }
        done();
      });
    });
  });
}

// "bounds" follows the circle as it now stands.
void PluginCircle::renewBounds(const std::string& recordKey, const Circle& circle) {
  // Uses the circle's current position and radius, so a setCenter keeps the radius already set and
  // a setRadius keeps the centre.
  const auto bounds = outlineBounds(circle.position(), circle.radius());
  rewriteRecord(recordKey, [&bounds](OverlayProperty& r) { r.bounds = bounds; });
}

void PluginCircle::setCenter(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto lat = numberArgument(command, 1);
  if (!lat) return;
  auto lng = numberArgument(command, 2);
  if (!lng) return;
  const platform::Coordinate center{*lat, *lng};
  auto self = std::static_pointer_cast<PluginCircle>(shared_from_this());
  runSetter(command, *objectId, nullptr,
            on<Circle>([self, center](auto&, const std::string& key, Circle& circle) {
              circle.setPosition(center);
              self->renewBounds(key, circle);
            }));
}

void PluginCircle::setRadius(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto radius = numberArgument(command, 1);
  if (!radius) return;
  // Narrowed through float, as in create, so a radius set later matches one given at creation.
  const double metres = static_cast<float>(*radius);
  auto self = std::static_pointer_cast<PluginCircle>(shared_from_this());
  runSetter(command, *objectId, nullptr,
            on<Circle>([self, metres](auto&, const std::string& key, Circle& circle) {
              circle.setRadius(metres);
              self->renewBounds(key, circle);
            }));
}

void PluginCircle::setFillColor(Command command) {
  setFillColorOf<Circle>(command);
}
