/*
 * Tests MapView by recording what it reports: every test gets a 320x480 map at zoom 4 over (0, 0)
 * whose view delegate and indoor-display delegate are both one Recorder, and compares the ordered
 * event strings it collects. The fixture holds a manual clock, so camera and marker animations
 * move only when a test advances it and then drains the main queue with runUntilIdle. Camera
 * reports are also queued, so a change shows in camera() at once but reaches the delegate only on
 * a later turn. Gestures are fed as calls such as tap, longPress, pan and pinch with explicit
 * phases and points.
 */
#include "platform/maps/MapView.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapServices.h"
#include "platform/maps/Shapes.h"

namespace platform {
namespace {

// Tolerance for coordinates and points that went through the projection and back.
constexpr double kViewTol = 1e-6;

// Lets tests aim a gesture relative to a projected coordinate; the marker tests add {0, -10} to
// hit a point 10 points above the marker's coordinate.
Point operator+(Point a, Point b) {
  return {a.x + b.x, a.y + b.y};
}

// Rounding keeps event strings stable against projection error, e.g. (9.9999, 20.0001) becomes
// "10,20".
std::string rounded(Coordinate c) {
  return std::to_string(std::lround(c.latitude)) + "," + std::to_string(std::lround(c.longitude));
}

// Writes down every report, in order.
class Recorder : public MapViewDelegate, public IndoorDisplayDelegate {
 public:
  // One string per callback in arrival order; tests compare whole vectors, so both order and count
  // matter.
  std::vector<std::string> events;
  // Returned by didTapMarker: true means the delegate took the tap and the map selects nothing,
  // false lets the map select and move to the marker.
  bool handleMarkerTaps = true;
  // Returned by markerInfoWindow; while null, the test at 252 shows the map building its own
  // window.
  std::shared_ptr<View> infoWindow;

  void didTapAtCoordinate(MapView&, Coordinate c) override { add("tap", c); }
  void didLongPressAtCoordinate(MapView&, Coordinate c) override { add("longPress", c); }
  void didTapPOI(MapView&, const std::string& placeId, const std::string& name,
                 Coordinate c) override {
    add(("poi " + placeId + " " + name).c_str(), c);
  }
  bool didTapMyLocationButton(MapView&) override {
    events.push_back("myLocationButton");
    // False leaves the button to the map, which the test at 347 sees as a camera animation
    // starting.
    return false;
  }
  void didTapMyLocation(MapView&, Coordinate) override { events.push_back("myLocation"); }
  void willMove(MapView&, bool gesture) override {
    events.push_back(gesture ? "willMove gesture" : "willMove");
  }
  void didChangeCameraPosition(MapView&, const CameraPosition&) override {
    events.push_back("changed");
  }
  void idleAtCameraPosition(MapView&, const CameraPosition&) override { events.push_back("idle"); }
  bool didTapMarker(MapView&, const std::shared_ptr<Marker>& m) override {
    // userData is optional; "?" marks a marker without one.
    events.push_back("marker " + m->userData().value_or("?"));
    return handleMarkerTaps;
  }
  void didTapInfoWindowOfMarker(MapView&, const std::shared_ptr<Marker>& m) override {
    events.push_back("infoTap " + m->userData().value_or("?"));
  }
  void didLongPressInfoWindowOfMarker(MapView&, const std::shared_ptr<Marker>& m) override {
    events.push_back("infoLongPress " + m->userData().value_or("?"));
  }
  void didCloseInfoWindowOfMarker(MapView&, const std::shared_ptr<Marker>& m) override {
    events.push_back("infoClose " + m->userData().value_or("?"));
  }
  void didBeginDraggingMarker(MapView&, const std::shared_ptr<Marker>&) override {
    events.push_back("dragStart");
  }
  void didDragMarker(MapView&, const std::shared_ptr<Marker>&) override {
    events.push_back("drag");
  }
  void didEndDraggingMarker(MapView&, const std::shared_ptr<Marker>&) override {
    events.push_back("dragEnd");
  }
  std::shared_ptr<View> markerInfoWindow(MapView&, const std::shared_ptr<Marker>& m) override {
    events.push_back("infoWindow " + m->userData().value_or("?"));
    return infoWindow;
  }
  void didChangeActiveBuilding(std::shared_ptr<IndoorBuilding> b) override {
    events.push_back(b ? "building" : "no building");
  }
  void didChangeActiveLevel(std::shared_ptr<IndoorLevel> l) override {
    events.push_back(l ? "level " + l->name.value_or("") : "no level");
  }

