#pragma once

// What every object drawn on a map view has. Each is made and changed on the main thread;
// putting it on a map view (setMap) draws it there, setMap(nullptr) takes it off. The map
// view keeps the objects it draws alive; an object points at its map view weakly.

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/maps/Projection.h"

namespace platform {

class MapView;

class Overlay : public std::enable_shared_from_this<Overlay> {
 public:
  virtual ~Overlay() = default;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  std::shared_ptr<MapView> map() const { return map_.lock(); }
  // Moves the overlay to `map` (or off every map with nullptr).
  void setMap(const std::shared_ptr<MapView>& map);

  // Shapes carry a name here; a marker's title is the title of its info window.
  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title);
  int zIndex() const { return zIndex_; }
  void setZIndex(int z);
  // Whether the map view reports taps on it. Only markers take taps themselves.
  bool isTappable() const { return tappable_; }
  void setTappable(bool tappable) { tappable_ = tappable; }

  // Draws in the map view's coordinates for the projection.
  virtual void draw(cairo_t* cr, const Projection& projection) const = 0;

 protected:
  Overlay() = default;
  // Asks the map view that draws this overlay, if any, to redraw.
  void changed() const;

 private:
  friend class MapView;
  std::weak_ptr<MapView> map_;
  std::optional<std::string> title_;
  int zIndex_ = 0;
  bool tappable_ = false;
  std::uint64_t order_ = 0;  // when it was put on its map: later ones draw and hit first
};

}  // namespace platform
