/*
 * Implements the path-shaped overlay plugins. create: reads the options, then builds the shape on
 * the main thread and its record on the executeQueue; the point and geodesic setters change both.
 * Every job runs in its object id's order, so create: and the edits of one id never overlap. Point
 * edits go through runPathEdit: the executeQueue step copies the record's path, edits the copy and
 * swaps it in with fresh bounds, and the main step hands that same path to the shape. Subclasses
 * choose the shape, extra option readings and where creation runs.
 */
#include "plugins/maps/overlays/PathOverlayPlugin.h"

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/MainQueue.h"
#include "plugins/maps/map/PluginMapViewController.h"

using nlohmann::json;
using platform::MutablePath;
using platform::PathShape;

// colorOption and widthOption are the option keys create: reads the stroke color and width under.
PathOverlayPlugin::PathOverlayPlugin(std::string type, const char* colorOption,
                                     const char* widthOption)
    : OverlayPlugin(std::move(type)), colorOption_(colorOption), widthOption_(widthOption) {}

void PathOverlayPlugin::create(Command command) {
  auto objectId = createdObjectId(command);
  if (!objectId) return;
  const json options = createOptions(command);
  Creation creation;
  // A missing or malformed "points" option gives an empty path, not a refusal.
  creation.path = pathOption(options, "points").value_or(MutablePath());
  creation.strokeColor = colorOption(options, colorOption_);
  // A missing width reads 0.
  creation.strokeWidth = static_cast<float>(numberOption(options, widthOption_).value_or(0));
  creation.zIndex = zIndexOption(options).value_or(0);
  creation.visible = visibleOption(options);
  creation.clickable = flagOption(options, "clickable");
  creation.geodesic = flagOption(options, "geodesic");
  // The kind's own readings go into creation here; creation.holes is not set anywhere else in this
  // function.
  readOptions(options, creation);

  // The job's steps run later on other queues, so each holds the plugin through self.
  auto self = std::static_pointer_cast<PathOverlayPlugin>(shared_from_this());
  enqueue(*objectId, [self, command, objectId = *objectId, creation](Done done) {
    auto make = [self, command, objectId, creation, done] {
      auto map = self->mapForJob(command, done);
      if (!map) return;
      auto ctrl = map->ctrl;
      auto store = map->store;
      auto shape = self->makeShape(creation);
      shape->setStrokeColor(creation.strokeColor);
      shape->setStrokeWidth(creation.strokeWidth);
      shape->setZIndex(creation.zIndex);
      shape->setGeodesic(creation.geodesic);
      // The shape itself never takes taps; clickability is kept in the record's isClickable.
      shape->setTappable(false);
      shape->setTitle(objectId);
      // Read before storing, so a create: that reuses an id replaces the earlier shape, which
      // leaves the map only once the new one is stored.
      auto previous = store->overlayForKey(objectId);
      // Fails only when the plugin was unloaded meanwhile; the job still ends through done.
      if (!self->storeObject(objectId, shape)) {
        self->sendError(command, "The map has been cleared");
        done();
        return;
      }
      retire(previous);
      showOn(*ctrl, *shape, creation.visible);
      // The answer waits for the record, so a caller's next edit finds it; a gone map refuses and
      // ends the job instead.
      self->onExecuteQueueOrRefuse(command, done, [self, command, objectId, creation, done] {
        auto record = std::make_shared<OverlayProperty>();
        // The record gets its own copy of the path; edits later swap in a new one rather than
        // change this one.
        record->mutablePath = std::make_shared<MutablePath>(creation.path);
        record->holePaths = creation.holes;
        record->bounds = platform::CoordinateBounds::fromPath(creation.path);
        record->isVisible = creation.visible;
        record->isClickable = creation.clickable;
        record->geodesic = creation.geodesic;
        record->zIndex = static_cast<float>(creation.zIndex);
        if (self->storeObject(*self->recordKeyFor(objectId), record)) {
          self->answerCreated(command, objectId);
        } else {
          self->sendError(command, "The map has been cleared");
        }
        done();
      });
    };
    // The kind decides whether the shape is built in a main operation queue block or a plain
    // main-thread post.
    if (self->createsOnOperationQueue()) {
      onMainOperationQueue(make);
    } else {
      platform::MainQueue::post(make);
    }
  });
}

// ---------------------------------------------------------------------------------------------
// Point edits

std::optional<std::string> PathOverlayPlugin::checkIndex(const Command& command, int64_t index,
                                                         std::size_t count, bool forInsert,
                                                         const char* what) {
  // Valid indexes are 0 to count-1, plus count for an insert: with 3 points, inserting at 3
  // appends, while replacing at 3 is refused.
  const auto limit = static_cast<int64_t>(count);
  if (index >= 0 && (index < limit || (forInsert && index == limit))) return std::nullopt;
  return platform::format("%@: index %@ is out of range (%@ has %@ points)", command->methodName(),
                          index, what, count);
}

