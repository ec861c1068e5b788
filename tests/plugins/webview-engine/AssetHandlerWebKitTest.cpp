// The content server under real WebKitGTK: a page with a script and an image served through
// the handler, a byte range fetched by the page, and a switch to a snapshot folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewGtk.h"
#include "plugins/webview-engine/OVNLocalServer.h"
#include "plugins/webview-engine/VRNAssetHandler.h"
#include "tests/plugins/webview-engine/ContentServerFixture.h"
#include "tests/support/RecordingCommandDelegate.h"
#include "tests/support/SourceDir.h"

namespace {

using nlohmann::json;

constexpr double kWait = 60.0;

class AssetHandlerWebKitTest : public ::testing::Test {
 protected:
  // GTK is initialised once for the whole suite. gtk_init_check returns false when no display can
  // be opened, and the assertion then fails the suite setup.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  void SetUp() override {
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(kBundle));
    platform::UserDefaults::resetAll();
    server = OVNLocalServer::create(json::object());
    auto configuration = platform::WebViewConfiguration::create();
    // The handler is registered on the configuration before the view is built from that
    // configuration, so the view sends every request of the server's scheme to the handler.
    ASSERT_TRUE(configuration->setURLSchemeHandler(server->handler(), server->scheme()));
    view = platform::WebView::create(platform::Rect(0, 0, 400, 300), configuration);
    // The offscreen window gives the view a realised parent at 400 by 300 without putting a window
    // on screen.
    window = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 300);
    gtk_container_add(GTK_CONTAINER(window), platform::gtkWidget(*view));
    gtk_widget_show_all(window);
  }

  void TearDown() override {
    // The view is released first, and then the window it sits in is destroyed.
    view.reset();
    if (window) gtk_widget_destroy(window);
    // Defaults and the bundle path are cleared so that the next test starts from the state SetUp
    // expects.
    platform::UserDefaults::resetAll();
    platform::Bundle::setMainBundlePath("");
  }

  // Evaluates `script` again on each turn until it gives `expected`.
  bool waitForValue(const std::string& script, const json& expected) {
    // inFlight keeps one evaluation outstanding at a time. matched stops new evaluations once the
    // expected value has been seen.
    bool inFlight = false;
    bool matched = false;
    std::optional<json> last;
    bool finished = platform::MainQueue::runUntil(
        [&] {
          if (!inFlight && !matched) {
            inFlight = true;
            view->evaluateJavaScript(script, [&](std::optional<json> value, auto) {
              inFlight = false;
              last = value;
              // The comparison is between json values, so "www" matches only a string and 3
              // matches only a number.
              matched = value == expected;
            });
          }
          return matched;
        },
        kWait);
    // After a timeout an evaluation may still be pending, and its callback writes to these locals
    // by reference. Draining until it returns keeps the callback from writing into a finished
    // frame.
    platform::MainQueue::runUntil([&] { return !inFlight; }, kWait);
    // On failure the last result is reported, or "nothing" when no evaluation returned a value.
    if (!finished) ADD_FAILURE() << script << " gave " << (last ? last->dump() : "nothing");
    return finished;
  }

  platform::ScopedTestHome home;
  std::shared_ptr<OVNLocalServer> server;
  std::shared_ptr<platform::WebView> view;
  GtkWidget* window = nullptr;
};

TEST_F(AssetHandlerWebKitTest, LoadsAPageWithItsScriptAndImage) {
  view->loadRequest(platform::URLRequest::withURL(server->localServer()));
  // window.appScript can only be set by the page's script, so this value shows the script was
  // served through the handler.
  EXPECT_TRUE(waitForValue("window.appScript", "www"));
  // The value -1 means the image has not finished loading and the poll continues. A naturalWidth
  // of 3 shows the image arrived and decoded.
  EXPECT_TRUE(
      waitForValue("(function(){var i=document.getElementById('logo');"
                   "return i.complete?i.naturalWidth:-1})()",
                   3));
  // The loaded address is the bare origin, with no trailing slash.
  EXPECT_TRUE(waitForValue("location.href", "vorna://localhost"));

  // Every task is answered at once, so a stop has nothing to cancel.
  platform::LogCapture log(true);
  server->handler()->stopURLSchemeTask(*view, nullptr);
  EXPECT_THAT(log.lines(), ::testing::ElementsAre("stop"));
}

