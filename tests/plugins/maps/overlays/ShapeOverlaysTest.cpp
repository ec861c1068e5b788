// The overlay plugins for shapes (circles, polylines, polygons) on a map of the entry
// service, over a real host registry: what they answer, what they keep in the map's object
// store and what the map view draws.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "host/bridge/OVNCommandDelegateImpl.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Text.h"
#include "platform/maps/Shapes.h"
#include "plugins/maps/map/OverlayTap.h"
#include "plugins/maps/map/PluginMapViewController.h"
#include "plugins/maps/overlays/PluginCircle.h"
#include "plugins/maps/store/OverlayKeys.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

using mapstest::json;
using platform::Coordinate;
using ::testing::ElementsAre;

// Fixture on the one-map base, whose `store` (the map's object store), `ctrl` (its view
// controller) and `host` the tests use. The helpers send commands through the base and read back
// what the store and the map view hold, so each test can compare the answer with the objects, the
// property records and the drawn overlays.
class ShapeOverlaysTest : public mapstest::OneMapTest {
 protected:
  // The type is the class name the page sends, such as "Circle". The refusal below for "Foo" shows
  // the plugin's class is looked up as "Plugin" + type. The answer names the object "<lowercase
  // type>_<id>", as in "circle_a".
  mapstest::AnswerRecorder::Sent create(const std::string& type, json options, json id) {
    return loadPlugin(type, std::move(options), std::move(id));
  }
  // An action of the map's overlay plugin of `type` ("circle").
  mapstest::AnswerRecorder::Sent act(const std::string& type, const std::string& action,
                                     json args) {
    // The service name is "m1-" followed by the lowercase type, the same key under which
    // loadPlugin registers the map's plugin ("m1-circle" in the registry checks below).
    return run("m1-" + type, action, std::move(args));
  }

  // Each object has a property record beside it under "<type>_property_<id>". Taps and bounds are
  // read from it. It is null once removed or when creation stored none.
  std::shared_ptr<OverlayProperty> record(const std::string& key) const {
    return store->propertyRecordForKey(key);
  }
  // Whether the object stored under the id is drawn on the map view.
  bool drawn(const std::string& objectId) const {
    // Both checks must pass: an object that has left the map, or that the map view's overlay list
    // no longer holds, counts as not drawn.
    auto object = store->overlayForKey(objectId);
    if (!object || object->map() != ctrl->map()) return false;
    auto overlays = ctrl->map()->overlays();
    return std::find(overlays.begin(), overlays.end(), object) != overlays.end();
  }
  // Typed lookup in the store. It is null when nothing is stored under the id.
  template <class T>
  std::shared_ptr<T> shape(const std::string& objectId) const {
    return store->overlayForKey<T>(objectId);
  }
  // What a tap at the coordinate reports: "<event> <object id>", or "map_click".
  std::string tap(Coordinate at) const {
    // The hit test reads the store's records with the map's current projection. Results become
    // strings so a single EXPECT_EQ shows both the event and the object that took the tap.
    auto hit = overlayTapTest(*store, at, ctrl->map()->projection());
    return hit ? hit->eventName() + " " + hit->overlayId : "map_click";
  }
  // Copies the path's coordinates into a vector so the drawn path and the record's path can be
  // compared with ==.
  static std::vector<Coordinate> coords(const platform::MutablePath& path) {
    return path.coordinates();
  }
};

// Exact equality of both fields, with no tolerance. It is only used where the expected values are
// exact, such as 10.0 and 20.0.
MATCHER_P2(IsAt, lat, lng, "") {
  return arg.latitude == lat && arg.longitude == lng;
}

// Builds a JSON array of {"lat","lng"} objects in the list's order. An empty list gives an empty
// array, which path shapes take as an empty path.
json points(std::initializer_list<std::pair<double, double>> list) {
  json out = json::array();
  for (auto [lat, lng] : list) out.push_back({{"lat", lat}, {"lng", lng}});
  return out;
}

// --- The frame, through a circle ---

TEST_F(ShapeOverlaysTest, CreateAnswersTheObjectIdOnceObjectAndRecordAreStored) {
  // The answer must only arrive after both the circle and its record are stored and the circle is
  // on the map. The checks below read all three right after it.
  auto answer = create("Circle", {{"center", {{"lat", 10}, {"lng", 20}}}, {"radius", 1000}}, "a");
  EXPECT_EQ(answer.status, 1);
  EXPECT_EQ(answer.message, json({{"__pgmId", "circle_a"}}));
  EXPECT_TRUE(shape<platform::Circle>("circle_a"));
  ASSERT_TRUE(record("circle_property_a"));
  EXPECT_TRUE(drawn("circle_a"));
  auto circle = shape<platform::Circle>("circle_a");
  EXPECT_EQ(circle->title(), "circle_a");
  EXPECT_FALSE(circle->isTappable());

  // A number id is written as its text.
  EXPECT_EQ(create("Circle", json::object(), 7).message, json({{"__pgmId", "circle_7"}}));
  // No id at all is refused rather than naming "circle_(null)".
  for (json id : {json(), json::array(), json::object()}) {
    // Null, an empty array and an empty object each stand for no id. Each must be refused with
    // status 9 instead of producing a key.
    auto refused = create("Circle", json::object(), id);
    EXPECT_EQ(refused.status, 9) << id;
  }
  // Neither spelling a missing id could take as text was stored as a key.
  EXPECT_FALSE(store->overlayForKey("circle_(null)"));
  EXPECT_FALSE(store->overlayForKey("circle_<null>"));
}

