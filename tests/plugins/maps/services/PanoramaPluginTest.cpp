/*
 * Drives the street-view panorama plugin through its actions and checks what the view shows and
 * which event scripts the controller emits. Each PanoramaPluginTest run loads a two-panorama store
 * into the shared PanoramaStore, then wires a recording delegate, the plugin, a recording
 * controller and a 320x240 view. It drains the main queue and the controller's execute queue and
 * clears the scripts, so later checks see only what the action under test produced. Actions go in
 * through actionFor, and their answers are read back from the delegate. PanoramaServiceTest
 * instead goes through the map entry service and looks objects up in the host's plugin object
 * table.
 */
#include <gtest/gtest.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/Json.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/PanoramaStore.h"
#include "plugins/maps/services/PluginStreetViewPanorama.h"
#include "tests/plugins/maps/MapsTestSupport.h"
#include "tests/support/RecordingCommandDelegate.h"

using nlohmann::json;
using platform::PanoramaCamera;

namespace {

// Panorama "out" outdoors at (10, 20) and "in" indoors 33 m east, linked to each other.
const char* kStore = R"({"panoramas": [
  {"id": "out", "lat": 10, "lng": 20, "street": "Quay", "links": [{"id": "in", "heading": 90}]},
  {"id": "in", "lat": 10, "lng": 20.0003, "outdoor": false, "links": [{"id": "out", "heading": 270}]}
]})";

// Keeps the scripts it would evaluate.
class RecordingPanoramaController : public PluginStreetViewPanoramaController {
 public:
  // Every script handed to execJS, in order; index 0 after setup is the first script caused by the
  // test itself.
  std::vector<std::string> scripts;
  void execJS(const std::string& script) override { scripts.push_back(script); }
};

// Builds the exact text expected for an event: a guard that the overlay id exists on
// plugin.google.maps, then a call with evtName, callback and an args array. args is pasted raw
// between the brackets, so callers pass serialized JSON; "null" gives args: [null].
std::string event(const std::string& id, const std::string& name, const std::string& callback,
                  const std::string& args) {
  return "javascript:if('" + id + "' in plugin.google.maps){plugin.google.maps['" + id +
         "']({evtName: '" + name + "', callback: '" + callback + "', args: [" + args + "]});}";
}

class PanoramaPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A failed parse stops setup here with the loader's error text attached.
    ASSERT_TRUE(platform::PanoramaStore::shared().loadJSON(kStore, &error)) << error;
    delegate = std::make_shared<testsupport::RecordingCommandDelegate>();
    plugin = std::make_shared<PluginStreetViewPanorama>();
    plugin->setCommandDelegate(delegate);
    ctrl = std::make_shared<RecordingPanoramaController>();
    // Matches the third argument of every command built in call() and the id expected in event
    // texts.
    ctrl->setOverlayId("pano_1");
    // Made at (0, 0), where the store has no panorama, so shown() starts as "none".
    view = platform::PanoramaView::panoramaWithFrame(platform::Rect(0, 0, 320, 240), {0, 0});
    ctrl->setPanoramaView(view);
    plugin->setPanoramaCtrl(ctrl);
    // Setup itself emits a location report, as the fresh controller in
    // LocationReportsDescribeThePanoramaOnShow shows; settling and then clearing keeps it out of
    // each test's script counts.
    settle();
    ctrl->scripts.clear();
  }
  void TearDown() override {
    // Queued work finishes before the shared store is emptied for the next test.
    settle();
    platform::PanoramaStore::shared().reset();
  }
  // Work on one queue can post to the other, so each round drains the main queue, waits on the
  // controller's execute queue and drains the main queue again, three times over.
  void settle() {
    for (int i = 0; i < 3; ++i) {
      platform::MainQueue::runUntilIdle();
      // panoramaCtrl() is empty after remove, hence the check.
      if (auto c = plugin->panoramaCtrl()) c->executeQueue()->waitUntilAllOperationsAreFinished();
      platform::MainQueue::runUntilIdle();
    }
  }
  // The answer to one action.
  testsupport::RecordingCommandDelegate::Sent call(const std::string& action,
                                                   json args = json::array()) {
    // Only answers added after this point belong to this action.
    std::size_t before = delegate->sent.size();
    plugin->actionFor(action)(
        std::make_shared<OVNInvokedUrlCommand>(std::move(args), "cb", "pano_1", action));
    // Waits for a new answer, with 10 as the limit passed to runUntil.
    platform::MainQueue::runUntil([&] { return delegate->sent.size() > before; }, 10);
    settle();
    // Exactly one answer per action; if none came, an empty Sent is returned so callers can still
    // read its fields.
    EXPECT_EQ(delegate->sent.size(), before + 1) << action;
    return delegate->sent.size() > before ? delegate->sent.back()
                                          : testsupport::RecordingCommandDelegate::Sent{};
  }
  std::string shown() const { return view->panorama() ? view->panorama()->panoramaID : "none"; }

  std::shared_ptr<testsupport::RecordingCommandDelegate> delegate;
  std::shared_ptr<PluginStreetViewPanorama> plugin;
  std::shared_ptr<RecordingPanoramaController> ctrl;
  std::shared_ptr<platform::PanoramaView> view;
};

