#pragma once

// Raster tiles from a tile server the user names, drawn over the offline base map.

#include <cairo.h>

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/maps/MapView.h"
#include "platform/maps/TileDiskCache.h"
#include "platform/maps/TileGrid.h"

namespace platform {

// Why a tile URL template cannot be used ("http" or "https", a host, and each of {z}, {x}
// and {y}), or nothing when it can.
std::optional<std::string> tileTemplateError(const std::string& text);
// The template with tile z, x, y put in.
std::string tileURL(const std::string& tileTemplate, unsigned z, unsigned x, unsigned y);

struct OnlineTileSource {
  std::string tiles;        // template for the normal and terrain types; empty: none
  std::string satellite;    // template for the satellite and hybrid types; empty: none
  std::string attribution;  // drawn in the map's corner while tiles are drawn
  std::string userAgent;
  std::string cacheFolder;  // empty: no disk cache
  std::uint64_t diskCacheBytes = std::uint64_t{200} << 20;
  std::size_t memoryBytes = std::size_t{48} << 20;  // decoded tiles
  int maxRequests = 4;      // loads at once
};

// Tiles of 256 pixels by {z}/{x}/{y} from the template of the map's type. A tile is fetched
// only while a map on screen shows it: a map outside a window, hidden or clipped away asks
// for nothing, and a tile that waited its turn while its map moved on is dropped before its
// load starts. Fresh tiles come from the disk cache without a load; stale ones are asked
// again with their validators. Until a tile arrives a coarser one held in memory stands in;
// where a tile fails (an error status, a dropped connection, a body that is no image) the
// offline map shows. Main thread only; loads, disk and decoding run on workers.
class OnlineTileLayer : public MapImageryLayer,
                        public std::enable_shared_from_this<OnlineTileLayer> {
 public:
  // Nothing, with the reason in `error`, when a template given cannot be used.
  static std::shared_ptr<OnlineTileLayer> create(OnlineTileSource source, std::string* error);

  void draw(cairo_t* cr, const Projection& projection, MapType type, double screenScale,
            const std::weak_ptr<View>& requester) override;
  bool drawsType(MapType type) const override;
  void drawAttribution(cairo_t* cr, Rect area, MapType type) override;

  const OnlineTileSource& source() const { return source_; }
  // Tiles decoded and held in memory, and loads running.
  std::size_t tileCount() const { return images_.count(); }
  int loadsRunning() const { return active_; }

  // The most bytes read for one tile, over the network or from the disk.
  static constexpr std::uint64_t kMaxTileBytes = TileDiskCache::kMaxBodyBytes;

 private:
  struct Key {
    int source = 0;  // 0: tiles, 1: satellite
    unsigned z = 0, x = 0, y = 0;
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  struct Want {
    std::weak_ptr<View> view;
    int source = 0;
    TileSpan span;
  };

  explicit OnlineTileLayer(OnlineTileSource source);
  int sourceFor(MapType type) const;
  const std::string& templateOf(int source) const;
  bool wanted(const Key& key);
  void enqueue(const Key& key);
  void pump();
  void start(const Key& key);
  void finished(const Key& key, std::shared_ptr<Image> image);

  OnlineTileSource source_;
  std::shared_ptr<TileDiskCache> disk_;
  TileImageCache<Key> images_;
  std::vector<Key> queue_;  // taken from the back: the newest first
  std::set<Key> queued_, loading_;
  std::map<Key, double> failed_;  // asked again after this time of the clock
  std::vector<Want> wants_;
  int active_ = 0;
  // The attribution's size, measured once per width.
  double attributionWidth_ = -1;
  Size attributionSize_;
};

}  // namespace platform