void PathOverlayPlugin::runPathEdit(const Command& command, const std::string& objectId,
                                    PathEdit edit, bool dropsBoundsWhenEmpty) {
  auto self = std::static_pointer_cast<PathOverlayPlugin>(shared_from_this());
  // The path the record took, for the main step to hand to the shape.
  auto edited = std::make_shared<std::shared_ptr<const MutablePath>>();
  runSetter(
      command, objectId,
      [self, edit, edited, dropsBoundsWhenEmpty](PluginObjects&, const std::string& recordKey,
                                                 const auto&) {
        return self->editRecord(recordKey, [&](OverlayProperty& record) {
          // The stored path is never edited in place; a record without a path starts from an empty
          // one.
          auto path = record.mutablePath ? std::make_shared<MutablePath>(*record.mutablePath)
                                         : std::make_shared<MutablePath>();
          // A refused edit returns before anything is assigned, so the record keeps its old path
          // and bounds.
          if (auto error = edit(*path)) return QueueStep::refused(*error);
          // With the flag set, removing the last point clears the bounds instead of computing them
          // from an empty path.
          if (dropsBoundsWhenEmpty && path->count() == 0) {
            record.bounds.reset();
          } else {
            record.bounds = platform::CoordinateBounds::fromPath(*path);
          }
          record.mutablePath = path;
          *edited = path;
          return QueueStep::go();
        });
      },
      on<PathShape>([edited](auto&, const auto&, PathShape& shape) {
        if (*edited) shape.setPath(**edited);
      }));
}

void PathOverlayPlugin::setPoints(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto points = pathArgument(command, 1);
  if (!points) return;
  runPathEdit(
      command, *objectId,
      [points = *points](MutablePath& path) -> std::optional<std::string> {
        // The whole path is replaced; an empty list is accepted and bounds are still computed from
        // it.
        path = points;
        return std::nullopt;
      },
      false);
}

std::optional<PathOverlayPlugin::PathEdit> PathOverlayPlugin::pointEdit(const Command& command,
                                                                        std::size_t indexArgument,
                                                                        PointEdit kind,
                                                                        const char* what) {
  // Each reading refuses the command itself, so a failed one just ends here.
  auto index = this->indexArgument(command, indexArgument);
  if (!index) return std::nullopt;
  platform::Coordinate point{0, 0};
  // Remove takes no point, so it reads no argument at indexArgument + 1.
  if (kind != PointEdit::Remove) {
    auto given = pointArgument(command, indexArgument + 1);
    if (!given) return std::nullopt;
    point = *given;
  }
  return [command, index = *index, point, kind, what](MutablePath& path) {
    // The index is checked against the path as stored when the edit runs in its place in the
    // object's order, not as it was when the command arrived.
    auto error = checkIndex(command, index, path.count(), kind == PointEdit::Insert, what);
    if (error) return error;
    const auto at = static_cast<std::size_t>(index);
    switch (kind) {
      case PointEdit::Insert:
        path.insertCoordinate(point, at);
        break;
      case PointEdit::Replace:
        path.replaceCoordinate(at, point);
        break;
      case PointEdit::Remove:
        path.removeCoordinateAtIndex(at);
        break;
    }
    return error;
  };
}

void PathOverlayPlugin::insertPointAt(Command command) {
  auto objectId = objectIdArgument(command);
  // The point edit is read only after the object id reads, so a command is refused at most once.
  auto edit = objectId ? pointEdit(command, 1, PointEdit::Insert, "the path") : std::nullopt;
  if (edit) runPathEdit(command, *objectId, *edit, false);
}

void PathOverlayPlugin::setPointAt(Command command) {
  auto objectId = objectIdArgument(command);
  auto edit = objectId ? pointEdit(command, 1, PointEdit::Replace, "the path") : std::nullopt;
  if (edit) runPathEdit(command, *objectId, *edit, false);
}

void PathOverlayPlugin::removePointAt(Command command) {
  auto objectId = objectIdArgument(command);
  auto edit = objectId ? pointEdit(command, 1, PointEdit::Remove, "the path") : std::nullopt;
  // Only removal can empty the path, so only it passes the kind's bounds-dropping choice.
  if (edit) runPathEdit(command, *objectId, *edit, dropsBoundsWhenEmptied());
}

// ---------------------------------------------------------------------------------------------
// Other setters

void PathOverlayPlugin::setGeodesic(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto geodesic = flagArgument(command, 1);
  if (!geodesic) return;
  auto self = std::static_pointer_cast<PathOverlayPlugin>(shared_from_this());
  QueueWork step = nullptr;
  // Kinds that keep no geodesic in their record change only the shape, on the main step.
  if (recordsGeodesic()) {
    step = [self, geodesic = *geodesic](PluginObjects&, const std::string& recordKey, const auto&) {
      return self->editRecord(recordKey, [geodesic](OverlayProperty& r) {
        r.geodesic = geodesic;
        return QueueStep::go();
      });
    };
  }
  runSetter(command, *objectId, step,
            on<PathShape>([geodesic = *geodesic](auto&, const auto&, PathShape& s) {
              s.setGeodesic(geodesic);
            }));
}
