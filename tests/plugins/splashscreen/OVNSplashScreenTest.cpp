/*
 * Tests the splash-screen plugin against a real window and view controller, with a recording
 * command delegate answering its host calls. begin sets the device profile, builds the window and
 * controller, hands the settings to the delegate and initialises the plugin. The launch-image read
 * it queues on delegate->background runs only when decodeImages runs it, so tests can look at the
 * splash both before and after its picture arrives. Timers fire as advance steps the manual clock
 * and drains the main queue, and alpha turns the image view into a number the fade checks compare.
 */
#include "plugins/splashscreen/OVNSplashScreen.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/OVNViewController.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"
#include "tests/platform/location/LocationTestSupport.h"
#include "tests/support/RecordingCommandDelegate.h"

namespace {

using nlohmann::json;
using platform::Rect;
using Device = OVNSplashScreen::CDV_iOSDevice;

// Writes a blank PNG of the given size into the test bundle; the frame checks below follow from
// these sizes.
void writeImage(const std::filesystem::path& path, double w, double h) {
  auto image = platform::Image::create({w, h});
  image->writePNG(path.string());
}

class OVNSplashScreenTest : public ::testing::Test {
 protected:
  // The device profile is saved here and restored in TearDown, since begin replaces it on every
  // start.
  void SetUp() override {
    registerSplashScreenClasses();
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
  void start(json settings = json::object(), const std::string& keys = "",
             platform::Size screen = {320, 568},
             platform::UserInterfaceIdiom idiom = platform::UserInterfaceIdiom::Phone) {
    begin(std::move(settings), keys, screen, idiom);
    decodeImages();
  }
  // The plugin started, its launch image not read yet.
  void begin(json settings = json::object(), const std::string& keys = "",
             platform::Size screen = {320, 568},
             platform::UserInterfaceIdiom idiom = platform::UserInterfaceIdiom::Phone) {
    bundle.setKeys(keys);
    // Starts from the saved profile so only the screen size, a scale of 1 and the idiom change.
    platform::DeviceProfile p = saved;
    p.screenSize = screen;
    p.screenScale = 1;
    p.userInterfaceIdiom = idiom;
    platform::Device::current().setProfile(p);
    window = platform::Window::create();
    controller = OVNViewController::create();
    controller->setView(platform::View::create(window->bounds()));
    window->setRootViewController(controller);
    window->makeKeyAndVisible();
    // Settings go in before pluginInitialize, as the start-time tests expect the spinner and fade
    // preferences to apply to the very first splash.
    delegate->settingsValue = std::move(settings);
    plugin = std::make_shared<OVNSplashScreen>();
    plugin->setCommandDelegate(delegate);
    plugin->setViewController(controller);
    plugin->pluginInitialize();
  }
  // Runs the background image reads, then the main-thread turns that show what they read.
  void decodeImages() {
    // Moves the queued reads out before running them, so a read that queues more work lands in a
    // fresh list instead of the one being walked; the clear leaves the moved-from vector known
    // empty.
    auto blocks = std::move(delegate->background);
    delegate->background.clear();
    for (auto& block : blocks) block();
    platform::MainQueue::runUntilIdle();
  }
  void pageLoads() {
    platform::NotificationCenter::defaultCenter().post(OVNPageDidLoadNotification, nullptr);
    platform::MainQueue::runUntilIdle();
  }
  void call(const std::string& action) {
    plugin->actionFor(action)(
        std::make_shared<OVNInvokedUrlCommand>(json::array(), "cb", "SplashScreen", action));
    // Every action call also runs any read it queued, so a show gets its picture at once.
    decodeImages();
  }
  // In steps of 5 ms, so timers set by timers start on time.
  void advance(double seconds) {
    // advance(1.1) makes 220 steps of 0.005, the last one min(left, 0.005); the 1e-9 bound keeps
    // floating-point leftovers from adding a near-zero step.
    for (double left = seconds; left > 1e-9; left -= 0.005) {
      clock.advance(std::min(left, 0.005));
      platform::MainQueue::runUntilIdle();
    }
  }
  // The image view's alpha, or -1 once the splash is gone.
  double alpha() const { return plugin->imageView() ? plugin->imageView()->alpha() : -1; }

  platform::ScopedManualClock clock;
  ScopedInfoBundle bundle;
  platform::DeviceProfile saved;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<OVNViewController> controller;
  std::shared_ptr<testsupport::RecordingCommandDelegate> delegate =
      std::make_shared<testsupport::RecordingCommandDelegate>();
  std::shared_ptr<OVNSplashScreen> plugin;
};

TEST_F(OVNSplashScreenTest, ShowsAtStartAndHoldsTouchesAndAutorotation) {
  // A 320 x 568 image on the 320 x 568 screen, so the image frame is the whole screen and the
  // spinner sits at its centre, 160, 284.
  writeImage(bundle.path() / "Default-568h.png", 320, 568);
  start();
  ASSERT_TRUE(plugin->imageView());
  EXPECT_TRUE(plugin->imageView()->image());
  EXPECT_EQ(plugin->imageView()->frame(), Rect(0, 0, 320, 568));
  EXPECT_FALSE(controller->view()->isUserInteractionEnabled());
  EXPECT_FALSE(controller->shouldAutorotate());
  auto spinner = plugin->activityView();
  ASSERT_TRUE(spinner && spinner->superview());
  EXPECT_EQ(spinner->style(), platform::ActivityIndicatorViewStyle::Gray);
  EXPECT_EQ(spinner->center(), (platform::Point{160, 284}));
  // The spinner is the controller view's last subview, so it draws above the splash image.
  EXPECT_EQ(controller->view()->subviews().back(), spinner);
}

// The launch image is read off the main thread: the splash covers the page and holds its
// touches at once, the picture follows when read. A layout pass meanwhile neither warns nor
// reads it twice, and a read that ends after the splash has gone shows nothing.
TEST_F(OVNSplashScreenTest, TheImageIsReadInTheBackgroundAndShownWhenRead) {
  writeImage(bundle.path() / "Default-568h.png", 320, 568);
  platform::LogCapture capture(true);
  // begin stops before decodeImages, so the splash exists without its picture and exactly one read
  // waits.
  begin();

  ASSERT_TRUE(plugin->imageView());
  EXPECT_FALSE(plugin->imageView()->image());
  EXPECT_FALSE(controller->view()->isUserInteractionEnabled());
  ASSERT_EQ(delegate->background.size(), 1u);
  controller->view()->setFrame({0, 0, 320, 560});  // a layout pass while it is read
  platform::MainQueue::runUntilIdle();
  // The layout pass must not queue a second read: the count stays at 1.
  EXPECT_EQ(delegate->background.size(), 1u);
  decodeImages();
  ASSERT_TRUE(plugin->imageView()->image());
  EXPECT_EQ(plugin->imageView()->frame(), Rect(0, 0, 320, 568));
  EXPECT_FALSE(capture.contains("WARNING"));

  // Gone before its image is read: the late image shows nowhere.
  call("hide");
  // 1.1 s passes the 1.0 s a hide takes with default settings (see FadeTimings), so the splash is
  // gone.
  advance(1.1);
  ASSERT_EQ(alpha(), -1);
  // show is called directly rather than through call, so its image read stays queued instead of
  // running at once.
  plugin->actionFor("show")(
      std::make_shared<OVNInvokedUrlCommand>(json::array(), "cb", "SplashScreen", "show"));
  auto shown = plugin->imageView();
  ASSERT_TRUE(shown);
  plugin->actionFor("hide")(
      std::make_shared<OVNInvokedUrlCommand>(json::array(), "cb", "SplashScreen", "hide"));
  advance(1.1);
  ASSERT_EQ(alpha(), -1);
  // Runs the late read after that hide finished; the removed view gets no picture and no new
  // splash appears.
  decodeImages();
  EXPECT_FALSE(shown->image());
  EXPECT_FALSE(plugin->imageView());
}

TEST_F(OVNSplashScreenTest, FadeTimings) {
  // fadeStartsAt and goneAt count from the page load or the hide; a fadeStartsAt of 0 means the
  // fade has already begun by the first check.
  struct Case {
    std::string name;
    json settings;
    bool byHide;          // hide: instead of the page load
    double fadeStartsAt;  // seconds after the request
    double goneAt;
  };
  // With the defaults the fade runs from 2.5 to 3.0, a 3 s delay ending in a 0.5 s fade; delay
  // 1200 with fade 500 starts at 1.2 - 0.5 = 0.7; a fade of 2 is read as 2 s and starts at 3 - 2 =
  // 1.0; a 200 delay, shorter than the 0.5 fade, fades at once and is gone at 0.5.
  std::vector<Case> cases = {
      {"defaults", json::object(), false, 2.5, 3.0},
      {"delay 1200, fade 500",
       {{"splashscreendelay", 1200}, {"fadesplashscreenduration", 500}},
       false,
       0.7,
       1.2},
      {"fade 2 means seconds", {{"fadesplashscreenduration", 2}}, false, 1.0, 3.0},
      {"delay below the fade", {{"splashscreendelay", 200}}, false, 0, 0.5},
      {"no auto-hide: hide waits a fade", {{"autohidesplashscreen", false}}, true, 0.5, 1.0},
      {"hide: during the delay", json::object(), true, 0.5, 1.0},
  };
  // Each case starts a fresh plugin, window and controller; times are counted from the request,
  // not from the clock's start.
  for (const auto& c : cases) {
    start(c.settings);
    // Both branches load the page; the hide cases then ask to hide right away.
    if (c.byHide) {
      pageLoads();
      call("hide");
    } else {
      pageLoads();
    }
    if (c.fadeStartsAt > 0) {
      // Checks 0.01 s before the fade is due and again 0.05 s after it, e.g. at 2.49 and 2.55 for
      // the defaults.
      advance(c.fadeStartsAt - 0.01);
      EXPECT_EQ(alpha(), 1) << c.name;
      advance(0.06);
    } else {
      advance(0.05);
    }
    // Past the fade's first step.
    EXPECT_LT(alpha(), 1) << c.name;
    EXPECT_GE(alpha(), 0) << c.name;
    // The earlier steps reached fadeStartsAt + 0.05, so this lands 0.02 s before goneAt, where the
    // view must still exist; 0.03 s more passes goneAt.
    advance(c.goneAt - c.fadeStartsAt - 0.07);
    EXPECT_GE(alpha(), 0) << c.name;
    advance(0.03);
    EXPECT_EQ(alpha(), -1) << c.name;
    // Once the splash is gone, touches and autorotation come back.
    EXPECT_TRUE(controller->view()->isUserInteractionEnabled()) << c.name;
    EXPECT_TRUE(controller->shouldAutorotate()) << c.name;
  }
}

TEST_F(OVNSplashScreenTest, WithoutFadingItGoesAtOnceOrAfterTheDelay) {
  // With fading off and no auto-hide, only hide removes the splash, and it does so at once.
  start({{"fadesplashscreen", false}, {"autohidesplashscreen", false}});
  pageLoads();
  EXPECT_EQ(alpha(), 1);
  call("hide");
  EXPECT_EQ(alpha(), -1);

  // Fading off but auto-hiding: the splash stays through 2.99 s and is gone by 3.01 s, the 3 s
  // default delay.
  start({{"fadesplashscreen", false}});
  pageLoads();
  advance(2.99);
  EXPECT_EQ(alpha(), 1);
  advance(0.02);
  EXPECT_EQ(alpha(), -1);
}

TEST_F(OVNSplashScreenTest, AShowDuringAPendingHideDoesNotCancelIt) {
  start();
  pageLoads();
  // A show while the page-load hide is pending: that hide still removes the splash at 3 s.
  call("show");
  advance(3.01);
  EXPECT_EQ(alpha(), -1);
  // The splash is still wanted, so a further show does nothing until a hide resets it.
  EXPECT_TRUE(plugin->isVisible());
  call("show");
  EXPECT_EQ(alpha(), -1);
  // hide clears the wanted state, so the following show brings the splash back at full alpha.
  call("hide");
  call("show");
  EXPECT_EQ(alpha(), 1);
}

TEST_F(OVNSplashScreenTest, SpinnerStylesAndItsPreference) {
  struct Case {
    json indicator;
    platform::ActivityIndicatorViewStyle style;
  };
  // A "blue" preference gives the gray style, the same as "gray".
  std::vector<Case> cases = {{"whiteLarge", platform::ActivityIndicatorViewStyle::WhiteLarge},
                             {"white", platform::ActivityIndicatorViewStyle::White},
                             {"blue", platform::ActivityIndicatorViewStyle::Gray},
                             {"gray", platform::ActivityIndicatorViewStyle::Gray}};
  for (const auto& c : cases) {
    start({{"topactivityindicator", c.indicator}});
    EXPECT_EQ(plugin->activityView()->style(), c.style) << c.indicator;
  }
  // With the spinner turned off it is still created but never added to a view.
  start({{"showsplashscreenspinner", false}});
  EXPECT_FALSE(plugin->activityView()->superview());
}

TEST_F(OVNSplashScreenTest, ImageNames) {
  struct Case {
    std::string keys;
    int orientation;
    unsigned mask;
    Device device;
    std::string name;
  };
  // Orientation masks handed to getImageName; both is the union of the portrait and land bits.
  const unsigned both = (1 << 1) | (1 << 3) | (1 << 4), portrait = 1 << 1,
                 land = (1 << 3) | (1 << 4);
  const std::string launch = "<key>UILaunchImageFile</key><string>LaunchImage.png</string>";
  // Each device sets one size flag; other sets none and yields the plain Default name.
  Device d480{.isHeight480 = true}, d568{.isHeight568 = true}, d667{.isHeight667 = true},
      d736{.isHeight736 = true}, d812{.isHeight812 = true}, pad{.isPad = true}, other{};
  // A launch-image file name loses its .png and gains suffixes chosen by device and orientation;
  // without one the name starts from Default, and only the OVNLaunchScreen storyboard gives
  // LaunchStoryboard.
  std::vector<Case> cases = {
      {launch, 1, both, d667, "LaunchImage-800-667h"},
      {launch, 1, both, d736, "LaunchImage-800-Portrait-736h"},
      {launch, 3, both, d736, "LaunchImage-800-Landscape-736h"},
      {launch, 1, both, d812, "LaunchImage-1100-Portrait-2436h"},
      {launch, 1, land, d812, "LaunchImage-1100-Portrait-Landscape-2436h"},
      {launch, 1, portrait, d812, "LaunchImage-1100-Portrait-2436h"},
      {launch, 1, both, d480, "LaunchImage-700"},
      {launch, 1, both, d568, "LaunchImage-700-568h"},
      {launch, 1, both, pad, "LaunchImage-700-Portrait"},
      {"", 3, both, pad, "Default-Landscape"},
      {"", 1, land, pad, "Default-Landscape"},
      {"", 3, portrait, pad, "Default-Portrait"},
      {"", 1, both, other, "Default"},
      {"<key>UILaunchImageFile</key><string>Splash</string>", 1, both, d568, "Splash-568h"},
      {"<key>UILaunchStoryboardName</key><string>OVNLaunchScreen</string>", 3, both, pad,
       "LaunchStoryboard"},
      {"<key>UILaunchStoryboardName</key><string>Main</string>", 1, both, other, "Default"},
  };
  for (const auto& c : cases) {
    // getImageName is static but reads the bundle's keys, so they are set before each case.
    bundle.setKeys(c.keys);
    EXPECT_EQ(OVNSplashScreen::getImageName(c.orientation, c.mask, c.device), c.name) << c.name;
  }
}

TEST_F(OVNSplashScreenTest, LandscapeSmallPhoneTurnsTheImageATabletDoesNot) {
  writeImage(bundle.path() / "Default-568h.png", 320, 568);
  writeImage(bundle.path() / "Default-Landscape.png", 1024, 768);
  writeImage(bundle.path() / "Default-Portrait.png", 1024, 768);
  // A phone in landscape gets the 568-high image turned a quarter so it fills 568 x 320.
  platform::Application::shared().setStatusBarOrientation(
      platform::InterfaceOrientation::LandscapeLeft);
  start();
  auto view = plugin->imageView();
  EXPECT_EQ(view->quarterTurns(), 1);
  EXPECT_EQ(view->frame(), Rect(0, 0, 568, 320));

  // After the reset the status-bar orientation is set again, now with a landscape device profile
  // too, for a 768 x 1024 pad.
  platform::Application::shared().reset();
  platform::Application::shared().setStatusBarOrientation(
      platform::InterfaceOrientation::LandscapeLeft);
  platform::DeviceProfile p = saved;
  p.orientation = platform::DeviceOrientation::LandscapeLeft;
  platform::Device::current().setProfile(p);
  start(json::object(), "", {768, 1024}, platform::UserInterfaceIdiom::Pad);
  view = plugin->imageView();
  ASSERT_TRUE(view->image());
  // On the pad the landscape image is shown unturned at its own 1024 x 768.
  EXPECT_EQ(view->quarterTurns(), 0);
  EXPECT_EQ(view->frame(), Rect(0, 0, 1024, 768));
}

TEST_F(OVNSplashScreenTest, TheLaunchScreenFillsTheWindowAndAMissingImageIsLogged) {
  // A 100 x 100 launch-screen picture is stretched over the full 320 x 568 window with aspect
  // fill.
  writeImage(bundle.path() / "LaunchStoryboard.png", 100, 100);
  start(json::object(), "<key>UILaunchStoryboardName</key><string>OVNLaunchScreen</string>");
  EXPECT_EQ(plugin->imageView()->frame(), Rect(0, 0, 320, 568));
  EXPECT_EQ(plugin->imageView()->contentMode(), platform::ContentMode::ScaleAspectFill);

  platform::LogCapture capture(true);
  // A launch-image name not found in the bundle is logged with the -568h suffix this screen adds;
  // the splash still covers the page without a picture and keeps holding touches.
  start(json::object(), "<key>UILaunchImageFile</key><string>../../etc/passwd</string>");
  EXPECT_TRUE(capture.contains(
      "WARNING: The splashscreen image named ../../etc/passwd-568h was not found"));
  EXPECT_FALSE(plugin->imageView()->image());
  EXPECT_FALSE(controller->view()->isUserInteractionEnabled());
}

}  // namespace
