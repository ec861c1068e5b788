/*
 * Exercises OVNVornaKeyboard under GTK with a simulated window, web view, keyboard and manual
 * clock. The fixture saves the device profile and resets the shared Application, Keyboard and
 * TextInputRoles. start() builds a 320x480 screen with a web view under the status bar, passes
 * preferences through the delegate's settings and initialises the plugin. JavaScript the plugin
 * evaluates is captured by ScriptRecorder and collected with takeScripts. advance moves the manual
 * clock and drains the main queue, so delayed work fires in step. The tests cover resize modes,
 * repeated and cancelled events, style and accessory-bar preferences and actions, the scroll lock
 * and the fallback engine.
 */
#include "plugins/keyboard/OVNVornaKeyboard.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextInputRoles.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewConfiguration.h"
#include "tests/support/RecordingCommandDelegate.h"
#include "tests/support/RecordingEngine.h"

namespace {

using nlohmann::json;
using platform::Keyboard;
using platform::Rect;
using platform::TextInputRole;
using platform::TextInputRoles;

// Records both evalJs overloads in call order instead of running them; other sends are still
// recorded by the base class.
class ScriptRecorder : public testsupport::RecordingCommandDelegate {
 public:
  std::vector<std::string> scripts;
  void evalJs(const std::string& js) override { scripts.push_back(js); }
  void evalJs(const std::string& js, bool) override { scripts.push_back(js); }
};

// A scroll delegate distinct from the plugin, used to check that the lock hands the delegate slot
// back.
class OtherDelegate : public platform::ScrollViewDelegate {};

class OVNVornaKeyboardTest : public ::testing::Test {
 protected:
  // GTK is initialised once for the whole suite; every test fails if gtk_init_check cannot
  // initialise it.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
  void SetUp() override {
    // The profile is saved before any test changes it, so TearDown can restore it.
    saved = platform::Device::current().profile();
    platform::Application::shared().reset();
    Keyboard::shared().reset();
    TextInputRoles::shared().reset();
  }
  void TearDown() override {
    plugin.reset();
    window.reset();
    Keyboard::shared().reset();
    TextInputRoles::shared().reset();
    platform::Application::shared().reset();
    platform::Device::current().setProfile(saved);
  }
  // bar sets the status-bar height in the device profile. webKit false marks the web view as
  // standing for "UIWebView", which the plugin treats as the fallback engine. It may be called
  // again within a test, which replaces the window, web view and plugin.
  void start(json settings = json::object(), double bar = 20, bool webKit = true) {
    platform::DeviceProfile p = saved;
    p.screenSize = {320, 480};
    p.statusBarHeight = bar;
    platform::Device::current().setProfile(p);
    window = platform::Window::create();
    auto root = platform::ViewController::create();
    root->setView(platform::View::create(window->bounds()));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    web =
        platform::WebView::create(Rect(0, 20, 320, 460), platform::WebViewConfiguration::create());
    if (!webKit) web->setStandsForClass("UIWebView");
    root->view()->addSubview(web);
    engine->view = web;
    delegate->settingsValue = std::move(settings);
    plugin = std::make_shared<OVNVornaKeyboard>();
    plugin->setCommandDelegate(delegate);
    plugin->setWebViewEngine(engine);
    plugin->pluginInitialize();
  }
  // Every command uses callback id "cb"; the default argument list is empty.
  void call(const std::string& action, json args = json::array()) {
    plugin->actionFor(action)(
        std::make_shared<OVNInvokedUrlCommand>(std::move(args), "cb", "Keyboard", action));
    platform::MainQueue::runUntilIdle();
  }
  // Moves time forward, then runs whatever became due on the main queue.
  void advance(double seconds) {
    clock.advance(seconds);
    platform::MainQueue::runUntilIdle();
  }
  // Returns the scripts recorded so far and clears them, so each check sees only new output.
  std::vector<std::string> takeScripts() {
    auto out = delegate->scripts;
    delegate->scripts.clear();
    return out;
  }

