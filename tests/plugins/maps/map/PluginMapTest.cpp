// The map plugin's actions: the options step and when each answer leaves, the map in the
// page, switches, map types, overlay plugins, pictures of the map, indoor buildings and the
// map's teardown. Time moves only by the manual clock.

#include <atomic>
#include <cstdlib>
#include <condition_variable>
#include <mutex>

#include <unistd.h>

#include "platform/foundation/Base64.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/ThreadStarter.h"
#include "platform/maps/Marker.h"
#include "platform/ui/Image.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/map/IPluginProtocol.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

using mapstest::json;

// An overlay plugin for tests: counts its creations and unloads, answers create: itself. A
// create: whose id is "hold" waits until release() (10 s at most) before it answers.
class TestOverlay : public OVNPlugin, public IPluginProtocol, public IOverlayPlugin {
 public:
  // These counters are static so the test can read them whatever instance the map made through the
  // class registry. SetUp resets them before each test.
  static inline std::atomic<int> created{0};
  static inline std::atomic<int> unloaded{0};
  static inline std::atomic<int> onMainThread{0};
  static inline std::mutex holdLock;
  static inline std::condition_variable holdEnds;
  // The gate for "hold" creates. It is read under holdLock, and the wait's predicate checks it, so
  // a release() that comes before the wait starts is not lost.
  static inline bool held = true;
  static void release() {
    std::lock_guard lock(holdLock);
    held = false;
    holdEnds.notify_all();
  }
  void setPluginViewController(const std::shared_ptr<PluginMapViewController>& c) override {
    controller = c;
  }
  void pluginUnload() override { ++unloaded; }
  // Counts creates run on the main thread; the concurrency test expects none.
  void create(Command command) override {
    if (platform::MainQueue::isMainThread()) ++onMainThread;
    // Index 2 is the third loadPlugin argument, the id the page gave the object, e.g. "hold" or
    // "m1".
    if (command->argumentAtIndex(2, json()) == "hold") {
      std::unique_lock lock(holdLock);
      holdEnds.wait_for(lock, std::chrono::seconds(10), [] { return !held; });
    }
    ++created;
    // No answer is sent without a command delegate.
    if (auto delegate = commandDelegate()) {
      delegate->sendPluginResult(OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
                                 command->callbackId());
    }
  }
  // Kept so a test can check that the map hands its own controller to the plugin.
  std::shared_ptr<PluginMapViewController> controller;
};

// A class that is registered but does not create anything.
class NotAnOverlay : public OVNPlugin {};

class PluginMapTest : public mapstest::DivMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    TestOverlay::created = 0;
    TestOverlay::unloaded = 0;
    TestOverlay::onMainThread = 0;
    TestOverlay::held = true;
    // "PluginMarker" resolves to the counting overlay plugin for each test of this fixture.
    registerPluginClass<TestOverlay>("PluginMarker");
    registerPluginClass<NotAnOverlay>("PluginCircle");
    ASSERT_NO_FATAL_FAILURE(
        openMapInDiv({{"left", 10}, {"top", 20}, {"width", 300}, {"height", 150}}));
    recorder()->sent.clear();
  }
  void TearDown() override {
    // Both classes are unregistered so later tests do not get the test classes under these names.
    platform::ClassRegistry::shared().unregisterClass("PluginMarker");
    platform::ClassRegistry::shared().unregisterClass("PluginCircle");
    MapsTest::TearDown();
  }
};