TEST_F(ShapeOverlaysTest, LoadPluginMakesOnePluginPerTypeAndRefusesOtherClasses) {
  // Loading the same type twice must reuse the plugin registered under "m1-circle", so the
  // registry pointer is taken after the first create and compared after the second.
  create("Circle", json::object(), "a");
  auto first = host->pluginObjects().objectForKey("m1-circle");
  create("Circle", json::object(), "b");
  EXPECT_EQ(host->pluginObjects().objectForKey("m1-circle"), first);
  EXPECT_EQ(ctrl->plugins().size(), 1u);
  // The registered object must really be a PluginCircle, set up and bound to this map's
  // controller.
  auto circlePlugin = std::dynamic_pointer_cast<PluginCircle>(first);
  ASSERT_TRUE(circlePlugin);
  EXPECT_TRUE(circlePlugin->initialized());
  EXPECT_EQ(circlePlugin->mapCtrl(), ctrl);

  // An unknown type is refused with the class name it looked for, and no plugin is added.
  auto refused = create("Foo", json::object(), "x");
  EXPECT_EQ(refused.status, 9);
  EXPECT_EQ(refused.message, json("Class not found: PluginFoo"));
}

// A page's engine that notes a script handed to it off the main thread.
class ThreadNotingEngine : public testsupport::RecordingEngine {
 public:
  // Scripts handed over off the main thread are only flagged and dropped. `scripts` therefore
  // holds main-thread scripts alone, and `received` can only succeed for answers that reached the
  // main thread.
  void evaluateJavaScript(const std::string& script, EvaluationHandler completion) override {
    if (!platform::isMainThread()) {
      offMainThread = true;
      return;
    }
    RecordingEngine::evaluateJavaScript(script, std::move(completion));
  }
  bool received(const std::string& callbackId) const {
    // Matches a successful callback only: status 1 follows the callback id in the script text.
    const std::string call = "nativeCallback('" + callbackId + "',1,";
    return std::any_of(scripts.begin(), scripts.end(),
                       [&](const std::string& s) { return s.find(call) != std::string::npos; });
  }
  // Atomic because queue threads may write it while the test thread reads it.
  std::atomic<bool> offMainThread{false};
};

TEST_F(ShapeOverlaysTest, AnAnswerSentFromAQueueThreadReachesThePage) {
  // The create answer and setClickable's answer come from executeQueue threads; the host's
  // own command delegate hands them to the main thread, where the page's engine takes them.
  create("Circle", json::object(), "a");
  auto page = std::make_shared<ThreadNotingEngine>();
  host->setWebViewEngine(page);
  // Kept in a local because plugins hold their delegate weakly: without this shared pointer the
  // delegate would be gone before any answer came.
  auto bridge = OVNCommandDelegateImpl::create(host);  // plugins hold their delegate weakly
  host->getCommandInstance("m1-circle")->setCommandDelegate(bridge);
  call("m1", "loadPlugin", json::array({"Circle", json::object(), "b"}), "created");
  EXPECT_TRUE(platform::MainQueue::runUntil([&] { return page->received("created"); }, 10));
  call("m1-circle", "setClickable", {"circle_b", true}, "clickable");
  EXPECT_TRUE(platform::MainQueue::runUntil([&] { return page->received("clickable"); }, 10));
  EXPECT_FALSE(page->offMainThread);
  // Once the bridge is set, answers go to the page instead of the test's recorder, so the recorder
  // sees none for "created".
  EXPECT_TRUE(answers("created").empty());
}

TEST_F(ShapeOverlaysTest, VisibleOptionHidesOnlyOnTheTextZero) {
  struct Case {
    json visible;
    bool shown;
  };
  // Only false, 0, 0.0 and the text "0" hide. The text "false", true, 1 and null all show.
  // "absent" is a marker that leaves the key out of the options entirely.
  const std::vector<Case> cases = {
      {false, false}, {0, false},      {0.0, false},   {"0", false},     {true, true},
      {1, true},      {"false", true}, {json(), true}, {"absent", true},
  };
  for (const std::string type : {"Circle", "Polyline", "Polygon"}) {
    const std::string lower = platform::asciiLowercase(type);
    int n = 0;
    for (const auto& c : cases) {
      // The same options go to all three types. The two points give the path shapes a non-empty
      // path.
      json options = {{"points", {{{"lat", 0}, {"lng", 0}}, {{"lat", 1}, {"lng", 1}}}}};
      if (c.visible != "absent") options["visible"] = c.visible;
      const std::string id = "v" + std::to_string(n++);
      create(type, options, id);
      auto r = record(lower + "_property_" + id);
      ASSERT_TRUE(r) << type << " " << c.visible;
      EXPECT_EQ(r->isVisible, c.shown) << type << " " << c.visible;
      EXPECT_EQ(drawn(lower + "_" + id), c.shown) << type << " " << c.visible;
      // The visible option never turns on clickability; a record is not clickable unless asked.
      EXPECT_FALSE(r->isClickable);
    }
  }
}