  // Hands back what was recorded and leaves the list empty, so the next expectation sees only
  // newer events.
  std::vector<std::string> take() { return std::exchange(events, {}); }

 private:
  // Coordinate events read as "<what> lat,lng", e.g. a tap at (10.2, 19.8) gives "tap 10,20".
  void add(const char* what, Coordinate c) {
    events.push_back(std::string(what) + " " + rounded(c));
  }
};

class MapViewTest : public ::testing::Test {
 protected:
  // A 320x480 frame puts the view centre at (160, 240), which the scroll test relies on.
  void SetUp() override {
    map = MapView::create(Rect(0, 0, 320, 480), CameraPosition::make(0, 0, 4));
    map->setDelegate(recorder);
    map->indoorDisplay().setDelegate(recorder);
  }
  std::shared_ptr<Marker> addMarker(const std::string& id, Coordinate at, int z = 0) {
    auto m = Marker::create(at);
    m->setUserData(id);
    m->setZIndex(z);
    m->setMap(map);
    return m;
  }
  Point pointOf(Coordinate c) const { return map->projection().pointForCoordinate(c); }

  ScopedManualClock clock;
  std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
  std::shared_ptr<MapView> map;
};

// The camera is set synchronously, but willMove, changed and idle all arrive only once the queue
// is drained.
TEST_F(MapViewTest, SetCameraShowsAtOnceAndReportsOnALaterTurn) {
  map->setCamera(CameraPosition::make(10, 20, 8, 30, 15));
  EXPECT_EQ(map->camera(), CameraPosition::make(10, 20, 8, 30, 15));
  EXPECT_TRUE(recorder->events.empty());
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"willMove", "changed", "idle"}));
}

TEST_F(MapViewTest, APointOfInterestTapIsReportedWithTheCoordinateUnderThePoint) {
  map->tapPointOfInterest(pointOf({10, 20}), "ChIJ1", "Town Hall");
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"poi ChIJ1 Town Hall 10,20"}));
}

// Traced at t = 0.25 of 1 s: the eased fraction 0.12916 gives zoom 4 + 4 * 0.12916, about 4.517,
// while a linear curve would give 5. The first turn reports only willMove and leaves zoom at 4;
// the last frame lands exactly on 8, reports changed then idle, and calls the completion with
// true.
TEST_F(MapViewTest, AnimationRunsOnTheClockWithEaseInEaseOut) {
  std::vector<bool> done;
  map->animateToCameraPosition(CameraPosition::make(0, 0, 8), 1.0,
                               [&](bool f) { done.push_back(f); });
  MainQueue::runUntilIdle();
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"willMove"}));
  EXPECT_EQ(map->camera().zoom, 4);

  clock.advance(0.25);
  MainQueue::runUntilIdle();
  EXPECT_NEAR(map->camera().zoom, 4 + 4 * 0.12916, 1e-4);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"changed"}));
  EXPECT_TRUE(done.empty());

  clock.advance(0.75);
  MainQueue::runUntilIdle();
  EXPECT_EQ(map->camera().zoom, 8);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"changed", "idle"}));
  EXPECT_EQ(done, (std::vector<bool>{true}));
  EXPECT_FALSE(map->isAnimatingCamera());
}

// Starting animation b calls a's completion with false at once; removeAllAnimations does the same
// for b and leaves the camera where the half-second frame put it, which later clock time no longer
// changes.
TEST_F(MapViewTest, StoppedOrReplacedAnimationsCompleteUnfinished) {
  std::vector<std::string> done;
  map->animateToZoom(10, 1.0, [&](bool f) { done.push_back(f ? "a done" : "a stopped"); });
  map->animateToLocation({5, 5}, 1.0, [&](bool f) { done.push_back(f ? "b done" : "b stopped"); });
  EXPECT_EQ(done, (std::vector<std::string>{"a stopped"}));
  clock.advance(0.5);
  MainQueue::runUntilIdle();
  Coordinate halfway = map->camera().target;
  map->removeAllAnimations();
  EXPECT_EQ(done, (std::vector<std::string>{"a stopped", "b stopped"}));
  clock.advance(1);
  MainQueue::runUntilIdle();
  EXPECT_EQ(map->camera().target, halfway);
  EXPECT_EQ(recorder->events.back(), "idle");
}