// "out" is outdoors and "in" is not, so the source decides between them; the radius then decides
// whether the chosen one is close enough.
TEST_F(PanoramaPluginTest, SetPositionMovesByIdOrNearACoordinate) {
  struct Case {
    json position;
    std::string shown;  // afterwards, starting from none
  };
  // With radius 50 and OUTDOOR, only "out" qualifies (32 m); radius 20 excludes it, giving none;
  // DEFAULT or a null source takes the nearer "in". At lng 19.9997 the target is about 33 m west
  // of "out", inside 40.
  json near = {{"lat", 10}, {"lng", 20.00029}};  // 1 m from "in", 32 m from "out"
  const Case cases[] = {
      // By id: radius and source are not read.
      {{{"target", "in"}, {"radius", 1}, {"source", "OUTDOOR"}}, "in"},
      {{{"target", near}, {"radius", 50}, {"source", "OUTDOOR"}}, "out"},
      {{{"target", near}, {"radius", 20}, {"source", "OUTDOOR"}}, "none"},
      {{{"target", near}, {"radius", 50}, {"source", "DEFAULT"}}, "in"},
      {{{"target", near}, {"source", nullptr}}, "in"},
      {{{"target", {{"lat", 10}}}, {"radius", 2000}}, "none"},  // "lng" 0: far away
      {{{"target", {{"lat", 10}, {"lng", 19.9997}}}, {"radius", 40}}, "out"},
      {{{"target", nullptr}}, "none"},
      {json::object(), "none"},
      {{{"target", 12}}, "none"},
  };
  for (const auto& c : cases) {
    // Rebuilds the plugin, controller and view, so each case starts from no panorama.
    SetUp();
    auto sent = call("setPosition", json::array({c.position}));
    // Even the cases that leave nothing shown answer status 1 without a message.
    EXPECT_EQ(sent.status, 1) << c.position.dump();
    EXPECT_FALSE(sent.message) << c.position.dump();
    EXPECT_EQ(shown(), c.shown) << c.position.dump();
  }
}

TEST_F(PanoramaPluginTest, SwitchesFollowTheirArgumentsNavigationStreetNamesAndVisibilityInverted) {
  struct Case {
    std::string action;
    std::function<bool()> read;
    bool invert;
  };
  // The view stores navigation, street names and visibility as "hidden" flags, so those three read
  // the opposite of the argument.
  const Case cases[] = {
      {"setPanningGesturesEnabled", [&] { return view->orientationGestures(); }, false},
      {"setZoomGesturesEnabled", [&] { return view->zoomGestures(); }, false},
      {"setNavigationEnabled", [&] { return view->navigationLinksHidden(); }, true},
      {"setStreetNamesEnabled", [&] { return view->streetNamesHidden(); }, true},
      {"setVisible", [&] { return view->isHidden(); }, true},
  };
  for (const auto& c : cases) {
    // Each switch is set false and then true, so a flag that never changes fails one of the two
    // checks.
    for (bool on : {false, true}) {
      EXPECT_EQ(call(c.action, json::array({on})).status, 1);
      EXPECT_EQ(c.read(), c.invert ? !on : on) << c.action << " " << on;
    }
  }
}