TEST_F(ShapeOverlaysTest, SettersOnUnknownOrForeignIdsAnswerOKAndStoreNothing) {
  create("Circle", json::object(), "a");
  const auto keysBefore = store->allKeys();
  // An id of an unknown circle, a polygon's id sent to the circle plugin, and a bare id without a
  // type word. Each setter and remove must answer OK and change nothing.
  for (const std::string id : {"circle_nothing", "polygon_a", "a"}) {
    EXPECT_EQ(act("circle", "setRadius", {id, 5}).status, 1) << id;
    EXPECT_EQ(act("circle", "setClickable", {id, true}).status, 1) << id;
    EXPECT_EQ(act("circle", "remove", {id}).status, 1) << id;
  }
  auto keysAfter = store->allKeys();
  // Both key lists are sorted before comparing, so the order allKeys returns them in does not
  // matter.
  std::vector<std::string> before = keysBefore;
  std::sort(before.begin(), before.end());
  std::sort(keysAfter.begin(), keysAfter.end());
  EXPECT_EQ(keysAfter, before);
}

TEST_F(ShapeOverlaysTest, UncheckedArgumentsAreRefusedWithoutChange) {
  create("Circle", {{"radius", 10}}, "a");
  create("Polyline", {{"points", {{{"lat", 0}, {"lng", 0}}}}}, "l");
  struct Case {
    std::string type, action;
    json args;
  };
  // Each case is missing an argument or has one of the wrong JSON type: a missing or null radius,
  // an array or object for a number, a colour of three parts or with text, a bare array for a
  // point, no id. Each must answer 9 with a text message.
  const std::vector<Case> cases = {
      {"circle", "setRadius", {"circle_a"}},
      {"circle", "setRadius", {"circle_a", nullptr}},
      {"circle", "setRadius", {"circle_a", json::array({1})}},
      {"circle", "setRadius", {"circle_a", json::object()}},
      {"circle", "setCenter", {"circle_a", 1}},
      {"circle", "setFillColor", {"circle_a", {255, 0, 0}}},
      {"circle", "setFillColor", {"circle_a", {255, 0, 0, "x"}}},
      {"circle", "setVisible", {"circle_a", json::object()}},
      {"circle", "setZIndex", {"circle_a", json::array()}},
      {"circle", "setRadius", {nullptr, 5}},
      {"circle", "remove", json::array()},
      {"polyline", "insertPointAt", {"polyline_l", 0, {1, 2}}},
      {"polyline", "insertPointAt", {"polyline_l", json(), {{"lat", 1}, {"lng", 2}}}},
      {"polyline", "setPoints", {"polyline_l", {{{"lat", 1}}, 5}}},
      {"polyline", "setPoints", {"polyline_l", "points"}},
  };
  for (const auto& c : cases) {
    auto answer = act(c.type, c.action, c.args);
    EXPECT_EQ(answer.status, 9) << c.action << " " << c.args;
    EXPECT_TRUE(answer.message && answer.message->is_string()) << c.action;
  }
  // After all refusals the circle keeps radius 10 and the polyline its single point, both in the
  // drawn shape and in the record.
  EXPECT_EQ(shape<platform::Circle>("circle_a")->radius(), 10);
  EXPECT_EQ(shape<platform::Polyline>("polyline_l")->path().count(), 1u);
  EXPECT_EQ(record("polyline_property_l")->mutablePath->count(), 1u);
}

TEST_F(ShapeOverlaysTest, IdsHoldingTheKeyWordsKeepTheirRecords) {
  // Ids that themselves contain "circle", "_property" or "circle_property_". The record key is
  // still "circle_property_" followed by the whole id, and setters and removal must find both
  // entries.
  for (const std::string id : {"a_circle_b", "x_property", "circle_property_c"}) {
    create("Circle", {{"radius", 1}}, id);
    const std::string objectId = "circle_" + id;
    EXPECT_EQ(act("circle", "setRadius", {objectId, 50}).status, 1);
    EXPECT_EQ(act("circle", "setClickable", {objectId, true}).status, 1);
    auto r = record("circle_property_" + id);
    ASSERT_TRUE(r) << id;
    EXPECT_TRUE(r->isClickable) << id;
    EXPECT_EQ(shape<platform::Circle>(objectId)->radius(), 50);
    EXPECT_EQ(act("circle", "remove", {objectId}).status, 1);
    EXPECT_FALSE(store->objectForKey(objectId)) << id;
    EXPECT_FALSE(store->objectForKey("circle_property_" + id)) << id;
  }
  // After every remove the store is empty, so no record stayed behind under a misread key.
  EXPECT_TRUE(store->allKeys().empty());
}

TEST_F(ShapeOverlaysTest, KeyHelpersUseTheLeadingTypeWordOnly) {
  // The record key inserts "property_" after the leading type word only, and is nullopt when the
  // object id does not begin with that type.
  EXPECT_EQ(overlayRecordKey("circle", "circle_a_circle_b"), "circle_property_a_circle_b");
  EXPECT_EQ(overlayRecordKey("circle", "polygon_a"), std::nullopt);
  // The reverse drops only the first "property_" after the type word. A key without it, like
  // "circle_a", comes back unchanged.
  EXPECT_EQ(overlayObjectIdOfRecordKey("circle_property_x_property"), "circle_x_property");
  EXPECT_EQ(overlayObjectIdOfRecordKey("polyline_property_a"), "polyline_a");
  EXPECT_EQ(overlayObjectIdOfRecordKey("circle_a"), "circle_a");
}

