// The page layer without a display: a stand-in web view (a view whose scroll view answers)
// under which the layer places map views and between which it routes touches.

#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapView.h"
#include "plugins/maps/page/MyPluginLayer.h"
#include "plugins/maps/page/PluginViewController.h"

namespace {

using nlohmann::json;
using platform::Point;
using platform::Rect;
using platform::View;

// A web view as the layer sees one: a view with a scroll view that mirrors the page.
class StandInWebView : public View {
 public:
  // The scroll view fills the view's bounds with content 10000 tall, so the tests can scroll far
  // down the page, and a maximum zoom of 4 lets them set a zoom of 2; it is added as a subview so
  // that it is part of the view tree the layer inspects.
  explicit StandInWebView(Rect frame)
      : View(frame), scroll_(platform::ScrollView::create(bounds())) {
    scroll_->setContentSize({frame.width(), 10000});
    scroll_->setMaximumZoomScale(4);
    addSubview(scroll_);
  }
  // Every call returns the same scroll view, so the layer, as its delegate, and the fixture's
  // scroll() both act on one object.
  std::shared_ptr<platform::ScrollView> scrollView() const override { return scroll_; }

 private:
  std::shared_ptr<platform::ScrollView> scroll_;
};

// A map view that refuses every touch.
class RefusingMapView : public platform::MapView {
 public:
  using MapView::MapView;
  // A null answer is passed on by the layer as it is: with such a map under the point, no view
  // takes the touch.
  std::shared_ptr<View> hitTest(Point) override { return nullptr; }
};

// Builds a size record in the shape the page reports; once installed, the layer keeps it as the
// text "{{left, top}, {width, height}}", as the replacement test reads back.
json size(double left, double top, double width, double height) {
  return {{"left", left}, {"top", top}, {"width", width}, {"height", height}};
}

// The host holds the web view; initWithWebView then takes the web view inside the layer, and the
// layer goes into the host in its place, all at 320 x 480.
class PageLayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host = View::create(Rect(0, 0, 320, 480));
    web = std::make_shared<StandInWebView>(Rect(0, 0, 320, 480));
    host->addSubview(web);
    layer = MyPluginLayer::initWithWebView(web);
    host->addSubview(layer);
  }

  // Every map starts at 300 x 150 at the origin; the tests where placement stops or is refused
  // check that this frame is left untouched.
  std::shared_ptr<PluginViewController> controller(const std::string& id,
                                                   std::optional<std::string> divId,
                                                   int mapType = 1) {
    auto c = PluginViewController::initWithOptions();
    c->setOverlayId(id);
    c->setDivId(std::move(divId));
    std::shared_ptr<platform::MapView> map;
    // refuse is read at each call, so a test sets it before it asks for the controller it applies
    // to.
    if (refuse) {
      map = std::make_shared<RefusingMapView>(Rect(0, 0, 300, 150), platform::CameraPosition{});
    } else {
      map = platform::MapView::create(Rect(0, 0, 300, 150), platform::CameraPosition{});
    }
    map->setMapType(mapType);
    c->setView(map);
    c->setWebView(web);
    return c;
  }

  // putHTMLElements installs the table on the layer's execute queue; the wait ensures the next
  // line sees the new records.
  void put(const json& elements) {
    layer->putHTMLElements(elements);
    layer->executeQueue().waitUntilAllOperationsAreFinished();
  }

  // addPluginOverlay only schedules the attachment on the main queue, so the queue is run until
  // idle before a test checks the result.
  void attach(const std::shared_ptr<PluginViewController>& c) {
    layer->addPluginOverlay(c);
    platform::MainQueue::runUntilIdle();
  }

  std::shared_ptr<platform::ScrollView> scroll() { return web->scrollView(); }
  std::shared_ptr<MyPluginScrollView> plugin() { return layer->pluginScrollView(); }

  std::shared_ptr<View> host;
  std::shared_ptr<StandInWebView> web;
  std::shared_ptr<MyPluginLayer> layer;
  bool refuse = false;
};

