// The map entry service: the page layer it installs, the service key, making and removing
// maps under ids the page chooses, the element table and the page's reload.

#include <cmath>

#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/ui/AlertController.h"
#include "plugins/maps/map/IPanoramaPlugin.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

using mapstest::json;
using mapstest::MapsTest;

using OrvaneGoogleMapsTest = MapsTest;

// A bare plugin class, registered below so that one registry entry is taken by another plugin.
class Plain : public OVNPlugin {};

TEST_F(OrvaneGoogleMapsTest, PutsThePageLayerBetweenTheHostViewAndTheWebViewAndHandsOverTheKey) {
  // A view placed in the host before the service starts, to see where the layer moves it.
  auto banner = platform::View::create(platform::Rect(0, 0, 320, 20));
  host->view()->addSubview(banner);
  platform::LogCapture log(true);
  startService();
  // The key itself is never logged.
  EXPECT_FALSE(log.containsSubstring("test-key"));
  auto layer = service->pluginLayer();
  ASSERT_TRUE(layer);
  // The layer replaces all host subviews, so it is the only one left.
  ASSERT_EQ(host->view()->subviews().size(), 1u);
  EXPECT_EQ(host->view()->subviews()[0], layer);
  // Bottom to top: the plugin scroll view, the web view, the views moved in.
  ASSERT_EQ(layer->subviews().size(), 3u);
  EXPECT_EQ(layer->subviews()[0], layer->pluginScrollView());
  EXPECT_EQ(layer->subviews()[1], web);
  EXPECT_EQ(layer->subviews()[2], banner);
  EXPECT_EQ(layer->backgroundColor(), platform::Color::white());
  // The web view is clear and not opaque, so the plugin scroll view beneath it shows through.
  EXPECT_EQ(web->backgroundColor(), platform::Color::clear());
  EXPECT_FALSE(web->isOpaque());
  EXPECT_TRUE(platform::MapServices::hasAPIKey());
  EXPECT_TRUE(platform::Device::current().isGeneratingDeviceOrientationNotifications());
  EXPECT_EQ(host->presentedViewController(), nullptr);
}

TEST_F(OrvaneGoogleMapsTest, WithoutAKeyAnAlertSaysSoAndNoKeyIsHandedOver) {
  // Empty settings hold no service key.
  settings = json::object();
  startService();
  auto alert =
      std::dynamic_pointer_cast<platform::AlertController>(host->presentedViewController());
  ASSERT_TRUE(alert);
  // No localisation table in this bundle: the keys stand for the texts.
  EXPECT_EQ(alert->title(), "APIKEY_IS_UNDEFINED_TITLE");
  EXPECT_EQ(alert->message(), "APIKEY_IS_UNDEFINED_MESSAGE");
  ASSERT_EQ(alert->actions().size(), 1u);
  EXPECT_EQ(alert->actions()[0]->title(), "CLOSE_BUTTON");
  EXPECT_FALSE(platform::MapServices::hasAPIKey());
  // Orientation notifications start only when a key is handed over.
  EXPECT_FALSE(platform::Device::current().isGeneratingDeviceOrientationNotifications());
  // The map is made all the same.
  auto map = makeMap("map_1");
  ASSERT_TRUE(map);
  EXPECT_TRUE(map->mapCtrl()->map());
}

TEST_F(OrvaneGoogleMapsTest, TheNewMapsCameraComesFromTheCameraOption) {
  startService();
  struct Case {
    json camera;
    double latitude, longitude, zoom, bearing, tilt;
  };
  // Each case uses a fresh id, because an id in use is refused.
  const Case cases[] = {
      // A list centres on the great-circle midpoint of its bounds, not (2, 3).
      {{{"target", {{{"lat", 1}, {"lng", 2}}, {{"lat", 3}, {"lng", 4}}}}},
       2.0003044085,
       2.9993903938,
       0,
       0,
       0},
      // One point is read in single precision.
      {{{"target", {{"lat", 1.1}, {"lng", -2.2}}}, {"zoom", 12}},
       1.100000023841858,
       -2.200000047683716,
       12,
       0,
       0},
      // The fraction of a bearing is dropped toward zero.
      {{{"bearing", 45.7}, {"tilt", 30}}, 0, 0, 0, 45, 30},
      // The map keeps bearings within [0, 360).
      {{{"bearing", -45.7}}, 0, 0, 0, 315, 0},
      // Null counts as absent; an empty list is no target.
      {{{"zoom", nullptr}, {"target", json::array()}}, 0, 0, 0, 0, 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.camera.dump());
    std::string id = "map_" + std::to_string(++n);
    // The camera option delays the options step; the map view is made at once.
    call("OrvaneGoogleMaps", "getMap", {{{"__pgmId", id}}, {{"camera", c.camera}}});
    // The options step runs later on the main queue, so the queue is drained before the camera is
    // read.
    platform::MainQueue::runUntilIdle();
    auto plugin = std::dynamic_pointer_cast<PluginMap>(host->pluginObjects().objectForKey(id));
    ASSERT_TRUE(plugin);
    platform::CameraPosition camera = plugin->mapCtrl()->map()->camera();
    EXPECT_NEAR(camera.target.latitude, c.latitude, 1e-9);
    EXPECT_NEAR(camera.target.longitude, c.longitude, 1e-9);
    EXPECT_EQ(camera.zoom, c.zoom);
    EXPECT_EQ(camera.bearing, c.bearing);
    EXPECT_EQ(camera.viewingAngle, c.tilt);
  }
}

