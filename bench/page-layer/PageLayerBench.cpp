// The page layer per scroll frame, headless: with 1, 10 and 100 attached controllers, one
// frame is the scroll following, a size report that updates every controller's record under
// the element-table lock, and the placement of every view. Then one touch on a page of 2,000
// element records with three maps. No other library does either job, so the rows have no
// peer; for scale, setting the same views' frames from rectangles computed beforehand and
// View::hitTest over a view tree of the same 2,000 rectangles are measured in the same run and
// printed.

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/support/BenchReport.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/ScrollView.h"
#include "plugins/maps/page/MyPluginLayer.h"
#include "plugins/maps/page/PluginViewController.h"

using nlohmann::json;
using platform::Point;
using platform::Rect;
using platform::View;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// A web view as the layer sees one.
class BenchWebView : public View {
 public:
  explicit BenchWebView(Rect frame) : View(frame), scroll_(platform::ScrollView::create(bounds())) {
    scroll_->setContentSize({frame.width(), 100000});
    addSubview(scroll_);
  }
  std::shared_ptr<platform::ScrollView> scrollView() const override { return scroll_; }

 private:
  std::shared_ptr<platform::ScrollView> scroll_;
};

json size(double left, double top, double width, double height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

// The rectangle of map `i` in frame `f`: the page scrolled by f points.
Rect mapRect(int i, int f) {
  return Rect(10 + (i % 3) * 100, 40.0 * i - f, 90, 30);
}

void scrollFrames(int controllers) {
  auto host = View::create(Rect(0, 0, 320, 480));
  auto web = std::make_shared<BenchWebView>(Rect(0, 0, 320, 480));
  host->addSubview(web);
  auto layer = MyPluginLayer::initWithWebView(web);
  host->addSubview(layer);

  json table = json::object();
  std::vector<std::shared_ptr<PluginViewController>> ctrls;
  for (int i = 0; i < controllers; i++) {
    std::string div = "div" + std::to_string(i);
    Rect r = mapRect(i, 0);
    table[div] = {{"size", size(r.x(), r.y(), r.width(), r.height())}};
    auto c = PluginViewController::initWithOptions();
    c->setOverlayId("map_" + std::to_string(i));
    c->setDivId(div);
    c->setView(View::create(Rect(0, 0, 90, 30)));
    ctrls.push_back(c);
  }
  layer->putHTMLElements(table);
  layer->executeQueue().waitUntilAllOperationsAreFinished();
  for (auto& c : ctrls) layer->addPluginOverlay(c);
  platform::MainQueue::runUntilIdle();

  const int frames = controllers >= 100 ? 300 : 3000;
  auto start = std::chrono::steady_clock::now();
  for (int f = 1; f <= frames; f++) {
    web->scrollView()->setContentOffset({0, static_cast<double>(f % 400)});
    {
      std::lock_guard lock(layer->lockObject());
      auto& nodes = *layer->pluginScrollView()->HTMLNodes();
      for (int i = 0; i < controllers; i++) {
        (*nodes["div" + std::to_string(i)])["size"] = platform::stringFromRect(mapRect(i, f % 400));
      }
    }
    for (auto& c : ctrls) layer->updateViewPosition(c);
  }
  double ours = seconds(start) / frames;

  // Baseline: the same views get frames computed beforehand, and the scroll view its offset.
  std::vector<std::vector<Rect>> rects(frames + 1, std::vector<Rect>(controllers));
  for (int f = 1; f <= frames; f++) {
    for (int i = 0; i < controllers; i++) {
      Rect r = mapRect(i, f % 400);
      rects[f][i] = Rect(r.x(), r.y() + f % 400, r.width(), r.height());
    }
  }
  auto plugin = layer->pluginScrollView();
  start = std::chrono::steady_clock::now();
  for (int f = 1; f <= frames; f++) {
    plugin->setContentOffset({0, static_cast<double>(f % 400)});
    for (int i = 0; i < controllers; i++) ctrls[i]->view()->setFrame(rects[f][i]);
  }
  double baseline = seconds(start) / frames;
  std::printf("scroll frame, %d maps: %.2f us; setting the frames alone %.2f us\n", controllers,
              ours * 1e6, baseline * 1e6);
  bench::reportAlone("page layer scroll frame, " + std::to_string(controllers) + " maps",
                     ours * 1e6, "us");
}

void hitTest() {
  auto host = View::create(Rect(0, 0, 320, 480));
  auto web = std::make_shared<BenchWebView>(Rect(0, 0, 320, 480));
  host->addSubview(web);
  auto layer = MyPluginLayer::initWithWebView(web);
  host->addSubview(layer);

  // 20 sections of 99 leaves each (2,000 records with the root), every z-index "auto", so the
  // search may not skip any subtree; three sections are map containers.
  auto tree = View::create(Rect(0, 0, 320, 480));
  json table = json::object();
  json rootChildren = json::array();
  for (int s = 0; s < 20; s++) {
    std::string id = "s";  // appended: "s" + std::to_string(s) trips GCC 12's -Wrestrict
    id += std::to_string(s);
    Rect sr(0, 24.0 * s, 320, 24);
    auto section = View::create(sr);
    tree->addSubview(section);
    json children = json::array();
    for (int l = 0; l < 99; l++) {
      std::string leaf = id + "_" + std::to_string(l);
      // Leaves along the section's left edge, so a touch at the right misses them all.
      Rect lr(l % 33, sr.y() + (l / 33) * 8, 1, 8);
      section->addSubview(View::create(Rect(lr.x(), lr.y() - sr.y(), lr.width(), lr.height())));
      table[leaf] = {{"size", size(lr.x(), lr.y(), lr.width(), lr.height())},
                     {"zIndex", {{"z", 0}, {"isInherit", true}}}};
      children.push_back(leaf);
    }
    table[id] = {{"size", size(sr.x(), sr.y(), sr.width(), sr.height())},
                 {"zIndex", {{"z", 0}, {"isInherit", true}}},
                 {"children", children},
                 {"isMap", s % 7 == 3}};
    rootChildren.push_back(id);
  }
  table["root"] = {{"size", size(0, 0, 320, 480)},
                   {"children", rootChildren},
                   {"containMapIDs", {{"map_3", 1}, {"map_10", 1}, {"map_17", 1}}}};
  layer->putHTMLElements(table);
  layer->executeQueue().waitUntilAllOperationsAreFinished();
  for (int s : {3, 10, 17}) {
    auto c = PluginViewController::initWithOptions();
    c->setOverlayId("map_" + std::to_string(s));
    c->setDivId("s" + std::to_string(s));
    c->setView(View::create(Rect(0, 0, 320, 24)));
    layer->addPluginOverlay(c);
  }
  platform::MainQueue::runUntilIdle();

  const Point touch{300, 24.0 * 10 + 12};  // on the middle map, beside its leaves
  const int rounds = 2000;
  std::shared_ptr<View> answer;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) answer = layer->hitTest(touch);
  double ours = seconds(start) / rounds;
  start = std::chrono::steady_clock::now();
  for (int i = 0; i < rounds; i++) answer = tree->hitTest(touch);
  double baseline = seconds(start) / rounds;
  std::printf("touch, 2,000 records, 3 maps: %.2f us; View::hitTest over the same %.2f us\n",
              ours * 1e6, baseline * 1e6);
  bench::reportAlone("page layer touch, 2,000 records, 3 maps", ours * 1e6, "us");
}

}  // namespace

int main() {
  platform::MainQueue::bindToCurrentThread();
  for (int n : {1, 10, 100}) scrollFrames(n);
  hitTest();
  return 0;
}
