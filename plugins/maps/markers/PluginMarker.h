#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/maps/Marker.h"
#include "platform/ui/Image.h"
#include "plugins/maps/overlays/OverlayPlugin.h"

// Markers on one map: a position, a title and snippet for the info window, an icon, anchors,
// rotation, opacity, z-index, dragging, flat drawing, visibility, a drop or bounce animation
// and the auto-pan on tap. "marker_<id>" names the map component's marker in the object
// store and is its user data; "marker_property_marker_<id>" holds its record ("styles",
// "disableAutoPan", "visible"); "marker_icon_marker_<id>" the icon cache key it shows.
//
// Creation runs on the main thread and answers once the icon is applied (and the animation
// over), with the icon's size.
// The size a marker's creation answers when the cache holds no image for its icon.
inline constexpr int kDefaultIconWidth = 24;
inline constexpr int kDefaultIconHeight = 40;

class PluginMarker : public OverlayPlugin {
 public:
  PluginMarker() : OverlayPlugin("marker") {}

  Action actionFor(const std::string& name) override;

  // Success with the marker, or failure with a message text.
  using Completion =
      std::function<void(bool ok, std::shared_ptr<platform::Marker> marker, std::string message)>;

  // [1] options, [2] the id web content chose.
  void create(Command command) override;
  void showInfoWindow(Command command);
  void hideInfoWindow(Command command);
  void getPosition(Command command);
  void setTitle(Command command);
  void setSnippet(Command command);
  void setOpacity(Command command);
  void setZIndex(Command command);
  void setDraggable(Command command);
  void setFlat(Command command);
  void setRotation(Command command);
  // [1] latitude, [2] longitude.
  void setPosition(Command command);
  void setVisible(Command command);
  void setDisableAutoPan(Command command);
  // [1] x, [2] y in points of the icon.
  void setIconAnchor(Command command);
  void setInfoWindowAnchor(Command command);
  // [1] a text, a dictionary or [r, g, b, a].
  void setIcon(Command command);
  void setAnimation(Command command);
  void remove(Command command);

  // Takes the markers off the map, empties the store and the shared icon image cache.
  void pluginUnload() override;

  // Makes one marker; main thread only. A marker an earlier call stored under the same id is
  // removed as by _removeMarker.
  void _create(const std::string& markerId, const nlohmann::json& options, Completion completion);
  // Detaches the marker (off the map, its animations ended), drops its record and releases
  // its icon entry, all as it stands at the call.
  void _removeMarker(const std::shared_ptr<platform::Marker>& marker);

  // ----- Icons (PluginMarkerIcon.cpp) -----
  // Loads, caches and applies the icon the record describes; any thread.
  void setIcon_(const std::shared_ptr<platform::Marker>& marker, const nlohmann::json& iconProperty,
                Completion completion);
  // Fetches an image by the download rules; returns at once.
  void downloadImageWithURL(const std::string& url,
                            std::function<void(bool ok, std::shared_ptr<platform::Image>)> done);
  // The icon property record for an "icon" option or argument; null when there is none.
  static nlohmann::json iconPropertyOf(const nlohmann::json& icon);
  // "%lu/%d,%d": the hash of the address as written and the size truncated (-1,-1 without;
  // a part no int holds, such as infinity or NaN, also counts as -1).
  static std::string iconCacheKey(const std::string& url, double width, double height);
  // ----- Labels and animations (PluginMarkerDrawing.cpp) -----
  // A copy of the image with the label's text centred over it; the image itself when the
  // options have no "text".
  static std::shared_ptr<platform::Image> drawLabel(const std::shared_ptr<platform::Image>& image,
                                                    const nlohmann::json& labelOptions);
  // Main thread. Runs `done` once when the named animation ("DROP", "BOUNCE", any case) ends,
  // whether it ran to its end or was cut short (replaced, removed, its marker gone); at once
  // for any other name.
  void setMarkerAnimation_(const std::string& name, const std::shared_ptr<platform::Marker>& marker,
                           std::function<void()> done);
  void setDropAnimation_(const std::shared_ptr<platform::Marker>& marker,
                         std::function<void()> done);
  // The bounce's screen heights for a marker drawn at height y: four peaks, each followed by
  // the marker's own point.
  static std::vector<double> bounceHeights(double y);
  void setBounceAnimation_(const std::shared_ptr<platform::Marker>& marker,
                           std::function<void()> done);