TEST_F(ShapeOverlaysTest, ASecondCreateWithTheSameIdLeavesOneObjectDrawnForEveryType) {
  // A data URL of a 2×2 PNG, so the marker and ground overlay cases load an image without any file
  // or network.
  auto png = platform::Image::create({2, 2}, 1)->pngData();
  const std::string image =
      "data:image/png;base64," + platform::base64Encode(std::span<const uint8_t>(*png));
  const json line = points({{0, 0}, {1, 1}});
  const json corners = points({{0, 0}, {1, 1}});
  struct Case {
    std::string type, objectId;
    json first, second;
  };
  // The KML layer keeps no objects of its own: it has no ids to repeat.
  const std::vector<Case> cases = {
      {"Circle", "circle_a", {{"radius", 10}}, {{"radius", 20}}},
      {"Polyline", "polyline_a", {{"points", line}}, {{"points", line}, {"zIndex", 2}}},
      {"Polygon", "polygon_a", {{"points", line}}, {{"points", line}, {"zIndex", 2}}},
      {"Marker", "marker_a", {{"title", "first"}, {"icon", image}}, {{"title", "second"}}},
      {"GroundOverlay", "groundoverlay_a", {{"url", image}, {"bounds", corners}},
       {{"url", image}, {"bounds", corners}, {"zIndex", 2}}},
      {"TileOverlay", "tileoverlay_a", {{"tileSize", 256}}, {{"tileSize", 512}}},
  };
  // For every type, a second create under the same id must replace the first object. The first
  // leaves the map, and the map view's list holds only the second. The map is cleared before the
  // next type so each check sees one overlay.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    ASSERT_EQ(create(c.type, c.first, "a").status, 1);
    auto first = store->overlayForKey(c.objectId);
    ASSERT_EQ(create(c.type, c.second, "a").status, 1);
    auto second = store->overlayForKey(c.objectId);
    ASSERT_TRUE(first);
    ASSERT_NE(first, second);
    EXPECT_FALSE(first->map());
    EXPECT_THAT(ctrl->map()->overlays(), ElementsAre(second));
    run("m1", "clear", json::array());
  }

  // Cluster markers: a redraw that names an item again keeps its one marker.
  const std::string cid =
      create("MarkerCluster", json::object(), nullptr).message.value_or(json())["__pgmId"].get<std::string>();
  // Each item is sent twice in identical redraws. The two items give exactly two markers, not
  // four.
  for (const json& item : {json{{"__pgmId", "c1"}, {"icon", image}},
                           json{{"__pgmId", "marker_1"}, {"icon", image}}}) {
    act("markercluster", "redrawClusters", {cid, {{"new_or_update", {item}}}});
    act("markercluster", "redrawClusters", {cid, {{"new_or_update", {item}}}});
  }
  EXPECT_EQ(ctrl->map()->overlays().size(), 2u);
}

// After clear, the store holds no keys, the controller has no plugins, the host's registry and
// plugin map have no "m1-*" entries, and every shape has left the map.
TEST_F(ShapeOverlaysTest, ClearAndMapRemovalEmptyTheStoreAndTheRegistry) {
  create("Circle", {{"radius", 10}}, "a");
  create("Polyline", {{"points", {{{"lat", 0}, {"lng", 0}}}}}, "l");
  create("Polygon", {{"points", {{{"lat", 0}, {"lng", 0}}}}}, "p");
  auto circle = shape<platform::Circle>("circle_a");
  auto line = shape<platform::Polyline>("polyline_l");
  EXPECT_EQ(run("m1", "clear", json::array()).status, 1);
  EXPECT_TRUE(store->allKeys().empty());
  EXPECT_TRUE(ctrl->plugins().empty());
  for (const std::string id : {"m1-circle", "m1-polyline", "m1-polygon"}) {
    EXPECT_FALSE(host->pluginObjects().objectForKey(id)) << id;
    EXPECT_EQ(host->pluginsMap().count(id), 0u) << id;
  }
  EXPECT_FALSE(circle->map());
  EXPECT_FALSE(line->map());
  EXPECT_TRUE(ctrl->map()->overlays().empty());

  // A fresh plugin after the clear, then the map's removal.
  create("Circle", {{"radius", 10}}, "b");
  auto again = shape<platform::Circle>("circle_b");
  ASSERT_TRUE(again);
  auto mapView = ctrl->map();
  run("OrvaneGoogleMaps", "removeMap", {"m1"});
  EXPECT_TRUE(store->allKeys().empty());
  EXPECT_FALSE(host->pluginObjects().objectForKey("m1-circle"));
  EXPECT_EQ(host->pluginsMap().count("m1-circle"), 0u);
  EXPECT_FALSE(again->map());
}

// --- Taps read the records ---