TEST_F(OrvaneGoogleMapsTest, MapTypesByTheirExactNames) {
  startService();
  const std::pair<const char*, int> cases[] = {
      {"MAP_TYPE_NORMAL", 1}, {"MAP_TYPE_SATELLITE", 2}, {"MAP_TYPE_TERRAIN", 3},
      {"MAP_TYPE_HYBRID", 4}, {"MAP_TYPE_NONE", 5},      {"map_type_hybrid", 1},
  };
  int n = 0;
  for (const auto& [name, code] : cases) {
    SCOPED_TRACE(name);
    auto map = makeMap("map_" + std::to_string(++n), {{"mapType", name}});
    ASSERT_TRUE(map);
    EXPECT_EQ(map->mapCtrl()->map()->mapType(), code);
  }
}

TEST_F(OrvaneGoogleMapsTest, TheMapFollowsItsElementAtItsDepth) {
  startService();
  call("OrvaneGoogleMaps", "putHtmlElements",
       {{{"div1", {{"size", {{"left", 10}, {"top", 20}, {"width", 200}, {"height", 100}}}}}}},
       "put");
  settle();
  EXPECT_EQ(answers("put").size(), 1u);
  // The third argument ties the map to element div1, and the fourth gives depth 3.
  auto map = makeMap("map_1", json::object(), std::string("div1"), 3);
  ASSERT_TRUE(map);
  auto ctrl = map->mapCtrl();
  EXPECT_EQ(ctrl->divId(), "div1");
  EXPECT_EQ(ctrl->viewDepth(), 3);
  // The frame copies the element's left, top, width and height from the table.
  EXPECT_EQ(ctrl->map()->frame(), platform::Rect(10, 20, 200, 100));
  EXPECT_EQ(ctrl->map()->superview(), service->pluginLayer()->pluginScrollView());
  EXPECT_FALSE(ctrl->map()->isHidden());
  // The depth is also stored as the view's tag.
  EXPECT_EQ(ctrl->map()->tag(), 3);

  // A size update moves it.
  call("OrvaneGoogleMaps", "updateMapPositionOnly",
       {{{"div1", {{"size", {{"left", 0}, {"top", 50}, {"width", 100}, {"height", 80}}}}}}},
       "move");
  settle();
  ASSERT_EQ(answers("move").size(), 1u);
  EXPECT_EQ(answers("move")[0].status, 1);
  EXPECT_EQ(ctrl->map()->frame(), platform::Rect(0, 50, 100, 80));
}

TEST_F(OrvaneGoogleMapsTest, GetMapWithTwoArgumentsHasNoElement) {
  startService();
  auto map = makeMap("map_1");
  ASSERT_TRUE(map);
  // Without a third argument the map has no element and keeps a zero frame.
  EXPECT_EQ(map->mapCtrl()->divId(), std::nullopt);
  EXPECT_EQ(map->mapCtrl()->map()->frame(), platform::Rect());
  // The options step answered once.
  ASSERT_EQ(answers("make-map_1").size(), 1u);
  EXPECT_EQ(answers("make-map_1")[0].status, 1);
}