  platform::ScopedManualClock clock;
  platform::DeviceProfile saved;
  std::shared_ptr<platform::Window> window;
  std::shared_ptr<platform::WebView> web;
  std::shared_ptr<testsupport::RecordingEngine> engine =
      std::make_shared<testsupport::RecordingEngine>();
  std::shared_ptr<ScriptRecorder> delegate = std::make_shared<ScriptRecorder>();
  std::shared_ptr<OVNVornaKeyboard> plugin;
};

TEST_F(OVNVornaKeyboardTest, ModesAgainstStatusBarHeights) {
  struct Case {
    std::string mode;
    double bar;
    std::string script;  // empty: native
    double webHeight;
  };
  // Native mode sends no resize script and shrinks the web view to 460 - 300 = 160. Body and vorna
  // keep it at 460 and send a resize instead: 300 with a 20-point bar, 320 with a 40-point bar.
  // Vorna targets the vrn-app element rather than the body.
  std::vector<Case> cases = {
      {"native", 20, "", 160},
      {"native", 40, "", 160},
      {"body", 20, "Keyboard.fireOnResize(300, 480, document.body);", 460},
      {"body", 40, "Keyboard.fireOnResize(320, 480, document.body);", 460},
      {"vorna", 40, "Keyboard.fireOnResize(320, 480, document.querySelector('vrn-app'));", 460},
  };
  for (const auto& c : cases) {
    start({{"keyboardresizemode", c.mode}}, c.bar);
    takeScripts();
    Keyboard::shared().show(300, 0.25);  // no bar: the plugin removed it
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(takeScripts(), (std::vector<std::string>{"Keyboard.fireOnShowing(300);"}));
    // The 0.25 s animation ends, bringing fireOnShow.
    advance(0.25);
    EXPECT_EQ(takeScripts(), (std::vector<std::string>{"Keyboard.fireOnShow(300);"}));
    // 0.25 + 0.19 = 0.44 s is still before the 0.45 s mark, so nothing yet.
    advance(0.19);
    EXPECT_TRUE(takeScripts().empty());
    advance(0.02);  // the animation plus 0.2 s
    auto scripts = takeScripts();
    if (c.script.empty()) {
      EXPECT_TRUE(scripts.empty()) << c.mode;
    } else {
      EXPECT_EQ(scripts, std::vector<std::string>{c.script}) << c.mode << " " << c.bar;
    }
    EXPECT_EQ(web->frame().height(), c.webHeight) << c.mode << " " << c.bar;
    // The padding follows the keyboard height in every mode.
    EXPECT_EQ(plugin->paddingBottom(), 300);
    // Clears the keyboard before the next case; start() makes a new plugin.
    Keyboard::shared().reset();
  }
}

TEST_F(OVNVornaKeyboardTest, EqualHeightsAreIgnoredAndAQuickShowCancelsTheHidingEvent) {
  start({{"keyboardresizemode", "body"}});
  platform::LogCapture log(true);
  // The end frame sits at y 180 with height 300, so it ends at the 480-point screen bottom; the
  // duration is 0.25 s.
  json info = {{platform::kKeyboardFrameEndUserInfoKey,
                {{"x", 0}, {"y", 180}, {"width", 320}, {"height", 300}}},
               {platform::kKeyboardAnimationDurationUserInfoKey, 0.25}};
  for (int i = 0; i < 2; ++i) {
    platform::NotificationCenter::defaultCenter().post(platform::kKeyboardWillShowNotification,
                                                       nullptr, info);
    advance(0.5);
  }
  // The second notification, with the same height, does not update the frame again.
  EXPECT_EQ(log.count("OVNVornaKeyboard: updating frame"), 1u);
  Keyboard::shared().show(300, 0);
  advance(0.5);
  takeScripts();
  // Hiding and showing in the same turn cancels the hiding event, and only a hide event goes out.
  Keyboard::shared().hide(0);
  Keyboard::shared().show(300, 0);
  advance(0.3);
  auto scripts = takeScripts();
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "Keyboard.fireOnHiding();"), 0);
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "Keyboard.fireOnHide();"), 1);
  // A plain hide then sends fireOnHiding and clears the padding.
  Keyboard::shared().hide(0);
  advance(0.1);
  scripts = takeScripts();
  EXPECT_EQ(std::count(scripts.begin(), scripts.end(), "Keyboard.fireOnHiding();"), 1);
  EXPECT_EQ(plugin->paddingBottom(), 0);
}