// Index 0 is drawn below index 1, so the plugin scroll view lies under the web view; the layer
// also takes the web view's frame and content size and turns off its bouncing.
TEST_F(PageLayerTest, CreationPutsThePluginScrollViewUnderTheWebView) {
  EXPECT_EQ(web->superview(), layer);
  ASSERT_EQ(layer->subviews().size(), 2u);
  EXPECT_EQ(layer->subviews()[0], plugin());
  EXPECT_EQ(layer->subviews()[1], web);
  EXPECT_EQ(layer->frame(), web->frame());
  EXPECT_FALSE(scroll()->bounces());
  EXPECT_EQ(scroll()->delegate().get(), static_cast<platform::ScrollViewDelegate*>(layer.get()));
  EXPECT_EQ(plugin()->contentSize(), scroll()->contentSize());
  EXPECT_EQ(plugin()->contentInsetAdjustmentBehavior(),
            platform::ContentInsetAdjustmentBehavior::Never);
}

// Traced at zoom 2: left 10 and top 20 become 20 and 40, and 100 x 50 becomes 200 x 100; the web
// offset 100 becomes 200 in the plugin scroll view, so the frame's y is 40 + 200 = 240.
TEST_F(PageLayerTest, PlacementScalesByZoomAndFollowsTheScroll) {
  put({{"div", {{"size", size(10, 20, 100, 50)}}}});
  auto c = controller("c1", "div");
  scroll()->setZoomScale(2);
  scroll()->setContentOffset({0, 100});
  attach(c);
  EXPECT_TRUE(c->attached());
  EXPECT_EQ(plugin()->contentOffset(), (Point{0, 200}));
  EXPECT_EQ(c->view()->frame(), Rect(20, 240, 200, 100));
  EXPECT_TRUE(c->isRenderedAtOnce());
  // Scrolling moves the plugin scroll view by the same formula as placement.
  scroll()->setContentOffset({0, 150});
  // At an offset of 150, 150 x 2 = 300, so in layer coordinates the view's top is 240 - 300 = -60.
  EXPECT_EQ(plugin()->contentOffset(), (Point{0, 300}));
  // The view shows where its element is, shifted with the page.
  EXPECT_EQ(c->view()->convertPoint({0, 0}, layer.get()), (Point{20, -60}));
}

// The layer is 480 tall and each view 150, so a top of 480 is just outside and a top of -150 puts
// the bottom exactly on the top edge; the last three rows show which views the rule leaves in
// place while they were never placed.
TEST_F(PageLayerTest, VisibilityRuleTakesViewsOutOfSight) {
  struct Case {
    const char* id;
    int mapType;
    double top;
    bool inSuperview;
    const char* what;
  } cases[] = {
      {"map_1", 1, 480, false, "starts at the bottom edge: out of sight"},
      {"map_1", 1, 479, true, "one point inside"},
      {"map_1", 1, -150, true, "ends exactly at the top edge: visible"},
      {"map_1", 1, -151, false, "ends above the top edge"},
      {"panorama_1", 1, 600, false, "a panorama follows the rule"},
      {"map_1", 2, 600, true, "satellite, never placed: stays"},
      {"map_1", 4, 600, true, "hybrid, never placed: stays"},
      {"other_1", 1, 600, true, "neither map_ nor panorama_: stays"},
  };
  // Each case installs its own table, attaches directly at depth 0 without the main queue, and
  // removes the view at the end, so that the next case starts detached.
  for (const auto& k : cases) {
    put({{"div", {{"size", size(0, k.top, 300, 150)}}}});
    auto c = controller(k.id, "div", k.mapType);
    plugin()->attachView(c->view(), 0);
    c->setAttached(true);
    layer->updateViewPosition(c);
    EXPECT_EQ(c->view()->superview() == plugin(), k.inSuperview) << k.what;
    c->view()->removeFromSuperview();
  }
}