TEST_F(OrvaneGoogleMapsTest, IdsWithCapitalsAreReachableAndRemovalKeepsTheRegistryEntry) {
  startService();
  auto map = makeMap("Map_A");
  ASSERT_TRUE(map);
  // The registry key is the lower-cased id, and it maps to the id as written.
  EXPECT_EQ(host->pluginsMap()["map_a"], "Map_A");
  EXPECT_EQ(host->getCommandInstance("Map_A"), map);
  EXPECT_EQ(host->getCommandInstance("map_a"), map);
  auto view = map->mapCtrl()->map();

  // Removal runs twice and both calls answer OK, so a second removal of the same id does not fail.
  for (int i = 0; i < 2; ++i) {
    call("OrvaneGoogleMaps", "removeMap", {"Map_A"}, "remove" + std::to_string(i));
    settle();
    ASSERT_EQ(answers("remove" + std::to_string(i)).size(), 1u);
    EXPECT_EQ(answers("remove" + std::to_string(i))[0].status, 1);
  }
  EXPECT_TRUE(map->isRemoved());
  EXPECT_EQ(map->mapCtrl(), nullptr);
  EXPECT_EQ(view->superview(), nullptr);
  EXPECT_TRUE(service->pluginLayer()->pluginScrollView()->mapCtrls().empty());
  // The lower-cased registry entry survives removal, while the object is gone.
  EXPECT_EQ(host->pluginsMap()["map_a"], "Map_A");
  EXPECT_EQ(host->pluginObjects().objectForKey("Map_A"), nullptr);
  EXPECT_TRUE(service->viewPlugins().empty());
  // The page may make a map under the id again.
  EXPECT_TRUE(makeMap("Map_A"));
}

TEST_F(OrvaneGoogleMapsTest, IdsThatWouldReplaceAnotherPluginAreRefused) {
  registerPluginClass<Plain>("OVNFile");
  startService();
  host->pluginsMap()["file"] = "OVNFile";
  ASSERT_TRUE(makeMap("map_1"));
  // The refused ids are: the service's own name in any case, the registered key "file" in another
  // case, the plugin's class name, an id already in use in either case, the empty id, and ids with
  // a space, slash or quotes.
  const char* refused[] = {"OrvaneGoogleMaps",
                           "orvanegooglemaps",
                           "File",
                           "OVNFile",
                           "map_1",
                           "MAP_1",
                           "",
                           "bad id",
                           "a/b",
                           "\"x\""};
  for (const char* id : refused) {
    SCOPED_TRACE(id);
    call("OrvaneGoogleMaps", "getMap", {{{"__pgmId", id}}, json::object()}, "refused");
    settle();
    auto sent = answers("refused");
    ASSERT_EQ(sent.size(), 1u);
    // Refusals answer status 9 with a text message.
    EXPECT_EQ(sent[0].status, 9);
    EXPECT_TRUE(sent[0].message && sent[0].message->is_string());
    // The recorder is cleared so that the next case's answers are counted alone.
    recorder()->sent.clear();
  }
  // Refused calls left the existing registry entry and the service's own lookup untouched.
  EXPECT_EQ(host->pluginsMap()["file"], "OVNFile");
  EXPECT_EQ(host->getCommandInstance("OrvaneGoogleMaps"), service);
  // A 101-character id is refused as too long.
  call("OrvaneGoogleMaps", "getMap", {{{"__pgmId", std::string(101, 'a')}}, json::object()},
       "long");
  settle();
  ASSERT_EQ(answers("long").size(), 1u);
  EXPECT_EQ(answers("long")[0].status, 9);
}

TEST_F(OrvaneGoogleMapsTest, MissingArgumentsAreAnsweredWithStatus9) {
  startService();
  struct Case {
    const char* action;
    json args;
  };
  // Cases cover no arguments, a missing or non-string __pgmId, a missing options object and wrong
  // argument types. The getPanorama call lacks the element argument that the successful call below
  // passes.
  const Case cases[] = {
      {"getMap", json::array()},
      {"getMap", {json::object(), json::object()}},
      {"getMap", {{{"__pgmId", 5}}, json::object()}},
      {"getMap", {{{"__pgmId", "map_1"}}}},
      {"getPanorama", {{{"__pgmId", "pano_1"}}, json::object()}},
      {"removeMap", json::array()},
      {"putHtmlElements", json::array()},
      {"putHtmlElements", {"text"}},
      {"updateMapPositionOnly", {nullptr}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.args.dump());
    call("OrvaneGoogleMaps", c.action, c.args, "bad");
    settle();
    auto sent = answers("bad");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].status, 9);
    recorder()->sent.clear();
  }
  // No failed call left a view plugin behind.
  EXPECT_TRUE(service->viewPlugins().empty());
}

TEST_F(OrvaneGoogleMapsTest, APanoramaIsMadeUnderItsIdAndAnsweredByItsPlugin) {
  startService();
  call("OrvaneGoogleMaps", "getPanorama", {{{"__pgmId", "pano_1"}}, json::object(), "div1"});
  settle();
  // answers() without an id counts every answer sent.
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].status, 1);
  EXPECT_NE(host->pluginObjects().objectForKey("pano_1"), nullptr);
  // The panorama is listed among the service's view plugins under its id.
  EXPECT_EQ(service->viewPlugins().count("pano_1"), 1u);
}

