#pragma once

#include <map>
#include <memory>
#include <string>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "platform/ui/ScrollView.h"

class PluginViewController;

// One page element as web content reports it ("size" kept as the rectangle text). Records
// are shared: whoever holds one sees it emptied when the table is replaced.
using HTMLNode = std::shared_ptr<nlohmann::json>;
// Element id to record.
using HTMLNodeTable = std::unordered_map<std::string, HTMLNode>;
// Map id to the controller attached to the page layer.
using MapCtrlTable = std::map<std::string, std::shared_ptr<PluginViewController>>;

// The scroll view under the web view that carries the native map and panorama views, each
// tagged with its controller's depth, and the two tables of the page layer. The element
// table is read and written under the layer's element-table lock; the controller table
// and the subviews belong to the main thread.
class MyPluginScrollView : public platform::ScrollView {
 public:
  explicit MyPluginScrollView(platform::Rect frame);
  static std::shared_ptr<MyPluginScrollView> create(platform::Rect frame) {
    return std::make_shared<MyPluginScrollView>(frame);
  }
  std::string typeName() const override { return "MyPluginScrollView"; }

  // Inserts `view` above every subview whose tag is 0 or at most `depth`, below the first
  // deeper one (a view already inside moves there).
  void attachView(const std::shared_ptr<platform::View>& view, int64_t depth);
  void detachView(const std::shared_ptr<platform::View>& view);

  // Nothing while the entry service's reset has removed the table.
  std::shared_ptr<HTMLNodeTable>& HTMLNodes() { return HTMLNodes_; }
  MapCtrlTable& mapCtrls() { return mapCtrls_; }

 private:
  std::shared_ptr<HTMLNodeTable> HTMLNodes_ = std::make_shared<HTMLNodeTable>();
  MapCtrlTable mapCtrls_;
};
