/*
 * Bridges a native street-level panorama view to the web page: setPanoramaView makes this
 * controller the view's delegate, and each delegate report becomes a JSON argument list that
 * execJS runs as a javascript: URL. Every location report goes through locationChangeEvent, which
 * takes the panorama id and links from the view's current panorama; camera moves and taps build
 * their own arguments. fire fills one of three templates, each calling the page's
 * plugin.google.maps entry for the overlay id only when that entry exists.
 */
#include "plugins/maps/services/PluginStreetViewPanoramaController.h"

#include <cstdint>

#include "platform/foundation/FloatText.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Json.h"

namespace {

// fire fills the four %@ slots in order: the escaped id for the existence test, the escaped id for
// the lookup, the event name and the raw argument text. The three templates differ only in the
// callback they name.
constexpr const char* kCameraChangeFormat =
    "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
    "callback: '_onPanoramaCameraChange', args: [%@]});}";
constexpr const char* kClickFormat =
    "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
    "callback: '_onPanoramaEvent', args: [%@]});}";
constexpr const char* kLocationChangeFormat =
    "javascript:if('%@' in plugin.google.maps){plugin.google.maps['%@']({evtName: '%@', "
    "callback: '_onPanoramaLocationChange', args: [%@]});}";

}  // namespace

std::shared_ptr<PluginStreetViewPanoramaController>
PluginStreetViewPanoramaController::initWithOptions(const nlohmann::json& /*options*/) {
  return std::make_shared<PluginStreetViewPanoramaController>();
}

void PluginStreetViewPanoramaController::setPanoramaView(
    std::shared_ptr<platform::PanoramaView> view) {
  panoramaView_ = std::move(view);
  // A null view is still stored and passed to setView, but no delegate is set on it.
  if (panoramaView_) {
    panoramaView_->setDelegate(
        std::dynamic_pointer_cast<PluginStreetViewPanoramaController>(shared_from_this()));
  }
  setView(panoramaView_);
}

void PluginStreetViewPanoramaController::fire(const char* format, const char* eventName,
                                              const std::string& args) {
  // The id is the page's own choice: it goes into the quoted texts escaped.
  std::string id = platform::jsStringContent(overlayId());
  execJS(platform::format(format, id, id, eventName, args));
}

void PluginStreetViewPanoramaController::locationChangeEvent(platform::Coordinate coordinate) {
  std::string args = "null";
  if (panoramaView_ && panoramaView_->panorama()) {
    const auto& panorama = *panoramaView_->panorama();
    nlohmann::json links = nlohmann::json::array();
    for (const auto& link : panorama.links) {
      // Only the id and heading of each link are kept, with the heading renamed bearing; a
      // panorama without links sends an empty array.
      links.push_back({{"panoId", link.panoramaID}, {"bearing", link.heading}});
    }
    args = platform::toJsonString(
        {{"panoId", panorama.panoramaID},
         {"latLng", {{"lat", coordinate.latitude}, {"lng", coordinate.longitude}}},
         {"links", std::move(links)}});
  }
  fire(kLocationChangeFormat, "panorama_location_change", args);
}

void PluginStreetViewPanoramaController::didMoveToPanorama(platform::PanoramaView& /*view*/,
                                                           const platform::Panorama& panorama) {
  locationChangeEvent(panorama.coordinate);
}

void PluginStreetViewPanoramaController::didMoveToPanoramaNearCoordinate(
    platform::PanoramaView& /*view*/, const platform::Panorama& /*panorama*/,
    platform::Coordinate coordinate) {
  // Reports the coordinate that was asked for, while the id and links come from whatever panorama
  // the view now shows.
  locationChangeEvent(coordinate);
}

void PluginStreetViewPanoramaController::didFailToMoveToPanoramaNearCoordinate(
    platform::PanoramaView& /*view*/, platform::Coordinate coordinate) {
  // A failed move reports the failed coordinate with the previous panorama's id and links, or null
  // args if the view shows no panorama.
  locationChangeEvent(coordinate);
}

void PluginStreetViewPanoramaController::didFailToMoveToPanoramaID(
    platform::PanoramaView& view, const std::string& /*panoramaID*/) {
  // The coordinate of the panorama still on show; with none, the event's args are null and
  // the coordinate is not read.
  locationChangeEvent(view.panorama() ? view.panorama()->coordinate : platform::Coordinate{});
}

void PluginStreetViewPanoramaController::didMoveCamera(platform::PanoramaView& /*view*/,
                                                       const platform::PanoramaCamera& camera) {
  // heading and pitch are renamed bearing and tilt for the page.
  fire(kCameraChangeFormat, "panorama_camera_change",
       platform::toJsonString({{"bearing", camera.heading},
                               {"tilt", camera.pitch},
                               {"zoom", platform::floatJson(camera.zoom)}}));
}

void PluginStreetViewPanoramaController::didTap(platform::PanoramaView& view,
                                                platform::Point point) {
  auto orientation = view.orientationForPoint(point);
  // Truncated toward zero, as an integer conversion does.
  auto x = static_cast<std::int64_t>(point.x);
  auto y = static_cast<std::int64_t>(point.y);
  // Example: a tap at (10.7, -3.2) sends "point": [10, -3], together with the view's heading and
  // pitch toward that point as bearing and tilt.
  fire(kClickFormat, "panorama_click",
       platform::toJsonString(
           {{"orientation", {{"bearing", orientation.heading}, {"tilt", orientation.pitch}}},
            {"point", {x, y}}}));
}
