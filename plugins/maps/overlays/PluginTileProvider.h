#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/foundation/Cache.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/foundation/Semaphore.h"
#include "platform/maps/TileLayer.h"
#include "platform/ui/View.h"

// A tile layer whose tiles web content picks one at a time: for each tile the layer fires the
// document event "<map>-<id>-tileoverlay" into the page with the tile's key, waits up to 10 s
// of the platform clock for the page's answer (a URL text, through the tile overlay plugin's
// onGetTileUrlFromJS:) and turns it into an image: a base64 data URL, a file of the web
// folder or of the device, or a download.
//
// One request waits at a time; each answer is paired with the wait that expects it, and an
// answer no wait expects is dropped, so a late answer never releases the next request empty.
// Every request gets exactly one answer, also when its download is cancelled or the provider
// stops.
class PluginTileProvider : public platform::TileLayer {
 public:
  static constexpr int kDefaultTileSize = 512;
  static constexpr int kMaxTileSize = 4096;
  // Seconds of the platform clock a request waits for the page.
  static constexpr double kAnswerWait = 10;

  // options {"tileSize" (float truncated; 512 when absent, null or outside 1-4096), "mapId",
  // "pluginId", "debug" (boolean)}; `webView` is where the tile events are evaluated.
  static std::shared_ptr<PluginTileProvider> create(const nlohmann::json& options,
                                                    std::shared_ptr<platform::View> webView);
  ~PluginTileProvider() override;

  const std::string& mapId() const { return mapId_; }
  const std::string& pluginId() const { return pluginId_; }
  bool isDebug() const { return isDebug_; }

  // "<mapId>-<pluginId>-<x>-<y>-<zoom>".
  std::string tileKey(unsigned x, unsigned y, unsigned zoom) const;
  // The document event that asks the page for one tile; ids and key escaped for the literal
  // each stands in.
  std::string tileEvent(const std::string& key, unsigned x, unsigned y, unsigned zoom) const;

  // TileLayer: runs on the layer's worker thread.
  void requestTile(unsigned x, unsigned y, unsigned zoom,
                   std::shared_ptr<platform::TileReceiver> receiver) override;
  // The page's answer for a key (nothing for a null or non-text answer). Kept only while a
  // request waits for that key; anything else is dropped.
  void onGetTileUrlFromJS(const std::string& key, std::optional<std::string> url);
  // Evaluates a script in the web view as it is (main thread).
  virtual void execJS(const std::string& script);
  // Ends the provider's work: the waiting request and every later one answer "no image",
  // downloads not yet started are dropped (and answered so). For removal and unloading.
  void stop();
  bool isStopped() const;
  // Whether a request waits for the page's answer now.
  bool isWaitingForPage() const { return semaphore_.waiting() > 0; }

  // The tile image over `image` (or over nothing): red top and left edges and the tile's
  // coordinates, with the URL on a second line when one is given.
  std::shared_ptr<platform::Image> drawDebugInfoWithImage(std::shared_ptr<platform::Image> image,
                                                          unsigned x, unsigned y, unsigned zoom,
                                                          const std::optional<std::string>& url);
  // Downloaded tile data by URL text, cost = bytes.
  platform::Cache<std::string>& imgCache() { return imgCache_; }

 protected:
  PluginTileProvider(const nlohmann::json& options, std::shared_ptr<platform::View> webView);

 private:
  class Answer;
  void resolve(const std::optional<std::string>& url, unsigned x, unsigned y, unsigned zoom,
               const std::shared_ptr<Answer>& answer);
  void downloadImageWithX(unsigned x, unsigned y, unsigned zoom, const std::string& url,
                          const std::shared_ptr<Answer>& answer);
  // The debug tile without image, or the no-tile marker.
  std::shared_ptr<platform::Image> emptyTile(unsigned x, unsigned y, unsigned zoom,
                                             const std::optional<std::string>& url);
  // The image scaled to the tile size when its size in points differs.
  std::shared_ptr<platform::Image> fitted(std::shared_ptr<platform::Image> image) const;

  std::weak_ptr<platform::View> webView_;
  std::string mapId_;
  std::string pluginId_;
  bool isDebug_ = false;

  // One request waits at a time.
  std::mutex requestLock_;
  platform::Semaphore semaphore_;
  // Guards tileUrlMap_ and the pairing of the current wait with its answer.
  mutable std::mutex tileUrlMapLock_;
  std::unordered_map<std::string, std::optional<std::string>> tileUrlMap_;
  std::optional<std::string> waitingKey_;  // the key the waiting request expects
  bool signalled_ = false;                 // the current wait was signalled
  bool stopped_ = false;

  platform::Cache<std::string> imgCache_;
  std::unique_ptr<platform::OperationQueue> executeQueue_;
};
