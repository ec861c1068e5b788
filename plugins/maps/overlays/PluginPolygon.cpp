/*
 * Polygon actions for one map, built on the shared path-overlay plugin: the point edits, stroke,
 * z-index, flags and removal come from there, while this code adds the "holes" and "fillColor"
 * create options, the hole edits and the fill color setter. Each hole edit copies the record's
 * hole list, applies an edit that may refuse with an error text, and stores the result back in the
 * record. The polygon's main step then hands the same list to the polygon. Arguments that do not
 * parse are answered with an error before any job is queued.
 */
#include "plugins/maps/overlays/PluginPolygon.h"

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Format.h"

using nlohmann::json;
using platform::MutablePath;
using platform::Polygon;

// Names are looked up in a table built once; a name it lacks falls back to the base plugin's
// actions.
OVNPlugin::Action PluginPolygon::actionFor(const std::string& name) {
  static const ActionTable<PluginPolygon> table = {
      {"create", &PluginPolygon::create},
      {"setPoints", &PluginPolygon::setPoints},
      {"insertPointAt", &PluginPolygon::insertPointAt},
      {"setPointAt", &PluginPolygon::setPointAt},
      {"removePointAt", &PluginPolygon::removePointAt},
      {"setHoles", &PluginPolygon::setHoles},
      {"insertHoleAt", &PluginPolygon::insertHoleAt},
      {"setPointOfHoleAt", &PluginPolygon::setPointOfHoleAt},
      {"insertPointOfHoleAt", &PluginPolygon::insertPointOfHoleAt},
      {"removePointOfHoleAt", &PluginPolygon::removePointOfHoleAt},
      {"setFillColor", &PluginPolygon::setFillColor},
      {"setStrokeColor", &PluginPolygon::setStrokeColor},
      {"setStrokeWidth", &PluginPolygon::setStrokeWidth},
      {"setZIndex", &PluginPolygon::setZIndex},
      {"setVisible", &PluginPolygon::setVisible},
      {"setGeodesic", &PluginPolygon::setGeodesic},
      {"setClickable", &PluginPolygon::setClickable},
      {"remove", &PluginPolygon::remove},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// All or nothing: one element that is not a path makes the whole value nothing, e.g. [[p, q, r],
// 5] gives no holes at all rather than one hole; an empty array gives an empty list.
std::optional<PluginPolygon::Holes> PluginPolygon::holesOf(const json& value) {
  if (!value.is_array()) return std::nullopt;
  Holes holes;
  for (const auto& hole : value) {
    auto path = pathOf(hole);
    if (!path) return std::nullopt;
    holes.push_back(std::move(*path));
  }
  return holes;
}

void PluginPolygon::readOptions(const json& options, Creation& creation) {
  const json* holes = option(options, "holes");
  // An absent or malformed "holes" option creates a polygon without holes instead of refusing the
  // create, unlike setHoles, which answers an error.
  creation.holes =
      std::make_shared<const Holes>(holes ? holesOf(*holes).value_or(Holes()) : Holes());
  creation.fillColor = colorOption(options, "fillColor");
}

std::shared_ptr<platform::PathShape> PluginPolygon::makeShape(const Creation& creation) {
  auto polygon = Polygon::create(creation.path);
  polygon->setHoles(*creation.holes);
  polygon->setFillColor(creation.fillColor);
  return polygon;
}

// ---------------------------------------------------------------------------------------------
// Hole edits

void PluginPolygon::runHoleEdit(const Command& command, const std::string& objectId,
                                HoleEdit edit) {
  auto self = std::static_pointer_cast<PluginPolygon>(shared_from_this());
  // Shared by the record step and the main step. It is filled only when the edit goes through, so
  // a refused edit leaves the polygon's drawn holes as they are.
  auto edited = std::make_shared<std::shared_ptr<const Holes>>();
  runSetter(
      command, objectId,
      [self, edit, edited](PluginObjects&, const std::string& recordKey, const auto&) {
        return self->editRecord(recordKey, [&](OverlayProperty& record) {
          // The edit works on a copy, so a refused edit leaves the record untouched; the new list
          // is a fresh const pointer, and holders of the old one keep their snapshot.
          Holes holes = record.holePaths ? *record.holePaths : Holes();
          if (auto error = edit(holes)) return QueueStep::refused(*error);
          record.holePaths = std::make_shared<const Holes>(std::move(holes));
          *edited = record.holePaths;
          return QueueStep::go();
        });
      },
      on<Polygon>([edited](auto&, const auto&, Polygon& polygon) {
        if (*edited) polygon.setHoles(**edited);
      }));
}

void PluginPolygon::setHoles(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  // A missing argument reads as null, which holesOf rejects, so omitting the list is an error and
  // does not clear the holes.
  auto holes = holesOf(command->argumentAtIndex(1, json()));
  if (!holes) {
    sendError(command, "setHoles: argument 1 must be a list of holes, each a list of points");
    return;
  }
  runHoleEdit(command, *objectId, [holes = *holes](Holes& list) -> std::optional<std::string> {
    list = holes;
    return std::nullopt;
  });
}

namespace {

// The hole's error text when the hole index names no hole of the list.
std::optional<std::string> checkHole(const OVNPlugin::Command& command, int64_t hole,
                                     std::size_t count, bool forInsert) {
  // An insert may also append at index == count. With 2 holes an insert accepts 0 to 2 and an edit
  // accepts 0 to 1; a negative index is always refused.
  const auto limit = static_cast<int64_t>(count);
  if (hole >= 0 && (hole < limit || (forInsert && hole == limit))) return std::nullopt;
  return platform::format("%@: hole index %@ is out of range (the polygon has %@ holes)",
                          command->methodName(), hole, count);
}

}  // namespace

void PluginPolygon::insertHoleAt(Command command) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto index = indexArgument(command, 1);
  if (!index) return;
  auto hole = pathArgument(command, 2);
  if (!hole) return;
  // The range is checked inside the edit because the hole count is known only from the record at
  // the time the job runs.
  runHoleEdit(command, *objectId, [command, index = *index, hole = *hole](Holes& holes) {
    auto error = checkHole(command, index, holes.size(), true);
    if (!error) holes.insert(holes.begin() + index, hole);
    return error;
  });
}

void PluginPolygon::runHolePointEdit(const Command& command, PointEdit kind) {
  auto objectId = objectIdArgument(command);
  if (!objectId) return;
  auto hole = indexArgument(command, 1);
  if (!hole) return;
  auto edit = pointEdit(command, 2, kind, "the hole");
  if (!edit) return;
  runHoleEdit(command, *objectId, [command, hole = *hole, edit = *edit](Holes& holes) {
    auto error = checkHole(command, hole, holes.size(), false);
    // The hole index is checked before indexing holes, so the point edit only ever gets an
    // existing hole; its own error text is passed on unchanged.
    return error ? error : edit(holes[static_cast<std::size_t>(hole)]);
  });
}

void PluginPolygon::setPointOfHoleAt(Command command) {
  runHolePointEdit(command, PointEdit::Replace);
}

void PluginPolygon::insertPointOfHoleAt(Command command) {
  runHolePointEdit(command, PointEdit::Insert);
}

void PluginPolygon::removePointOfHoleAt(Command command) {
  runHolePointEdit(command, PointEdit::Remove);
}

void PluginPolygon::setFillColor(Command command) {
  setFillColorOf<Polygon>(command);
}