TEST_F(ShapeOverlaysTest, TapsFollowClickabilityPlaceAndZIndex) {
  // The camera is set before the taps so the projection used by the hit test is fixed, at zoom 12
  // around the circle.
  ctrl->map()->setCamera(platform::CameraPosition::make(10, 20, 12));
  create("Circle", {{"center", {{"lat", 10}, {"lng", 20}}}, {"radius", 1000}}, "a");
  // Without "clickable" a tap is the map's.
  EXPECT_EQ(tap({10, 20}), "map_click");
  act("circle", "setClickable", {"circle_a", true});
  EXPECT_EQ(tap({10, 20}), "circle_click circle_a");

  // Moved: the old place is the map's, the new one the circle's.
  act("circle", "setCenter", {"circle_a", 10.02, 20});
  EXPECT_EQ(tap({10, 20}), "map_click");
  EXPECT_EQ(tap({10.02, 20}), "circle_click circle_a");

  // An overlapping clickable polygon on top until the circle's z-index passes it.
  create("Polygon",
         {{"points", points({{10, 19.99}, {10.03, 19.99}, {10.03, 20.01}, {10, 20.01}})},
          {"clickable", true},
          {"zIndex", 1}},
         "p");
  EXPECT_EQ(tap({10.02, 20}), "polygon_click polygon_p");
  act("circle", "setZIndex", {"circle_a", 2});
  EXPECT_EQ(tap({10.02, 20}), "circle_click circle_a");

  // Hidden, then removed: the polygon's again, then nobody's.
  act("circle", "setVisible", {"circle_a", false});
  EXPECT_EQ(tap({10.02, 20}), "polygon_click polygon_p");
  act("polygon", "remove", {"polygon_p"});
  act("circle", "remove", {"circle_a"});
  EXPECT_EQ(tap({10.02, 20}), "map_click");
}

TEST_F(ShapeOverlaysTest, TapsFindShapesWhoseIdsHoldTheKeyWords) {
  ctrl->map()->setCamera(platform::CameraPosition::make(10, 20, 12));
  // Ids holding the key words must still let the hit test map a record back to its object id.
  for (const std::string id : {"a_circle_b", "x_property"}) {
    create("Circle", {{"center", {{"lat", 10}, {"lng", 20}}}, {"radius", 500}, {"clickable", true}},
           id);
    EXPECT_EQ(tap({10, 20}), "circle_click circle_" + id);
    act("circle", "remove", {"circle_" + id});
    EXPECT_EQ(tap({10, 20}), "map_click");
  }
  // A removed polyline's record is gone with it: it takes no more taps.
  create("Polyline", {{"points", points({{9.99, 19.98}, {10.01, 20.02}})}, {"clickable", true}},
         "x_property");
  act("polyline", "remove", {"polyline_x_property"});
  EXPECT_EQ(tap({10, 20}), "map_click");
  EXPECT_TRUE(store->allKeys().empty());
}

// --- Circle ---

TEST_F(ShapeOverlaysTest, CircleRecordHoldsTheOutlineBounds) {
  // The half-span in latitude, 0.008983, is 1000 m divided by about 111319.49 m per degree. In
  // longitude it is that divided by cos 10° (about 0.9848), giving 0.009122.
  create("Circle", {{"center", {{"lat", 10}, {"lng", 20}}}, {"radius", 1000}, {"zIndex", 2.9}},
         "a");
  auto r = record("circle_property_a");
  ASSERT_TRUE(r && r->bounds);
  EXPECT_NEAR(r->bounds->southWest().latitude, 9.991016843553862, 1e-12);
  EXPECT_NEAR(r->bounds->southWest().longitude, 19.990878263885858, 1e-12);
  EXPECT_NEAR(r->bounds->northEast().latitude, 10.008983156446138, 1e-12);
  EXPECT_NEAR(r->bounds->northEast().longitude, 20.009121736114142, 1e-12);
  // A z-index of 2.9 is truncated to 2, both in the float record and on the circle.
  EXPECT_EQ(r->zIndex, 2.0f);
  EXPECT_EQ(shape<platform::Circle>("circle_a")->zIndex(), 2);

  // Radius 0 holds the centre only.
  create("Circle", {{"center", {{"lat", 10}, {"lng", 20}}}, {"radius", 0}}, "z");
  auto zero = record("circle_property_z");
  ASSERT_TRUE(zero && zero->bounds);
  EXPECT_THAT(zero->bounds->southWest(), IsAt(10.0, 20.0));
  EXPECT_THAT(zero->bounds->northEast(), IsAt(10.0, 20.0));

  // Radii are single precision.
  create("Circle", {{"radius", 1000.1}}, "f");
  EXPECT_EQ(shape<platform::Circle>("circle_f")->radius(), 1000.0999755859375);

  // At a pole the outline stays finite.
  create("Circle", {{"center", {{"lat", 90}, {"lng", 0}}}, {"radius", 5000}}, "pole");
  auto pole = record("circle_property_pole");
  ASSERT_TRUE(pole && pole->bounds);
  for (auto c : {pole->bounds->southWest(), pole->bounds->northEast()}) {
    EXPECT_TRUE(std::isfinite(c.latitude) && std::isfinite(c.longitude));
  }
}

