/*
 * Moves an overlay between map views and, after a title or z-index change, asks the map view it is
 * on to redraw.
 */
#include "platform/maps/Overlay.h"

#include "platform/maps/MapView.h"

namespace platform {

void Overlay::setMap(const std::shared_ptr<MapView>& map) {
  auto current = map_.lock();
  // The same map, or nullptr while on none: nothing to do.
  if (current == map) return;
  auto self = shared_from_this();  // keeps this alive while it moves between maps
  if (current) current->removeOverlay(this);
  map_.reset();
  if (map) {
    map_ = map;
    map->addOverlay(self);
  }
}

void Overlay::setTitle(std::optional<std::string> title) {
  title_ = std::move(title);
  changed();
}

void Overlay::setZIndex(int z) {
  zIndex_ = z;
  changed();
}

void Overlay::changed() const {
  if (auto m = map_.lock()) m->setNeedsDisplay();
}

}  // namespace platform
