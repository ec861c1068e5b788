#pragma once

// Square Web Mercator tiles drawn from a memory-bounded cache of images: what the offline base
// map's tiles and the online imagery share (internal to the map component).

#include <cairo.h>

#include <cstddef>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>

#include "platform/maps/Projection.h"
#include "platform/ui/Image.h"

namespace platform {

// The tiles of zoom `z` that cover a view. Columns may run past the world's edges (the world
// repeats sideways; column() wraps them); rows stop at the poles.
struct TileSpan {
  unsigned z = 0;
  long n = 1;  // tiles per side of the world
  double tileWorld = 0;  // a tile's side in world points
  long x0 = 0, x1 = -1, y0 = 0, y1 = -1;

  bool empty() const { return x1 < x0 || y1 < y0; }
  long count() const { return empty() ? 0 : (x1 - x0 + 1) * (y1 - y0 + 1); }
  unsigned column(long tx) const { return static_cast<unsigned>(((tx % n) + n) % n); }
  bool contains(unsigned zoom, unsigned x, unsigned y) const;
};

// The tiles of the whole view, or of a part of it (in the view's points).
TileSpan visibleTiles(const Projection& projection, unsigned z);
TileSpan visibleTiles(const Projection& projection, unsigned z, Rect part);

// Paints each tile of the span from `find` (tile z, x, y to an image, or nothing) into its
// square, with no seam between two. For a tile without an image `missing` is told, and when
// it answers true a coarser tile (up to six levels up) that `find` has stands in, cut to the
// tile's square. Answers whether every tile had its image.
using FindTile = std::function<const Image*(unsigned z, unsigned x, unsigned y)>;
using MissingTile = std::function<bool(unsigned z, unsigned x, unsigned y)>;
bool drawTileSpan(cairo_t* cr, const Projection& projection, const TileSpan& span,
                  const FindTile& find, const MissingTile& missing);

// Tile images within a bound on their pixels' bytes, the least recently used dropped first.
// What a view's latest frame drew is never dropped: a screen that needs more than the bound
// would otherwise drop a tile it draws to keep another it draws, and load both again, for
// ever; the bound gives way for it instead. One thread only (the main thread).
template <class Key>
class TileImageCache {
 public:
  // Begins a frame of the viewer: the tiles it looks up from now on (held or still missing)
  // stay past the bound until its next frame begins. A viewer that went away holds nothing.
  void beginFrame(const std::weak_ptr<const void>& viewer) {
    std::erase_if(drawn_, [](const auto& d) { return d.first.expired(); });
    current_ = &drawn_[viewer];
    current_->clear();
  }
  // The image, made the most recently used; nothing when it is not held.
  const Image* find(const Key& key) {
    if (current_) current_->insert(key);
    auto it = entries_.find(key);
    if (it == entries_.end()) return nullptr;
    uses_.splice(uses_.begin(), uses_, it->second.use);
    return it->second.image.get();
  }
  bool contains(const Key& key) const { return entries_.count(key) != 0; }
  // Keeps the image, dropping old ones past the bound (never the one just kept).
  void store(const Key& key, std::shared_ptr<Image> image) {
    erase(key);
    std::size_t bytes = std::size_t(image->pixelWidth()) * std::size_t(image->pixelHeight()) * 4;
    uses_.push_front(key);
    entries_.emplace(key, Entry{std::move(image), uses_.begin(), bytes});
    used_ += bytes;
    trim(true);
  }
  void erase(const Key& key) {
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    used_ -= it->second.bytes;
    uses_.erase(it->second.use);
    entries_.erase(it);
  }
  void setLimit(std::size_t bytes) {
    limit_ = bytes;
    trim(false);
  }
  std::size_t limit() const { return limit_; }
  std::size_t used() const { return used_; }
  std::size_t count() const { return entries_.size(); }
  void clear() {
    entries_.clear();
    uses_.clear();
    used_ = 0;
  }

 private:
  struct Entry {
    std::shared_ptr<Image> image;
    typename std::list<Key>::iterator use;
    std::size_t bytes = 0;
  };
  bool drawnNow(const Key& key) const {
    for (const auto& [viewer, keys] : drawn_) {
      if (keys.count(key) && !viewer.expired()) return true;
    }
    return false;
  }
  void trim(bool keepNewest) {
    // From the least recently used on; erasing the element a reverse iterator shows leaves it
    // on the one before.
    for (auto it = uses_.rbegin(); used_ > limit_ && it != uses_.rend();) {
      if ((keepNewest && std::next(it) == uses_.rend()) || drawnNow(*it)) {
        ++it;
        continue;
      }
      erase(Key(*it));
    }
  }

  std::map<Key, Entry> entries_;
  std::list<Key> uses_;  // front: most recently used
  std::map<std::weak_ptr<const void>, std::set<Key>, std::owner_less<>> drawn_;
  std::set<Key>* current_ = nullptr;  // the keys of the frame being drawn
  std::size_t limit_ = std::size_t{96} << 20;
  std::size_t used_ = 0;
};

}  // namespace platform
