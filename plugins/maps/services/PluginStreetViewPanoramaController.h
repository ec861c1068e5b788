#pragma once

#include <memory>

#include "platform/location/Coordinate.h"
#include "platform/maps/PanoramaView.h"
#include "plugins/maps/page/PluginViewController.h"

// The controller of one street-level panorama: owns the component's panorama view, is its
// delegate and turns its reports into the page's panorama events ("panorama_camera_change",
// "panorama_click", "panorama_location_change"). Main thread, like its view.
class PluginStreetViewPanoramaController : public PluginViewController,
                                           public platform::PanoramaViewDelegate {
 public:
  // The options are not read.
  static std::shared_ptr<PluginStreetViewPanoramaController> initWithOptions(
      const nlohmann::json& options = nullptr);
  std::string typeName() const override { return "PluginStreetViewPanoramaController"; }

  std::shared_ptr<platform::PanoramaView> panoramaView() const { return panoramaView_; }
  // Also makes it the controller's view, with the controller as its delegate; nothing
  // releases both.
  void setPanoramaView(std::shared_ptr<platform::PanoramaView> view);

  // Fires "panorama_location_change" for the panorama on show, at `coordinate`; its args are
  // null while no panorama is on show.
  void locationChangeEvent(platform::Coordinate coordinate);

  // The panorama view's reports.
  void didMoveToPanorama(platform::PanoramaView& view, const platform::Panorama& panorama) override;
  void didMoveToPanoramaNearCoordinate(platform::PanoramaView& view,
                                       const platform::Panorama& panorama,
                                       platform::Coordinate coordinate) override;
  void didFailToMoveToPanoramaNearCoordinate(platform::PanoramaView& view,
                                             platform::Coordinate coordinate) override;
  void didFailToMoveToPanoramaID(platform::PanoramaView& view,
                                 const std::string& panoramaID) override;
  void didMoveCamera(platform::PanoramaView& view, const platform::PanoramaCamera& camera) override;
  void didTap(platform::PanoramaView& view, platform::Point point) override;

 private:
  void fire(const char* format, const char* eventName, const std::string& args);

  std::shared_ptr<platform::PanoramaView> panoramaView_;
};
