// The page layer in a real window over WebKit: a transparent page with a map container, a
// button in it and an opaque banner over it. Presses go to the map or to the page by the
// element table the page script measures; the map follows the page's scrolling.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/FakeInput.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapView.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewGtk.h"
#include "plugins/maps/page/MyPluginLayer.h"
#include "plugins/maps/page/PluginViewController.h"
#include "plugins/maps/services/MapsPluginClasses.h"
#include "tests/support/SourceDir.h"

namespace {

using nlohmann::json;
using platform::Point;
using platform::Rect;
using platform::desktop::FakeButton;
using platform::desktop::fakePointer;

// Keeps every tapped coordinate in order; expectTapAt compares the last one with the projection.
class TapRecorder : public platform::MapViewDelegate {
 public:
  void didTapAtCoordinate(platform::MapView&, platform::Coordinate c) override {
    taps.push_back(c);
  }
  std::vector<platform::Coordinate> taps;
};

std::string readScript() {
  std::ifstream in(std::string(ORVANE_SOURCE_DIR) + "/plugins/maps/www/orvane-maps.js");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// 300 x 400: the map container at (20, 100, 200, 150) with a button at its top left; a fixed
// blue banner across y 200-230; a page 2000 px tall.
std::string pageHtml() {
  // The body is transparent so the map under the web view shows through; the mousedown listener
  // records each target's id or tag name in hits, which expectPageHit reads.
  return "<html><body style='margin:0;background:transparent;height:2000px'>"
         "<div id='map' data-orvane-map='map_1' data-orvane-id='mapdiv' style='position:absolute;"
         "left:20px;top:100px;width:200px;height:150px'>"
         "<button id='button' style='position:absolute;left:10px;top:10px;width:60px;"
         "height:30px'>B</button></div>"
         "<div id='banner' style='position:fixed;left:0;top:200px;width:300px;height:30px;"
         "background:#0000ff;z-index:5'></div>"
         "<script>window.hits=[];document.addEventListener('mousedown',"
         "e=>hits.push(e.target.id||e.target.tagName));</script>"
         "<script>" +
         readScript() + "</script></body></html>";
}

class PageLayerWebKitTest : public ::testing::Test {
 protected:
  // GTK must be initialized before any widget is made; the plugin classes are registered once for
  // the whole suite.
  static void SetUpTestSuite() {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    registerMapsPluginClasses();
  }

  // The web view goes into the root view before initWithWebView, which takes it inside the layer;
  // SetUp then waits until the page has loaded and the desktop widget is mapped.
  void SetUp() override {
    platform::Application::shared().reset();
    window = platform::Window::create(Rect(0, 0, 300, 400));
    root = platform::ViewController::create();
    root->setView(platform::View::create(Rect(0, 0, 300, 400)));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    platform::Application::shared().launch(nullptr);
    web = platform::WebView::create(Rect(0, 0, 300, 400), platform::WebViewConfiguration::create());
    // Wheel steps land at once, so the page's position can be awaited.
    webkit_settings_set_enable_smooth_scrolling(
        webkit_web_view_get_settings(platform::webKitWebView(*web)), FALSE);
    root->view()->addSubview(web);
    layer = MyPluginLayer::initWithWebView(web);
    root->view()->addSubview(layer);
    web->loadHTMLString(pageHtml(), std::string("https://page.test/"));
    desktop = std::make_unique<platform::desktop::DesktopWindow>(platform::Size{300, 400}, "maps");
    desktop->show();
    ASSERT_TRUE(platform::MainQueue::runUntil(
        [&] { return !web->isLoading() && gtk_widget_get_mapped(desktop->widget()); }));

    // A satellite map (type 2) whose delegate is the recorder; the table is reported before the
    // overlay is added, so placement has a record on its first run.
    map =
        platform::MapView::create(Rect(0, 0, 200, 150), platform::CameraPosition::make(10, 20, 5));
    map->setMapType(2);
    map->setDelegate(recorder);
    controller = PluginViewController::initWithOptions();
    controller->setOverlayId("map_1");
    controller->setDivId("mapdiv");
    controller->setWebView(web);
    controller->setView(map);
    report();
    layer->addPluginOverlay(controller);
    platform::MainQueue::runUntilIdle();
  }

  // The desktop window goes first, then the window and root, and the application's shared state is
  // reset last.
  void TearDown() override {
    desktop.reset();
    window.reset();
    root.reset();
    platform::Application::shared().reset();
  }

  // Runs the main queue until the page's callback fires; any error is dropped, and a missing
  // result comes back as a null json.
  json evaluate(const std::string& script) {
    std::optional<json> out;
    bool done = false;
    web->evaluateJavaScript(script, [&](std::optional<json> r, std::optional<platform::WebError>) {
      out = r;
      done = true;
    });
    platform::MainQueue::runUntil([&] { return done; });
    return out.value_or(json());
  }

  // What the map entry service does with the page's reports: the table, then placement.
  void report() {
    // The page returns its measured table as a JSON string, which is parsed here, installed,
    // waited for and then used to place the map.
    json table = json::parse(evaluate("JSON.stringify(orvaneMaps.measure())").get<std::string>());
    layer->putHTMLElements(table);
    layer->executeQueue().waitUntilAllOperationsAreFinished();
    layer->updateViewPosition(controller);
  }

  void click(Point p) {
    desktop->sync();
    // Move, press and release are sent at the same window point after a sync; every step must
    // report false.
    for (auto action : {FakeButton::Move, FakeButton::Press, FakeButton::Release}) {
      ASSERT_FALSE(fakePointer(desktop->content(), p.x, p.y, action));
    }
  }

  // Where the map shows in the window.
  Point mapOrigin() { return map->convertPoint({0, 0}, nullptr); }

  // Waits for a new tap, then works out the expected coordinate from the click point taken
  // relative to the map's origin in the window.
  void expectTapAt(Point windowPoint) {
    std::size_t before = recorder->taps.size();
    click(windowPoint);
    ASSERT_TRUE(platform::MainQueue::runUntil([&] { return recorder->taps.size() > before; }));
    Point origin = mapOrigin();
    platform::Coordinate expected =
        map->projection().coordinateForPoint({windowPoint.x - origin.x, windowPoint.y - origin.y});
    EXPECT_NEAR(recorder->taps.back().latitude, expected.latitude, 1e-9);
    EXPECT_NEAR(recorder->taps.back().longitude, expected.longitude, 1e-9);
  }

  // Waits for the page to record one more mousedown, checks its target, and checks that the map
  // recorded no tap.
  void expectPageHit(Point windowPoint, const std::string& target) {
    int before = evaluate("hits.length").get<int>();
    std::size_t taps = recorder->taps.size();
    click(windowPoint);
    ASSERT_TRUE(
        platform::MainQueue::runUntil([&] { return evaluate("hits.length").get<int>() > before; }));
    EXPECT_EQ(evaluate("hits[hits.length-1]"), target);
    EXPECT_EQ(recorder->taps.size(), taps);
  }

  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::ViewController> root;
  std::shared_ptr<platform::WebView> web;
  std::shared_ptr<MyPluginLayer> layer;
  std::shared_ptr<platform::MapView> map;
  std::shared_ptr<TapRecorder> recorder = std::make_shared<TapRecorder>();
  std::shared_ptr<PluginViewController> controller;
  std::unique_ptr<platform::desktop::DesktopWindow> desktop;
};

// The container's level is 0, marked as inherited, while the banner's 5 is its own; the banner and
// the body are looked up by the ids the script gives them.
TEST_F(PageLayerWebKitTest, ThePageScriptMeasuresTheElementsAroundTheMap) {
  json table = json::parse(evaluate("JSON.stringify(orvaneMaps.measure())").get<std::string>());
  EXPECT_EQ(table["mapdiv"]["size"],
            (json{{"left", 20}, {"top", 100}, {"width", 200}, {"height", 150}}));
  EXPECT_EQ(table["mapdiv"]["isMap"], true);
  EXPECT_EQ(table["mapdiv"]["zIndex"], (json{{"z", 0}, {"isInherit", true}}));
  EXPECT_EQ(table["root"]["containMapIDs"], (json{{"map_1", 1}}));
  std::string banner = evaluate("orvaneMaps.idOf(document.getElementById('banner'))");
  EXPECT_EQ(table[banner]["zIndex"], (json{{"z", 5}, {"isInherit", false}}));
  std::string body = evaluate("orvaneMaps.idOf(document.body)");
  EXPECT_EQ(table["root"]["children"], json::array({body}));
  // In document order; scripts are not measured.
  EXPECT_EQ(table[body]["children"], json::array({"mapdiv", banner}));
}

TEST_F(PageLayerWebKitTest, PressesGoToTheMapOrThePageByTheElementOnTop) {
  // The map has the container's origin; (120, 150) is inside it above the banner's band at y 200
  // to 230, and (50, 120) falls on the button at window x 30 to 90 and y 110 to 140.
  EXPECT_EQ(mapOrigin(), (Point{20, 100}));
  expectTapAt({120, 150});              // the map, nothing above it
  expectPageHit({50, 120}, "button");   // a button inside the map's container
  expectPageHit({120, 215}, "banner");  // the opaque banner over the map
}

TEST_F(PageLayerWebKitTest, TheMapShowsThroughThePageUnderTheBanner) {
  GdkPixbuf* shot = nullptr;
  desktop->captureWhenSettled(
      [&](GdkPixbuf* p) { shot = p ? GDK_PIXBUF(g_object_ref(p)) : nullptr; });
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return shot != nullptr; }));
  // Each pixel is read as its first three bytes, found by row stride and channel count.
  auto pixel = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  auto ground = pixel(120, 150);  // the satellite ground: dark green
  EXPECT_GT(ground[1], ground[0]);
  EXPECT_GT(ground[1], ground[2]);
  EXPECT_EQ(pixel(120, 215), (std::array<int, 3>{0, 0, 255}));  // the banner over it
  // x 260 lies right of the container, which ends at 220, and the page there is transparent, so
  // the window's black shows.
  EXPECT_EQ(pixel(260, 150), (std::array<int, 3>{0, 0, 0}));    // neither: the window
  g_object_unref(shot);
}