TEST_F(MapViewTest, DelegateMovingTheCameraOnTheLastFrameEndsTheAnimation) {
  // A delegate that answers the last frame of a move with a move of its own.
  class Mover : public MapViewDelegate {
   public:
    void didChangeCameraPosition(MapView& map, const CameraPosition& c) override {
      // The final frame is the one at zoom 8; moving the camera from inside that report ends the
      // animation with its completion false and the new camera kept.
      if (c.zoom == 8 && !moved) {
        moved = true;
        map.setCamera(CameraPosition::make(1, 1, 3));
      }
    }
    bool moved = false;
  };
  auto mover = std::make_shared<Mover>();
  map->setDelegate(mover);
  std::vector<bool> done;
  map->animateToZoom(8, 1.0, [&](bool f) { done.push_back(f); });
  clock.advance(1);
  MainQueue::runUntilIdle();
  EXPECT_EQ(done, (std::vector<bool>{false}));
  EXPECT_EQ(map->camera(), CameraPosition::make(1, 1, 3));
  EXPECT_FALSE(map->isAnimatingCamera());
}

TEST_F(MapViewTest, ScrollAnimationMovesTheCentreByPoints) {
  // The target after scrolling by (10, 20) is the coordinate that was under the point 10 right of
  // and 20 below the centre (160, 240).
  Coordinate expected = map->projection().coordinateForPoint({160 + 10, 240 + 20});
  map->animateWithScrollBy(10, 20, 0.5);
  clock.advance(0.5);
  MainQueue::runUntilIdle();
  EXPECT_NEAR(map->camera().target.latitude, expected.latitude, kViewTol);
  EXPECT_NEAR(map->camera().target.longitude, expected.longitude, kViewTol);
}

TEST_F(MapViewTest, ZoomLimitsAndTargetBoundsHoldTheCamera) {
  // Zoom 15 is clamped to the max of 10; a later pair with min above max is ignored and the old
  // limits stay.
  map->setMinZoom(3, 10);
  map->setCamera(CameraPosition::make(0, 0, 15));
  EXPECT_EQ(map->camera().zoom, 10);
  map->setMinZoom(12, 5);  // ignored
  EXPECT_EQ(map->minZoom(), 3);
  EXPECT_EQ(map->maxZoom(), 10);

  // Bounds clamp each component of the target: (0, 0) becomes (10, 10), and (30, 15) becomes (20,
  // 15) with the longitude already inside.
  map->setCameraTargetBounds(CoordinateBounds({10, 10}, {20, 20}));
  EXPECT_EQ(map->camera().target, (Coordinate{10, 10}));
  map->setCamera(CameraPosition::make(30, 15, 5));
  EXPECT_EQ(map->camera().target, (Coordinate{20, 15}));
  map->setCameraTargetBounds(CoordinateBounds());  // empty bounds lift the limit
  map->setCamera(CameraPosition::make(30, 15, 5));
  EXPECT_EQ(map->camera().target, (Coordinate{30, 15}));
}