TEST_F(OrvaneGoogleMapsTest, AReloadTearsEveryMapDownAndForgetsTheElementTable) {
  startService();
  call("OrvaneGoogleMaps", "putHtmlElements",
       {{{"d1", {{"size", {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 100}}}}},
         {"d2", {{"size", {{"left", 0}, {"top", 100}, {"width", 100}, {"height", 100}}}}}}},
       "put");
  settle();
  auto first = makeMap("map_1", json::object(), std::string("d1"));
  auto second = makeMap("map_2", json::object(), std::string("d2"));
  ASSERT_TRUE(first && second);
  auto scroll = service->pluginLayer()->pluginScrollView();
  EXPECT_EQ(scroll->subviews().size(), 2u);

  // The reload is triggered directly, as a page reload would.
  service->onReset();
  settle();
  EXPECT_TRUE(scroll->subviews().empty());
  EXPECT_TRUE(scroll->mapCtrls().empty());
  EXPECT_TRUE(service->viewPlugins().empty());
  // The element table is dropped entirely, not just emptied.
  EXPECT_EQ(scroll->HTMLNodes(), nullptr);
  EXPECT_TRUE(first->isRemoved() && second->isRemoved());

  // A size update before the next table stores nothing and still answers OK.
  call("OrvaneGoogleMaps", "updateMapPositionOnly",
       {{{"d1", {{"size", {{"left", 1}, {"top", 1}, {"width", 1}, {"height", 1}}}}}}}, "move");
  settle();
  ASSERT_EQ(answers("move").size(), 1u);
  EXPECT_EQ(answers("move")[0].status, 1);
  EXPECT_EQ(scroll->HTMLNodes(), nullptr);
}

TEST_F(OrvaneGoogleMapsTest, ElementWorkQueuedBeforeAReloadDoesNotOutliveIt) {
  startService();
  // The old page's reports still wait on the service's queue when the reload comes.
  service->executeQueue()->setSuspended(true);
  auto d1 = json{{"d1", {{"size", {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 100}}}}}};
  call("OrvaneGoogleMaps", "putHtmlElements", {d1}, "put");
  call("OrvaneGoogleMaps", "updateMapPositionOnly", {d1}, "move");
  call("OrvaneGoogleMaps", "clearHtmlElements", json::array(), "clear");
  service->onReset();
  // Draining the main queue lets the reload's teardown run while the old calls are still held.
  platform::MainQueue::runUntilIdle();  // the reload's teardown removes the table
  service->executeQueue()->setSuspended(false);
  settle();
  auto scroll = service->pluginLayer()->pluginScrollView();
  // The put call queued before the reload did not install a table afterwards.
  EXPECT_EQ(scroll->HTMLNodes(), nullptr);
  // Each call still has its one answer.
  for (const char* id : {"put", "move", "clear"}) {
    ASSERT_EQ(answers(id).size(), 1u) << id;
    EXPECT_EQ(answers(id)[0].status, 1) << id;
  }
  // The new page's table installs as usual.
  call("OrvaneGoogleMaps", "putHtmlElements", {d1}, "next");
  settle();
  EXPECT_TRUE(service->pluginLayer()->recordForElement("d1"));
}

TEST_F(OrvaneGoogleMapsTest, ASizeUpdateForAnUnknownElementAddsTheIncomingObject) {
  startService();
  // An empty table is installed first, so the update below meets an unknown element.
  call("OrvaneGoogleMaps", "putHtmlElements", {json::object()}, "put");
  call("OrvaneGoogleMaps", "updateMapPositionOnly",
       {{{"new",
          {{"size", {{"left", 1}, {"top", 2}, {"width", 3}, {"height", 4}}}, {"isMap", true}}}}},
       "move");
  settle();
  auto record = service->pluginLayer()->recordForElement("new");
  ASSERT_TRUE(record);
  // The size is stored as a rect string, and other fields such as isMap are kept as sent.
  EXPECT_EQ((*record)["size"], platform::stringFromRect(platform::Rect(1, 2, 3, 4)));
  EXPECT_EQ((*record)["isMap"], true);
}