// attach marks the controller as rendered, so even this satellite map (type 2) leaves the scroll
// view at top 900 and comes back at top 20 with the element's frame, unscaled at zoom 1.
TEST_F(PageLayerTest, OnceRenderedEveryMapTypeFollowsTheRule) {
  put({{"div", {{"size", size(0, 10, 300, 150)}}}});
  auto c = controller("map_1", "div", 2);
  attach(c);
  ASSERT_TRUE(c->isRenderedAtOnce());
  put({{"div", {{"size", size(0, 900, 300, 150)}}}});
  layer->updateViewPosition(c);
  EXPECT_EQ(c->view()->superview(), nullptr);
  put({{"div", {{"size", size(0, 20, 300, 150)}}}});
  layer->updateViewPosition(c);
  EXPECT_EQ(c->view()->superview(), plugin());
  EXPECT_EQ(c->view()->frame(), Rect(0, 20, 300, 150));
}

// Each row must leave the preset frame 1, 2, 3, 4 untouched; the plugin offset of 30 is the scroll
// sync at zoom 1, which updateViewPosition must not change, and the plugin scroll view keeps the
// web view's frame.
TEST_F(PageLayerTest, PlacementStopsWithoutAUsableSize) {
  struct Case {
    json elements;
    const char* what;
  } cases[] = {
      {json::object(), "no record"},
      {{{"div", {{"zIndex", {{"z", 1}}}}}}, "no size: stored as zeros"},
      {{{"div", {{"size", size(0, 0, 0, 0)}}}}, "all four 0"},
      {{{"div", {{"size", "not an object"}}}}, "a size that is no object"},
      {{{"div", {{"size", {{"left", "10"}, {"top", true}}}}}}, "non-numbers read as 0"},
      {{{"div", {{"size", size(std::numeric_limits<double>::infinity(), 5, 5, 5)}}}}, "not finite"},
      {{{"div", 42}}, "a record that is no object is left out"},
  };
  for (const auto& k : cases) {
    put(k.elements);
    auto c = controller("map_1", "div");
    c->view()->setFrame(Rect(1, 2, 3, 4));
    c->setAttached(true);
    scroll()->setContentOffset({0, 30});
    layer->updateViewPosition(c);
    EXPECT_EQ(c->view()->frame(), Rect(1, 2, 3, 4)) << k.what;
    EXPECT_EQ(plugin()->contentOffset(), (Point{0, 30})) << k.what;
    EXPECT_EQ(plugin()->frame(), web->frame()) << k.what;
  }
  // A size record holding the text "null" (as placeholders do).
  put({{"div", {{"size", size(1, 1, 1, 1)}}}});
  // The installed size is overwritten in place with the text "null"; the map then keeps the 300 x
  // 150 frame it was made with.
  layer->recordForElement("div")->operator[]("size") = "null";
  auto c = controller("map_1", "div");
  c->setAttached(true);
  layer->updateViewPosition(c);
  EXPECT_EQ(c->view()->frame(), Rect(0, 0, 300, 150));
  // No div at all.
  auto none = controller("map_2", std::nullopt);
  layer->updateViewPosition(none);
  EXPECT_EQ(none->view()->frame(), Rect(0, 0, 300, 150));
}

// A controller that is not attached is moved above the content by its own height, to y = -150, and
// keeps its width; its element's size is not used.
TEST_F(PageLayerTest, UnattachedViewIsParkedAboveTheContent) {
  put({{"div", {{"size", size(10, 10, 50, 50)}}}});
  auto c = controller("other", "div");
  layer->updateViewPosition(c);
  EXPECT_EQ(c->view()->frame(), Rect(0, -150, 300, 150));
}