TEST_F(MapViewTest, MapTypesAndStyles) {
  struct Case {
    int code;
    int expected;
  };
  // Codes 2, 5 and 1 are kept; 0 and 6, tried after 5, leave the type at 5.
  for (Case c : {Case{2, 2}, Case{5, 5}, Case{0, 5}, Case{6, 5}, Case{1, 1}}) {
    map->setMapType(c.code);
    EXPECT_EQ(map->mapType(), c.expected) << c.code;
  }
  std::string error;
  EXPECT_TRUE(MapStyle::styleWithJSONString(
      R"([{"featureType":"water","stylers":[{"color":"#0000ff"}]}])", &error));
  // Each rejected style must also fill in the error string.
  for (const char* bad : {"{\"stylers\":[]}", "[1, 2]", "not json"}) {
    error.clear();
    EXPECT_FALSE(MapStyle::styleWithJSONString(bad, &error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

// All three markers sit on one spot; the z-index 5 pair beats "low", and of that tie the one added
// last wins.
TEST_F(MapViewTest, MarkerTapsGoToTheHighestZIndexThenTheLastAdded) {
  addMarker("low", {0, 0}, 0);
  addMarker("high", {0, 0}, 5);
  addMarker("later", {0, 0}, 5);
  map->tap(pointOf({0, 0}) + Point{0, -10});
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"marker later"}));
  EXPECT_EQ(map->selectedMarker(), nullptr);  // the delegate handled it
}

TEST_F(MapViewTest, UnhandledMarkerTapSelectsAndMovesToTheMarker) {
  // With the tap unhandled the map selects the marker, starts moving the camera to it and asks the
  // delegate for a window; the null answer leads to the map's own window, which the marker's title
  // gives something to show.
  recorder->handleMarkerTaps = false;
  auto m = addMarker("m", {1, 1});
  m->setTitle("Title");
  map->tap(pointOf({1, 1}) + Point{0, -10});
  EXPECT_EQ(map->selectedMarker(), m);
  EXPECT_TRUE(map->isAnimatingCamera());
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"marker m", "infoWindow m"}));
  ASSERT_TRUE(map->infoWindowView());  // the map's own window
}

TEST_F(MapViewTest, InfoWindowTapsLongPressesAndClosing) {
  auto m = addMarker("m", {0, 0});
  auto view = View::create(Rect(0, 0, 100, 40));
  recorder->infoWindow = view;
  map->setSelectedMarker(m);
  EXPECT_EQ(map->infoWindowView(), view);
  // The window's bottom centre sits on the top centre of the marker's icon frame.
  Rect f = map->infoWindowFrame();
  // Bottom centre at the top centre of the icon.
  Rect icon = m->iconFrame(map->projection());
  EXPECT_NEAR(f.midX(), icon.midX(), kViewTol);
  EXPECT_NEAR(f.maxY(), icon.minY(), kViewTol);

  // A tap inside the window gives infoTap, and a Began/Ended long press inside it gives a single
  // infoLongPress; the tap at (10, 10) outside closes the window (infoClose), deselects, and is
  // then reported as a plain map tap.
  map->tap(f.center());
  map->longPress(GesturePhase::Began, f.center());
  map->longPress(GesturePhase::Ended, f.center());
  std::string tapped = "tap " + rounded(map->projection().coordinateForPoint({10, 10}));
  map->tap({10, 10});
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"infoWindow m", "infoTap m",
                                                        "infoLongPress m", "infoClose m", tapped}));
  EXPECT_EQ(map->selectedMarker(), nullptr);
}

TEST_F(MapViewTest, NoInfoWindowWithoutTitleOrSnippet) {
  // With neither title nor snippet the marker is selected but no window is made; a marker not on
  // this map is refused and the earlier selection stays.
  auto m = addMarker("m", {0, 0});
  map->setSelectedMarker(m);
  EXPECT_EQ(map->selectedMarker(), m);
  EXPECT_EQ(map->infoWindowView(), nullptr);
  // A marker of another map is not selected.
  auto other = Marker::create({0, 0});
  map->setSelectedMarker(other);
  EXPECT_EQ(map->selectedMarker(), m);
}

TEST_F(MapViewTest, LongPressDragsADraggableMarker) {
  auto m = addMarker("m", {0, 0});
  m->setDraggable(true);
  Point start = pointOf({0, 0}) + Point{0, -10};
  // A long press starting on a draggable marker becomes a drag: Began, Changed and Ended give
  // dragStart, drag and dragEnd, and the marker ends 40 points right of where it began, the offset
  // of the last point.
  map->longPress(GesturePhase::Began, start);
  map->longPress(GesturePhase::Changed, start + Point{30, 0});
  map->longPress(GesturePhase::Ended, start + Point{40, 0});
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"dragStart", "drag", "dragEnd"}));
  Point now = pointOf(m->position());
  EXPECT_NEAR(now.x, pointOf({0, 0}).x + 40, 1e-6);
  EXPECT_NEAR(now.y, pointOf({0, 0}).y, 1e-6);

  // Once not draggable, the same press is a map long press and nothing else.
  m->setDraggable(false);
  map->longPress(GesturePhase::Began, pointOf(m->position()) + Point{0, -10});
  ASSERT_EQ(recorder->events.size(), 1u);
  // rfind from position 0 checks the event only starts with "longPress ".
  EXPECT_EQ(recorder->events[0].rfind("longPress ", 0), 0u);
}