TEST_F(ShapeOverlaysTest, CircleDefaultsAndSetters) {
  create("Circle", {{"center", {{"lat", 1}, {"lng", 2}}}}, "a");
  auto circle = shape<platform::Circle>("circle_a");
  // Absent colours and width keep the component's defaults.
  const auto defaults = platform::Circle::create({0, 0}, 0);
  EXPECT_EQ(circle->strokeColor(), defaults->strokeColor());
  EXPECT_EQ(circle->strokeWidth(), defaults->strokeWidth());
  EXPECT_EQ(circle->fillColor(), defaults->fillColor());

  act("circle", "setCenter", {"circle_a", 10, 20});
  act("circle", "setRadius", {"circle_a", 1000});
  EXPECT_THAT(circle->position(), IsAt(10.0, 20.0));
  auto r = record("circle_property_a");
  // Moving the centre and setting the radius recompute the record's bounds, giving the same north
  // edge as a fresh circle at 10,20 with 1000 m.
  EXPECT_NEAR(r->bounds->northEast().latitude, 10.008983156446138, 1e-12);

  act("circle", "setFillColor", {"circle_a", {255, 0, 0, 255}});
  // Colour parts are 0–255 and map to 0–1. An alpha of 127.5 is accepted as a number.
  act("circle", "setStrokeColor", {"circle_a", {0, 0, 255, 127.5}});
  act("circle", "setStrokeWidth", {"circle_a", 3.5});
  EXPECT_EQ(circle->fillColor(), platform::Color::rgba(1, 0, 0, 1));
  EXPECT_EQ(circle->strokeWidth(), 3.5);

  act("circle", "setZIndex", {"circle_a", 4.7});
  EXPECT_EQ(circle->zIndex(), 4);
  EXPECT_EQ(record("circle_property_a")->zIndex, 4.0f);

  act("circle", "setVisible", {"circle_a", false});
  EXPECT_FALSE(record("circle_property_a")->isVisible);
  EXPECT_FALSE(drawn("circle_a"));
  // Showing the circle again keeps its earlier style, such as the 3.5 stroke width.
  act("circle", "setVisible", {"circle_a", true});
  EXPECT_TRUE(drawn("circle_a"));
  EXPECT_EQ(circle->strokeWidth(), 3.5);

  // Removal detaches the circle from the map and deletes both its object and its record.
  act("circle", "remove", {"circle_a"});
  EXPECT_FALSE(circle->map());
  EXPECT_FALSE(store->objectForKey("circle_a"));
  EXPECT_FALSE(store->objectForKey("circle_property_a"));
}

// --- Polylines and polygons ---

TEST_F(ShapeOverlaysTest, PathShapesTakeFixedValuesForAbsentOptions) {
  // Path shapes with no options, or with null points and holes, get no stroke colour, zero width
  // and z-index, not geodesic, an empty path, and for polygons no fill and no holes.
  create("Polyline", json::object(), "l");
  create("Polygon", {{"points", nullptr}, {"holes", nullptr}}, "p");
  auto line = shape<platform::Polyline>("polyline_l");
  auto polygon = shape<platform::Polygon>("polygon_p");
  for (platform::PathShape* s : {static_cast<platform::PathShape*>(line.get()),
                                 static_cast<platform::PathShape*>(polygon.get())}) {
    EXPECT_FALSE(s->strokeColor());
    EXPECT_EQ(s->strokeWidth(), 0);
    EXPECT_EQ(s->zIndex(), 0);
    EXPECT_FALSE(s->isGeodesic());
    EXPECT_EQ(s->path().count(), 0u);
  }
  EXPECT_FALSE(polygon->fillColor());
  EXPECT_TRUE(polygon->holes().empty());
  auto r = record("polygon_property_p");
  ASSERT_TRUE(r && r->holePaths);
  EXPECT_TRUE(r->holePaths->empty());
  // An empty path's bounds hold nothing.
  ASSERT_TRUE(record("polyline_property_l")->bounds);
  EXPECT_FALSE(record("polyline_property_l")->bounds->contains({0, 0}));

  // Every option is given here: colour to 0–1 components, width 4, z-index 2.9 truncated to 2,
  // geodesic and clickable copied into the record as well.
  create("Polyline",
         {{"points", points({{0, 0}, {1, 1}})},
          {"color", {255, 0, 0, 255}},
          {"width", 4},
          {"zIndex", 2.9},
          {"geodesic", true},
          {"clickable", true}},
         "full");
  auto full = shape<platform::Polyline>("polyline_full");
  EXPECT_EQ(full->strokeColor(), platform::Color::rgba(1, 0, 0, 1));
  EXPECT_EQ(full->strokeWidth(), 4);
  EXPECT_EQ(full->zIndex(), 2);
  EXPECT_TRUE(full->isGeodesic());
  auto fr = record("polyline_property_full");
  EXPECT_TRUE(fr->geodesic);
  EXPECT_TRUE(fr->isClickable);
  EXPECT_EQ(fr->zIndex, 2.0f);
  EXPECT_TRUE(fr->bounds->contains({0.5, 0.5}));
}