TEST_F(PanoramaPluginTest, SetPovStartsFromTheCameraWithAFieldOfView90) {
  // Camera fields are bearing, tilt, zoom and field of view; 60 is set so the reset to 90 is
  // visible.
  view->setCamera({30, 10, 2, 60});
  settle();
  ctrl->scripts.clear();
  // An empty pov keeps bearing 30, tilt 10 and zoom 2 from the camera and only sets the field of
  // view to 90; the one event then carries those three values.
  call("setPov", json::array({json::object()}));
  EXPECT_EQ(view->camera(), (PanoramaCamera{30, 10, 2, 90}));
  ASSERT_EQ(ctrl->scripts.size(), 1u);
  EXPECT_EQ(ctrl->scripts[0], event("pano_1", "panorama_camera_change", "_onPanoramaCameraChange",
                                    R"({"bearing":30.0,"tilt":10.0,"zoom":2})"));

  // A null tilt keeps 10; zoom 1.1 is stored single-precision, hence 1.1f.
  call("setPov", json::array({{{"bearing", 45.5}, {"tilt", nullptr}, {"zoom", 1.1}}}));
  EXPECT_EQ(view->camera(), (PanoramaCamera{45.5, 10, 1.1f, 90}));
  // The single-precision zoom in its own shortest form.
  EXPECT_NE(ctrl->scripts.back().find(R"("zoom":1.1})"), std::string::npos) << ctrl->scripts.back();
}

TEST_F(PanoramaPluginTest, ATapReportsTheOrientationAndTheTruncatedPoint) {
  view->setCamera({0, 0, 1, 90});
  settle();
  ctrl->scripts.clear();
  // (10.7, 20.2) is reported as the point {10, 20}, truncated; the orientation comes from the
  // view's own orientationForPoint, so the expected values follow the view's projection.
  view->tap({10.7, 20.2});
  settle();
  ASSERT_EQ(ctrl->scripts.size(), 1u);
  auto o = view->orientationForPoint({10.7, 20.2});
  json args = {{"orientation", {{"bearing", o.heading}, {"tilt", o.pitch}}}, {"point", {10, 20}}};
  EXPECT_EQ(ctrl->scripts[0],
            event("pano_1", "panorama_click", "_onPanoramaEvent", platform::toJsonString(args)));
}

TEST_F(PanoramaPluginTest, LocationReportsDescribeThePanoramaOnShow) {
  // Made near (0, 0), where no panorama is: the first report came without one.
  auto fresh = std::make_shared<RecordingPanoramaController>();
  fresh->setOverlayId("pano_2");
  fresh->setPanoramaView(
      platform::PanoramaView::panoramaWithFrame(platform::Rect(0, 0, 10, 10), {0, 0}));
  settle();
  // A view with no panorama reports its location as null.
  ASSERT_EQ(fresh->scripts.size(), 1u);
  EXPECT_EQ(fresh->scripts[0],
            event("pano_2", "panorama_location_change", "_onPanoramaLocationChange", "null"));

  call("setPosition", json::array({{{"target", "out"}}}));
  // The link's bearing 90.0 comes from the store's heading 90 for "out" -> "in".
  json links = json::array({{{"panoId", "in"}, {"bearing", 90.0}}});
  ASSERT_EQ(ctrl->scripts.size(), 1u);
  EXPECT_EQ(ctrl->scripts[0],
            event("pano_1", "panorama_location_change", "_onPanoramaLocationChange",
                  platform::toJsonString({{"panoId", "out"},
                                          {"latLng", {{"lat", 10.0}, {"lng", 20.0}}},
                                          {"links", links}})));

  // A failed move near a coordinate: the panorama still on show, at the asked-for place.
  call("setPosition", json::array({{{"target", {{"lat", 1.5}, {"lng", 2.5}}}}}));
  // latLng is the asked-for coordinate, while panoId and links still describe "out".
  ASSERT_EQ(ctrl->scripts.size(), 2u);
  EXPECT_EQ(
      ctrl->scripts[1],
      event("pano_1", "panorama_location_change", "_onPanoramaLocationChange",
            platform::toJsonString(
                {{"panoId", "out"}, {"latLng", {{"lat", 1.5}, {"lng", 2.5}}}, {"links", links}})));
  // A failed move by id: the panorama on show, at its own place.
  call("setPosition", json::array({{{"target", "nowhere"}}}));
  // Moving by an unknown id reports the latLng of "out" itself.
  EXPECT_NE(ctrl->scripts.back().find(R"("latLng":{"lat":10.0,"lng":20.0})"), std::string::npos);
}

