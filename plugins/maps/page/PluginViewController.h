#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/OperationQueue.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/ViewController.h"
#include "plugins/maps/store/PluginObjects.h"

class OVNPlugin;

// What the map view host knows about one native map or panorama view: its map id, the HTML
// element it follows, its stacking depth, whether it takes touches and whether it is in the
// page layer, the map's overlay plugins, object store and work queue, and the one route by
// which native code sends script to the page (execJS). Its view is the map component's view.
//
// Fields that map work writes off the main thread (clickable, attached, isRenderedAtOnce,
// viewDepth, divId, executeQueue, plugins) are atomic or guarded; the others belong to the
// main thread.
//
// The controller must not be released by an operation of its own executeQueue (the queue's
// destructor joins its threads): operations hold it weakly.
class PluginViewController : public platform::ViewController {
 public:
  // The options are not read.
  static std::shared_ptr<PluginViewController> initWithOptions(
      const nlohmann::json& options = nullptr);
  PluginViewController();
  ~PluginViewController() override;
  std::string typeName() const override { return "PluginViewController"; }

  // "setTimeout(function(){<script>}, 0);" evaluated in the web view when it is a
  // platform::WebView; nothing otherwise. The script goes in verbatim. Main thread. Virtual so
  // that tests can read the events a controller fires without a web view.
  virtual void execJS(const std::string& script);

  std::shared_ptr<platform::View> webView() const { return webView_; }
  void setWebView(std::shared_ptr<platform::View> webView) { webView_ = std::move(webView); }

  // The overlay plugins by overlay plugin id. pluginsLock() serialises their creation.
  using PluginTable = std::map<std::string, std::shared_ptr<OVNPlugin>>;
  PluginTable plugins() const;
  void setPlugins(PluginTable plugins);
  std::recursive_mutex& pluginsLock() const { return pluginsLock_; }

  bool attached() const { return attached_.load(); }
  void setAttached(bool value) { attached_.store(value); }
  bool isFullScreen() const { return isFullScreen_; }
  void setIsFullScreen(bool value) { isFullScreen_ = value; }
  bool isDragging() const { return isDragging_.load(); }
  void setIsDragging(bool value) { isDragging_.store(value); }
  platform::Rect screenSize() const { return screenSize_; }
  void setScreenSize(platform::Rect value) { screenSize_ = value; }
  double screenScale() const { return screenScale_; }
  void setScreenScale(double value) { screenScale_ = value; }
  bool debuggable() const { return debuggable_; }
  void setDebuggable(bool value) { debuggable_ = value; }
  const std::string& overlayId() const { return overlayId_; }
  void setOverlayId(std::string value) { overlayId_ = std::move(value); }
  bool clickable() const { return clickable_.load(); }
  void setClickable(bool value) { clickable_.store(value); }
  bool isRenderedAtOnce() const { return isRenderedAtOnce_.load(); }
  void setIsRenderedAtOnce(bool value) { isRenderedAtOnce_.store(value); }
  std::optional<std::string> divId() const;
  void setDivId(std::optional<std::string> value);
  std::shared_ptr<PluginObjects> objects() const { return objects_; }
  void setObjects(std::shared_ptr<PluginObjects> objects) { objects_ = std::move(objects); }
  std::shared_ptr<platform::OperationQueue> executeQueue() const;
  void setExecuteQueue(std::shared_ptr<platform::OperationQueue> queue);
  int64_t viewDepth() const { return viewDepth_.load(); }
  void setViewDepth(int64_t value) { viewDepth_.store(value); }

 private:
  std::shared_ptr<platform::View> webView_;
  mutable std::recursive_mutex pluginsLock_;
  PluginTable plugins_;
  std::atomic<bool> attached_{false};
  bool isFullScreen_ = false;
  std::atomic<bool> isDragging_{false};
  platform::Rect screenSize_;
  double screenScale_ = 0;
  bool debuggable_ = false;
  std::string overlayId_;
  std::atomic<bool> clickable_{true};
  std::atomic<bool> isRenderedAtOnce_{false};
  mutable std::mutex fieldsLock_;  // divId_ and executeQueue_
  std::optional<std::string> divId_;
  std::shared_ptr<PluginObjects> objects_;
  std::shared_ptr<platform::OperationQueue> executeQueue_;
  std::atomic<int64_t> viewDepth_{0};
};
