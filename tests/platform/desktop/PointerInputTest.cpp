// Views that take gestures plug into the pointer dispatcher through its registry; the
// dispatcher itself knows no view type. Driven without a window: presses at root points.

#include "platform/desktop/PointerInput.h"

#include <gtest/gtest.h>

#include "platform/desktop/MapGestures.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/MapView.h"
#include "platform/maps/PanoramaView.h"

namespace platform::desktop {
namespace {

// A kind of view that takes gestures, and its handler, which records what it is handed.
class Dial : public View {
 public:
  using View::View;
};

class DialGestures : public GestureViewHandler {
 public:
  bool handles(const View& view) const override { return dynamic_cast<const Dial*>(&view); }
  void pointerEvent(View& view, const PointerEvent& event) override {
    events.push_back({&view, event.phase, event.location});
  }
  void scrollEvent(View& view, const ScrollEvent& event) override {
    scrolls.push_back({&view, event.location, event.dy});
  }
  struct Event {
    View* view;
    PointerPhase phase;
    Point location;
  };
  struct Scroll {
    View* view;
    Point location;
    double dy;
  };
  std::vector<Event> events;
  std::vector<Scroll> scrolls;
};

class TapRecorder : public MapViewDelegate {
 public:
  void didTapAtCoordinate(MapView&, Coordinate c) override { taps.push_back(c); }
  std::vector<Coordinate> taps;
};

TEST(PointerInputTest, AGestureViewGetsItsEventsThroughTheRegisteredHandler) {
  static auto handler = std::make_shared<DialGestures>();
  registerGestureViewHandler(handler);
  registerGestureViewHandler(handler);  // a second registration changes nothing
  handler->events.clear();
  handler->scrolls.clear();

  auto root = View::create(Rect(0, 0, 200, 200));
  auto dial = std::make_shared<Dial>(Rect(100, 100, 50, 50));
  auto inner = View::create(Rect(0, 0, 10, 10));  // a plain view inside: its dial answers
  dial->addSubview(inner);
  root->addSubview(dial);

  PointerDispatcher pointer;
  EXPECT_TRUE(pointer.press(*root, {105, 105}, 1));
  EXPECT_TRUE(pointer.motion({120, 130}));
  EXPECT_TRUE(pointer.release({120, 130}));
  EXPECT_TRUE(pointer.scroll(*root, {110, 110}, 0, 1));

  ASSERT_EQ(handler->events.size(), 3u);
  EXPECT_EQ(handler->events[0].view, dial.get());
  EXPECT_EQ(handler->events[0].phase, PointerPhase::Began);
  EXPECT_EQ(handler->events[0].location, (Point{5, 5}));
  EXPECT_EQ(handler->events[1].phase, PointerPhase::Moved);
  EXPECT_EQ(handler->events[2].phase, PointerPhase::Ended);
  EXPECT_EQ(handler->events[2].location, (Point{20, 30}));
  ASSERT_EQ(handler->scrolls.size(), 1u);
  EXPECT_EQ(handler->scrolls[0].view, dial.get());
  EXPECT_EQ(handler->scrolls[0].location, (Point{10, 10}));

  // A plain view with no handler takes the press from WebKit but hands it to nobody.
  EXPECT_TRUE(pointer.press(*root, {10, 10}, 1));
  EXPECT_TRUE(pointer.release({10, 10}));
  EXPECT_EQ(handler->events.size(), 3u);
}

TEST(PointerInputTest, MapViewsTakeTapsOnceMapGesturesAreRegistered) {
  MapGestures::registerWithPointerInput();
  auto root = View::create(Rect(0, 0, 200, 200));
  auto map = MapView::create(Rect(0, 0, 200, 200), CameraPosition::make(48.0, 11.0, 4));
  root->addSubview(map);
  auto recorder = std::make_shared<TapRecorder>();
  map->setDelegate(recorder);

  PointerDispatcher pointer;
  EXPECT_TRUE(pointer.press(*root, {100, 100}, 1));
  EXPECT_TRUE(pointer.release({100, 100}));
  ASSERT_EQ(recorder->taps.size(), 1u);
  EXPECT_NEAR(recorder->taps[0].latitude, 48.0, 1e-6);
  EXPECT_NEAR(recorder->taps[0].longitude, 11.0, 1e-6);
}

TEST(PointerInputTest, PanoramaViewsTurnZoomAndFollowArrowsThroughMapGestures) {
  MapGestures::registerWithPointerInput();
  ASSERT_TRUE(PanoramaStore::shared().loadJSON(
      R"({"panoramas": [{"id": "a", "lat": 1, "lng": 2, "links": [{"id": "b", "heading": 0}]},
                        {"id": "b", "lat": 1.0003, "lng": 2}]})",
      nullptr));
  auto root = View::create(Rect(0, 0, 360, 200));
  auto panorama = PanoramaView::panoramaWithFrame(Rect(0, 0, 360, 200), {1, 2});
  root->addSubview(panorama);
  MainQueue::runUntilIdle();
  ASSERT_EQ(panorama->panorama()->panoramaID, "a");

  PointerDispatcher pointer;
  // A drag 40 points to the left turns the view 10 degrees right (90 degrees across 360).
  EXPECT_TRUE(pointer.press(*root, {200, 100}, 1));
  EXPECT_TRUE(pointer.motion({180, 100}));
  EXPECT_TRUE(pointer.motion({160, 100}));
  EXPECT_TRUE(pointer.release({160, 100}));
  EXPECT_DOUBLE_EQ(panorama->camera().heading, 10);
  // A wheel step towards the user zooms in by half a step.
  EXPECT_TRUE(pointer.scroll(*root, {180, 100}, 0, -1));
  EXPECT_FLOAT_EQ(panorama->camera().zoom, 1.5f);

  // Looking north again, a click on the arrow walks to the linked panorama.
  panorama->setCamera({0, 0, 1, 90});
  auto arrow = panorama->arrowCenter(panorama->panorama()->links[0]);
  ASSERT_TRUE(arrow);
  EXPECT_TRUE(pointer.press(*root, *arrow, 1));
  EXPECT_TRUE(pointer.release(*arrow));
  MainQueue::runUntilIdle();
  EXPECT_EQ(panorama->panorama()->panoramaID, "b");
  PanoramaStore::shared().reset();
}

}  // namespace
}  // namespace platform::desktop