TEST_F(PanoramaPluginTest, EventTextsEscapeTheId) {
  // The apostrophe must be escaped inside the single-quoted script string.
  ctrl->setOverlayId("it's");
  view->tap({1, 1});
  settle();
  ASSERT_EQ(ctrl->scripts.size(), 1u);
  // rfind with position 0 only matches at the start, so this checks the prefix.
  EXPECT_EQ(ctrl->scripts[0].rfind("javascript:if('it\\'s' in plugin.google.maps)", 0), 0u)
      << ctrl->scripts[0];
}

TEST_F(PanoramaPluginTest, GetPanoramaSetsTheDepthAndAppliesTheOptions) {
  // The meta's depth is copied to viewDepth; an object without depth or a null meta give 0. 99 is
  // set first so a skipped write would show.
  const std::pair<json, int64_t> metas[] = {{{{"depth", 3}}, 3}, {json::object(), 0}, {nullptr, 0}};
  for (const auto& [meta, depth] : metas) {
    ctrl->setViewDepth(99);
    EXPECT_EQ(call("getPanorama", json::array({meta, json::object(), "div"})).status, 1);
    EXPECT_EQ(ctrl->viewDepth(), depth) << meta.dump();
  }
  EXPECT_EQ(shown(), "none");  // {} leaves it where it was made

  // The camera target moves to "out" with bearing 90 and zoom 3; tilt stays 0 and the field of
  // view is 90. A null zoom gesture leaves it enabled, navigation false hides links, streetNames
  // true shows names.
  json options = {{"camera", {{"target", "out"}, {"bearing", 90}, {"zoom", 3}}},
                  {"gestures", {{"panning", false}, {"zoom", nullptr}}},
                  {"controls", {{"navigation", false}, {"streetNames", true}}}};
  EXPECT_EQ(call("getPanorama", json::array({json::object(), options, "div"})).status, 1);
  EXPECT_EQ(shown(), "out");
  EXPECT_EQ(view->camera(), (PanoramaCamera{90, 0, 3, 90}));
  EXPECT_FALSE(view->orientationGestures());
  EXPECT_TRUE(view->zoomGestures());
  EXPECT_TRUE(view->navigationLinksHidden());
  EXPECT_FALSE(view->streetNamesHidden());
}

TEST_F(PanoramaPluginTest, RemoveTwiceAnswersOkActionsAfterItAreErrors) {
  EXPECT_EQ(call("remove").status, 1);
  // Removal drops the controller and takes the view away from the recording controller.
  EXPECT_TRUE(plugin->isRemoved());
  EXPECT_FALSE(plugin->panoramaCtrl());
  EXPECT_FALSE(ctrl->panoramaView());
  // A second remove still answers status 1.
  EXPECT_EQ(call("remove").status, 1);
  for (const char* action : {"setPov", "setPosition", "setVisible", "attachToWebView",
                             "detachFromWebView", "getPanorama"}) {
    // Each action after removal answers status 9 with kRemovedMessage, whatever its arguments.
    auto sent = call(action, json::array({json::object()}));
    EXPECT_EQ(sent.status, 9) << action;
    EXPECT_EQ(sent.message, json(PluginStreetViewPanorama::kRemovedMessage)) << action;
  }
}