TEST_F(ShapeOverlaysTest, PointEditsKeepRecordAndDrawnShapeTogether) {
  for (const std::string type : {"Polyline", "Polygon"}) {
    const std::string lower = platform::asciiLowercase(type);
    const std::string id = lower + "_e", key = lower + "_property_e";
    create(type, {{"points", points({{1, 1}, {3, 3}})}}, "e");
    struct Step {
      std::string action;
      json args;
      int status;
      std::vector<double> lats;  // the path's latitudes afterwards
    };
    // Index rules traced on 1,3: inserting at 0, 2 and at the current count 4 is allowed. 6 with
    // five points, and -1, are refused. setPointAt and removePointAt refuse index 5 on five
    // points. A refused step leaves the latitudes unchanged.
    const std::vector<Step> steps = {
        {"insertPointAt", {0, {{"lat", 0}, {"lng", 0}}}, 1, {0, 1, 3}},
        {"insertPointAt", {2, {{"lat", 2}, {"lng", 2}}}, 1, {0, 1, 2, 3}},
        {"insertPointAt", {4, {{"lat", 4}, {"lng", 4}}}, 1, {0, 1, 2, 3, 4}},
        {"insertPointAt", {6, {{"lat", 9}, {"lng", 9}}}, 9, {0, 1, 2, 3, 4}},
        {"insertPointAt", {-1, {{"lat", 9}, {"lng", 9}}}, 9, {0, 1, 2, 3, 4}},
        {"setPointAt", {1, {{"lat", 5}}}, 1, {0, 5, 2, 3, 4}},
        {"setPointAt", {5, {{"lat", 5}, {"lng", 5}}}, 9, {0, 5, 2, 3, 4}},
        {"removePointAt", {5}, 9, {0, 5, 2, 3, 4}},
        {"removePointAt", {0}, 1, {5, 2, 3, 4}},
        {"setPoints", {points({{7, 7}})}, 1, {7}},
        {"removePointAt", {0}, 1, {}},
        {"insertPointAt", {0, {{"lat", 8}, {"lng", 8}}}, 1, {8}},
    };
    for (const auto& step : steps) {
      json args = step.args;
      // Every action takes the object id first, so it is put in front of each step's arguments.
      args.insert(args.begin(), id);
      auto answer = act(lower, step.action, args);
      EXPECT_EQ(answer.status, step.status) << type << " " << step.action << " " << args;
      auto r = record(key);
      ASSERT_TRUE(r && r->mutablePath);
      std::vector<double> lats;
      for (auto c : r->mutablePath->coordinates()) lats.push_back(c.latitude);
      EXPECT_EQ(lats, step.lats) << type << " " << step.action << " " << args;
      // The drawn shape has the record's path once the answer is here.
      EXPECT_EQ(coords(shape<platform::PathShape>(id)->path()), r->mutablePath->coordinates());
      if (step.lats.empty()) {
        // Emptied: a polygon's record loses its bounds, a polyline's holds nothing.
        if (type == "Polygon") {
          EXPECT_FALSE(r->bounds);
        } else {
          ASSERT_TRUE(r->bounds);
          EXPECT_FALSE(r->bounds->isValid());
        }
      } else {
        ASSERT_TRUE(r->bounds) << type << " " << step.action;
        // The point set with only "lat" 5 gets lng 0, so {5,5} can fall outside bounds whose
        // longitudes reach 4. That latitude is exempt.
        for (double lat : step.lats) EXPECT_TRUE(r->bounds->contains({lat, lat}) || lat == 5);
      }
    }
    // A point missing "lat" or "lng" takes 0.
    act(lower, "setPointAt", {id, 0, {{"lng", 3}}});
    EXPECT_THAT(record(key)->mutablePath->coordinateAtIndex(0), IsAt(0.0, 3.0));
    act(lower, "setZIndex", {id, 2.9});
    EXPECT_EQ(record(key)->zIndex, 2.0f);
    EXPECT_EQ(shape<platform::PathShape>(id)->zIndex(), 2);
  }
}

