#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/maps/GroundOverlay.h"
#include "platform/ui/Image.h"
#include "plugins/maps/overlays/OverlayPlugin.h"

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

  // remove: first cancels the id's image loads under way (their actions are answered at
  // once), so that it never waits for a slow server.
  void remove(Command command);
  // Cancels every image load under way, then unloads as every overlay plugin does.
  void pluginUnload() override;

  // One image load of an overlay, from its action's call until its answer (below).
  class ImageLoad;

  // Loads the image of `url` and sets it on `overlay` (when there is one) on the main
  // thread, unless `load` is cancelled first; `done` hears whether it was set. A relative
  // address is resolved against `page`, the page's URL as the main thread read it.
  void setImage_(const std::shared_ptr<platform::GroundOverlay>& overlay, const std::string& url,
                 const std::string& page, const std::shared_ptr<ImageLoad>& load,
                 std::function<void(bool)> done);
  // The loader for remote and page-relative sources, run on the map's executeQueue; a
  // cancel of `load` stops its download.
  void downloadImageWithURL(const std::string& url, const std::shared_ptr<ImageLoad>& load,
                            std::function<void(bool, std::shared_ptr<platform::Image>)> done);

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
  // The URL of the page shown now; main thread only (the executeQueue never waits for the
  // main thread: the main thread may be waiting for that queue while it removes the map).
  std::string pageURL() const;

  // A new load of the object id, known to cancelLoads until it ends.
  std::shared_ptr<ImageLoad> trackLoad(const std::string& objectId);
  void untrackLoad(const std::string& objectId, const std::shared_ptr<ImageLoad>& load);
  // Cancels the loads of one object id, or of every id.
  void cancelLoads(const std::optional<std::string>& objectId);
  // The last step of a job with a load: answers through `answer` and hands over to the next
  // job, unless a cancel of the load did both already.
  void endLoad(const std::string& objectId, const std::shared_ptr<ImageLoad>& load,
               const Done& done, const std::function<void()>& answer);
  // Starts a job's load: a later cancel answers `command` "removed" and ends the job. False
  // (with that done) when the load was cancelled before its job started.
  bool openLoad(const std::string& objectId, const std::shared_ptr<ImageLoad>& load,
                const Command& command, const Done& done);

  std::mutex loadsLock_;
  std::unordered_map<std::string, std::vector<std::shared_ptr<ImageLoad>>> loads_;
};
