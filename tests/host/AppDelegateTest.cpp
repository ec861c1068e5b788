/*
 * Drives the application delegate through the shared platform singletons: it creates the delegate
 * by class name, launches it against a written or a fixture bundle, and checks the controller,
 * engine, log and event scripts that result. Every object here is reached through a shared
 * accessor. So each test relies on the HostTest fixture to reset the application, cache, cookie
 * and registry state before it runs.
 */
#include "tests/host/HostTestSupport.h"

#include "app/MainViewController.h"
#include "host/config/OVNConfigParser.h"
#include "tests/support/SourceDir.h"

namespace {

using hosttest::HostTest;
using hosttest::RecordingEngine;

// Creating the delegate alone, with no bundle and no launch, must already set the cookie policy
// and install the URL cache with these capacities and this disk path.
TEST_F(HostTest, MakingTheDelegateSetsCookiesAndTheUrlCache) {
  auto delegate =
      platform::ClassRegistry::shared().create<platform::ApplicationDelegate>("AppDelegate");
  ASSERT_TRUE(std::dynamic_pointer_cast<AppDelegate>(delegate));
  EXPECT_EQ(platform::HTTPCookieStorage::shared().cookieAcceptPolicy(),
            platform::HTTPCookieAcceptPolicy::Always);
  auto cache = platform::URLCache::shared();
  EXPECT_EQ(cache->memoryCapacity(), 8388608u);
  EXPECT_EQ(cache->diskCapacity(), 33554432u);
  EXPECT_EQ(cache->diskPath(), "nsurlcache");

  auto& app = platform::Application::shared();
  // 30 is the mask for all four orientations: each orientation number n sets bit 1 << n, so
  // orientations 1, 2, 3 and 4 give 2 + 4 + 8 + 16.
  EXPECT_EQ(delegate->supportedInterfaceOrientationsForWindow(app, nullptr), 30u);
  // A memory warning must empty the shared cache exactly once.
  delegate->applicationDidReceiveMemoryWarning(app);
  EXPECT_EQ(cache->removeAllCount(), 1u);
}

// With neither the named engine nor the fallback the window would stay blank: the start ends
// with a configuration error and the log says which engines were missing.
TEST_F(HostTest, NoEngineAtAllEndsTheStart) {
  makeBundle(
      "<preference name=\"OrvaneWebViewEngine\" value=\"NoSuchEngine\"/>"
      "<preference name=\"OrvaneDefaultWebViewEngine\" value=\"NorThis\"/>");
  platform::LogCapture log(true);
  auto delegate =
      platform::ClassRegistry::shared().create<platform::ApplicationDelegate>("AppDelegate");
  EXPECT_THROW(platform::Application::shared().launch(delegate), OVNConfigurationError);
  EXPECT_TRUE(log.contains(
      "OVNViewController: no web view engine: neither NoSuchEngine nor NorThis can be made"));
}

// The whole start on the fixture bundle: launch, configuration, start-up plugin, start page,
// then the life-cycle events.
TEST_F(HostTest, StartsHeadlessOnTheFixtureBundle) {
  // Uses the checked-in fixture bundle from the source tree instead of makeBundle, so the
  // expectations below depend on that bundle's config.xml and web files.
  ASSERT_TRUE(platform::Bundle::setMainBundlePath(std::string(ORVANE_SOURCE_DIR) +
                                                  "/tests/fixtures/host/basic"));
  platform::LogCapture log(true);
  auto& app = platform::Application::shared();
  auto delegate =
      platform::ClassRegistry::shared().create<platform::ApplicationDelegate>("AppDelegate");
  ASSERT_TRUE(app.launch(delegate));

  auto controller = std::dynamic_pointer_cast<MainViewController>(
      std::static_pointer_cast<AppDelegate>(delegate)->viewController());
  ASSERT_TRUE(controller);
  EXPECT_EQ(delegate->window()->rootViewController(), controller);
  EXPECT_TRUE(controller->isViewLoaded());
  // Under the 1 << n mapping, 2 | 8 | 16 means orientations 1, 3 and 4 only.
  EXPECT_EQ(controller->supportedInterfaceOrientations(), 2u | 8u | 16u);
  EXPECT_EQ(controller->settings()["orvanewebviewengine"], "RecordingEngine");
  EXPECT_EQ(controller->webView()->backgroundColor(), platform::Color::black());
  // One instance means the launch created exactly one start-up plugin of this class; SetUp zeroed
  // the counter.
  EXPECT_EQ(hosttest::CountingPlugin::instances, 1);

  auto engine = std::dynamic_pointer_cast<RecordingEngine>(controller->webViewEngine());
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->loads.size(), 1u);
  const std::string startPage =
      std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/host/basic/www/start.html";
  // The start page's query from config is kept after the canonical file URL.
  EXPECT_EQ(engine->loads[0].url,
            platform::Url::fileURLWithPath(std::filesystem::canonical(startPage).string())
                    .absoluteString() +
                "?from=config");
  EXPECT_EQ(log.lines().front(), "Fennor Orvane native platform version 5.0.1 is starting.");

  // The 'active' event runs on a later main-queue turn, so the queue must drain before the last
  // script shows it.
  platform::MainQueue::runUntilIdle();
  ASSERT_FALSE(engine->scripts.empty());
  EXPECT_NE(engine->scripts.back().find("orvane.fireDocumentEvent('active');"), std::string::npos);
}

}  // namespace