TEST_F(MapViewTest, PanMovesTheCameraWithTheFinger) {
  Point from{100, 100};
  Coordinate under = map->projection().coordinateForPoint(from);
  // Pan keeps the coordinate under the finger: the point under (100, 100) ends at (140, 160).
  // Began gives "willMove gesture", Changed and Ended each "changed", then idle.
  map->pan(GesturePhase::Began, from);
  map->pan(GesturePhase::Changed, {130, 150});
  map->pan(GesturePhase::Ended, {140, 160});
  EXPECT_EQ(recorder->take(),
            (std::vector<std::string>{"willMove gesture", "changed", "changed", "idle"}));
  Point now = pointOf(under);
  EXPECT_NEAR(now.x, 140, 1e-6);
  EXPECT_NEAR(now.y, 160, 1e-6);

  // With scroll gestures off the pan neither moves the camera nor reports anything.
  map->settings().scrollGestures = false;
  CameraPosition before = map->camera();
  map->pan(GesturePhase::Began, from);
  map->pan(GesturePhase::Changed, {200, 200});
  map->pan(GesturePhase::Ended, {200, 200});
  EXPECT_EQ(map->camera(), before);
  EXPECT_TRUE(recorder->events.empty());
}

TEST_F(MapViewTest, PinchZoomsAboutTheFingers) {
  Point centre{80, 300};
  Coordinate under = map->projection().coordinateForPoint(centre);
  // A pinch going from scale 1 to 2 raises zoom by one, from 4 to 5, and keeps the coordinate
  // under the pinch centre in place.
  map->pinch(GesturePhase::Began, centre, 1);
  map->pinch(GesturePhase::Changed, centre, 2);
  map->pinch(GesturePhase::Ended, centre, 2);
  EXPECT_NEAR(map->camera().zoom, 5, 1e-6);
  Point now = pointOf(under);
  EXPECT_NEAR(now.x, centre.x, 1e-4);
  EXPECT_NEAR(now.y, centre.y, 1e-4);
  EXPECT_EQ(recorder->take(),
            (std::vector<std::string>{"willMove gesture", "changed", "changed", "idle"}));
}

TEST_F(MapViewTest, MyLocationButtonAndDot) {
  map->setMyLocationEnabled(true);
  map->settings().myLocationButton = true;
  map->setMyLocation(Location{{2, 3}, 10, 5});
  // The tap lands at (288, 448), near the lower right corner of the 320x480 frame, where the test
  // expects the button.
  map->tap({320 - 12 - 20, 480 - 12 - 20});
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"myLocationButton"}));
  EXPECT_TRUE(map->isAnimatingCamera());  // the map's own handling: to the fix
  map->removeAllAnimations();
  // A tap on the dot at the fix's coordinate is reported as myLocation.
  map->tap(pointOf({2, 3}));
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"myLocation"}));
}

TEST_F(MapViewTest, IndoorDisplayReportsBuildingAndLevels) {
  auto building = std::make_shared<IndoorBuilding>();
  building->levels = {std::make_shared<IndoorLevel>(IndoorLevel{"Ground", "G"}),
                      std::make_shared<IndoorLevel>(IndoorLevel{"First", "1"})};
  building->defaultLevelIndex = 1;
  // Setting the building reports it and then its default level, index 1 ("First"); clearing it
  // reports no building and then no level.
  map->indoorDisplay().setActiveBuilding(building);
  map->indoorDisplay().setActiveLevel(building->levels[0]);
  map->indoorDisplay().setActiveBuilding(nullptr);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"building", "level First", "level Ground",
                                                        "no building", "no level"}));
}