TEST_F(OrvaneGoogleMapsTest, PauseAndResumeMarkTheLayer) {
  startService();
  call("OrvaneGoogleMaps", "pause", json::array(), "p");
  // Pause takes effect while the call is handled, without waiting for the queues.
  EXPECT_TRUE(service->pluginLayer()->isSuspended());
  call("OrvaneGoogleMaps", "resume", json::array(), "r");
  EXPECT_FALSE(service->pluginLayer()->isSuspended());
  call("OrvaneGoogleMaps", "pause", json::array(), "p");
  // Making a map clears the layer's suspended mark.
  makeMap("map_1");
  EXPECT_FALSE(service->pluginLayer()->isSuspended());
  // Each pause and resume call answers once.
  EXPECT_EQ(answers("p").size(), 2u);
  EXPECT_EQ(answers("r").size(), 1u);
}

}  // namespace

namespace {

// A map controller that counts the camera-idle reports it is asked for.
class CountingController : public PluginMapViewController {
 public:
  void idleAtCameraPosition(platform::MapView& map, const platform::CameraPosition& c) override {
    // The counter goes up before the call is forwarded, so the map's normal idle handling still
    // runs.
    ++idles;
    PluginMapViewController::idleAtCameraPosition(map, c);
  }
  int idles = 0;
};

// A street-level panorama as the entry service sees one.
class TestPanorama : public OVNPlugin, public IPanoramaPlugin {
 public:
  std::shared_ptr<PluginViewController> makePanoramaController(
      const std::string& id, const std::optional<std::string>& divId,
      const std::shared_ptr<platform::View>& webView, platform::Rect frame) override {
    // Builds the panorama's controller with the frame the service passes in, and keeps it so the
    // test can inspect it.
    controller = PluginViewController::initWithOptions();
    controller->setOverlayId(id);
    controller->setDivId(divId);
    controller->setWebView(webView);
    controller->setView(platform::View::create(frame));
    return controller;
  }
  void getPanorama(Command command) override {
    // Answers OK at once, which the test reads as the panorama being made.
    commandDelegate()->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                                        command->callbackId());
  }
  std::shared_ptr<PluginViewController> panoramaController() const override { return controller; }
  void setIsRemoved(bool value) override { removed = value; }
  void pluginUnload() override {
    // Unloading counts the call and drops the controller.
    ++unloads;
    controller = nullptr;
  }
  std::shared_ptr<PluginViewController> controller;
  bool removed = false;
  int unloads = 0;
};

TEST_F(OrvaneGoogleMapsTest, ARotationReportsEveryMapsCameraAgainAndPassesPanoramasOver) {
  // A panorama class is registered so that getPanorama can make one; it is unregistered at the
  // end.
  registerPluginClass<TestPanorama>(kPanoramaPluginClassName);
  startService();
  call("OrvaneGoogleMaps", "putHtmlElements",
       {{{"p1", {{"size", {{"left", 0}, {"top", 0}, {"width", 100}, {"height", 80}}}}}}}, "put");
  settle();
  auto map = makeMap("map_1");
  ASSERT_TRUE(map);
  auto counting = std::make_shared<CountingController>();
  // The counting controller takes over the existing map view, so idle reports for that map reach
  // it.
  counting->setMap(map->mapCtrl()->map());
  map->setMapCtrl(counting);

  call("OrvaneGoogleMaps", "getPanorama", {{{"__pgmId", "pano_1"}}, json::object(), "p1"}, "pano");
  settle();
  ASSERT_EQ(answers("pano").size(), 1u);
  EXPECT_EQ(answers("pano")[0].status, 1);
  auto panorama =
      std::dynamic_pointer_cast<TestPanorama>(host->pluginObjects().objectForKey("pano_1"));
  ASSERT_TRUE(panorama);
  auto view = panorama->controller->view();
  // The panorama's frame comes from element p1 in the table.
  EXPECT_EQ(view->frame(), platform::Rect(0, 0, 100, 80));
  EXPECT_EQ(view->superview(), service->pluginLayer()->pluginScrollView());

  platform::Device::current().setOrientation(platform::DeviceOrientation::LandscapeLeft);
  platform::Device::current().setOrientation(platform::DeviceOrientation::Portrait);
  // Two orientation changes give two idle reports for the one map.
  EXPECT_EQ(counting->idles, 2);

  // Teardown reaches the panorama through the same interface.
  call("OrvaneGoogleMaps", "removeMap", {"pano_1"}, "gone");
  settle();
  // Removing through the map call also reaches the panorama, which is marked removed and unloaded
  // once.
  EXPECT_TRUE(panorama->removed);
  EXPECT_EQ(panorama->unloads, 1);
  EXPECT_EQ(view->superview(), nullptr);
  EXPECT_EQ(host->pluginObjects().objectForKey("pano_1"), nullptr);
  // Unregistering keeps the panorama class from reaching later tests.
  platform::ClassRegistry::shared().unregisterClass(kPanoramaPluginClassName);
}

}  // namespace