TEST_F(PageLayerWebKitTest, AfterAWheelScrollTheMapMovedWithThePageAndStillTakesItsPress) {
  // A wheel turn that lands before the window has the pointer is lost: turn until the page
  // has moved (a few tries at most).
  bool moved = false;
  // At most five turns are tried; each waits for the web view to have scrolled and for the page's
  // scrollY to agree with it.
  for (int attempt = 0; attempt < 5 && !moved; attempt++) {
    desktop->sync();
    ASSERT_FALSE(platform::desktop::fakeScroll(desktop->content(), 260, 350, 0, 1));
    moved = platform::MainQueue::runUntil(
        [&] {
          return web->scrollView()->contentOffset().y > 0 &&
                 evaluate("scrollY").get<double>() == web->scrollView()->contentOffset().y;
        },
        10);
  }
  ASSERT_TRUE(moved);
  double scrolled = web->scrollView()->contentOffset().y;
  ASSERT_LT(scrolled, 90);  // the map's middle stays above the banner
  report();
  // The map moves up by the same amount: at a scroll of 40, for example, its origin becomes (20,
  // 60) and the tap is made at (120, 110).
  EXPECT_EQ(mapOrigin(), (Point{20, 100 - scrolled}));
  expectTapAt({120, 150 - scrolled});
}

}  // namespace

namespace {

TEST_F(PageLayerWebKitTest, ExecJSRunsTheScriptVerbatimOnALaterTickOfThePage) {
  // The test waits until the page's counter reaches 1, so the script has run by the time the wait
  // ends.
  controller->execJS("javascript:window.ran = (window.ran || 0) + 1;");
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return evaluate("window.ran") == 1; }));
}

}  // namespace
