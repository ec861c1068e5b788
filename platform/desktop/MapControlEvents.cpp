/*
 * Answers two shell control messages: one sets the device orientation from a name or a number and
 * reports the orientation the device then holds; the other builds an indoor building from a list
 * of level names and focuses it on the map view under a window point, or clears that focus.
 * handleMapControlEvent sends each event name to its own handler. A refused message sets `error`
 * and still returns an empty object, while any other event returns nothing. The map is found
 * through mapViewAtWindowPoint, so a building only lands on a map that a press at that point would
 * reach.
 */
#include "platform/desktop/MapControlEvents.h"

#include "platform/desktop/MapViewEvents.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Device.h"

namespace platform::desktop {

namespace {

using json = nlohmann::json;

// Caps the level count so that one message cannot build an unbounded building. The refusal text
// below quotes the same 200, so change both together.
constexpr std::size_t kMaxLevels = 200;
// Longer names are cut to their first 200 bytes rather than refused.
constexpr std::size_t kMaxLevelName = 200;

// Takes a name from the table, or a whole number 1-6 cast straight to the enum, so the numbers
// depend on the enum's declared values. Floats such as 2.0, other strings and every other JSON
// type give nothing.
std::optional<DeviceOrientation> orientationFrom(const json& value) {
  static const std::pair<const char*, DeviceOrientation> names[] = {
      {"portrait", DeviceOrientation::Portrait},
      {"portraitUpsideDown", DeviceOrientation::PortraitUpsideDown},
      {"landscapeLeft", DeviceOrientation::LandscapeLeft},
      {"landscapeRight", DeviceOrientation::LandscapeRight},
      {"faceUp", DeviceOrientation::FaceUp},
      {"faceDown", DeviceOrientation::FaceDown},
  };
  if (value.is_string()) {
    for (const auto& [name, orientation] : names) {
      if (value.get<std::string>() == name) return orientation;
    }
  } else if (value.is_number_integer()) {
    auto n = value.get<int64_t>();
    // Checking the range first means 0 or 7 is refused instead of being cast to a value that no
    // named orientation has.
    if (n >= 1 && n <= 6) return static_cast<DeviceOrientation>(n);
  }
  return std::nullopt;
}

std::optional<json> orientation(const json& message, std::string& error) {
  auto value = message.find("value");
  // A missing "value" and an unusable one end in the same refusal.
  auto turned = value == message.end() ? std::nullopt : orientationFrom(*value);
  if (!turned) {
    error =
        "orientation needs a \"value\": portrait, portraitUpsideDown, landscapeLeft, "
        "landscapeRight, faceUp, faceDown or 1-6";
    // A refusal still returns an object, which tells it apart from an event this file does not
    // handle.
    return json::object();
  }
  Device::current().setOrientation(*turned);
  // The answer reads the orientation back from the device rather than echoing the request.
  return json{{"orientation", static_cast<int>(Device::current().orientation())}};
}

std::optional<std::string> text(const json& level, const char* key) {
  auto it = level.find(key);
  if (it == level.end() || !it->is_string()) return std::nullopt;
  // An absent or non-string field leaves that name empty instead of refusing the level.
  return it->get<std::string>().substr(0, kMaxLevelName);
}

std::optional<json> indoorBuilding(const json& message, std::string& error) {
  auto x = message.find("x"), y = message.find("y");
  auto levels = message.find("levels");
  // "levels" must be present. Null means take the focus away; otherwise it must hold 1-200
  // entries, and an empty array is refused like a missing one.
  bool usable = x != message.end() && x->is_number() && y != message.end() && y->is_number() &&
                levels != message.end() &&
                (levels->is_null() ||
                 (levels->is_array() && !levels->empty() && levels->size() <= kMaxLevels));
  if (usable && levels->is_array()) {
    // Each entry must be an object, so a single string or number among them refuses the whole
    // message.
    for (const auto& level : *levels) usable = usable && level.is_object();
  }
  if (!usable) {
    error =
        "indoorBuilding needs \"x\", \"y\" and \"levels\": null or 1-200 objects "
        "{\"name\", \"shortName\"}";
    return json::object();
  }
  auto map = mapViewAtWindowPoint({x->get<double>(), y->get<double>()});
  if (!map) {
    error = "no map at that point";
    return json::object();
  }
  // Clearing also needs a map at the point, so "levels": null away from any map gets the no-map
  // error.
  if (levels->is_null()) {
    map->indoorDisplay().setActiveBuilding(nullptr);
    return json{{"focused", false}};
  }
  auto building = std::make_shared<IndoorBuilding>();
  for (const auto& level : *levels) {
    auto made = std::make_shared<IndoorLevel>();
    made->name = text(level, "name");
    made->shortName = text(level, "shortName");
    building->levels.push_back(made);
  }
  auto defaultLevel = message.find("default");
  // An absent, non-integer or out-of-range default is dropped without an error. For example, with
  // three levels, 3 is ignored and 2 is kept.
  if (defaultLevel != message.end() && defaultLevel->is_number_integer()) {
    auto index = defaultLevel->get<int64_t>();
    if (index >= 0 && static_cast<std::size_t>(index) < building->levels.size()) {
      building->defaultLevelIndex = static_cast<std::size_t>(index);
    }
  }
  // The building is handed to the map only after all its levels and its default are set.
  map->indoorDisplay().setActiveBuilding(building);
  return json{{"focused", true}};
}

}  // namespace

std::optional<json> handleMapControlEvent(const std::string& event, const json& message,
                                          std::string& error) {
  // A missing answer means "not this handler's event", which differs from a refusal (an object
  // plus `error`).
  if (event == "orientation") return orientation(message, error);
  if (event == "indoorBuilding") return indoorBuilding(message, error);
  return std::nullopt;
}

}  // namespace platform::desktop
