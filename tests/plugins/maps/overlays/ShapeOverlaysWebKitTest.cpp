// The shape overlays called by a page in real WebKit through the real bridge: a map of the
// entry service, its circle, polyline and polygon made, changed and removed from script,
// with the answers the page receives (some are sent from the map's queue threads).

#include <gtest/gtest.h>

#include <string>

#include "platform/maps/Shapes.h"
#include "plugins/maps/store/PluginObjects.h"
#include "tests/plugins/maps/MapsWebKitSupport.h"

namespace {

using enginetest::waitFor;
using nlohmann::json;

class ShapeOverlaysWebKitTest : public mapswebkit::MapsWebKitTest {
 protected:
  void SetUp() override {
    MapsWebKitTest::SetUp();
    // The page's object for the map hears its taps.
    evaluate(
        "window.__events = [];"
        "window.plugin = {google: {maps: {LatLng: function (a, b) { this.lat = a; this.lng = b; },"
        "  m1: function (e) { if (/_click$/.test(e.evtName))"
        "    window.__events.push(e.evtName + ' ' + (typeof e.args[0] === 'string' ? e.args[0] : "
        "''));"
        "  }}}}; true");
    ASSERT_TRUE(getMap("m1"));
  }
};

TEST_F(ShapeOverlaysWebKitTest, ThePageMakesChangesAndRemovesShapes) {
  auto ctrl = mapCtrl();
  ASSERT_TRUE(ctrl);
  auto store = ctrl->objects();

  EXPECT_EQ(exec("m1", "loadPlugin",
                 {"Circle", {{"center", {{"lat", 10}, {"lng", 20}}}, {"radius", 1000}}, "a"}),
            (json{{"ok", {{"__pgmId", "circle_a"}}}}));
  EXPECT_EQ(
      exec("m1", "loadPlugin",
           {"Polyline", {{"points", {{{"lat", 0}, {"lng", 0}}, {{"lat", 1}, {"lng", 1}}}}}, "l"}),
      (json{{"ok", {{"__pgmId", "polyline_l"}}}}));
  EXPECT_EQ(exec("m1", "loadPlugin", {"Polygon", {{"holes", json::array()}}, "p"}),
            (json{{"ok", {{"__pgmId", "polygon_p"}}}}));
  EXPECT_EQ(exec("m1", "loadPlugin", {"Foo", json::object(), "x"}),
            (json{{"error", "Class not found: PluginFoo"}}));

  // Answers from the main queue and from the map's queue threads alike.
  EXPECT_EQ(exec("m1-circle", "setRadius", {"circle_a", 50}), (json{{"ok", nullptr}}));
  EXPECT_EQ(exec("m1-circle", "setClickable", {"circle_a", true}), (json{{"ok", nullptr}}));
  EXPECT_EQ(exec("m1-polyline", "insertPointAt", {"polyline_l", 2, {{"lat", 2}, {"lng", 2}}}),
            (json{{"ok", nullptr}}));
  EXPECT_EQ(exec("m1-polyline", "insertPointAt", {"polyline_l", 9, {{"lat", 2}, {"lng", 2}}})
                .count("error"),
            1u);
  auto circle = store->overlayForKey<platform::Circle>("circle_a");
  ASSERT_TRUE(circle);
  EXPECT_EQ(circle->radius(), 50);
  EXPECT_EQ(store->overlayForKey<platform::Polyline>("polyline_l")->path().count(), 3u);
  EXPECT_TRUE(store->propertyRecordForKey("circle_property_a")->isClickable);

  // A tap on the map reaches the page's object for the map, with the circle's id (one that
  // would end a quoted script literal stays inside it).
  EXPECT_EQ(exec("m1", "loadPlugin",
                 {"Circle",
                  {{"center", {{"lat", 30}, {"lng", 40}}}, {"radius", 2000}, {"clickable", true}},
                  "q'uote\\"}),
            (json{{"ok", {{"__pgmId", "circle_q'uote\\"}}}}));
  auto view = ctrl->map();
  ASSERT_TRUE(view);
  view->setCamera(platform::CameraPosition::make(30, 40, 12));
  view->tap(view->projection().pointForCoordinate({30, 40}));
  view->tap(view->projection().pointForCoordinate({30.1, 40}));
  json events;
  EXPECT_TRUE(waitFor([&] {
    events = evaluate("JSON.stringify(window.__events)");
    return events.is_string() && json::parse(events.get<std::string>()).size() == 2;
  }));
  EXPECT_EQ(json::parse(events.get<std::string>()),
            (json{"circle_click circle_q'uote\\", "map_click "}));

  EXPECT_EQ(exec("m1-circle", "remove", {"circle_a"}), (json{{"ok", nullptr}}));
  EXPECT_FALSE(circle->map());
  EXPECT_FALSE(store->objectForKey("circle_property_a"));

  EXPECT_EQ(exec("m1", "clear", json::array()), (json{{"ok", nullptr}}));
  EXPECT_TRUE(store->allKeys().empty());
  EXPECT_FALSE(controller_->pluginObjects().objectForKey("m1-polyline"));
}

}  // namespace
