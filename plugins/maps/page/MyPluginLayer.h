#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/OperationQueue.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "plugins/maps/page/MyPluginScrollView.h"
#include "plugins/maps/page/OverflowCSS.h"

class PluginViewController;

// The view between the host view and the web view. Inside it, bottom to top: the plugin
// scroll view with the native map and panorama views, the web view (transparent where maps
// show through) and views moved in above the page. It keeps the page's element table,
// places every native view under its element (scaled by the page's zoom, shifted with its
// scrolling, taken off screen when out of sight), keeps the views ordered by depth and
// decides for each touch whether a map or the page gets it.
//
// Main thread, except putHTMLElements / clearHTMLElements and the element-table lock.
class MyPluginLayer : public platform::View, public platform::ScrollViewDelegate {
 public:
  static std::shared_ptr<MyPluginLayer> initWithWebView(
      const std::shared_ptr<platform::View>& webView);
  explicit MyPluginLayer(platform::Rect frame);
  ~MyPluginLayer() override;
  std::string typeName() const override { return "MyPluginLayer"; }

  // Replaces the element table on the layer's queue (in the order of the calls) and returns
  // at once. Records that are not objects are left out.
  void putHTMLElements(const nlohmann::json& elements);
  // Empties the table (it stays installed) before returning.
  void clearHTMLElements();
  // Empties the table and removes it: until the next replacement, lookups find nothing.
  // Replacements asked for before the removal are dropped.
  void removeHTMLElements();
  // The map entry service's size update, under the lock: each element's incoming "size"
  // {"left", "top", "width", "height"} is stored in text form into its record; an element
  // the table lacks gets the incoming object as its record. Nothing while the table is
  // removed; entries that are not objects are left out.
  void updateElementSizes(const nlohmann::json& elements);
  // Stores `record` under the element id unless the table holds one (under the lock).
  void putRecordIfAbsent(const std::string& elementId, const nlohmann::json& record);
  // The record under an element id, read under the lock; nothing when absent.
  HTMLNode recordForElement(const std::string& elementId);

  // Attach or detach a controller on a later turn of the main queue.
  void addPluginOverlay(const std::shared_ptr<PluginViewController>& controller);
  void removePluginOverlay(const std::shared_ptr<PluginViewController>& controller);
  // Places one controller's view now.
  void updateViewPosition(const std::shared_ptr<PluginViewController>& controller);
  // Places every attached controller's view on a later turn of the main queue.
  void resizeTask();

  // The web view's scroll view reports.
  void scrollViewDidScroll(platform::ScrollView& scrollView) override;
  void scrollViewDidEndDragging(platform::ScrollView& scrollView, bool willDecelerate) override;
  void scrollViewDidEndDecelerating(platform::ScrollView& scrollView) override;

  // Touch routing: the view that gets a touch at `point` (layer coordinates), or none.
  std::shared_ptr<platform::View> hitTest(platform::Point point) override;
  // Starts a new touch for findClickedDom: forgets the results of the last one (hitTest
  // does this itself).
  void emptySearchMemo() { CACHE_FIND_DOM.clear(); }
  // The id of the element hit at `point` (web view coordinates) in the subtree of
  // `elementId`, or nothing. Call with the element-table lock held.
  std::optional<std::string> findClickedDom(const std::string& elementId, platform::Point point,
                                            bool isMapChild,
                                            const std::optional<OverflowCSS>& overflow);

  std::shared_ptr<platform::View> webView() const { return webView_; }
  std::shared_ptr<MyPluginScrollView> pluginScrollView() const { return pluginScrollView_; }
  platform::OperationQueue& executeQueue() { return *executeQueue_; }
  // The element-table lock (re-entrant): held by every read and write of the table.
  std::recursive_mutex& lockObject() { return lockObject_; }
  bool isSuspended() const { return isSuspended_.load(); }
  void setIsSuspended(bool value) { isSuspended_.store(value); }

 private:
  std::optional<std::string> findClickedDom(const std::string& elementId, platform::Point point,
                                            bool isMapChild,
                                            const std::optional<OverflowCSS>& overflow,
                                            std::vector<const std::string*>& path);
  void followScroll();
  // The plugin scroll view's content offset for the web view's scroll position and zoom.
  platform::Point pluginContentOffset() const;
  void replaceTable(const nlohmann::json& elements, uint64_t sequence);
  // Places every attached controller whose element the table holds. Main thread.
  void placeMapsOfTable();
  void attach(const std::shared_ptr<PluginViewController>& controller);
  void detach(const std::shared_ptr<PluginViewController>& controller);

  std::shared_ptr<platform::View> webView_;
  std::shared_ptr<MyPluginScrollView> pluginScrollView_;
  std::shared_ptr<platform::OperationQueue> executeQueue_;
  std::recursive_mutex lockObject_;
  // Per touch: element id to the element hit under it ("(null)" for none).
  std::unordered_map<std::string, std::string> CACHE_FIND_DOM;
  std::atomic<bool> isSuspended_{false};
  std::atomic<uint64_t> nextTable_{0};
  // The sequence of the table installed last, or the last one asked for before a removal;
  // under lockObject_.
  uint64_t installedTable_ = 0;
};