// Traced: with tags 1 and 3 inside, depth 2 goes between them at index 1, depth 3 goes after the
// existing 3 at index 2, and depth 0 goes first.
TEST_F(PageLayerTest, DepthOrderTagsAndMovesWithinTheScrollView) {
  auto tagged = [](long tag) {
    auto v = View::create();
    v->setTag(tag);
    return v;
  };
  auto one = tagged(1), three = tagged(3), zero = tagged(0);
  plugin()->attachView(one, 1);
  plugin()->attachView(three, 3);
  struct Case {
    long depth;
    std::size_t index;
  } cases[] = {{2, 1}, {3, 2}, {0, 0}};
  // Each probe view is removed after its check, so every case sees only the views with tags 1 and
  // 3.
  for (const auto& c : cases) {
    auto v = tagged(c.depth);
    plugin()->attachView(v, c.depth);
    auto& subs = plugin()->subviews();
    EXPECT_EQ(std::find(subs.begin(), subs.end(), v) - subs.begin(), c.index) << c.depth;
    v->removeFromSuperview();
  }
  // A tag-0 view never stops the walk.
  plugin()->insertSubview(zero, 0);
  auto two = tagged(2);
  plugin()->attachView(two, 2);
  EXPECT_EQ(plugin()->subviews(), (std::vector<std::shared_ptr<View>>{zero, one, two, three}));
  // Attaching a view that is already inside again keeps it below the deeper view.
  plugin()->attachView(two, 2);
  EXPECT_EQ(plugin()->subviews(), (std::vector<std::shared_ptr<View>>{zero, one, two, three}));
  plugin()->attachView(one, 1);
  EXPECT_EQ(plugin()->subviews(), (std::vector<std::shared_ptr<View>>{zero, one, two, three}));
}

// The size is turned into text and the other keys are kept; replacing the table empties the record
// still held here instead of only dropping it, so anyone holding the old record sees it empty.
TEST_F(PageLayerTest, ReplacementEmptiesHeldRecordsAndKeepsTheOrderOfCalls) {
  put({{"a", {{"size", size(1, 2, 3, 4)}, {"isMap", true}}}});
  HTMLNode held = layer->recordForElement("a");
  ASSERT_TRUE(held);
  EXPECT_EQ((*held)["size"], "{{1, 2}, {3, 4}}");
  EXPECT_EQ((*held)["isMap"], true);
  put({{"b", {{"size", size(5, 6, 7, 8)}}}});
  EXPECT_TRUE(held->empty());
  EXPECT_EQ(layer->recordForElement("a"), nullptr);
  // Many replacements in a row: the last one asked for is the one installed.
  for (int i = 0; i < 40; i++) {
    layer->putHTMLElements({{"t" + std::to_string(i), {{"size", size(i, 0, 1, 1)}}}});
  }
  layer->executeQueue().waitUntilAllOperationsAreFinished();
  EXPECT_TRUE(layer->recordForElement("t39"));
  EXPECT_FALSE(layer->recordForElement("t38"));

  held = layer->recordForElement("t39");
  // clearHTMLElements empties the records and keeps an empty table; removeHTMLElements drops the
  // table to null, and a later put installs a new one.
  layer->clearHTMLElements();
  EXPECT_TRUE(held->empty());
  ASSERT_TRUE(plugin()->HTMLNodes());
  EXPECT_TRUE(plugin()->HTMLNodes()->empty());
  layer->removeHTMLElements();
  EXPECT_EQ(plugin()->HTMLNodes(), nullptr);
  EXPECT_EQ(layer->recordForElement("t39"), nullptr);
  put({{"c", {{"size", size(1, 1, 1, 1)}}}});
  EXPECT_TRUE(layer->recordForElement("c"));
}

TEST_F(PageLayerTest, AttachAndDetachRunOnTheMainQueue) {
  // Something else slipped between the plugin scroll view and the web view.
  auto other = View::create();
  // The foreign view goes in at index 1, between the plugin scroll view and the web view; after
  // attaching, the plugin scroll view is again directly under the web view.
  layer->insertSubview(other, 1);
  put({{"div", {{"size", size(0, 0, 100, 100)}}}});
  auto c = controller("map_1", "div");
  c->setViewDepth(3);
  layer->addPluginOverlay(c);
  EXPECT_FALSE(c->attached());  // not yet
  platform::MainQueue::runUntilIdle();
  EXPECT_TRUE(c->attached());
  // Controllers are kept by overlay id; the view takes the controller's depth as its tag, and the
  // web view's background turns clear so the map can be seen through it.
  EXPECT_EQ(plugin()->mapCtrls().at("map_1"), c);
  EXPECT_EQ(c->view()->tag(), 3);
  EXPECT_EQ(c->view()->superview(), plugin());
  auto& subs = layer->subviews();
  EXPECT_EQ(std::find(subs.begin(), subs.end(), plugin()) + 1,
            std::find(subs.begin(), subs.end(), web));
  EXPECT_EQ(web->backgroundColor(), platform::Color::clear());

  // Removal also runs through the main queue, which is why the queue is run before the checks.
  layer->removePluginOverlay(c);
  platform::MainQueue::runUntilIdle();
  EXPECT_FALSE(c->attached());
  EXPECT_TRUE(plugin()->mapCtrls().empty());
  EXPECT_EQ(c->view()->superview(), nullptr);
}

