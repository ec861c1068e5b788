// The shell's read-only list of what each map view of the key window draws.

#include "platform/desktop/MapOverlayEvents.h"

#include <gtest/gtest.h>

#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "platform/maps/Shapes.h"
#include "platform/ui/Window.h"

namespace {

using nlohmann::json;
using platform::desktop::handleMapOverlayEvent;

TEST(MapOverlayEventsTest, ListsEachMapsOverlaysInDrawingOrder) {
  auto window = platform::Window::create({0, 0, 400, 600});
  window->makeKeyAndVisible();
  auto holder = platform::View::create({10, 20, 380, 500});
  window->addSubview(holder);
  auto map = platform::MapView::create({5, 5, 300, 200}, platform::CameraPosition::make(10, 20, 6));
  holder->addSubview(map);
  auto circle = platform::Circle::create({10, 20}, 1000);
  circle->setTitle("circle_a");
  circle->setZIndex(3);
  auto line = platform::Polyline::create();
  line->setTitle("polyline_b");
  auto untitled = platform::Polygon::create();
  circle->setMap(map);
  line->setMap(map);
  untitled->setMap(map);

  EXPECT_FALSE(handleMapOverlayEvent("mapPOITap", json::object()));
  auto answer = handleMapOverlayEvent("mapOverlays", {{"event", "mapOverlays"}});
  ASSERT_TRUE(answer);
  const json expected = {{"maps",
                          {{{"frame", {15.0, 25.0, 300.0, 200.0}},
                            {"overlays",
                             {{{"kind", "polyline"}, {"title", "polyline_b"}, {"zIndex", 0}},
                              {{"kind", "polygon"}, {"title", nullptr}, {"zIndex", 0}},
                              {{"kind", "circle"}, {"title", "circle_a"}, {"zIndex", 3}}}}}}}};
  EXPECT_EQ(*answer, expected);

  circle->setMap(nullptr);
  EXPECT_EQ((*handleMapOverlayEvent("mapOverlays", json::object()))["maps"][0]["overlays"].size(),
            2u);
}

// --- Cluster markers ---

TEST(MapOverlayEventsTest, ClusterMarkersNameTheirClusterItemAndPosition) {
  auto window = platform::Window::create({0, 0, 400, 600});
  window->makeKeyAndVisible();
  auto map = platform::MapView::create({0, 0, 300, 200}, platform::CameraPosition::make(10, 20, 6));
  window->addSubview(map);
  const struct {
    const char* userData;
    json details;  // what the entry adds; null: nothing
  } cases[] = {
      {"markercluster_12-c0f", {{"cluster", "markercluster_12"}, {"item", "c0f"}}},
      // Item ids keep their own "-" (the first one splits).
      {"markercluster_12-marker_a-b", {{"cluster", "markercluster_12"}, {"item", "marker_a-b"}}},
      {"markercluster_7", {{"cluster", "markercluster_7"}, {"item", ""}}},
      {"marker_plain", nullptr},
  };
  for (const auto& c : cases) {
    auto marker = platform::Marker::create({1.5, -2.5});
    marker->setUserData(c.userData);
    marker->setTitle("t");
    marker->setMap(map);
    const json entry =
        (*handleMapOverlayEvent("mapOverlays", json::object()))["maps"][0]["overlays"][0];
    json expected = {{"kind", "marker"}, {"title", "t"}, {"zIndex", 0}};
    if (!c.details.is_null()) {
      expected.update(c.details);
      expected["position"] = {1.5, -2.5};
    }
    EXPECT_EQ(entry, expected) << c.userData;
    marker->setMap(nullptr);
  }
}

}  // namespace
