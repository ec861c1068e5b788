// The shell's read-only list of what each map view of the key window draws.

#include "platform/desktop/MapOverlayEvents.h"

#include <gtest/gtest.h>

#include "platform/maps/MapView.h"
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

}  // namespace
