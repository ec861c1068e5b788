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

#include "platform/foundation/URLLoad.h"
#include "platform/maps/MapView.h"
#include "platform/maps/TileDiskCache.h"
#include "platform/maps/TileGrid.h"

namespace platform {

// Why a tile URL template cannot be used, or nothing when it can: "http" or "https", a host,
// {z}, {x}, and {y} or {-y} (the row counted from the south); {s} (the servers a, b and c in
// turn) and {r} ("@2x" on a screen of scale 2 or more, else empty) may come too; any other
// placeholder is refused, named.
std::optional<std::string> tileTemplateError(const std::string& text);
// The template with tile z, x, y put in, for a screen of `scale` pixels per point.
std::string tileURL(const std::string& tileTemplate, unsigned z, unsigned x, unsigned y,
                    double scale = 1);

struct OnlineTileSource {
  std::string tiles;        // template for the normal and terrain types; empty: none
  std::string satellite;    // template for the satellite and hybrid types; empty: none
  std::string attribution;  // drawn in the map's corner while tiles are drawn
  std::string userAgent;
  std::string cacheFolder;  // empty: no disk cache
  std::uint64_t diskCacheBytes = std::uint64_t{200} << 20;
  std::size_t memoryBytes = std::size_t{48} << 20;  // decoded tiles
  int maxRequests = 4;      // loads at once
  unsigned maxZoom = 19;    // the deepest zoom asked for; deeper, its tiles are drawn larger
};

// Tiles of 256 pixels by {z}/{x}/{y} from the template of the map's type. A tile is fetched
// only while a map on screen shows it: a map outside a window, hidden or clipped away asks
// for nothing, and a tile that waited its turn while its map moved on is dropped before its
// load starts. Fresh tiles come from the disk cache without a load; stale ones are asked
// again with their validators. Until a tile arrives, and where it fails (an error status, a
// dropped connection, a body that is no image), a coarser one held in memory stands in,
// else the offline map shows; each kind of failure of a source is logged once. A failed
// tile is asked again after a minute, or after the server's Retry-After (at most an hour);
// a 429 holds the whole source that long. Main thread only; loads, disk and decoding run
// on workers.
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
  // Tiles decoded and held in memory (and their bytes), and loads running.
  std::size_t tileCount() const { return images_.count(); }
  std::size_t memoryUsed() const { return images_.used(); }
  int loadsRunning() const { return active_; }

  // The most bytes read for one tile, over the network or from the disk.
  static constexpr std::uint64_t kMaxTileBytes = TileDiskCache::kMaxBodyBytes;

 private:
  struct Key {
    int source = 0;  // 0: tiles, 1: satellite
    unsigned z = 0, x = 0, y = 0;
    int scale = 1;  // 2: the dense tiles of a {r} template
    friend auto operator<=>(const Key&, const Key&) = default;
  };
  // How a load ended.
  struct Outcome {
    std::shared_ptr<Image> image = nullptr;
    std::string failure = {};  // the kind of failure, for the log; empty: none to tell
    int status = 0;            // the HTTP status, when one came
    double retryAfter = -1;    // seconds the server asked to wait (429, 503); -1: none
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
  // The outcome of a load that ended (a worker's), with the disk cache brought up to date.
  static Outcome loaded(const std::shared_ptr<TileDiskCache>& disk, const std::string& url,
                        const std::optional<TileDiskCache::Entry>& kept, bool validating,
                        std::string data, const std::optional<URLResponse>& response,
                        const std::optional<URLError>& error);
  void finished(const Key& key, const std::string& url, Outcome outcome);
  void wakeAt(double time);

  OnlineTileSource source_;
  std::shared_ptr<TileDiskCache> disk_;
  TileImageCache<Key> images_;
  std::vector<Key> queue_;  // taken from the back: the newest first
  std::set<Key> queued_, loading_;
  std::map<Key, double> failed_;  // asked again after this time of the clock
  double heldUntil_[2] = {0, 0};  // a source that answered 429 is asked nothing till then
  std::set<std::pair<int, std::string>> told_;  // the kinds of failure logged, per source
  double wakeAt_ = -1;            // a redraw is due then, for tiles waiting to be asked again
  std::vector<Want> wants_;
  int active_ = 0;
  // The attribution's size, measured once per width.
  double attributionWidth_ = -1;
  Size attributionSize_;
};

}  // namespace platform
