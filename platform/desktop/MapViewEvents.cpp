/*
 * Finds the map view that a press at a window point would reach, and answers two messages on it.
 * "mapPOITap" plays a tap on a point of interest, and "indoorLevel" activates a level of the
 * building in focus. mapViewFor reads "x" and "y", looks up the map and converts the point into
 * the map's coordinates. Each handler refuses with `error` and a JSON null, and answers an empty
 * object on success.
 */
#include "platform/desktop/MapViewEvents.h"

#include "platform/desktop/MessageFields.h"
#include "platform/desktop/PointerInput.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Window.h"

namespace platform::desktop {

namespace {

using json = nlohmann::json;

// The map view under the message's "x" and "y", and the point in its own coordinates.
std::shared_ptr<MapView> mapViewFor(const json& message, Point& inMap, std::string& error) {
  auto x = numberAt(message, "x"), y = numberAt(message, "y");
  std::shared_ptr<MapView> map;
  // Missing or non-numeric coordinates end in the same refusal as a point with no map.
  if (x && y) map = mapViewAtWindowPoint({*x, *y});
  if (!map) {
    error = "no map view takes a press at \"x\", \"y\"";
    return nullptr;
  }
  // nullptr as the source means the point is given in window coordinates.
  inMap = map->convertPointFrom({*x, *y}, nullptr);
  return map;
}

json mapPOITap(const json& message, std::string& error) {
  auto placeId = textAt(message, "placeId"), name = textAt(message, "name");
  // The text fields are checked before the map lookup, so a message lacking them gets this error
  // rather than the map one.
  if (!placeId || !name) {
    error = "mapPOITap needs \"x\", \"y\", a \"placeId\" text and a \"name\" text";
    return nullptr;
  }
  Point p;
  auto map = mapViewFor(message, p, error);
  if (!map) return nullptr;
  map->tapPointOfInterest(p, *placeId, *name);
  return json::object();
}

json indoorLevel(const json& message, std::string& error) {
  Point p;
  auto map = mapViewFor(message, p, error);
  if (!map) return nullptr;
  auto building = map->indoorDisplay().activeBuilding();
  auto index = numberAt(message, "index");
  // The index must be a whole number within the levels. -1 fails the first test, and 1.5 fails the
  // last because it differs from its size_t cast.
  if (!building || !index || *index < 0 || *index >= building->levels.size() ||
      *index != static_cast<std::size_t>(*index)) {
    error = "indoorLevel needs a building in focus and an \"index\" among its levels";
    return nullptr;
  }
  map->indoorDisplay().setActiveLevel(building->levels[static_cast<std::size_t>(*index)]);
  return json::object();
}

}  // namespace

std::shared_ptr<MapView> mapViewAtWindowPoint(Point windowPoint) {
  auto root = Window::keyWindow();
  if (!root) return nullptr;
  // Uses the same routing as real pointer input. Only a route ending at a native view counts; any
  // other target means something else takes the press there.
  PointerRoute route = routePointer(*root, windowPoint);
  if (route.target != PointerRoute::Target::Native) return nullptr;
  // Walks up from the hit view, so a press on one of a map's subviews still finds the map.
  for (auto view = route.view; view; view = view->superview()) {
    if (auto map = std::dynamic_pointer_cast<MapView>(view)) return map;
  }
  return nullptr;
}

std::optional<json> handleMapViewEvent(const std::string& event, const json& message,
                                       std::string& error) {
  if (event == "mapPOITap") return mapPOITap(message, error);
  if (event == "indoorLevel") return indoorLevel(message, error);
  return std::nullopt;
}

}  // namespace platform::desktop
