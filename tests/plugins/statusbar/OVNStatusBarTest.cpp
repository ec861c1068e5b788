/*
 * Tests the status-bar plugin on a 320 x 480 phone whose status-bar height and top safe inset each
 * test chooses. start builds a window and controller holding a PageView as the web view, points
 * the recording engine at it and initialises the plugin with the given settings and Info keys. The
 * plugin's messages land in the recording delegate. events reads them and requires each one to
 * arrive on the "events" callback, kept open, which "_ready" registers. call drains the main queue
 * after each action so its effects can be checked at once.
 */
#include "plugins/statusbar/OVNStatusBar.h"

#include <gtest/gtest.h>

#include "host/OVNViewController.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/platform/location/LocationTestSupport.h"
#include "tests/support/RecordingCommandDelegate.h"
#include "tests/support/RecordingEngine.h"

namespace {

using nlohmann::json;
using platform::Color;
using platform::Rect;

// A web view stand-in: a view with its own scroll view.
class PageView : public platform::View {
 public:
  using View::View;
  // The plugin reaches the page's scroll view through this override; scroll is created along with
  // the view.
  std::shared_ptr<platform::ScrollView> scrollView() const override { return scroll; }
  std::shared_ptr<platform::ScrollView> scroll = std::make_shared<platform::ScrollView>();
};

class OVNStatusBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerStatusBarClasses();
    saved = platform::Device::current().profile();
    platform::Application::shared().reset();
  }
  void TearDown() override {
    plugin.reset();
    controller.reset();
    window.reset();
    platform::Application::shared().reset();
    platform::Device::current().setProfile(saved);
  }
  // A 320 x 480 phone whose status bar is `bar` high with a top inset of `inset`.
  void start(double bar = 20, double inset = 20, json settings = json::object(),
             const std::string& infoKeys = "") {
    bundle.setKeys(infoKeys);
    // Starts from the saved profile; only the screen, bar height and top inset change, and
    // TearDown restores it.
    platform::DeviceProfile p = saved;
    p.screenSize = {320, 480};
    p.statusBarHeight = bar;
    p.safeAreaInsets = {inset, 0, 0, 0};
    platform::Device::current().setProfile(p);
    window = platform::Window::create();
    controller = OVNViewController::create();
    controller->setView(platform::View::create(window->bounds()));
    web = std::make_shared<PageView>(window->bounds());
    controller->view()->addSubview(web);
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    // The engine is given the page view before the plugin is wired to it; the frame checks read
    // web.
    engine->view = web;
    delegate->settingsValue = std::move(settings);
    plugin = std::make_shared<OVNStatusBar>();
    plugin->setCommandDelegate(delegate);
    plugin->setViewController(controller);
    plugin->setWebViewEngine(engine);
    plugin->pluginInitialize();
  }
  void call(const std::string& action, json args = json::array(), const std::string& cb = "cb") {
    plugin->actionFor(action)(
        std::make_shared<OVNInvokedUrlCommand>(std::move(args), cb, "StatusBar", action));
    platform::MainQueue::runUntilIdle();
  }
  std::vector<json> events() {
    std::vector<json> out;
    for (auto& s : delegate->sent) {
      // Every message must keep its callback and go to "events"; one without a payload counts as
      // null, and sent is cleared so the next read sees only new messages.
      EXPECT_TRUE(s.keepCallback);
      EXPECT_EQ(s.callbackId, "events");
      out.push_back(s.message.value_or(json()));
    }
    delegate->sent.clear();
    return out;
  }

  ScopedInfoBundle bundle;
  platform::DeviceProfile saved;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<OVNViewController> controller;
  std::shared_ptr<PageView> web;
  std::shared_ptr<testsupport::RecordingEngine> engine =
      std::make_shared<testsupport::RecordingEngine>();
  std::shared_ptr<testsupport::RecordingCommandDelegate> delegate =
      std::make_shared<testsupport::RecordingCommandDelegate>();
  std::shared_ptr<OVNStatusBar> plugin;
};