TEST_F(AssetHandlerWebKitTest, ThePageFetchesAByteRangeOfMedia) {
  view->loadRequest(platform::URLRequest::withURL(server->localServer() + "/"));
  // The blank document before the first load is complete too.
  ASSERT_TRUE(
      waitForValue("document.readyState + ' ' + location.href", "complete vorna://localhost/"));
  // Relative paths resolve against the served origin. A rejected fetch stores its error as a
  // string, so a failed wait prints the error.
  view->evaluateJavaScript(
      "fetch('/clip.mp4',{headers:{Range:'bytes=2-5'}}).then(function(r){"
      "return r.text().then(function(t){window.ranged=[r.status,"
      "r.headers.get('Content-Range'),t];});}).catch(function(e){window.ranged=String(e);});");
  // The range 2-5 is inclusive, so four bytes come back: status 206, "2345", and a Content-Range
  // that names the ten-byte total.
  EXPECT_TRUE(waitForValue("window.ranged", json::array({206, "bytes 2-5/10", "2345"})));
  // A path that climbs above the root is answered 404, both in plain form and with the dots
  // percent-encoded.
  view->evaluateJavaScript(
      "fetch('/../secret.txt').then(function(r){window.outside=r.status;});"
      "fetch('/%2E%2E/secret.txt').then(function(r){window.encoded=r.status;});");
  EXPECT_TRUE(waitForValue("window.outside", 404));
  EXPECT_TRUE(waitForValue("window.encoded", 404));
}

// WebKit writes schemes in lower case: a capitalised iosScheme still serves the app.
TEST_F(AssetHandlerWebKitTest, ACapitalisedSchemeServesThePage) {
  // The settings key is "iosscheme" with a capital V in its value, yet the origin comes out lower
  // case.
  server = OVNLocalServer::create(json{{"iosscheme", "Vorna"}});
  EXPECT_EQ(server->localServer(), "vorna://localhost");
  auto configuration = platform::WebViewConfiguration::create();
  ASSERT_TRUE(configuration->setURLSchemeHandler(server->handler(), server->scheme()));
  // The old view is taken out before the new one is added, because a GtkWindow holds a single
  // child.
  gtk_container_remove(GTK_CONTAINER(window), platform::gtkWidget(*view));
  view = platform::WebView::create(platform::Rect(0, 0, 400, 300), configuration);
  gtk_container_add(GTK_CONTAINER(window), platform::gtkWidget(*view));
  gtk_widget_show_all(window);
  // The load uses the capitalised scheme exactly as it was configured.
  view->loadRequest(platform::URLRequest::withURL("Vorna://localhost/index.html"));
  EXPECT_TRUE(waitForValue("window.appScript", "www"));
}

// WebKit leaves "{ } | ^ `" raw in a query; the file is served all the same.
TEST_F(AssetHandlerWebKitTest, AQueryAsWebKitWritesItIsServed) {
  view->loadRequest(platform::URLRequest::withURL(server->localServer() + "/"));
  ASSERT_TRUE(
      waitForValue("document.readyState + ' ' + location.href", "complete vorna://localhost/"));
  // The query carries braces, a pipe, a caret and a backtick unescaped. A status of 200 shows the
  // query did not stop the file from being found.
  view->evaluateJavaScript(
      "fetch('/clip.mp4?v={1}|^`').then(function(r){window.loose=r.status;});");
  EXPECT_TRUE(waitForValue("window.loose", 200));
}

TEST_F(AssetHandlerWebKitTest, SetServerBasePathReloadsTheRootFromTheSnapshot) {
  // The snapshot folder is created under the server's snapshots path, since setServerBasePath
  // accepts only folders there.
  const std::string snapshot = OVNLocalServer::snapshotsPath() + "/build-2";
  std::filesystem::create_directories(snapshot);
  ASSERT_TRUE(platform::FileUtil::writeAtomically(
      snapshot + "/index.html", "<!DOCTYPE html><title>snapshot</title><p>new build</p>"));
  // The view starts on a subpage of the bundle, whose title is "www", so the later reload can be
  // told apart from the first load.
  view->loadRequest(platform::URLRequest::withURL(server->localServer() + "/about"));
  ASSERT_TRUE(waitForValue("document.title", "www"));

  testsupport::RecordingCommandDelegate delegate;
  delegate.backgroundAtOnce = true;
  // Passing the view lets the server reload it.
  server->setServerBasePath(
      delegate, OVNInvokedUrlCommand(json::array({snapshot}), "1", "Engine", "setServerBasePath"),
      view.get());
  // A successful switch sends no answer to the delegate.
  EXPECT_TRUE(delegate.sent.empty());
  // The view ends at the bare origin showing the snapshot's title, not at "/about".
  EXPECT_TRUE(waitForValue("document.title + ' ' + location.href", "snapshot vorna://localhost"));
}

}  // namespace
