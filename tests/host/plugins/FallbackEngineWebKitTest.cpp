// The fallback engine in a real WebKit web view.
#include <gtk/gtk.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNCommandQueue.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "host/plugins/OVNHostPlugins.h"
#include "host/plugins/OVNUIWebViewEngine.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "tests/support/SourceDir.h"

namespace fs = std::filesystem;

namespace {

// A test plugin that answers "echo" with "echo: " followed by its first argument; any other action
// name falls back to the base lookup.
class FallbackEcho : public OVNPlugin {
 public:
  Action actionFor(const std::string& name) override {
    // The table is static, so it is built once and shared by all instances; bindAction ties the
    // member function to this object.
    static const ActionTable<FallbackEcho> table = {{"echo", &FallbackEcho::echo}};
    if (auto action = bindAction(this, table, name)) return action;
    return OVNPlugin::actionFor(name);
  }
  void echo(Command command) {
    // A missing or null first argument gives the empty default, so there is a string to read.
    std::string text = command->argumentAtIndex(0, "").get<std::string>();
    commandDelegate()->sendPluginResult(
        OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, "echo: " + text),
        command->callbackId());
  }
};

class FallbackEngineWebKitTest : public ::testing::Test {
 protected:
  // Runs once for the suite. GTK must be initialised before any web view exists, and the bridge,
  // host plugin and test plugin classes must be registered before a controller looks them up by
  // name.
  static void SetUpTestSuite() {
    gtk_init(nullptr, nullptr);
    registerBridgeClasses();
    registerHostPluginClasses();
    registerPluginClass<FallbackEcho>("FallbackEcho");
  }

  // Starts the host on a copy of the fixture bundle, with the page's bridge script.
  std::shared_ptr<OVNViewController> start(const std::string& fixture) {
    // The fixture is copied into the per-test home so the bridge script can be added beside it;
    // the copy then becomes the main bundle.
    std::string bundle = home.path() + "/App.app";
    fs::copy(std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/plugins/" + fixture, bundle,
             fs::copy_options::recursive);
    fs::copy_file(std::string(ORVANE_SOURCE_DIR) + "/plugins/webview-engine/www/orvane.js",
                  bundle + "/www/orvane.js");
    EXPECT_TRUE(platform::Bundle::setMainBundlePath(bundle));
    auto controller = OVNViewController::create();
    controller->loadViewIfNeeded();
    return controller;
  }

  // Clears the main bundle path so the next test starts from none.
  void TearDown() override { platform::Bundle::setMainBundlePath(""); }

  // The page's value of `expression`, once it is not null.
  static nlohmann::json waitForValue(OVNWebViewEngineProtocol& engine,
                                     const std::string& expression) {
    // Polls by evaluating the expression again and again. The inner loop waits, up to its limit of
    // 60, for each asynchronous evaluation's callback. The outer loop repeats until a non-null
    // value arrives or its own limit of 60 runs out, in which case null is returned.
    nlohmann::json value;
    platform::MainQueue::runUntil(
        [&] {
          bool done = false;
          engine.evaluateJavaScript(
              expression, [&](const nlohmann::json& result, const std::optional<std::string>&) {
                value = result;
                done = true;
              });
          platform::MainQueue::runUntil([&] { return done; }, 60);
          return !value.is_null();
        },
        60);
    return value;
  }

  platform::ScopedTestHome home;
};

// The page script calls FallbackEcho and stores the reply in window.answer, so seeing the reply
// proves the round trip through the bridge. The plugins are reset for the page load, and the file:
// load is reported as finished.
TEST_F(FallbackEngineWebKitTest, PageCallsArriveThroughBrelAndGetAnswers) {
  platform::LogCapture capture(true);
  auto controller = start("fallback-bundle");
  auto engine = std::dynamic_pointer_cast<OVNUIWebViewEngine>(controller->webViewEngine());
  ASSERT_TRUE(engine);
  EXPECT_TRUE(capture.contains("Using UIWebView"));
  EXPECT_EQ(waitForValue(*engine, "window.answer"), "echo: hello from the page");
  EXPECT_TRUE(capture.contains("Resetting plugins due to page load."));
  EXPECT_TRUE(capture.containsSubstring("Finished load of: file://"));
  // The bridge's navigations never become loads of their own.
  EXPECT_EQ(engine->uiWebViewDelegate()->state(), OVNUIWebViewDelegate::Loading);
  EXPECT_TRUE(engine->URL()->isFileURL());
}

// A failed load brings up the configured error URL. Here that URL is itself missing, so exactly
// two failure lines appear. Loading index.html afterwards must finish without a third failure,
// which shows the failing error page did not trigger itself again.
TEST_F(FallbackEngineWebKitTest, ErrorPageThatFailsItselfIsNotLoadedAgain) {
  platform::LogCapture capture(true);
  auto controller = start("fallback-bundle");
  auto engine = controller->webViewEngine();
  ASSERT_EQ(waitForValue(*engine, "window.answer"), "echo: hello from the page");
  controller->settings()["errorurl"] = "file:///nonexistent-orvane/error.html";
  // Counts the captured lines that start with the prefix; rfind with position 0 only matches at
  // the start.
  auto count = [&](const std::string& prefix) {
    size_t n = 0;
    for (const std::string& line : capture.lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  };
  const std::string failed = "Failed to load webpage with error: ";
  engine->loadRequest(
      OVNURLRequest::requestWithURL(*platform::Url::parse("file:///nonexistent-orvane/gone.html")));
  // The page fails, then its error page fails.
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return count(failed) == 2; }, 60));
  ASSERT_TRUE(capture.containsSubstring("Finished load of: file://"));
  // A page loaded now finishes with no further failure: the error page was not retried.
  std::optional<platform::Url> index =
      platform::Url::parse("file://" + home.path() + "/App.app/www/index.html");
  size_t finishedBefore = count("Finished load of: ");
  engine->loadRequest(OVNURLRequest::requestWithURL(*index));
  ASSERT_TRUE(platform::MainQueue::runUntil(
      [&] { return count("Finished load of: ") > finishedBefore; }, 60));
  EXPECT_EQ(count(failed), 2u);
}

TEST_F(FallbackEngineWebKitTest, LocalOriginNotAdmittedByTheDocumentLoadsNothing) {
  platform::LogCapture capture(true);
  auto controller = start("reject-bundle");
  auto engine = controller->webViewEngine();
  ASSERT_TRUE(engine);
  const std::string line =
      "ERROR Internal navigation rejected - <allow-navigation> not set for "
      "url='vorna://localhost/index.html'";
  EXPECT_TRUE(platform::MainQueue::runUntil([&] { return capture.contains(line); }, 60));
  // Drains pending main-queue work first, so any late load would show before the checks run.
  platform::MainQueue::runUntilIdle();
  std::optional<platform::Url> url = engine->URL();
  EXPECT_TRUE(!url || url->absoluteString() != "vorna://localhost/index.html");
  EXPECT_FALSE(capture.containsSubstring("Finished load of: vorna:"));
}

}  // namespace