TEST_F(OVNVornaKeyboardTest, ResizeModesFromPreferenceAndAction) {
  platform::LogCapture log(true);
  // An unknown mode falls back to Native and logs it as mode 1.
  start({{"keyboardresizemode", "unknown"}});
  EXPECT_EQ(plugin->keyboardResizes(), OVNVornaKeyboard::Native);
  EXPECT_TRUE(log.contains("OVNVornaKeyboard: resize mode 1"));
  call("setResizeMode", {"body"});
  EXPECT_EQ(plugin->keyboardResizes(), OVNVornaKeyboard::Body);
  // An empty list and a non-string argument leave the mode unchanged.
  call("setResizeMode", json::array());
  call("setResizeMode", {5});
  EXPECT_EQ(plugin->keyboardResizes(), OVNVornaKeyboard::Body);
  // The capitalised "Native" maps to None.
  call("setResizeMode", {"Native"});
  EXPECT_EQ(plugin->keyboardResizes(), OVNVornaKeyboard::None);
  // keyboardresize false gives None regardless of the mode, and logs "no resize".
  start({{"keyboardresize", false}});
  EXPECT_EQ(plugin->keyboardResizes(), OVNVornaKeyboard::None);
  EXPECT_TRUE(log.contains("OVNVornaKeyboard: no resize"));
}

TEST_F(OVNVornaKeyboardTest, StylePreferenceIsTakenAsWrittenTheActionLowerCases) {
  // Shows the keyboard, reads its appearance, then resets it so the next check starts hidden.
  auto shown = [] {
    Keyboard::shared().show(200, 0);
    platform::MainQueue::runUntilIdle();
    auto appearance = Keyboard::shared().appearance();
    Keyboard::shared().reset();
    return appearance;
  };
  start();
  EXPECT_EQ(shown(), platform::KeyboardAppearance::Light);
  // The preference is compared as written, so "Dark" with a capital leaves the keyboard Light; the
  // action lower-cases, so the same word turns it Dark.
  start({{"keyboardstyle", "Dark"}});
  EXPECT_EQ(shown(), platform::KeyboardAppearance::Light);
  call("keyboardStyle", {"Dark"});
  EXPECT_EQ(shown(), platform::KeyboardAppearance::Dark);
  // A non-string or missing argument sets the style to "light".
  call("keyboardStyle", {7});
  EXPECT_EQ(plugin->keyboardStyle(), "light");
  call("keyboardStyle", json::array());
  EXPECT_EQ(plugin->keyboardStyle(), "light");
  // The keyboardappearancedark preference alone yields Dark.
  start({{"keyboardappearancedark", true}});
  EXPECT_EQ(shown(), platform::KeyboardAppearance::Dark);
}