TEST_F(PluginMapTest, GetMapWithACameraAppliesTheOptionsOneSecondLater) {
  // The map plugin's part, as the entry service starts it for a new map.
  view->setHidden(true);
  view->settings().compassButton = false;
  // Three arguments: the meta with the map id and depth, the options with a camera and a map type,
  // and the div id. The depth is taken at once; the rest waits for the options step.
  map->getMap(command("map_1", "getMap",
                      {{{"__pgmId", "map_1"}, {"depth", 4}},
                       {{"camera", {{"target", {{"lat", 10}, {"lng", 20}}}, {"zoom", 8}}},
                        {"mapType", "MAP_TYPE_TERRAIN"}},
                       "div1"},
                      "make"));
  EXPECT_EQ(ctrl->viewDepth(), 4);  // from the meta, at once
  settle();
  EXPECT_TRUE(view->isHidden());
  // The compass was turned off just before and is still off here. The options step turns it back
  // on because the options name no controls, as the first case of OptionsStepTable shows.
  EXPECT_FALSE(view->settings().compassButton);
  EXPECT_TRUE(answers("make").empty());
  clock.advance(0.99);
  settle();
  EXPECT_TRUE(answers("make").empty());
  // The answer is not sent at 0.99 s but is sent at 1.01 s, so the options step runs one second
  // after getMap.
  clock.advance(0.02);
  settle();
  ASSERT_EQ(answers("make").size(), 1u);
  EXPECT_EQ(answers("make")[0].status, 1);
  EXPECT_FALSE(view->isHidden());
  EXPECT_TRUE(view->settings().compassButton);
  EXPECT_EQ(view->camera().zoom, 8);
  // MAP_TYPE_TERRAIN reads back as type 3.
  EXPECT_EQ(view->mapType(), 3);
}

TEST_F(PluginMapTest, GetMapWithoutACameraAnswersOnTheNextTurn) {
  view->setHidden(true);
  // With no camera in the options there is no one-second wait: one turn of the main queue sends
  // the answer.
  map->getMap(command("map_1", "getMap", {{{"__pgmId", "map_1"}}, json::object()}, "make"));
  EXPECT_TRUE(answers("make").empty());
  platform::MainQueue::runOnce();
  ASSERT_EQ(answers("make").size(), 1u);
  EXPECT_FALSE(view->isHidden());
}

TEST_F(PluginMapTest, GetMapWithOneArgumentAnswersTwice) {
  // The options are the only argument here, not the third one.
  mapCall("getMap", {{{"mapType", "MAP_TYPE_SATELLITE"}}});
  // Once at once, once after the options step.
  EXPECT_EQ(answers().size(), 1u);
  settle();
  ASSERT_EQ(answers().size(), 2u);
  EXPECT_EQ(answers()[0].status, 1);
  EXPECT_EQ(answers()[1].status, 1);
  // MAP_TYPE_SATELLITE reads back as type 2.
  EXPECT_EQ(view->mapType(), 2);
}