// The hole edits must keep the record's hole paths and the drawn polygon's holes equal after every
// answer, and must never change the record's bounds, which follow the outer path.
TEST_F(ShapeOverlaysTest, PolygonHoleEdits) {
  create("Polygon",
         {{"points", points({{0, 0}, {0, 10}, {10, 10}, {10, 0}})},
          {"holes", {points({{1, 1}, {1, 2}, {2, 2}})}}},
         "p");
  auto polygon = shape<platform::Polygon>("polygon_p");
  ASSERT_EQ(polygon->holes().size(), 1u);
  const auto boundsBefore = record("polygon_property_p")->bounds;
  struct Step {
    std::string action;
    json args;
    int status;
    std::vector<std::size_t> sizes;  // the holes' point counts afterwards
  };
  // Inserting at the current count is allowed (1 with one hole, 3 in its three-point hole).
  // Indexes past it, negative ones, a second index naming no hole, and a hole given as bare
  // numbers are refused without change.
  const std::vector<Step> steps = {
      {"insertHoleAt", {1, points({{3, 3}, {3, 4}, {4, 4}})}, 1, {3, 3}},
      {"insertHoleAt", {3, points({{5, 5}})}, 9, {3, 3}},
      {"insertHoleAt", {0, {1, 2}}, 9, {3, 3}},
      {"insertPointOfHoleAt", {0, 3, {{"lat", 2}, {"lng", 1}}}, 1, {4, 3}},
      {"insertPointOfHoleAt", {0, 5, {{"lat", 2}, {"lng", 1}}}, 9, {4, 3}},
      {"insertPointOfHoleAt", {2, 0, {{"lat", 2}, {"lng", 1}}}, 9, {4, 3}},
      {"setPointOfHoleAt", {1, 0, {{"lat", 6}, {"lng", 6}}}, 1, {4, 3}},
      {"setPointOfHoleAt", {1, 3, {{"lat", 6}, {"lng", 6}}}, 9, {4, 3}},
      {"setPointOfHoleAt", {-1, 0, {{"lat", 6}, {"lng", 6}}}, 9, {4, 3}},
      {"removePointOfHoleAt", {1, 0}, 1, {4, 2}},
      {"removePointOfHoleAt", {1, 2}, 9, {4, 2}},
      {"setHoles", {json::array({points({{1, 1}, {1, 2}, {2, 2}})})}, 1, {3}},
      {"setHoles", {json::array({1})}, 9, {3}},
      {"setHoles", {json::array()}, 1, {}},
  };
  for (const auto& step : steps) {
    json args = step.args;
    args.insert(args.begin(), "polygon_p");
    auto answer = act("polygon", step.action, args);
    EXPECT_EQ(answer.status, step.status) << step.action << " " << args;
    auto r = record("polygon_property_p");
    ASSERT_TRUE(r && r->holePaths);
    std::vector<std::size_t> sizes;
    for (const auto& hole : *r->holePaths) sizes.push_back(hole.count());
    EXPECT_EQ(sizes, step.sizes) << step.action << " " << args;
    // Handed to the polygon before the answer, and bounds untouched.
    ASSERT_EQ(polygon->holes().size(), r->holePaths->size());
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      EXPECT_EQ(polygon->holes()[i].coordinates(), (*r->holePaths)[i].coordinates());
    }
    EXPECT_EQ(r->bounds, boundsBefore);
  }
  // After setHoles with an empty array there is no hole 0, so this edit is refused.
  EXPECT_THAT(
      act("polygon", "setPointOfHoleAt", {"polygon_p", 0, 0, {{"lat", 1}, {"lng", 1}}}).status, 9);
}

TEST_F(ShapeOverlaysTest, GeodesicAndRemoval) {
  create("Polyline", {{"points", points({{0, 0}, {1, 1}})}}, "l");
  create("Polygon", {{"points", points({{0, 0}, {1, 1}, {1, 0}})}}, "p");
  act("polyline", "setGeodesic", {"polyline_l", true});
  act("polygon", "setGeodesic", {"polygon_p", true});
  EXPECT_TRUE(record("polyline_property_l")->geodesic);
  EXPECT_TRUE(shape<platform::Polyline>("polyline_l")->isGeodesic());
  // The polygon's record keeps what creation wrote.
  EXPECT_FALSE(record("polygon_property_p")->geodesic);
  EXPECT_TRUE(shape<platform::Polygon>("polygon_p")->isGeodesic());

  act("polygon", "setFillColor", {"polygon_p", {0, 255, 0, 255}});
  EXPECT_EQ(shape<platform::Polygon>("polygon_p")->fillColor(), platform::Color::rgba(0, 1, 0, 1));

  auto line = shape<platform::Polyline>("polyline_l");
  auto polygon = shape<platform::Polygon>("polygon_p");
  EXPECT_EQ(act("polyline", "remove", {"polyline_l"}).status, 1);
  EXPECT_EQ(act("polygon", "remove", {"polygon_p"}).status, 1);
  EXPECT_FALSE(line->map());
  EXPECT_FALSE(polygon->map());
  EXPECT_TRUE(store->allKeys().empty());
  // Setters after removal store nothing.
  EXPECT_EQ(act("polyline", "insertPointAt", {"polyline_l", 0, {{"lat", 1}, {"lng", 1}}}).status,
            1);
  EXPECT_EQ(act("polyline", "setClickable", {"polyline_l", true}).status, 1);
  EXPECT_TRUE(store->allKeys().empty());
}

TEST_F(ShapeOverlaysTest, QuickInsertsEndInCallOrder) {
  create("Polyline", {{"points", json::array()}}, "fast");
  constexpr int kCount = 200;
  // All 200 inserts are queued before any answer is awaited. Each inserts at index i, so the path
  // comes out in order only if the inserts run in call order.
  for (int i = 0; i < kCount; ++i) {
    call("m1-polyline", "insertPointAt",
         {"polyline_fast", i, {{"lat", i * 0.01}, {"lng", i * 0.01}}}, "ins" + std::to_string(i));
  }
  platform::MainQueue::runUntil(
      [&] { return !answers("ins" + std::to_string(kCount - 1)).empty(); }, 60);
  // Waiting for the last answer does not cover work still posted after it. settle lets the queues
  // drain before the path and the answers are checked.
  settle();
  auto r = record("polyline_property_fast");
  ASSERT_EQ(r->mutablePath->count(), static_cast<std::size_t>(kCount));
  for (int i = 0; i < kCount; ++i) {
    EXPECT_EQ(r->mutablePath->coordinateAtIndex(i).latitude, i * 0.01) << i;
    // Each call gets exactly one answer, and every answer is OK.
    ASSERT_EQ(answers("ins" + std::to_string(i)).size(), 1u);
    EXPECT_EQ(answers("ins" + std::to_string(i)).front().status, 1);
  }
  EXPECT_EQ(coords(shape<platform::Polyline>("polyline_fast")->path()),
            r->mutablePath->coordinates());
}

}  // namespace