TEST_F(OVNVornaKeyboardTest, AbsentRolesAndTheAccessoryBar) {
  // With the WebKit content role absent, the style still reaches the text-input traits, and no
  // getter is installed on the missing role.
  TextInputRoles::shared().setPresent(TextInputRole::WebKitContentView, false);
  start({{"keyboardstyle", "dark"}});
  EXPECT_EQ(TextInputRoles::shared().appearanceFor(TextInputRole::TextInputTraits),
            platform::KeyboardAppearance::Dark);
  EXPECT_FALSE(TextInputRoles::shared().appearanceGetter(TextInputRole::WebKitContentView));

  TextInputRoles::shared().reset();
  start({{"hidekeyboardformaccessorybar", false}});
  Keyboard::shared().show(200, 0);
  // 244 = 200 keyboard plus the 44-point accessory bar, which stays when its preference is false.
  EXPECT_EQ(Keyboard::shared().frame().height(), 244);
  Keyboard::shared().reset();
  call("hideFormAccessoryBar", {true});
  EXPECT_EQ(delegate->sent.back().message, json(true));
  Keyboard::shared().show(200, 0);
  EXPECT_EQ(Keyboard::shared().frame().height(), 200);
  Keyboard::shared().reset();
  // A call without an argument answers true.
  call("hideFormAccessoryBar", json::array());
  EXPECT_EQ(delegate->sent.back().message, json(true));
  // A string argument answers false and brings the bar back.
  call("hideFormAccessoryBar", {"yes"});  // not a number: false
  EXPECT_EQ(delegate->sent.back().message, json(false));
  Keyboard::shared().show(200, 0);
  EXPECT_EQ(Keyboard::shared().frame().height(), 244);
}

TEST_F(OVNVornaKeyboardTest, TheScrollLockHoldsThePageAndGivesTheDelegatePlaceBack) {
  start();  // ScrollEnabled defaults to false: locked
  auto scroll = web->scrollView();
  EXPECT_TRUE(plugin->disableScroll());
  EXPECT_FALSE(scroll->isScrollEnabled());
  scroll->setContentSize({320, 2000});
  scroll->setContentOffset({0, 50});
  // While locked, the page is held at offset 0 even after an offset of 50 is set.
  EXPECT_EQ(scroll->contentOffset(), (platform::Point{0, 0}));

  call("disableScroll", {false});
  EXPECT_TRUE(scroll->isScrollEnabled());
  // Unlocking enables scrolling and leaves no delegate, since none was set before the lock.
  EXPECT_EQ(scroll->delegate(), nullptr);

  // The page layer takes the place; a lock and unlock give it back.
  auto layer = std::make_shared<OtherDelegate>();
  scroll->setDelegate(layer);
  // The lock takes the delegate slot from the layer; locking twice keeps the plugin there.
  call("disableScroll", {true});
  call("disableScroll", {true});
  EXPECT_EQ(scroll->delegate().get(), static_cast<platform::ScrollViewDelegate*>(plugin.get()));
  // A null argument leaves the scroll locked.
  call("disableScroll", {nullptr});
  EXPECT_TRUE(plugin->disableScroll());
  // Unlocking restores the layer that the lock displaced.
  call("disableScroll", {false});
  EXPECT_EQ(scroll->delegate(), layer);
  // An unlock never clears a delegate another set after the lock.
  call("disableScroll", {true});
  auto later = std::make_shared<OtherDelegate>();
  scroll->setDelegate(later);
  call("disableScroll", {false});
  EXPECT_EQ(scroll->delegate(), later);
}

TEST_F(OVNVornaKeyboardTest, WithTheFallbackEngineOnlyEventsGoOut) {
  platform::LogCapture log(true);
  // Body mode with the fallback engine: a warning is logged, and only the showing and show events
  // go out, with no resize script and no padding.
  start({{"keyboardresizemode", "body"}}, 20, false);
  EXPECT_FALSE(plugin->isWK());
  EXPECT_TRUE(log.contains("OVNVornaKeyboard: WARNING!!: Keyboard plugin works better with WK"));
  Keyboard::shared().show(300, 0);
  advance(0.5);
  EXPECT_EQ(takeScripts(), (std::vector<std::string>{"Keyboard.fireOnShowing(300);",
                                                     "Keyboard.fireOnShow(300);"}));
  EXPECT_EQ(plugin->paddingBottom(), 0);
}

}  // namespace