// Through the map entry service, as the page makes and removes a panorama.
class PanoramaServiceTest : public mapstest::MapsTest {};

TEST_F(PanoramaServiceTest, TheEntryServiceMakesAttachesAndTearsThePanoramaDown) {
  startService();
  // "__pgmId" names the new plugin object, "depth" sets its view depth, the second argument holds
  // the options and "div1" the page element.
  call("OrvaneGoogleMaps", "getPanorama",
       {{{"__pgmId", "pano_1"}, {"depth", 2}}, {{"gestures", {{"zoom", false}}}}, "div1"}, "make");
  platform::MainQueue::runUntil([&] { return !answers("make").empty(); }, 10);
  settle();
  ASSERT_EQ(answers("make").size(), 1u);
  EXPECT_EQ(answers("make")[0].status, 1);
  auto plugin = std::dynamic_pointer_cast<PluginStreetViewPanorama>(
      host->pluginObjects().objectForKey("pano_1"));
  ASSERT_TRUE(plugin);
  auto ctrl = plugin->panoramaCtrl();
  ASSERT_TRUE(ctrl);
  EXPECT_EQ(ctrl->overlayId(), "pano_1");
  EXPECT_EQ(ctrl->title(), "pano_1");
  EXPECT_EQ(ctrl->divId(), "div1");
  EXPECT_EQ(ctrl->viewDepth(), 2);
  EXPECT_TRUE(ctrl->attached());
  auto view = ctrl->panoramaView();
  ASSERT_TRUE(view);
  EXPECT_FALSE(view->zoomGestures());
  // A superview means the view is placed in the page.
  EXPECT_TRUE(view->superview());

  // detach and attach keep everything.
  call("pano_1", "detachFromWebView", json::array(), "detach");
  platform::MainQueue::runUntil([&] { return !answers("detach").empty(); }, 10);
  settle();
  EXPECT_FALSE(ctrl->attached());
  EXPECT_FALSE(view->superview());
  call("pano_1", "attachToWebView", json::array(), "attach");
  platform::MainQueue::runUntil([&] { return !answers("attach").empty(); }, 10);
  settle();
  EXPECT_TRUE(view->superview());

  call("pano_1", "remove", json::array(), "remove");
  settle();
  ASSERT_EQ(answers("remove").size(), 1u);
  EXPECT_EQ(answers("remove")[0].status, 1);
  // The view has left the page even though the controller no longer holds it.
  EXPECT_FALSE(view->superview())
      << view->superview()->typeName();  // out of the page, though the controller let go of it

  // removeMap drops the object from the host's table.
  call("OrvaneGoogleMaps", "removeMap", {"pano_1"}, "gone");
  settle();
  EXPECT_EQ(answers("gone")[0].status, 1);
  EXPECT_FALSE(host->pluginObjects().objectForKey("pano_1"));
}

// removeMap alone, without a prior remove, tears the panorama down too.
TEST_F(PanoramaServiceTest, TeardownUnloadsThePanorama) {
  startService();
  call("OrvaneGoogleMaps", "getPanorama", {{{"__pgmId", "pano_1"}}, json::object(), "div1"},
       "make");
  platform::MainQueue::runUntil([&] { return !answers("make").empty(); }, 10);
  settle();
  auto plugin = std::dynamic_pointer_cast<PluginStreetViewPanorama>(
      host->pluginObjects().objectForKey("pano_1"));
  ASSERT_TRUE(plugin);
  auto view = plugin->panoramaCtrl()->panoramaView();
  call("OrvaneGoogleMaps", "removeMap", {"pano_1"}, "gone");
  settle();
  EXPECT_TRUE(plugin->isRemoved());
  EXPECT_FALSE(plugin->panoramaCtrl());
  EXPECT_FALSE(view->superview());
}

}  // namespace
