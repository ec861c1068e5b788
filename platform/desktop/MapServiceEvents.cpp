/*
 * Answers two control messages for map services. "loadPanoramas" returns the shared panorama store
 * to its built-in set or loads it from a file, then reports the ids the store holds.
 * "geocoderFailure" makes the next forward or reverse geocoding request fail with a given
 * description. A refusal sets `error` and returns an empty object; any other event returns
 * nothing.
 */
#include "platform/desktop/MapServiceEvents.h"

#include "platform/location/Geocoder.h"
#include "platform/maps/PanoramaStore.h"
#include "platform/maps/ReverseGeocoder.h"

namespace platform::desktop {

namespace {

// Counted in bytes, as size() counts; the refusal text quotes the same 1000.
constexpr std::size_t kMaxDescription = 1000;

}  // namespace

std::optional<nlohmann::json> handleMapServiceEvent(const std::string& event,
                                                    const nlohmann::json& message,
                                                    std::string& error) {
  if (event == "loadPanoramas") {
    // Only true selects the built-in set; an absent or false "builtIn" goes the file path.
    if (message.value("builtIn", false) == true) {
      PanoramaStore::shared().reset();
    } else {
      auto file = message.find("file");
      if (file == message.end() || !file->is_string()) {
        error = "loadPanoramas needs a \"file\" path (or \"builtIn\": true)";
        return nlohmann::json::object();
      }
      // loadFile fills `why` on failure, and the text is carried into the error.
      std::string why;
      if (!PanoramaStore::shared().loadFile(file->get<std::string>(), &why)) {
        error = "the panoramas were not loaded: " + why;
        return nlohmann::json::object();
      }
    }
    // In both branches the ids are read back from the store after the change.
    nlohmann::json ids = nlohmann::json::array();
    for (const auto& panorama : PanoramaStore::shared().panoramas())
      ids.push_back(panorama.panoramaID);
    return nlohmann::json{{"panoramas", ids}};
  }
  if (event == "geocoderFailure") {
    auto description = message.find("description");
    auto reverse = message.find("reverse");
    auto withResults = message.find("withResults");
    // Every field is checked before anything acts, so a bad "reverse" or "withResults" sets up no
    // failure at all.
    if (description == message.end() || !description->is_string() ||
        description->get_ref<const std::string&>().size() > kMaxDescription ||
        (reverse != message.end() && !reverse->is_boolean()) ||
        (withResults != message.end() && !withResults->is_boolean())) {
      error =
          "geocoderFailure needs a \"description\" text (at most 1000 bytes) and optional "
          "\"reverse\" and \"withResults\" booleans";
      return nlohmann::json::object();
    }
    // Absent booleans count as false: with only a description, the next forward request fails
    // without results.
    bool isReverse = reverse != message.end() && reverse->get<bool>();
    bool results = withResults != message.end() && withResults->get<bool>();
    if (isReverse) {
      ReverseGeocoder::failNextRequest(description->get<std::string>(), results);
    } else {
      Geocoder::failNextRequest(description->get<std::string>(), results);
    }
    // Success adds no extra fields to the answer.
    return nlohmann::json::object();
  }
  return std::nullopt;
}

}  // namespace platform::desktop
