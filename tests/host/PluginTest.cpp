/*
 * Checks how a plugin made by class name ties itself to a web view engine: which notifications it
 * hears, how its web view reference ends with the engine, how actions bind, and what dispose
 * clears. Plugins come from the shared class registry, which SetUp fills with CountingPlugin, and
 * are probed through that class's counters.
 */
#include "tests/host/HostTestSupport.h"

namespace {

using hosttest::CountingPlugin;
using hosttest::HostTest;
using hosttest::RecordingEngine;

// Passing the engine makes the registry build the plugin for that engine; the cast yields null if
// something else was made.
std::shared_ptr<CountingPlugin> makeForEngine(const std::shared_ptr<RecordingEngine>& engine) {
  return std::dynamic_pointer_cast<CountingPlugin>(
      platform::ClassRegistry::shared().create<OVNPlugin>(
          "CountingPlugin", std::shared_ptr<OVNWebViewEngineProtocol>(engine)));
}

TEST_F(HostTest, PluginMadeForAnEngineHearsItsNotifications) {
  auto engine = RecordingEngine::create({0, 0, 10, 10});
  auto other = RecordingEngine::create({0, 0, 10, 10});
  auto plugin = makeForEngine(engine);
  ASSERT_TRUE(plugin);
  EXPECT_EQ(plugin->className(), "CountingPlugin");
  auto& center = platform::NotificationCenter::defaultCenter();

  // Reset notifications are matched by sender, so only the web view of the plugin's own engine
  // counts.
  center.post(OVNPluginResetNotification, other->engineWebView().get());
  EXPECT_EQ(plugin->resets, 0);  // another web view's reset
  center.post(OVNPluginResetNotification, engine->engineWebView().get());
  EXPECT_EQ(plugin->resets, 1);

  auto& app = platform::Application::shared();
  app.receiveMemoryWarning();
  EXPECT_EQ(plugin->memoryWarnings, 1);
  app.terminate();
  EXPECT_EQ(plugin->terminates, 1);

  // One openURL posts both open-URL notifications: the plain one carries only the url, and the
  // other also adds the source application when one is given.
  OVNAppDelegate delegate;
  EXPECT_TRUE(
      delegate.openURL(app, "myapp://open?x=1",
                       {{platform::kApplicationOpenURLOptionsSourceApplicationKey, "com.other"}}));
  ASSERT_EQ(plugin->openedURLs.size(), 1u);
  EXPECT_EQ(plugin->openedURLs[0], nlohmann::json({{"url", "myapp://open?x=1"}}));
  ASSERT_EQ(plugin->openedWithSource.size(), 1u);
  EXPECT_EQ(plugin->openedWithSource[0],
            nlohmann::json({{"url", "myapp://open?x=1"}, {"sourceApplication", "com.other"}}));

  // An annotation option appears under 'annotation' in place of a source application.
  EXPECT_TRUE(delegate.openURL(app, "myapp://two",
                               {{platform::kApplicationOpenURLOptionsAnnotationKey, {{"k", 1}}}}));
  ASSERT_EQ(plugin->openedWithSource.size(), 2u);
  EXPECT_EQ(plugin->openedWithSource[1],
            nlohmann::json({{"url", "myapp://two"}, {"annotation", {{"k", 1}}}}));
}

// Without an engine the plugin subscribes to nothing, so application events and open-URL posts
// leave its counters unchanged.
TEST_F(HostTest, PlainPluginRegistersNoObservers) {
  auto plugin = std::dynamic_pointer_cast<CountingPlugin>(
      platform::ClassRegistry::shared().create<OVNPlugin>("CountingPlugin"));
  ASSERT_TRUE(plugin);
  platform::Application::shared().receiveMemoryWarning();
  platform::NotificationCenter::defaultCenter().post(OVNPluginHandleOpenURLNotification);
  EXPECT_EQ(plugin->memoryWarnings, 0);
  EXPECT_TRUE(plugin->openedURLs.empty());
  EXPECT_FALSE(plugin->webView());
}

// The plugin holds the engine weakly, so once the last shared owner is gone both accessors return
// empty.
TEST_F(HostTest, PluginWebViewIsNothingOnceTheEngineIsGone) {
  auto engine = RecordingEngine::create({0, 0, 10, 10});
  auto plugin = makeForEngine(engine);
  EXPECT_EQ(plugin->webView(), engine->engineWebView());
  EXPECT_FALSE(plugin->webView()->scrollView());  // a plain view has no scroll view
  engine.reset();
  EXPECT_FALSE(plugin->webView());
  EXPECT_FALSE(plugin->webViewEngine());
}

TEST_F(HostTest, ActionTableBindsMembersToThePlugin) {
  auto plugin = makeForEngine(RecordingEngine::create({}));
  EXPECT_TRUE(plugin->hasAction("echo"));
  // Action names are case-sensitive, and life-cycle methods are not actions.
  EXPECT_FALSE(plugin->hasAction("Echo"));
  EXPECT_FALSE(plugin->hasAction("pluginInitialize"));
  OVNPlugin::Action action = plugin->actionFor("echo");
  std::weak_ptr<CountingPlugin> weak = plugin;
  plugin.reset();
  // The only other owner is already gone, yet the weak pointer still locks afterwards, so the
  // bound action owns its plugin.
  action(nullptr);  // the bound action keeps its plugin
  EXPECT_EQ(weak.lock()->echoes, 1);
}

// After dispose the plugin has no controller or command delegate and declines to override loads;
// an empty URL makes openURL return false.
TEST_F(HostTest, DisposeDropsTheHostReferencesAndNoOpenUrlIsFalse) {
  makeBundle(engineConfig());
  auto controller = startController();
  auto plugin = std::make_shared<CountingPlugin>();
  controller->registerPlugin(plugin, "X");
  EXPECT_TRUE(plugin->viewController());
  plugin->dispose();
  EXPECT_FALSE(plugin->viewController());
  EXPECT_FALSE(plugin->commandDelegate());
  EXPECT_FALSE(plugin->shouldOverrideLoadWithRequest(
      OVNURLRequest::requestWithURL(*platform::Url::parse("https://a.b/")), 0));
  OVNAppDelegate delegate;
  EXPECT_FALSE(delegate.openURL(platform::Application::shared(), "", nlohmann::json::object()));
}

}  // namespace
