#pragma once

// Square image tiles drawn over a map view, answered by a subclass on the layer's own thread.

#include <cairo.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "platform/maps/Overlay.h"
#include "platform/maps/Projection.h"
#include "platform/ui/Image.h"

namespace platform {

// Answers one tile request exactly once (later answers are ignored), from any thread.
class TileReceiver {
 public:
  virtual ~TileReceiver() = default;
  // An image, TileLayer::noTile() (there is no tile here: not asked again), or nullptr (no
  // image for now: asked again when the map next draws for another reason).
  virtual void receiveTile(unsigned x, unsigned y, unsigned zoom, std::shared_ptr<Image> image) = 0;
};

// Square image tiles over the map. Subclasses answer requestTile(), which runs on the
// layer's own worker thread so that a slow answer holds up only this layer. While that thread
// cannot be made, requests are not asked: each gets no image for now.
class TileLayer : public Overlay {
 public:
  TileLayer();
  ~TileLayer() override;
  static const std::shared_ptr<Image>& noTile();

  // Edge length of a tile image in pixels. Read on the request thread too.
  int tileSize() const { return tileSize_; }
  void setTileSize(int pixels);
  float opacity() const { return opacity_; }
  void setOpacity(float o);
  bool fadeIn() const { return fadeIn_; }
  void setFadeIn(bool f) { fadeIn_ = f; }
  // Forgets every tile, so each is asked for again.
  void clearTileCache();
  // Tiles held, and tiles asked for and not answered yet (main thread).
  std::size_t tileCount() const { return tiles_.size(); }
  std::size_t pendingCount() const { return pending_.size(); }

  virtual void requestTile(unsigned x, unsigned y, unsigned zoom,
                           std::shared_ptr<TileReceiver> receiver) = 0;

  // The tile zoom level drawn at a camera zoom and screen scale.
  unsigned tileZoomFor(double cameraZoom, double screenScale) const;
  void draw(cairo_t* cr, const Projection& projection) const override;
  // Draws with tiles for a screen scale; requests the missing ones.
  void drawTiles(cairo_t* cr, const Projection& projection, double screenScale) const;

 private:
  using Key = std::tuple<unsigned, unsigned, unsigned>;
  struct Worker;
  class Receiver;
  void request(Key key) const;
  void store(Key key, std::shared_ptr<Image> image);

  std::atomic<int> tileSize_{256};
  float opacity_ = 1;
  bool fadeIn_ = true;
  // Main thread only.
  mutable std::map<Key, std::shared_ptr<Image>> tiles_;
  mutable std::set<Key> pending_;
  std::uint64_t generation_ = 0;  // bumped by clearTileCache: older answers are dropped
  std::shared_ptr<Worker> worker_;
};

}  // namespace platform