TEST_F(MapViewTest, ClearTakesEveryOverlayOff) {
  auto m = addMarker("m", {0, 0});
  auto circle = Circle::create({0, 0}, 1000);
  circle->setMap(map);
  map->setSelectedMarker(m);
  recorder->take();
  // clear detaches every overlay from the map, deselects the marker and reports the window's
  // closing once.
  map->clear();
  EXPECT_TRUE(map->overlays().empty());
  EXPECT_EQ(m->map(), nullptr);
  EXPECT_EQ(circle->map(), nullptr);
  EXPECT_EQ(map->selectedMarker(), nullptr);
  EXPECT_EQ(recorder->take(), (std::vector<std::string>{"infoClose m"}));
}

TEST_F(MapViewTest, MarkerKeyframeAnimation) {
  auto m = addMarker("m", {0, 0});
  std::vector<bool> done;
  // Three latitude keyframes over 2 s; at 0.5 s, a quarter of the way, the drawn position is
  // halfway from 10 to 0, i.e. 5, while position() stays at the marker's own (0, 0).
  m->addAnimation("drop", {{{10, 0}, {0, 0}, {10, 10}}, 2.0, [&](bool f) { done.push_back(f); }});
  clock.advance(0.5);  // a quarter: halfway between the first two keyframes
  MainQueue::runUntilIdle();
  EXPECT_NEAR(m->drawnPosition().latitude, 5, kViewTol);
  EXPECT_EQ(m->position(), (Coordinate{0, 0}));
  clock.advance(1.5);
  MainQueue::runUntilIdle();
  EXPECT_EQ(done, (std::vector<bool>{true}));
  EXPECT_EQ(m->drawnPosition(), (Coordinate{0, 0}));

  m->addAnimation("bounce", {{{1, 1}, {0, 0}}, 1.0, [&](bool f) { done.push_back(f); }});
  // Only the camera's animations go; the marker's own removeAllAnimations later ends the bounce
  // with its completion false.
  map->removeAllAnimations();  // the camera's only: the bounce goes on
  EXPECT_EQ(done, (std::vector<bool>{true}));
  EXPECT_TRUE(m->hasAnimations());
  m->removeAllAnimations();
  EXPECT_EQ(done, (std::vector<bool>{true, false}));
}

TEST_F(MapViewTest, MarkerPositionAndIconReadOffTheMainThreadAreWhole) {
  // The overlay plugins read a marker's position and icon on their own queues while the main
  // thread changes them.
  auto m = addMarker("m", {0, 0});
  auto small = Image::create({8, 8}), large = Image::create({16, 16});
  std::atomic<bool> stop{false}, torn{false};
  std::thread reader([&] {
    while (!stop) {
      Coordinate c = m->position();
      auto icon = m->icon();
      // Every position written has equal components and every icon written is one of the two
      // images, so anything else read here means a read saw half of a write.
      if (c.latitude != c.longitude || (icon && icon != small && icon != large)) torn = true;
    }
  });
  for (int i = 0; i < 20000; ++i) {
    m->setPosition({i % 80 * 1.0, i % 80 * 1.0});
    m->setIcon(i % 2 ? small : large);
  }
  stop = true;
  reader.join();
  EXPECT_FALSE(torn);
}

TEST(MapServicesTest, ServiceKeyIsTakenOnceBeforeTheFirstMap) {
  // The key is accepted once before any map exists and refused after; once a map has been created,
  // even a first key after a reset is refused.
  MapServices::resetForTesting();
  EXPECT_FALSE(MapServices::provideAPIKey(""));
  EXPECT_TRUE(MapServices::provideAPIKey("secret"));
  EXPECT_FALSE(MapServices::provideAPIKey("other"));
  EXPECT_TRUE(MapServices::hasAPIKey());
  MapServices::resetForTesting();
  auto map = MapView::create(Rect(0, 0, 10, 10), {});
  EXPECT_FALSE(MapServices::provideAPIKey("late"));
  EXPECT_FALSE(MapServices::openSourceLicenseInfo().empty());
  // A name with "@2x" yields an image of scale 2; an unknown name yields null.
  auto bubble = MapServices::resourceImage("bubble_left@2x");
  ASSERT_TRUE(bubble);
  EXPECT_EQ(bubble->scale(), 2);
  EXPECT_FALSE(MapServices::resourceImage("nothing"));
}

}  // namespace
}  // namespace platform