TEST_F(PluginMapTest, OptionsStepTable) {
  struct Case {
    const char* name;
    json options;
    std::function<void(platform::MapView&)> before;
    std::function<void(platform::MapView&)> check;
  };
  // Each case runs its setup, sends setOptions and checks the view after settle. The map style is
  // cleared first each time, since one case sets a style that would carry over.
  const Case cases[] = {
      {"no controls shows the compass", json::object(),
       [](platform::MapView& m) { m.settings().compassButton = false; },
       [](platform::MapView& m) { EXPECT_TRUE(m.settings().compassButton); }},
      {"controls without compass leave it",
       {{"controls", {{"myLocationButton", true}, {"indoorPicker", false}}}},
       [](platform::MapView& m) { m.settings().compassButton = false; },
       [](platform::MapView& m) {
         EXPECT_FALSE(m.settings().compassButton);
         EXPECT_TRUE(m.settings().myLocationButton);
         EXPECT_FALSE(m.settings().indoorPicker);
       }},
      {"gestures one by one",
       {{"gestures", {{"rotate", false}, {"zoom", false}}}},
       nullptr,
       [](platform::MapView& m) {
         EXPECT_FALSE(m.settings().rotateGestures);
         EXPECT_FALSE(m.settings().zoomGestures);
         EXPECT_TRUE(m.settings().scrollGestures);
         EXPECT_TRUE(m.settings().tiltGestures);
       }},
      {"padding sides merge",
       {{"preferences", {{"padding", {{"top", 40}}}}}},
       [](platform::MapView& m) {
         // Only top is given, so the other three sides keep 2, 3 and 4. setPadding, tested below,
         // zeroes them instead.
         m.setPadding({1, 2, 3, 4});
       },
       [](platform::MapView& m) {
         EXPECT_EQ(m.padding(), (platform::EdgeInsets{40, 2, 3, 4}));
       }},
      {"zoom limits together",
       {{"preferences", {{"zoom", {{"maxZoom", 15}}}}}},
       [](platform::MapView& m) { m.setMinZoom(3, 20); },
       [](platform::MapView& m) {
         EXPECT_EQ(m.minZoom(), 3);
         EXPECT_EQ(m.maxZoom(), 15);
       }},
      {"gesture bounds",
       {{"preferences", {{"gestureBounds", {{{"lat", 1}, {"lng", 2}}, {{"lat", 3}, {"lng", 4}}}}}}},
       nullptr,
       [](platform::MapView& m) {
         ASSERT_TRUE(m.cameraTargetBounds());
         EXPECT_EQ(m.cameraTargetBounds()->northEast(), (platform::Coordinate{3, 4}));
         EXPECT_EQ(m.cameraTargetBounds()->southWest(), (platform::Coordinate{1, 2}));
       }},
      {"styles win over mapType",
       {{"styles", R"([{"featureType":"water","stylers":[{"color":"#0000ff"}]}])"},
        {"mapType", "MAP_TYPE_HYBRID"}},
       [](platform::MapView& m) { m.setMapType(3); },
       [](platform::MapView& m) {
         EXPECT_EQ(m.mapType(), 1);
         EXPECT_TRUE(m.mapStyle());
       }},
      {"a bad style changes nothing",
       {{"styles", "not a style"}, {"mapType", "MAP_TYPE_HYBRID"}},
       [](platform::MapView& m) { m.setMapType(3); },
       [](platform::MapView& m) {
         EXPECT_EQ(m.mapType(), 3);
         EXPECT_FALSE(m.mapStyle());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    view->setMapStyle(nullptr);
    if (c.before) c.before(*view);
    // The log is captured for each case so the error text can be shown to appear for the bad style
    // case only.
    platform::LogCapture log(true);
    mapCall("setOptions", {c.options});
    settle();
    c.check(*view);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
    bool badStyle = std::string(c.name) == "a bad style changes nothing";
    EXPECT_EQ(log.containsSubstring("Your specified map style is incorrect : "), badStyle);
    recorder()->sent.clear();
  }
}

TEST_F(PluginMapTest, SetPaddingZeroesTheSidesNotGiven) {
  // Unlike the options step, setPadding leaves 0 on the sides it was not given.
  view->setPadding({1, 2, 3, 4});
  mapCall("setPadding", {{{"top", 40}}});
  settle();
  EXPECT_EQ(view->padding(), (platform::EdgeInsets{40, 0, 0, 0}));
  ASSERT_EQ(answers().size(), 1u);
}

TEST_F(PluginMapTest, WhenEachSwitchAnswers) {
  // `applied` is read before any turn of the main queue has run, except for setClickable:,
  // which a thread of the map's executeQueue applies whenever it runs (only its answer waits
  // for the main queue).
  struct Case {
    const char* action;
    json args;
    bool answersAtOnce;
    std::function<bool()> applied;
    bool appliedOffTheMainQueue = false;
  };
  // For each switch: whether its answer is already out before any main-queue turn, and how to read
  // that the switch took effect.
  const Case cases[] = {
      {"setVisible", {false}, true, [&] { return view->isHidden(); }},
      {"setCompassEnabled", {false}, true, [&] { return !view->settings().compassButton; }},
      {"setTrafficEnabled", {true}, true, [&] { return view->isTrafficEnabled(); }},
      {"setIndoorEnabled",
       {false},
       true,
       [&] { return !view->isIndoorEnabled() && !view->settings().indoorPicker; }},
      {"setAllGesturesEnabled", {false}, true, [&] { return !view->settings().scrollGestures; }},
      {"setMyLocationEnabled",
       {{{"myLocationButton", true}}},
       true,
       [&] { return view->settings().myLocationButton && !view->isMyLocationEnabled(); }},
      {"setClickable", {false}, false, [&] { return !ctrl->clickable(); }, true},
      {"setMapTypeId", {"MAP_TYPE_SATELLITE"}, false, [&] { return view->mapType() == 2; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    mapCall(c.action, c.args);
    EXPECT_EQ(answers().size(), c.answersAtOnce ? 1u : 0u);
    if (!c.appliedOffTheMainQueue) {
      // For the other switches the change has not happened yet, even for those whose answer has
      // already left.
      EXPECT_FALSE(c.applied());
    }
    settle();
    EXPECT_TRUE(c.applied());
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
    recorder()->sent.clear();
  }
}

TEST_F(PluginMapTest, AnUnknownMapTypeIdIsRefused) {
  mapCall("setMapTypeId", {"satellite"});
  settle();
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].status, 9);
  // The message text is checked exactly as the plugin sends it. The map type stays at 1.
  EXPECT_EQ(answers()[0].message, "Unknow MapTypeID is specified:satellite");
  EXPECT_EQ(view->mapType(), 1);
}

TEST_F(PluginMapTest, LoadPluginMakesOneOverlayPluginPerTypeAndOnlyOverlayTypes) {
  // Two objects of the same type: both creates reach one plugin instance, and each is answered by
  // that plugin.
  mapCall("loadPlugin", {"Marker", json::object(), "m1"}, "m1");
  mapCall("loadPlugin", {"Marker", json::object(), "m2"}, "m2");
  // Creates run off the main thread, so the main queue is turned until both have run, for 10 s at
  // most.
  platform::MainQueue::runUntil([&] { return TestOverlay::created == 2; }, 10);
  settle();
  EXPECT_EQ(TestOverlay::created, 2);
  // The overlay plugins answer; the map plugin does not.
  EXPECT_EQ(answers("m1").size(), 1u);
  EXPECT_EQ(answers("m2").size(), 1u);
  auto plugins = ctrl->plugins();
  ASSERT_EQ(plugins.size(), 1u);
  // The plugin is keyed "<map id>-<lowercased type>"; the same key is used in the host's object
  // store and in pluginsMap.
  ASSERT_TRUE(plugins.count("map_1-marker"));
  EXPECT_EQ(host->pluginObjects().objectForKey("map_1-marker"), plugins["map_1-marker"]);
  EXPECT_EQ(host->pluginsMap()["map_1-marker"], "map_1-marker");
  EXPECT_EQ(std::dynamic_pointer_cast<TestOverlay>(plugins["map_1-marker"])->controller, ctrl);

  struct Case {
    const char* type;
    const char* message;
  };
  // "Foo" and "Map" have no plugin class found under "Plugin" + type. "Circle" finds the class
  // registered in SetUp, which has no create:.
  const Case refused[] = {
      {"Foo", "Class not found: PluginFoo"},
      {"Map", "Class not found: PluginMap"},
      {"Circle", "method not found: create in PluginCircle class"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.type);
    mapCall("loadPlugin", {c.type, json::object(), "x"}, "bad");
    settle();
    ASSERT_EQ(answers("bad").size(), 1u);
    EXPECT_EQ(answers("bad")[0].status, 9);
    EXPECT_EQ(answers("bad")[0].message, c.message);
    recorder()->sent.clear();
  }
  // A class without create: stays registered; a missing class leaves nothing behind.
  EXPECT_TRUE(host->pluginObjects().objectForKey("map_1-circle"));
  EXPECT_FALSE(host->pluginObjects().objectForKey("map_1-foo"));
  // None of the refused calls reached the counting plugin.
  EXPECT_EQ(TestOverlay::created, 2);
}

TEST_F(PluginMapTest, EachCreateRunsOffTheMainThreadAndNoneWaitsForAnother) {
  // Turns the main queue until the given id has one answer, for 10 s at most; false on timeout.
  auto answered = [&](const std::string& id) {
    return platform::MainQueue::runUntil([&] { return answers(id).size() == 1; }, 10);
  };
  // Twice: the second time the threads of the first round are idle and may be taken again,
  // but never one that is still busy with a create:.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TestOverlay::held = true;
    // This create blocks its thread until release(). Each of the five that follow must answer
    // within 10 s, so none may queue behind the blocked one.
    mapCall("loadPlugin", {"Marker", json::object(), "hold"}, "held");
    for (int i = 0; i < 5; ++i) {
      const std::string id = "r" + std::to_string(round) + "_" + std::to_string(i);
      mapCall("loadPlugin", {"Marker", json::object(), id}, id);
      EXPECT_TRUE(answered(id)) << "waits for the held create:";
    }
    EXPECT_TRUE(answers("held").empty());
    TestOverlay::release();
    EXPECT_TRUE(answered("held"));
    recorder()->sent.clear();
  }
  // 12 creates: two rounds of one held and five free ones.
  EXPECT_EQ(TestOverlay::created, 12);
  EXPECT_EQ(TestOverlay::onMainThread, 0);
}

// A create: whose thread cannot be made is answered with an error at once; it never runs on
// the thread that starts threads (or the main thread), where it could wait on other threads.
// In a process of its own: an idle create: thread of an earlier test would take the job
// without a thread being made.
TEST_F(PluginMapTest, ACreateWhoseThreadCannotBeMadeAnswersAnError) {
  // With the threadsafe style the death test runs in a fresh child process, so no create thread
  // from an earlier test exists there.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto createWithoutThreads = [&] {
    // If the child hangs, the alarm signal ends it, which is not an exit with code 0, so the test
    // fails.
    alarm(60);  // a regression fails rather than hangs
    // Every attempt to start a thread fails from here on in this child process.
    platform::ThreadStarterDriver::failAttempts(-1);
    mapCall("loadPlugin", {"Marker", json::object(), "m1"}, "m1");
    bool answered = platform::MainQueue::runUntil([&] { return answers("m1").size() == 1; }, 30);
    // The exit code carries the result out of the child: 0 only if m1 got one answer, with status
    // 9, that exact message, and no create ran.
    std::exit(answered && answers("m1")[0].status == 9 &&
                      answers("m1")[0].message ==
                          json("The overlay could not be created: no thread could be started.") &&
                      TestOverlay::created == 0
                  ? 0
                  : 1);
  };
  EXPECT_EXIT(createWithoutThreads(), ::testing::ExitedWithCode(0), "");
}

TEST_F(PluginMapTest, ClearUnloadsTheOverlayPluginsAndAnswersBeforeTheMapIsCleared) {
  mapCall("loadPlugin", {"Marker", json::object(), "m1"}, "m1");
  platform::MainQueue::runUntil([&] { return TestOverlay::created == 1; }, 10);
  auto marker = platform::Marker::create({1, 2});
  marker->setMap(view);
  mapCall("clear", json::array());
  // The answer and the plugin's unload come at once, but the marker placed on the view is still
  // there until the main queue runs.
  EXPECT_EQ(answers().size(), 1u);
  EXPECT_EQ(TestOverlay::unloaded, 1);
  EXPECT_FALSE(view->overlays().empty());
  settle();
  EXPECT_TRUE(view->overlays().empty());
  EXPECT_TRUE(ctrl->plugins().empty());
  EXPECT_FALSE(host->pluginObjects().objectForKey("map_1-marker"));
  EXPECT_FALSE(host->pluginsMap().count("map_1-marker"));
}

TEST_F(PluginMapTest, UnloadTakesOverlaysRegistryEntriesAndTheViewAway) {
  mapCall("loadPlugin", {"Marker", json::object(), "m1"}, "m1");
  platform::MainQueue::runUntil([&] { return TestOverlay::created == 1; }, 10);
  ASSERT_EQ(view->superview(), service->pluginLayer()->pluginScrollView());
  // Removal, the plugin's unload and the registry entry happen during this call. Detaching the
  // view and breaking the links between map and controller wait for settle.
  map->pluginUnload();
  EXPECT_TRUE(map->isRemoved());
  EXPECT_GE(TestOverlay::unloaded, 1);
  EXPECT_FALSE(host->pluginObjects().objectForKey("map_1-marker"));
  settle();
  EXPECT_EQ(view->superview(), nullptr);
  EXPECT_EQ(map->mapCtrl(), nullptr);
  EXPECT_EQ(ctrl->map(), nullptr);
  EXPECT_TRUE(ctrl->plugins().empty());
}

TEST_F(PluginMapTest, SetDivAttachesAndDetachesTheMap) {
  // Two elements are sent; div2's size gives the frame expected after the first setDiv.
  call("OrvaneGoogleMaps", "putHtmlElements",
       {{{"div1", {{"size", {{"left", 10}, {"top", 20}, {"width", 300}, {"height", 150}}}}},
         {"div2", {{"size", {{"left", 0}, {"top", 200}, {"width", 100}, {"height", 100}}}}}}},
       "put");
  settle();
  mapCall("setDiv", {"div2"}, "attach");
  settle();
  EXPECT_EQ(ctrl->divId(), "div2");
  EXPECT_EQ(view->frame(), platform::Rect(0, 200, 100, 100));
  EXPECT_EQ(view->superview(), service->pluginLayer()->pluginScrollView());
  // With no div id the map leaves the scroll view, and its controller leaves the scroll view's
  // list.
  mapCall("setDiv", json::array(), "detach");
  settle();
  EXPECT_EQ(view->superview(), nullptr);
  EXPECT_FALSE(ctrl->attached());
  EXPECT_TRUE(service->pluginLayer()->pluginScrollView()->mapCtrls().empty());
  mapCall("setDiv", {"div1"}, "again");
  settle();
  EXPECT_EQ(view->superview(), service->pluginLayer()->pluginScrollView());
  EXPECT_EQ(view->frame(), platform::Rect(10, 20, 300, 150));
  // Three answers in all for the three setDiv calls.
  EXPECT_EQ(answers("attach").size() + answers("detach").size() + answers("again").size(), 3u);
}

TEST_F(PluginMapTest, AttachingAMapTakenOutOfThePageBringsItsMapViewBack) {
  // A root element whose containMapIDs names map_1, with div1 as its child marked isMap;
  // attachToWebView later takes div1's size from here.
  call("OrvaneGoogleMaps", "putHtmlElements",
       {{{"root",
          {{"size", {{"left", 0}, {"top", 0}, {"width", 320}, {"height", 480}}},
           {"children", {"div1"}},
           {"containMapIDs", {{"map_1", 1}}}}},
         {"div1",
          {{"size", {{"left", 10}, {"top", 20}, {"width", 300}, {"height", 150}}},
           {"isMap", true}}}}},
       "put");
  // Detaching leaves the controller with no loaded view, which attachToWebView must restore.
  mapCall("setDiv", json::array(), "detach");
  settle();
  ASSERT_FALSE(ctrl->isViewLoaded());
  mapCall("attachToWebView", json::array(), "attach");
  settle();
  ASSERT_EQ(answers("attach").size(), 1u);
  ASSERT_TRUE(ctrl->isViewLoaded());
  // The same view object comes back, not a new one.
  EXPECT_EQ(ctrl->view(), view);
  auto scroll = service->pluginLayer()->pluginScrollView();
  ASSERT_EQ(scroll->subviews().size(), 1u);
  EXPECT_EQ(scroll->subviews()[0], view);
  EXPECT_EQ(view->frame(), platform::Rect(10, 20, 300, 150));
  // A press on the map's element reaches the map.
  auto pressed = service->pluginLayer()->hitTest({100, 80});
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(pressed == view || pressed->isDescendantOf(*view));
}

TEST_F(PluginMapTest, CallsStillQueuedWhenTheMapIsRemovedAreToldSo) {
  // With the controller's queue suspended, every call below stays queued until after removeMap,
  // whichever queue it goes through.
  ctrl->executeQueue()->setSuspended(true);
  const std::pair<const char*, json> calls[] = {
      {"setClickable", {false}},             // the controller's queue
      {"setPadding", {{{"top", 4}}}},        // the controller's queue, then the main queue
      {"moveCamera", {{{"zoom", 3}}}},       // the same
      {"setOptions", {json::object()}},      // the same
      {"setCameraTilt", {30}},               // the main queue
      {"toDataURL", {json::object()}},       // the main queue
      {"fromLatLngToPoint", {1, 2}},         // the main queue
      {"setDiv", {"div1"}},                  // the main queue
  };
  for (const auto& [action, args] : calls) mapCall(action, args, action);
  call("OrvaneGoogleMaps", "removeMap", {"map_1"}, "remove");
  ctrl->executeQueue()->setSuspended(false);
  for (const auto& [action, args] : calls) {
    SCOPED_TRACE(action);
    std::string id = action;
    // After the first answer, both queues are drained before counting, so a second answer for the
    // same call would be caught.
    platform::MainQueue::runUntil([&] { return !answers(id).empty(); }, 10);
    ctrl->executeQueue()->waitUntilAllOperationsAreFinished();
    platform::MainQueue::runUntilIdle();
    ASSERT_EQ(answers(id).size(), 1u);
    EXPECT_EQ(answers(id)[0].status, 9);
    EXPECT_EQ(answers(id)[0].message, json(PluginMap::kRemovedMessage));
  }
  // A call that reaches the plugin afterwards is told the same.
  map->actionFor("setClickable")(command("map_1", "setClickable", {true}, "late"));
  settle();
  ASSERT_EQ(answers("late").size(), 1u);
  EXPECT_EQ(answers("late")[0].message, json(PluginMap::kRemovedMessage));
}

// The real overlay plugins of a map, for what they answer once the map is gone.
class OverlaysOfARemovedMapTest : public mapstest::OneMapTest {};

// For each overlay type, a first object makes the type's plugin. Clearing its controller then
// stands for the map being gone, and the next call must answer status 9 with
// PluginMap::kRemovedMessage.
TEST_F(OverlaysOfARemovedMapTest, EveryOverlayServiceAnswersTheMapsOwnRemovedText) {
  struct Case {
    const char* type;
    const char* action;
    json args;
  };
  // The KML overlay is given a url both for its first object and for the late one.
  const json kml = {{"url", "walks.kml"}};
  const Case cases[] = {
      {"Circle", "create", {"Circle", json::object(), "late"}},
      {"Polyline", "create", {"Polyline", json::object(), "late"}},
      {"Polygon", "create", {"Polygon", json::object(), "late"}},
      {"TileOverlay", "create", {"TileOverlay", json::object(), "late"}},
      {"GroundOverlay", "create", {"GroundOverlay", json::object(), "late"}},
      {"Marker", "create", {"Marker", json::object(), "late"}},
      {"MarkerCluster", "redrawClusters", {nullptr, json::object()}},
      {"KmlOverlay", "create", {"KmlOverlay", kml, "late"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    // The page's first object makes the type's plugin; whatever it answers does not matter.
    loadPlugin(c.type, c.type == std::string("KmlOverlay") ? kml : json::object(), "first");
    // E.g. "TileOverlay" gives "m1-tileoverlay".
    const std::string pluginId = "m1-" + platform::asciiLowercase(c.type);
    auto plugin = ctrl->plugins()[pluginId];
    ASSERT_TRUE(plugin);
    // The map's controller is gone, as after the map's removal.
    std::dynamic_pointer_cast<IPluginProtocol>(plugin)->setPluginViewController(nullptr);
    auto sent = run(pluginId, c.action, c.args);
    EXPECT_EQ(sent.status, 9);
    EXPECT_EQ(sent.message, json(PluginMap::kRemovedMessage));
  }
}

TEST_F(PluginMapTest, ResizeMapForAnElementNeverSentUsesAFarAwayPlaceholder) {
  // "missing" was never sent with putHtmlElements.
  mapCall("setDiv", {"missing"}, "div");
  settle();
  mapCall("resizeMap", json::array());
  settle();
  ASSERT_EQ(answers().size(), 1u);
  auto record = service->pluginLayer()->recordForElement("missing");
  ASSERT_TRUE(record);
  // The placeholder record: size at (0, -3000), 50 by 50, and depth -999.
  EXPECT_EQ((*record)["size"], "{{0,-3000} - {50,50}}");
  EXPECT_EQ((*record)["depth"], -999.0);
}

TEST_F(PluginMapTest, ToDataURLDrawsAPNGAtTheScreenScaleOnlyWhenUncompressed) {
  // The device's screen scale becomes 2 for this test.
  platform::DeviceProfile profile = platform::Device::current().profile();
  profile.screenScale = 2;
  platform::Device::current().setProfile(profile);
  struct Case {
    json args;
    int width, height;
  };
  // With uncompress the picture is drawn at the screen scale, 2 × 300 by 150 = 600 by 300. Without
  // it the picture is 300 by 150.
  const Case cases[] = {{{{{"uncompress", true}}}, 600, 300}, {json::array(), 300, 150}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    mapCall("toDataURL", c.args);
    settle();
    ASSERT_EQ(answers().size(), 1u);
    ASSERT_EQ(answers()[0].status, 1);
    std::string url = answers()[0].message->get<std::string>();
    const std::string prefix = "data:image/png;base64,";
    ASSERT_EQ(url.compare(0, prefix.size(), prefix), 0);
    // The base64 text must hold no line breaks.
    EXPECT_EQ(url.find('\n'), std::string::npos);
    auto bytes = platform::base64Decode(url.substr(prefix.size()));
    ASSERT_TRUE(bytes);
    auto image = platform::Image::fromData(*bytes);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), c.width);
    EXPECT_EQ(image->pixelHeight(), c.height);
    recorder()->sent.clear();
  }
  // A map without area has nothing to draw.
  view->setFrame(platform::Rect(0, 0, 0, 150));
  mapCall("toDataURL", json::array());
  settle();
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].status, 9);
}