TEST_F(OVNStatusBarTest, WebViewPlaceByStatusBarAndInset) {
  struct Case {
    // Set in every case below and dereferenced without a check.
    std::optional<bool> overlays;
    double bar, inset;
    Rect expected;
  };
  // Without overlaying, the page starts below the bar: 20 gives y 20 and height 460, 44 gives y 44
  // and 436; overlaying, only the 40-high bar moves the page, by 20, whatever the inset, while
  // bars of 20 and 44 leave it at 0.
  std::vector<Case> cases = {
      {false, 20, 20, {0, 20, 320, 460}}, {true, 20, 20, {0, 0, 320, 480}},
      {true, 40, 40, {0, 20, 320, 460}},  {true, 44, 44, {0, 0, 320, 480}},
      {true, 40, 20, {0, 20, 320, 460}},  {true, 20, 0, {0, 0, 320, 480}},
      {false, 44, 44, {0, 44, 320, 436}},
  };
  for (const auto& c : cases) {
    start(c.bar, c.inset, {{"statusbaroverlayswebview", *c.overlays}});
    // _ready on the "events" callback applies the layout; the frame is read after it.
    call("_ready", json::array(), "events");
    EXPECT_EQ(web->frame(), c.expected) << c.bar << "/" << c.inset << " " << *c.overlays;
    // Not overlaying puts the strip in the web view's superview, the bar's size.
    bool stripShown = plugin->statusBarBackgroundView()->superview() != nullptr;
    EXPECT_EQ(stripShown, !*c.overlays);
    if (stripShown) {
      EXPECT_EQ(plugin->statusBarBackgroundView()->frame(), Rect(0, 0, 320, c.bar));
    }
  }
}