TEST_F(PageLayerTest, ResizeTaskPlacesEveryAttachedView) {
  put({{"a", {{"size", size(0, 0, 10, 10)}}}, {"b", {{"size", size(0, 20, 10, 10)}}}});
  auto a = controller("map_a", "a"), b = controller("map_b", "b");
  attach(a);
  attach(b);
  put({{"a", {{"size", size(5, 0, 10, 10)}}}, {"b", {{"size", size(5, 20, 10, 10)}}}});
  // resizeTask only schedules the placement: until the main queue runs, the frame is still the old
  // one.
  layer->resizeTask();
  EXPECT_EQ(a->view()->frame(), Rect(0, 0, 10, 10));  // on a later turn
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(a->view()->frame(), Rect(5, 0, 10, 10));
  EXPECT_EQ(b->view()->frame(), Rect(5, 20, 10, 10));
}

TEST_F(PageLayerTest, AControllerWithoutItsViewIsNeitherAttachedNorPlaced) {
  // A map taken out of the page has let go of its view; reading it would make a blank
  // screen-size view that takes the map's presses.
  put({{"div", {{"size", size(0, 0, 100, 100)}}}});
  auto c = controller("map_1", "div");
  // With no view, neither attach nor updateViewPosition loads one: isViewLoaded stays false and
  // the plugin scroll view stays empty.
  c->setView(nullptr);
  attach(c);
  layer->updateViewPosition(c);
  EXPECT_FALSE(c->isViewLoaded());
  EXPECT_TRUE(plugin()->subviews().empty());
  EXPECT_EQ(plugin()->mapCtrls().count("map_1"), 0u);
  EXPECT_FALSE(c->attached());
}

TEST_F(PageLayerTest, ATableThatArrivesPlacesTheMapsOfItsElements) {
  put({{"old", {{"size", size(0, 0, 100, 100)}}}});
  auto moved = controller("map_1", "old");
  attach(moved);
  // The map moves to an element the layer does not know yet: nothing to place it by.
  moved->setDivId("new");
  // The new id has no record yet, so the view keeps the frame it had under "old".
  layer->updateViewPosition(moved);
  EXPECT_EQ(moved->view()->frame(), Rect(0, 0, 100, 100));
  // The page's next table holds the element: the map goes there without another report.
  put({{"new", {{"size", size(10, 200, 100, 50)}}}});
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(moved->view()->frame(), Rect(10, 200, 100, 50));
}

TEST_F(PageLayerTest, AReplacementAskedForBeforeARemovalNeverInstalls) {
  // While suspended, the put stays queued; the removal asked for afterwards means that the put,
  // once it runs, installs nothing.
  layer->executeQueue().setSuspended(true);
  layer->putHTMLElements({{"old", {{"size", size(0, 0, 10, 10)}}}});
  layer->removeHTMLElements();  // the page went while its table waited
  layer->executeQueue().setSuspended(false);
  layer->executeQueue().waitUntilAllOperationsAreFinished();
  EXPECT_EQ(plugin()->HTMLNodes(), nullptr);
  put({{"new", {{"size", size(0, 0, 10, 10)}}}});
  EXPECT_TRUE(layer->recordForElement("new"));
}

// ----- Touch routing -----