TEST_F(PluginMapTest, TheFocusedBuildingAndItsLevels) {
  mapCall("getFocusedBuilding", json::array(), "none");
  settle();
  ASSERT_EQ(answers("none").size(), 1u);
  EXPECT_EQ(answers("none")[0].status, 1);
  // With no active building the answer carries no message.
  EXPECT_EQ(answers("none")[0].message, std::nullopt);

  auto building = std::make_shared<platform::IndoorBuilding>();
  for (const char* name : {"Ground", "First"}) {
    auto level = std::make_shared<platform::IndoorLevel>();
    level->name = name;
    // The short name is the first letter, e.g. "G" for "Ground".
    level->shortName = std::string(name, 1);
    building->levels.push_back(level);
  }
  building->defaultLevelIndex = 1;
  view->indoorDisplay().setActiveBuilding(building);
  mapCall("getFocusedBuilding", json::array(), "focused");
  settle();
  ASSERT_EQ(answers("focused").size(), 1u);
  // activeLevelIndex reads 1 here; the test never sets an active level before this call, only
  // defaultLevelIndex 1.
  EXPECT_EQ(answers("focused")[0].message, (json{{"activeLevelIndex", 1},
                                                 {"defaultLevelIndex", 1},
                                                 {"levels",
                                                  {{{"name", "Ground"}, {"shortName", "G"}},
                                                   {{"name", "First"}, {"shortName", "F"}}}}}));

  // An active level outside the list: the not-found index.
  view->indoorDisplay().setActiveLevel(std::make_shared<platform::IndoorLevel>());
  mapCall("getFocusedBuilding", json::array(), "other");
  settle();
  ASSERT_EQ(answers("other").size(), 1u);
  // The largest signed 64-bit value.
  EXPECT_EQ((*answers("other")[0].message)["activeLevelIndex"], 9223372036854775807LL);
}

TEST_F(PluginMapTest, SetActiveMarkerIdSelectsAStoredMarker) {
  auto marker = platform::Marker::create({1, 2});
  marker->setMap(view);
  ctrl->objects()->setObject(marker, "marker_7");
  // An unknown id is still answered once; only the known one selects a marker.
  mapCall("setActiveMarkerId", {"marker_unknown"}, "unknown");
  mapCall("setActiveMarkerId", {"marker_7"}, "known");
  settle();
  EXPECT_EQ(answers("unknown").size(), 1u);
  EXPECT_EQ(answers("known").size(), 1u);
  EXPECT_EQ(view->selectedMarker(), marker);
  // The marker is both selected on the view and kept as the controller's active marker.
  EXPECT_EQ(ctrl->activeMarker(), marker);
}

}  // namespace