TEST_F(OVNStatusBarTest, HexadecimalColours) {
  struct Case {
    std::string text;
    std::optional<Color> expected;
  };
  // Reading stops at the first non-hex character and keeps the low 24 bits: "#FF0000AA" keeps
  // 0x0000AA, blue 170/255, and "#12345zz" reads 0x12345 as 0x01, 0x23, 0x45.
  std::vector<Case> cases = {
      {"#FF0000", Color::rgba(1, 0, 0)},
      {"#00ff80", Color::rgba(0, 1, 128 / 255.0)},
      {"#FF0000AA", Color::rgba(0, 0, 170 / 255.0)},
      {"#FFFFFFFFFFFFFFFFFFFF", Color::rgba(1, 1, 1)},
      {"#12345zz", Color::rgba(0x01 / 255.0, 0x23 / 255.0, 0x45 / 255.0)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(OVNStatusBar::colorFromHexString(c.text), c.expected) << c.text;

  start(20, 20, {{"statusbaroverlayswebview", false}});
  call("_ready", json::array(), "events");
  auto strip = plugin->statusBarBackgroundView();
  call("backgroundColorByHexString", {"#FF0000"});
  EXPECT_EQ(strip->backgroundColor(), Color::rgba(1, 0, 0));
  // One string without its # and two too short each leave the colour as it was.
  for (json ignored : {json("#F00"), json("FF00000"), json("#00FF0")}) {
    call("backgroundColorByHexString", {ignored});
    EXPECT_EQ(strip->backgroundColor(), Color::rgba(1, 0, 0)) << ignored;
  }
  // A number instead of a string turns the strip black.
  call("backgroundColorByHexString", {5});
  EXPECT_EQ(strip->backgroundColor(), Color::rgba(0, 0, 0));
}

TEST_F(OVNStatusBarTest, NamedColoursAndThePreference) {
  // The preference is hex without a # and still gives red at start.
  start(20, 20, {{"statusbaroverlayswebview", false}, {"statusbarbackgroundcolor", "FF0000"}});
  call("_ready", json::array(), "events");
  auto strip = plugin->statusBarBackgroundView();
  EXPECT_EQ(strip->backgroundColor(), Color::rgba(1, 0, 0));
  struct Case {
    json name;
    Color expected;
  };
  // Both darkGray and DarkGray match; an unknown name keeps the previous colour (darkGray) and a
  // number gives black.
  std::vector<Case> cases = {
      {"purple", Color::purple()},     {"darkGray", Color::darkGray()},
      {"DarkGray", Color::darkGray()}, {"rainbow", Color::darkGray()},
      {"clear", Color::clear()},       {12, Color::black()},
  };
  for (const auto& c : cases) {
    call("backgroundColorByName", {c.name});
    EXPECT_EQ(strip->backgroundColor(), c.expected) << c.name;
  }
  // A name leaves the stored colour: a strip made again takes the last hexadecimal one.
  call("overlaysWebView", {true});
  call("overlaysWebView", {false});
  EXPECT_EQ(plugin->statusBarBackgroundView()->backgroundColor(), Color::rgba(1, 0, 0));
}

TEST_F(OVNStatusBarTest, TapsReachThePageOnlyBetweenReadyAndAReset) {
  start();
  // Before _ready a tap reaches nothing.
  platform::Application::shared().tapStatusBar();
  EXPECT_TRUE(delegate->sent.empty());
  call("_ready", json::array(), "events");
  // _ready itself answers true.
  EXPECT_EQ(events(), (std::vector<json>{true}));
  platform::Application::shared().tapStatusBar();
  EXPECT_EQ(events(), (std::vector<json>{{{"type", "tap"}}}));
  // A tap also sets the catcher's offset to 480, the screen height.
  EXPECT_EQ(plugin->tapCatcher()->contentOffset().y, 480);
  // After onReset taps stop reaching the page.
  plugin->onReset();
  platform::Application::shared().tapStatusBar();
  EXPECT_TRUE(delegate->sent.empty());
}

TEST_F(OVNStatusBarTest, HideAndShowThroughTheControllerOrTheApplication) {
  // Runs once with controller-based appearance and once with
  // UIViewControllerBasedStatusBarAppearance false in Info.
  for (bool controllerBased : {true, false}) {
    platform::Application::shared().reset();
    start(20, 20, json::object(),
          controllerBased ? "" : "<key>UIViewControllerBasedStatusBarAppearance</key><false/>");
    call("_ready", json::array(), "events");
    // Discards the true that _ready sent.
    events();
    call("hide");
    // A second hide sends no second event: only one false arrives.
    call("hide");
    EXPECT_TRUE(platform::Application::shared().isStatusBarHidden());
    EXPECT_EQ(events(), (std::vector<json>{false}));
    // The controller prefers a hidden bar only with controller-based appearance; the application
    // hides it either way.
    EXPECT_EQ(controller->prefersStatusBarHidden(), controllerBased);
    call("show");
    EXPECT_FALSE(platform::Application::shared().isStatusBarHidden());
    EXPECT_EQ(events(), (std::vector<json>{true}));

    call("styleBlackOpaque");
    EXPECT_EQ(platform::Application::shared().statusBarStyle(),
              platform::StatusBarStyle::LightContent);
    // The application style follows in both modes, the controller's preferred style only when
    // controller-based.
    EXPECT_EQ(controller->preferredStatusBarStyle(), controllerBased
                                                         ? platform::StatusBarStyle::LightContent
                                                         : platform::StatusBarStyle::Default);
    call("styleDefault");
    EXPECT_EQ(platform::Application::shared().statusBarStyle(), platform::StatusBarStyle::Default);
  }
}

TEST_F(OVNStatusBarTest, AHeightChangeResizesAfterAMoment) {
  platform::ScopedManualClock clock;
  start(20, 20, {{"statusbaroverlayswebview", false}});
  call("_ready", json::array(), "events");
  // The new height is applied after a delay: right after the change the page still starts at 20,
  // and 0.1 s later at 40 with height 440, the strip then 40 high.
  platform::Application::shared().setStatusBarHeight(40);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(web->frame().y(), 20);
  clock.advance(0.1);
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(web->frame(), Rect(0, 40, 320, 440));
  EXPECT_EQ(plugin->statusBarBackgroundView()->frame().height(), 40);
}

}  // namespace
