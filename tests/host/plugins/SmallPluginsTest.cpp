// The open-URL handler, the logger and the gesture handler.
#include <gtest/gtest.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/plugins/OVNGestureHandler.h"
#include "host/plugins/OVNHandleOpenURL.h"
#include "host/plugins/OVNLogger.h"
#include "platform/foundation/Log.h"
#include "platform/ui/ScrollView.h"
#include "tests/support/RecordingCommandDelegate.h"
#include "tests/support/RecordingEngine.h"

namespace {

using testsupport::RecordingCommandDelegate;
using testsupport::RecordingEngine;

std::string openScript(const std::string& literal) {
  return "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === "
         "'function') { handleOpenURL(" +
         literal + ");}});";
}

// Posts the open-URL notification with the URL under "url" in the user info, the route by which
// the plugin learns of a link.
void deliverURL(const std::string& url) {
  platform::NotificationCenter::defaultCenter().post(OVNPluginHandleOpenURLNotification, nullptr,
                                                     {{"url", url}});
}

void pageDidLoad() {
  platform::NotificationCenter::defaultCenter().post(OVNPageDidLoadNotification);
}

// The plugin is made and initialized in its member initializer, which runs after `engine` is set
// because members are initialized in declaration order.
class HandleOpenURLTest : public ::testing::Test {
 protected:
  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::shared_ptr<OVNHandleOpenURL> plugin = [this] {
    auto made = OVNPlugin::createWithEngine<OVNHandleOpenURL>(engine);
    made->pluginInitialize();
    return made;
  }();
};

// A URL that arrives before any page load is kept in `url()` and evaluated on the first load;
// after that `url()` is empty and `pageLoaded()` is set.
TEST_F(HandleOpenURLTest, UrlBeforeTheFirstLoadWaitsForIt) {
  deliverURL("myapp://open/item?id=7");
  EXPECT_TRUE(engine->scripts.empty());
  pageDidLoad();
  EXPECT_EQ(engine->scripts, std::vector<std::string>{openScript("\"myapp://open/item?id=7\"")});
  EXPECT_FALSE(plugin->url());
  EXPECT_TRUE(plugin->pageLoaded());
}

// Once the page has loaded, a URL is evaluated at once, and a later load does not send it again,
// so the count stays at one.
TEST_F(HandleOpenURLTest, UrlAfterTheFirstLoadIsHandedOverAtOnce) {
  pageDidLoad();
  EXPECT_TRUE(engine->scripts.empty());
  deliverURL("myapp://later");
  EXPECT_EQ(engine->scripts, std::vector<std::string>{openScript("\"myapp://later\"")});
  pageDidLoad();
  EXPECT_EQ(engine->scripts.size(), 1u);
}

TEST_F(HandleOpenURLTest, OnlyTheLastWaitingUrlIsHandedOver) {
  deliverURL("myapp://first");
  deliverURL("myapp://second");
  pageDidLoad();
  EXPECT_EQ(engine->scripts, std::vector<std::string>{openScript("\"myapp://second\"")});
}

TEST_F(HandleOpenURLTest, UrlEntersTheScriptAsAStringLiteral) {
  pageDidLoad();
  // The expected scripts show a double quote arriving percent-encoded as %22, while single quotes,
  // parentheses and slashes stay as written; each URL stays inside one double-quoted literal.
  deliverURL("myapp://x?a=');alert(1)//&b=\"");
  deliverURL("myapp://x?a=%22);alert(1)//");
  EXPECT_EQ(engine->scripts,
            (std::vector<std::string>{openScript("\"myapp://x?a=');alert(1)//&b=%22\""),
                                      openScript("\"myapp://x?a=%22);alert(1)//\"")}));
}

TEST_F(HandleOpenURLTest, UrlsAsWebKitWritesThemAreHandedOverAndNoUrlKeepsTheWaitingOne) {
  // Braces, pipe and caret come out percent-encoded; "not a url" leaves the first URL waiting, so
  // that URL is the one evaluated.
  deliverURL("myapp://open?q={a}|b^c");
  deliverURL("not a url");
  pageDidLoad();
  EXPECT_EQ(engine->scripts,
            std::vector<std::string>{openScript("\"myapp://open?q=%7Ba%7D%7Cb%5Ec\"")});
}

TEST_F(HandleOpenURLTest, NothingIsEvaluatedWithoutAnEngine) {
  // With the fixture's engine released, a URL delivered after load is not kept in `url()`.
  engine.reset();
  pageDidLoad();
  deliverURL("myapp://gone");
  EXPECT_FALSE(plugin->url());
}

// `arguments` is the command's argument array, level first and message second; `line` is the one
// log line expected.
struct LogCase {
  nlohmann::json arguments;
  std::string line;
};

class LoggerLines : public ::testing::TestWithParam<LogCase> {};

TEST_P(LoggerLines, OneLinePerCall) {
  auto logger = std::make_shared<OVNLogger>();
  // An empty action would mean the logger has no "logLevel" action, so the test stops here.
  auto action = logger->actionFor("logLevel");
  ASSERT_TRUE(action);
  platform::LogCapture capture(true);
  action(std::make_shared<OVNInvokedUrlCommand>(GetParam().arguments, "Logger1", "Console",
                                                "logLevel"));
  EXPECT_EQ(capture.lines(), std::vector<std::string>{GetParam().line});
}

// "LOG" prints the message bare; any other level, including lowercase "log", is prefixed with
// "LEVEL: "; a number prints as its JSON text; control characters in either part appear as
// escapes.
INSTANTIATE_TEST_SUITE_P(Table, LoggerLines,
                         ::testing::Values(LogCase{{"LOG", "hello"}, "hello"},
                                           LogCase{{"WARN", "careful"}, "WARN: careful"},
                                           LogCase{{"log", "lower"}, "log: lower"},
                                           LogCase{{"ERROR", 42}, "ERROR: 42"},
                                           // Page text cannot end the line and forge another.
                                           LogCase{{"LOG", "a\nERROR forged\r\tb\x1b[31m"},
                                                   "a\\nERROR forged\\r\\tb\\x1b[31m"},
                                           LogCase{{"INFO\nX", "m"}, "INFO\\nX: m"}));

// `minimumPressDuration` is compared exactly, so the table holds the float values as widened to
// double.
struct GestureCase {
  nlohmann::json settings;
  bool installed;
  double minimumPressDuration;
};

class GestureSettings : public ::testing::TestWithParam<GestureCase> {};

TEST_P(GestureSettings, RecognizerFollowsThePreferences) {
  auto engine = std::make_shared<RecordingEngine>();
  auto scroll = platform::ScrollView::create();
  auto content = platform::View::create();
  // The first subview is a plain view and the second a scroll view holding `content`; the
  // recognizer is expected on `content`, not on the first subview.
  engine->view->addSubview(platform::View::create());
  engine->view->addSubview(scroll);
  scroll->addSubview(content);
  auto delegate = std::make_shared<RecordingCommandDelegate>();
  delegate->settingsValue = GetParam().settings;
  auto plugin = OVNPlugin::createWithEngine<OVNGestureHandler>(engine);
  plugin->setCommandDelegate(delegate);
  plugin->pluginInitialize();
  if (!GetParam().installed) {
    EXPECT_FALSE(plugin->lpgr());
    return;
  }
  auto recognizer = plugin->lpgr();
  ASSERT_TRUE(recognizer);
  EXPECT_EQ(recognizer->minimumPressDuration(), GetParam().minimumPressDuration);
  EXPECT_EQ(recognizer->allowableMovement(), 200);
  EXPECT_EQ(recognizer->view(), content);
  // A held press is taken from the page; a short or wandering one is not.
  EXPECT_TRUE(recognizer->press(0.5, 10));
  EXPECT_FALSE(recognizer->press(0.1, 10));
  EXPECT_FALSE(recognizer->press(0.5, 250));
}

// Only a true long-press key installs the recognizer, and both "true" and "YES" count; a true
// 3D-touch key on its own does nothing, but together with it the duration drops from about 0.45 to
// about 0.15.
INSTANTIATE_TEST_SUITE_P(
    Table, GestureSettings,
    ::testing::Values(
        GestureCase{nlohmann::json::object(), false, 0},
        GestureCase{{{"suppresseslongpressgesture", "false"}}, false, 0},
        GestureCase{{{"suppresseslongpressgesture", "false"}, {"suppresses3dtouchgesture", "true"}},
                    false,
                    0},
        GestureCase{{{"suppresseslongpressgesture", "true"}}, true, 0.44999998807907104},
        GestureCase{{{"suppresseslongpressgesture", "YES"}, {"suppresses3dtouchgesture", "1"}},
                    true,
                    0.15000000596046448}));

// With no subviews, the recognizer is still made but has no view, and the log line says why.
TEST(GestureHandlerTest, WebViewWithoutSubviewsLogsAndAttachesNothing) {
  auto engine = std::make_shared<RecordingEngine>();
  auto delegate = std::make_shared<RecordingCommandDelegate>();
  delegate->settingsValue = {{"suppresseslongpressgesture", "true"}};
  auto plugin = OVNPlugin::createWithEngine<OVNGestureHandler>(engine);
  plugin->setCommandDelegate(delegate);
  platform::LogCapture capture(true);
  plugin->pluginInitialize();
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{"No webview subviews found, not applying the longpress fix."});
  ASSERT_TRUE(plugin->lpgr());
  EXPECT_FALSE(plugin->lpgr()->view());
}

// With subviews but no scroll view among them, nothing is logged and no view is attached, so even
// a 1 s press with no movement is not taken.
TEST(GestureHandlerTest, NoScrollViewAmongSubviewsAttachesSilently) {
  auto engine = std::make_shared<RecordingEngine>();
  engine->view->addSubview(platform::View::create());
  auto delegate = std::make_shared<RecordingCommandDelegate>();
  delegate->settingsValue = {{"suppresseslongpressgesture", "true"}};
  auto plugin = OVNPlugin::createWithEngine<OVNGestureHandler>(engine);
  plugin->setCommandDelegate(delegate);
  platform::LogCapture capture(true);
  plugin->pluginInitialize();
  EXPECT_TRUE(capture.lines().empty());
  EXPECT_FALSE(plugin->lpgr()->view());
  EXPECT_FALSE(plugin->lpgr()->press(1, 0));
}

}  // namespace