// A page: a banner at the top, a map container with a button, a clipped parent with a
// wide child, a see-through veil and a raised badge inside it.
json page() {
  // The map container spans x 10 to 310 and y 100 to 300; the clipping parent spans x 100 to 150
  // while its wide child starts at 60; the veil does not take pointer events; the badge's level is
  // chosen so that it never wins.
  return {
      {"root",
       {{"size", size(0, 0, 320, 480)},
        {"children", {"banner", "mapdiv"}},
        {"containMapIDs", {{"map_1", 1}}}}},
      {"banner", {{"size", size(0, 0, 320, 50)}, {"zIndex", {{"z", 10}}}}},
      {"mapdiv",
       {{"size", size(10, 100, 300, 200)},
        {"isMap", true},
        {"children", {"button", "clip", "veil", "badge"}},
        {"zIndex", {{"z", 0}}}}},
      {"button", {{"size", size(20, 110, 50, 30)}, {"zIndex", {{"z", 1}}}}},
      {"clip",
       {{"size", size(100, 200, 50, 50)},
        {"overflowX", "hidden"},
        {"children", {"wide"}},
        {"zIndex", {{"z", 1}}}}},
      {"wide", {{"size", size(60, 210, 150, 20)}, {"zIndex", {{"z", 1}}}}},
      {"veil",
       {{"size", size(200, 110, 100, 80)}, {"pointerEvents", "none"}, {"zIndex", {{"z", 5}}}}},
      {"badge", {{"size", size(250, 260, 40, 30)}, {"zIndex", {{"z", -1215752192}}}}},
  };
}

// The fixture installs the page table and attaches map_1 to mapdiv at zoom 1; pageAnswer is what
// the web view alone would return, used as the expected result when the page should get the touch.
class TouchRoutingTest : public PageLayerTest {
 protected:
  void SetUp() override {
    PageLayerTest::SetUp();
    put(page());
    map = controller("map_1", "mapdiv");
    attach(map);
  }
  std::shared_ptr<View> pageAnswer(Point p) { return web->hitTest(p); }
  std::shared_ptr<PluginViewController> map;
};

// The container's box is half-open: (10, 100) lies inside, while x 310 (10 + 300) and y 300 (100 +
// 200) lie outside; at (80, 220) the wide child is clipped away, so the touch reaches the map.
TEST_F(TouchRoutingTest, TheElementOnTopDecides) {
  struct Case {
    Point p;
    bool toMap;
    const char* what;
  } cases[] = {
      {{150, 150}, true, "the map's container with nothing above"},
      {{30, 120}, false, "a button inside the container"},
      {{250, 150}, true, "a see-through element over the map"},
      {{120, 220}, false, "the part of a wide child inside its clipping parent"},
      {{80, 220}, true, "the part of a wide child clipped away by overflow-x hidden"},
      {{270, 270}, true, "a child whose level never wins"},
      {{160, 30}, false, "the banner, outside the map"},
      {{10, 100}, true, "the container's top-left corner"},
      {{310, 150}, false, "the right edge: half-open for the controller"},
      {{150, 300}, false, "the bottom edge"},
  };
  for (const auto& c : cases) {
    auto hit = layer->hitTest(c.p);
    if (c.toMap) {
      EXPECT_EQ(hit, map->view()) << c.what;
    } else {
      EXPECT_EQ(hit, pageAnswer(c.p)) << c.what;
      EXPECT_NE(hit, nullptr) << c.what;
    }
  }
}

TEST_F(TouchRoutingTest, SiblingsOfEqualLevelLaterWinsAndTheBestStartsAboveTheMinimum) {
  json elements = page();
  elements["mapdiv"]["children"] = {"first", "second"};
  elements["first"] = {{"size", size(50, 150, 100, 100)}, {"zIndex", {{"z", 2}}}};
  elements["second"] = {{"size", size(60, 160, 100, 100)}, {"zIndex", {{"z", 2}}}};
  put(elements);
  // Each search starts a touch with an empty memo, as hitTest does.
  auto search = [&](const std::string& id, Point p) {
    layer->emptySearchMemo();
    std::lock_guard lock(layer->lockObject());
    return layer->findClickedDom(id, p, false, std::nullopt);
  };
  // Both siblings share level 2 and cover (100, 200), so the later one, second, wins; at (55, 155)
  // only first covers the point.
  EXPECT_EQ(search("root", {100, 200}), "second");
  EXPECT_EQ(search("mapdiv", {55, 155}), "first");
  // Below the starting level nothing is chosen among siblings: the container itself is.
  json low = page();
  low["mapdiv"]["children"] = {"deep"};
  low["deep"] = {{"size", size(50, 150, 100, 100)}, {"zIndex", {{"z", -1215752193}}}};
  put(low);
  // deep's level is below the level the search starts from, so the container itself is the answer.
  EXPECT_EQ(search("mapdiv", {60, 160}), "mapdiv");
}

