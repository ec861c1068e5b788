// The shell's read-only list of what each map view of the key window draws.

#include "platform/desktop/MapOverlayEvents.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/foundation/MainQueue.h"
#include "platform/maps/GroundOverlay.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Marker.h"
#include "platform/maps/Shapes.h"
#include "platform/maps/TileLayer.h"
#include "platform/ui/Window.h"

namespace {

using nlohmann::json;
using platform::desktop::handleMapOverlayEvent;

TEST(MapOverlayEventsTest, ListsEachMapsOverlaysInDrawingOrder) {
  auto window = platform::Window::create({0, 0, 400, 600});
  window->makeKeyAndVisible();
  auto holder = platform::View::create({10, 20, 380, 500});
  window->addSubview(holder);
  // The map is at (5, 5) inside a holder at (10, 20), so its frame in window coordinates is (15,
  // 25, 300, 200).
  auto map = platform::MapView::create({5, 5, 300, 200}, platform::CameraPosition::make(10, 20, 6));
  holder->addSubview(map);
  auto circle = platform::Circle::create({10, 20}, 1000);
  circle->setTitle("circle_a");
  circle->setZIndex(3);
  auto line = platform::Polyline::create();
  line->setTitle("polyline_b");
  auto untitled = platform::Polygon::create();
  // The circle is added first but is listed last, because of its zIndex of 3. The polyline and
  // polygon, both at zIndex 0, keep the order in which they were added.
  circle->setMap(map);
  line->setMap(map);
  untitled->setMap(map);

  // An event name this handler does not take gets no answer.
  EXPECT_FALSE(handleMapOverlayEvent("mapPOITap", json::object()));
  auto answer = handleMapOverlayEvent("mapOverlays", {{"event", "mapOverlays"}});
  ASSERT_TRUE(answer);
  const json expected = {{"maps",
                          {{{"frame", {15.0, 25.0, 300.0, 200.0}},
                            {"overlays",
                             {{{"kind", "polyline"}, {"title", "polyline_b"}, {"zIndex", 0}},
                              {{"kind", "polygon"}, {"title", nullptr}, {"zIndex", 0}},
                              {{"kind", "circle"}, {"title", "circle_a"}, {"zIndex", 3}}}}}}}};
  // The untitled polygon is reported with a null title rather than being left out.
  EXPECT_EQ(*answer, expected);

  // A shape taken off its map leaves the list, so two entries remain.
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
  // userData of the form "markercluster_12-<item>" is split at its first hyphen into cluster and
  // item. A bare "markercluster_7" gives an empty item. Other userData adds nothing, and only
  // cluster entries carry a position.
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
  // Each marker is the map's only overlay and is removed at the end of its round, so entry 0 is
  // always that marker.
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

// --- Ground overlays and tile layers ---

// Answers the first tile it is asked for and holds every other request unanswered.
class FirstTileOnly : public platform::TileLayer {
 public:
  void requestTile(unsigned x, unsigned y, unsigned zoom,
                   std::shared_ptr<platform::TileReceiver> receiver) override {
    // asked_++ hands out each count once even if requests arrive concurrently. Only the request
    // that reads 0 is answered, with a 256 by 256 image.
    if (asked_++ == 0) {
      receiver->receiveTile(x, y, zoom, platform::Image::create({256, 256}));
      return;
    }
    std::lock_guard lock(mutex_);
    // Held receivers are kept alive but never answered, so those requests stay waiting.
    held_.push_back(std::move(receiver));
  }

 private:
  std::atomic<int> asked_{0};
  std::mutex mutex_;
  std::vector<std::shared_ptr<platform::TileReceiver>> held_;
};

TEST(MapOverlayEventsTest, GroundOverlaysAndTileLayersShowWhatTheyHold) {
  auto window = platform::Window::create({0, 0, 400, 600});
  window->makeKeyAndVisible();
  auto map = platform::MapView::create({0, 0, 300, 200}, platform::CameraPosition::make(10, 20, 6));
  window->addSubview(map);
  // Bounds built from the points (1, 2) and (3, 4) are reported as that pair of corners.
  auto ground = platform::GroundOverlay::create(platform::CoordinateBounds::fromPath([] {
    platform::MutablePath path;
    path.addLatitude(1, 2);
    path.addLatitude(3, 4);
    return path;
  }()));
  ground->setTitle("groundoverlay_g");
  ground->setMap(map);
  auto tiles = std::make_shared<FirstTileOnly>();
  tiles->setTitle("tileoverlay_t");
  tiles->setMap(map);
  // Tile layers draw below the other overlays.
  auto list = [] {
    return (*handleMapOverlayEvent("mapOverlays", json::object()))["maps"][0]["overlays"];
  };
  // The ground overlay is added first yet is entry 1, with the tile layer at entry 0. Before any
  // drawing, the layer reports a tile size of 256 and holds no tiles.
  json overlays = list();
  EXPECT_EQ(overlays[1], (json{{"kind", "groundoverlay"},
                               {"title", "groundoverlay_g"},
                               {"zIndex", 0},
                               {"bounds", {{1.0, 2.0}, {3.0, 4.0}}},
                               {"image", nullptr}}));
  EXPECT_EQ(overlays[0]["tileSize"], 256);
  EXPECT_EQ(overlays[0]["tilesHeld"], 0);

  // Once it has an icon, the ground overlay reports the icon's 8 by 6 size instead of a null
  // image.
  ground->setIcon(platform::Image::create({8, 6}));
  map->renderToImage(1);  // asks for the tiles it shows
  // Waits until the one answered tile has reached the layer.
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return tiles->tileCount() == 1; }, 10));
  overlays = list();
  EXPECT_EQ(overlays[1]["image"], (json{{"width", 8.0}, {"height", 6.0}}));
  EXPECT_EQ(overlays[0]["tilesHeld"], 1);
  // Every request after the first is held, so at least one is waiting, and the count the shell
  // reports matches the layer's own pendingCount.
  EXPECT_GE(overlays[0]["waitingRequests"].get<int>(), 1);
  EXPECT_EQ(overlays[0]["waitingRequests"].get<std::size_t>(), tiles->pendingCount());
}

}  // namespace
