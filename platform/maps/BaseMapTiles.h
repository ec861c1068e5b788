#pragma once

// The offline base map drawn as tiles: each 256-point tile is rendered from the base map data
// on a worker thread, kept in a memory-bounded cache shared by every map view, and drawn from
// there, so a frame only copies images and never walks the data.

#include <cairo.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/maps/BaseMapData.h"
#include "platform/maps/Projection.h"
#include "platform/maps/TileGrid.h"
#include "platform/ui/Color.h"
#include "platform/ui/Image.h"
#include "platform/ui/View.h"

namespace platform {

// The colours of one map type's base map, and whether it shows borders and names.
struct BaseMapPalette {
  Color water, land, border, text, halo;
  bool borders = true;
  bool labels = true;
  // Tells palettes apart in the caches.
  std::string key() const;
};

// The world points (zoom 0, not wrapped) a view shows, or a part of it (in the view's
// points): the box round its corners.
Rect visibleWorldRect(const Projection& projection);
Rect visibleWorldRect(const Projection& projection, Rect part);

// The tile zoom drawn at a camera zoom.
unsigned baseMapTileZoom(double cameraZoom);

// Renders tile (x, y) of zoom z (Web Mercator, from the north-west) at `scale` pixels per
// point: water, land from the data level that suits the zoom, borders. Any thread.
std::shared_ptr<Image> renderBaseMapTile(const BaseMapData& data, const BaseMapPalette& palette,
                                         unsigned z, unsigned x, unsigned y, double scale);

// Main thread only; the workers report back through the main queue.
class BaseMapTiles {
 public:
  enum class Draw {
    Unavailable,  // there is no base map data: nothing was drawn
    Partial,      // tiles are still being rendered; coarser ones or the land colour stand in
    Complete,
  };

  static BaseMapTiles& shared();

  // Fills the view with the tiles of the camera's view (the caller has clipped to it). Missing
  // tiles are asked for, newest first; `requester` is redrawn as they arrive.
  Draw draw(cairo_t* cr, const Projection& projection, const BaseMapPalette& palette,
            double screenScale, const std::weak_ptr<View>& requester);

  // Past the limit the least recently drawn tiles are dropped, never one that a view's latest
  // frame draws.
  void setMemoryLimit(std::size_t bytes) { cache_.setLimit(bytes); }
  std::size_t memoryLimit() const { return cache_.limit(); }
  std::size_t memoryUsed() const { return cache_.used(); }
  std::size_t tileCount() const { return cache_.count(); }
  void removeAllTiles() { cache_.clear(); }

 private:
  struct Key {
    std::string palette;
    unsigned z = 0, x = 0, y = 0;
    int scale = 0;  // pixels per point, in thousandths
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  struct Job {
    Key key;
    BaseMapPalette palette;
    double scale = 1;
  };
  enum class DataState { Unknown, Loading, Present, Missing };

  BaseMapTiles();
  void request(const Job& job);
  void notifyRequesters();
  void startWorkerLocked();
  void workerLoop();
  void drawWithoutWorkers();
  // The newest job, false when it is no longer wanted.
  bool takeJobLocked(Job& job);
  void draw(const Job& job);

  DataState dataState_ = DataState::Unknown;
  TileImageCache<Key> cache_;  // 96 MiB by default
  std::vector<std::weak_ptr<View>> requesters_;

  // Shared with the workers.
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Job> jobs_;                 // taken from the back: the newest first
  std::map<Key, std::uint64_t> pending_;  // asked for, with the last frame that wanted it
  std::uint64_t frame_ = 0;
  int workers_ = 0;          // made and running
  int startingWorkers_ = 0;  // asked of the starter, not yet made or refused
};

}  // namespace platform
