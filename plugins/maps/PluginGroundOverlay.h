#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/maps/GroundOverlay.h"
#include "platform/ui/Image.h"
#include "plugins/maps/OverlayPlugin.h"

// Images laid over a rectangle of one map: bounds, bearing, anchor, opacity, z-index,
// visibility and clickability. "groundoverlay_<id>" names the map component's overlay in
// the object store, "groundoverlay_property_<id>" its record, written once the image has
// arrived (until then the overlay cannot be tapped).
class PluginGroundOverlay : public OverlayPlugin {
 public:
  PluginGroundOverlay() : OverlayPlugin("groundoverlay") {}

  Action actionFor(const std::string& name) override;

  // [1] options {"url", "bounds", "opacity", "bearing", "anchor", "zIndex", "visible",
  // "clickable"}, [2] the id web content chose. Answers once the image is set.
  void create(Command command) override;
  // [1] image URL; the creation's opacity is not applied again.
  void setImage(Command command);
  // [1] list of {"lat", "lng"}.
  void setBounds(Command command);
  // [1] the overlay's own opacity, on top of what creation baked into the image.
  void setOpacity(Command command);
  void setBearing(Command command);

  // Loads the image of `url` and sets it on `overlay` (when there is one) on the main
  // thread; `done` hears whether it was set.
  void setImage_(const std::shared_ptr<platform::GroundOverlay>& overlay, const std::string& url,
                 std::function<void(bool)> done);
  // The loader for remote and page-relative sources, run on the map's executeQueue.
  void downloadImageWithURL(const std::string& url,
                            std::function<void(bool, std::shared_ptr<platform::Image>)> done);

  // `relative` resolved against the page's URL; nothing when either does not parse.
  static std::optional<std::string> pageRelativeURL(const std::string& page,
                                                    const std::string& relative);
  // The file a local-origin URL ("http://localhost:8080/…", "vorna://localhost/…") or an
  // "…assets/…" URL stands for, decoded once and kept inside the web folder (or its
  // "assets"); nothing when it names none or leaves the folder. `mapped` tells whether the
  // URL is of those kinds at all.
  static std::optional<std::string> webFolderFile(const std::string& url, bool& mapped);

 protected:
  bool zIndexInMainStep() const override { return true; }

 private:
  // The bounds of a list of points, each coordinate read as a single-precision float.
  static platform::CoordinateBounds boundsOf(const platform::MutablePath& path);
};