TEST_F(TouchRoutingTest, MapsThatCannotTakeTouchesLeaveThemToThePage) {
  struct Case {
    std::function<void()> change;
    const char* what;
  } cases[] = {
      {[&] { map->setClickable(false); }, "not clickable"},
      {[&] { map->view()->setHidden(true); }, "hidden"},
      {[&] { map->setDivId(std::nullopt); }, "no element"},
      {[&] {
         put({{"mapdiv", page()["mapdiv"]}});
       },
       "a table without root"},
      {[&] { put(json::object()); }, "no record for the map's element"},
  };
  // SetUp runs again for each case, so every change starts from a newly built layer, page table
  // and attached map.
  for (const auto& c : cases) {
    SetUp();
    c.change();
    EXPECT_EQ(layer->hitTest({150, 150}), pageAnswer({150, 150})) << c.what;
  }
}

TEST_F(TouchRoutingTest, ViewsAboveThePageAndAbsentMapsAndRefusals) {
  // A native view above the web view that answers takes the touch before any map.
  auto above = View::create(Rect(100, 120, 100, 100));
  // Added last, the native view lies above the web view, and it wins over the map until it stops
  // taking user interaction.
  layer->addSubview(above);
  EXPECT_EQ(layer->hitTest({150, 150}), above);
  above->setUserInteractionEnabled(false);
  EXPECT_EQ(layer->hitTest({150, 150}), map->view());
  above->removeFromSuperview();

  // No maps at all: the page answers.
  layer->removePluginOverlay(map);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(layer->hitTest({150, 150}), pageAnswer({150, 150}));

  // A map view that refuses the point: nobody gets the touch.
  refuse = true;
  auto refusing = controller("map_2", "mapdiv");
  attach(refusing);
  EXPECT_EQ(layer->hitTest({150, 150}), nullptr);
}

TEST_F(TouchRoutingTest, AScrolledPagesMapStillTakesItsPress) {
  // The page scrolled by 60: the container now stands 60 higher and the page says so.
  scroll()->setContentOffset({0, 60});
  json scrolled = page();
  scrolled["mapdiv"]["size"] = size(10, 40, 300, 200);
  put(scrolled);
  layer->updateViewPosition(map);
  EXPECT_EQ(map->view()->convertPoint({0, 0}, layer.get()), (Point{10, 40}));
  EXPECT_EQ(layer->hitTest({150, 60}), map->view());
}

TEST_F(TouchRoutingTest, CyclesAndDeepNestingEndTheSearch) {
  json elements = page();
  elements["mapdiv"]["children"] = {"loop"};
  elements["loop"] = {{"size", size(10, 100, 300, 200)}, {"children", {"mapdiv"}}};
  put(elements);
  // The element inside the container covers it; the search ends at the repeat.
  EXPECT_EQ(layer->hitTest({150, 150}), pageAnswer({150, 150}));

  json deep = page();
  deep["mapdiv"]["children"] = {"n0"};
  // Each of the 5000 nested elements lets touches through, and the last child n5000 has no record,
  // so the touch still reaches the map.
  for (int i = 0; i < 5000; i++) {
    deep["n" + std::to_string(i)] = {{"size", size(10, 100, 300, 200)},
                                     {"pointerEvents", "none"},
                                     {"children", {"n" + std::to_string(i + 1)}}};
  }
  put(deep);
  EXPECT_EQ(layer->hitTest({150, 150}), map->view());
}

}  // namespace