 protected:
  // For plugins that draw markers under another overlay type ("markercluster").
  explicit PluginMarker(std::string type) : OverlayPlugin(std::move(type)) {}
  std::optional<std::string> objectToUnload(const std::string& key) const override;
  void retireOnUnload(const std::shared_ptr<platform::Overlay>& object) override;
  // Under the store's lock: drops the marker id's record and icon entry, releasing the
  // entry's hold on its icon.
  static void dropRecordAndIcon(PluginObjects& store, const std::string& markerId);
  // Off the map, its animations ended (whoever waits for them is answered); main thread.
  static void retireMarker(const std::shared_ptr<platform::Marker>& marker);
  // {"width", "height"} of the image the shared cache holds for the marker's icon entry,
  // truncated; 24 x 40 when there is none (no entry, a colour icon, an evicted image).
  nlohmann::json iconSizeOf(const std::shared_ptr<platform::Marker>& marker) const;

 private:
  static std::string recordKeyOf(const std::string& markerId) {
    return "marker_property_" + markerId;
  }
  static std::string iconEntryOf(const std::string& markerId) { return "marker_icon_" + markerId; }
  // The marker stored under the id, on the calling thread.
  std::shared_ptr<platform::Marker> markerFor(const std::string& markerId) const;
  // Whether the marker is still the one stored under its user data: one removed, replaced or
  // unloaded while its icon loaded must not be drawn, stored or counted again.
  bool isLive(const std::shared_ptr<platform::Marker>& marker) const;
  // The common marker setter: a main operation queue step applies `apply` to the marker (when
  // there is one) and answers status 1.
  void onMarker(const Command& command, std::function<void(platform::Marker&)> apply);
  // Runs the kept animation, then completes with success and the marker.
  void animateThenComplete(const std::shared_ptr<platform::Marker>& marker,
                           const std::optional<std::string>& animation, Completion completion);
  // Stores a copy of the record (an empty one when there is none) changed by `change`.
  void rewriteMarkerRecord(const std::string& recordKey,
                           const std::function<void(OverlayProperty&)>& change);
  // Icon steps.
  // Moves the marker's hold to `key` (and, for a load, caches `image` under it) as one step
  // with the check that the marker is still live; false, and nothing changed, when it is not.
  bool assignIconKey(const std::shared_ptr<platform::Marker>& marker, const std::string& key,
                     const std::shared_ptr<platform::Image>& loadedImage);
  // Completes, on the main queue, with the failure of a marker removed while its icon loaded.
  static void completeRemoved(Completion completion);
  void applyIcon(const std::shared_ptr<platform::Marker>& marker,
                 std::shared_ptr<platform::Image> image, const nlohmann::json& iconProperty,
                 const std::optional<std::string>& animation, Completion completion);
  void applyVisible(const std::shared_ptr<platform::Marker>& marker,
                    const nlohmann::json& iconProperty);
  void iconLoaded(const std::shared_ptr<platform::Marker>& marker,
                  std::shared_ptr<platform::Image> image, const std::string& key, double width,
                  double height, const nlohmann::json& iconProperty,
                  const std::optional<std::string>& animation, Completion completion);
  void iconFailed(const std::shared_ptr<platform::Marker>& marker, const std::string& url,
                  const std::string& key, const nlohmann::json& iconProperty,
                  Completion completion);
  void answerCreated(const Command& command, const std::string& markerId, bool ok,
                     const std::shared_ptr<platform::Marker>& marker, const std::string& message);
};
