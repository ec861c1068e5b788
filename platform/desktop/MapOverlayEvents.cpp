/*
 * Answers "mapOverlays" with a snapshot of every map view in the key window's view tree. Each map
 * gets its frame in window points, and each of its overlays gets a kind, title and z-index plus
 * fields for its type. collectMaps walks the tree depth first, describeMap turns one map into
 * JSON, and the add*Details helpers add fields only when the overlay's dynamic type matches.
 * Nothing on the maps is changed.
 */
#include "platform/desktop/MapOverlayEvents.h"

#include <memory>

#include "platform/maps/GroundOverlay.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "platform/maps/Shapes.h"
#include "platform/maps/TileLayer.h"
#include "platform/ui/Window.h"

namespace platform::desktop {

namespace {

using json = nlohmann::json;

// The first cast that matches wins, so if one of these classes derived from another, the derived
// one would have to be tested first. Any other type is reported as "overlay".
const char* kindOf(const Overlay& overlay) {
  if (dynamic_cast<const Circle*>(&overlay)) return "circle";
  if (dynamic_cast<const Polyline*>(&overlay)) return "polyline";
  if (dynamic_cast<const Polygon*>(&overlay)) return "polygon";
  if (dynamic_cast<const Marker*>(&overlay)) return "marker";
  if (dynamic_cast<const GroundOverlay*>(&overlay)) return "groundoverlay";
  if (dynamic_cast<const TileLayer*>(&overlay)) return "tilelayer";
  return "overlay";
}

// Cluster markers: a marker whose user data is "markercluster_<n>-<item id>" adds "cluster"
// (the cluster id), "item" (all after the first "-") and "position" [lat, lng].
void addClusterDetails(const Overlay& overlay, json& entry) {
  const auto* marker = dynamic_cast<const Marker*>(&overlay);
  // Non-markers, and markers without user data, skip all three fields.
  const auto userData = marker ? marker->userData() : std::nullopt;
  if (!userData || !userData->starts_with("markercluster_")) return;
  // Only the first dash splits the text. For "markercluster_3-a-b", cluster is "markercluster_3"
  // and item is "a-b". With no dash, cluster is the whole text and item is empty.
  const auto dash = userData->find('-');
  entry["cluster"] = userData->substr(0, dash);
  entry["item"] = dash == std::string::npos ? std::string() : userData->substr(dash + 1);
  entry["position"] = {marker->position().latitude, marker->position().longitude};
}

// Ground overlays add "bounds" [[south, west], [north, east]] and "image" ({"width",
// "height"} in points, or null before it arrived); tile layers add "tileSize" (pixels),
// "tilesHeld" and "waitingRequests" (tiles asked for and not answered yet).
void addImageOverlayDetails(const Overlay& overlay, json& entry) {
  if (const auto* ground = dynamic_cast<const GroundOverlay*>(&overlay)) {
    const auto& b = ground->bounds();
    entry["bounds"] = {{b.southWest().latitude, b.southWest().longitude},
                       {b.northEast().latitude, b.northEast().longitude}};
    const auto icon = ground->icon();
    entry["image"] =
        icon ? json{{"width", icon->size().width}, {"height", icon->size().height}} : json();
  } else if (const auto* tiles = dynamic_cast<const TileLayer*>(&overlay)) {
    entry["tileSize"] = tiles->tileSize();
    entry["tilesHeld"] = tiles->tileCount();
    entry["waitingRequests"] = tiles->pendingCount();
  }
}

json describeMap(const MapView& map) {
  // Converting to nullptr gives the frame in window points, as the answer reports it.
  const Rect frame = map.convertRect(map.bounds(), nullptr);
  json overlays = json::array();
  // Entries follow the order of overlays(), which the answer presents as drawing order from back
  // to front.
  for (const auto& overlay : map.overlays()) {
    json entry = {{"kind", kindOf(*overlay)},
                  {"title", overlay->title() ? json(*overlay->title()) : json()},
                  {"zIndex", overlay->zIndex()}};
    addClusterDetails(*overlay, entry);
    addImageOverlayDetails(*overlay, entry);
    overlays.push_back(std::move(entry));
  }
  return {{"frame", {frame.x(), frame.y(), frame.width(), frame.height()}},
          {"overlays", std::move(overlays)}};
}

void collectMaps(const std::shared_ptr<View>& view, json& maps) {
  if (auto map = std::dynamic_pointer_cast<MapView>(view)) maps.push_back(describeMap(*map));
  // A view is added before its subviews, and the subviews of a map are searched as well, so a map
  // nested in another map follows its parent.
  for (const auto& subview : view->subviews()) collectMaps(subview, maps);
}

}  // namespace

std::optional<json> handleMapOverlayEvent(const std::string& event, const json&) {
  if (event != "mapOverlays") return std::nullopt;
  json maps = json::array();
  // Without a key window the answer is an empty list, not an error.
  if (auto window = Window::keyWindow()) collectMaps(window, maps);
  return json{{"maps", std::move(maps)}};
}

}  // namespace platform::desktop
