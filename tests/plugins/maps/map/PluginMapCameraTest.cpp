// The map plugin's camera and projection: moves and animations with their answers, the
// camera for a list of points, the single-value setters and the conversions. Time moves
// only by the manual clock.

#include "platform/maps/Projection.h"
#include "tests/plugins/maps/MapsTestSupport.h"

namespace {

using mapstest::json;
using platform::CameraPosition;

// Each test starts from a 300 by 200 map div at the page origin, with the camera at lat 10, lng
// 20, zoom 5, bearing 30 and tilt 15 (make takes them in that order, as the zoom test reads back).
// The recorder is cleared so that answers() shows only the test's own calls.
class PluginMapCameraTest : public mapstest::DivMapTest {
 protected:
  void SetUp() override {
    MapsTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(
        openMapInDiv({{"left", 0}, {"top", 0}, {"width", 300}, {"height", 200}}));
    view->setCamera(CameraPosition::make(10, 20, 5, 30, 15));
    settle();
    recorder()->sent.clear();
  }

  // Moves the clock on in small steps, so the map's animation frames run.
  void pass(double seconds) {
    // Steps of 0.05 s, the last one cut to what is left. The 1e-9 margin stops a tiny extra step
    // when the summed t falls just short of seconds; e.g. pass(0.2) makes four steps and no fifth
    // one of a rounding remainder.
    for (double t = 0; t < seconds - 1e-9; t += 0.05) {
      clock.advance(std::min(0.05, seconds - t));
      settle();
    }
  }
};

TEST_F(PluginMapCameraTest, MoveCameraToOnePointJumpsAndAnswersOnceSet) {
  // The view is hidden first so the test can show that the move makes it visible again.
  view->setHidden(true);
  mapCall("moveCamera", {{{"target", {{"lat", 1.5}, {"lng", 2.5}}}, {"zoom", 10}}});
  settle();
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].status, 1);
  EXPECT_EQ(view->camera(), CameraPosition::make(1.5, 2.5, 10, 30, 15));
  EXPECT_FALSE(view->isHidden());
}

TEST_F(PluginMapCameraTest, AnimateCameraAnswersWhenTheAnimationEnds) {
  struct Case {
    json params;
    double seconds;
  };
  // The first case asks for a 1000 ms animation; the second gives no duration and takes about 5 s.
  // Answers are checked 0.1 s before and 0.1 s after those times.
  const Case cases[] = {
      {{{"target", {{"lat", 1}, {"lng", 2}}}, {"duration", 1000}}, 1.0},
      {{{"zoom", 7}}, 5.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params.dump());
    mapCall("animateCamera", {c.params});
    pass(c.seconds - 0.1);
    EXPECT_TRUE(answers().empty());
    EXPECT_TRUE(view->isAnimatingCamera());
    pass(0.2);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
    recorder()->sent.clear();
  }
  // The camera built over both cases: the target from the first, zoom 7 from the second, bearing
  // and tilt unchanged.
  EXPECT_EQ(view->camera(), CameraPosition::make(1, 2, 7, 30, 15));
}

TEST_F(PluginMapCameraTest, MoveCameraToAListFitsThenTurnsHalfASecondLater) {
  struct Case {
    double screenScale;
    std::optional<json> padding;  // nothing: absent
    double inset;
  };
  // Padding in pixels over the screen scale; absent and null are 20.
  const Case cases[] = {{2.0, std::nullopt, 10}, {3.0, json(60), 20}, {1.0, json(nullptr), 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.screenScale);
    ctrl->setScreenScale(c.screenScale);
    // The camera is reset each round, since the previous round left it turned to bearing 90 and
    // tilt 20.
    view->setCamera(CameraPosition::make(10, 20, 5, 30, 15));
    settle();
    view->setHidden(true);
    json params = {{"target", {{{"lat", 1}, {"lng", 2}}, {{"lat", 3}, {"lng", 4}}}},
                   {"bearing", 90},
                   {"tilt", 20}};
    if (c.padding) params["padding"] = *c.padding;
    // The fit is computed from the same view and insets before the call, so the two cameras must
    // match exactly.
    auto fitted = view->cameraForBounds(platform::CoordinateBounds({1, 2}, {3, 4}),
                                        platform::EdgeInsets{c.inset, c.inset, c.inset, c.inset});
    ASSERT_TRUE(fitted);
    mapCall("moveCamera", {params});
    settle();
    EXPECT_EQ(view->camera(), *fitted);
    // After the fit the bearing and tilt of the call are not yet applied and no answer has left;
    // both come with the half-second step.
    EXPECT_TRUE(answers().empty());
    clock.advance(0.5);
    settle();
    EXPECT_EQ(view->camera(), CameraPosition::make(fitted->target.latitude,
                                                   fitted->target.longitude, fitted->zoom, 90, 20));
    EXPECT_FALSE(view->isHidden());
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
    recorder()->sent.clear();
  }
}

// An empty target list counts as no target, and the null fields keep their values, so the camera
// stays as it was; the call is still answered.
TEST_F(PluginMapCameraTest, NullsKeepTheCurrentValuesAndAnEmptyListIsNoTarget) {
  mapCall(
      "moveCamera",
      {{{"bearing", nullptr}, {"tilt", nullptr}, {"zoom", nullptr}, {"target", json::array()}}});
  settle();
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].status, 1);
  EXPECT_EQ(view->camera(), CameraPosition::make(10, 20, 5, 30, 15));
}

TEST_F(PluginMapCameraTest, SingleValueSetters) {
  struct Case {
    const char* action;
    json args;
    CameraPosition expected;
  };
  // A tilt of 90 is applied, while 90.5 and -1 leave the tilt at 15. All cases are answered once
  // with status 1.
  const Case cases[] = {
      {"setCameraTilt", {90}, CameraPosition::make(10, 20, 5, 30, 90)},
      {"setCameraTilt", {90.5}, CameraPosition::make(10, 20, 5, 30, 15)},
      {"setCameraTilt", {-1}, CameraPosition::make(10, 20, 5, 30, 15)},
      {"setCameraBearing", {120}, CameraPosition::make(10, 20, 5, 120, 15)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + c.args.dump());
    view->setCamera(CameraPosition::make(10, 20, 5, 30, 15));
    settle();
    mapCall(c.action, c.args);
    EXPECT_TRUE(answers().empty());  // after the work
    settle();
    EXPECT_EQ(view->camera(), c.expected);
    ASSERT_EQ(answers().size(), 1u);
    EXPECT_EQ(answers()[0].status, 1);
    recorder()->sent.clear();
  }
}

TEST_F(PluginMapCameraTest, SetCameraZoomKeepsTheMiddleAndDropsBearingAndTilt) {
  // The view stands away from the origin of the page: its own middle counts.
  view->setFrame(platform::Rect(40, 60, 300, 200));
  platform::Coordinate middle = view->projection().coordinateForPoint({150, 100});
  mapCall("setCameraZoom", {15});
  // The answer leaves before the camera changes, which happens only after settle.
  EXPECT_EQ(answers().size(), 1u);  // at once
  settle();
  CameraPosition camera = view->camera();
  EXPECT_EQ(camera.zoom, 15);
  EXPECT_EQ(camera.bearing, 0);
  EXPECT_EQ(camera.viewingAngle, 0);
  EXPECT_NEAR(camera.target.latitude, middle.latitude, 1e-9);
  EXPECT_NEAR(camera.target.longitude, middle.longitude, 1e-9);
}

TEST_F(PluginMapCameraTest, PanByScrollsByTheNegatedDistance) {
  // Bearing and tilt are left out of this camera. The expected target is the coordinate under the
  // middle (150, 100) moved back by the pan distance (10, 20).
  view->setCamera(CameraPosition::make(10, 20, 5));
  settle();
  platform::Coordinate expected = view->projection().coordinateForPoint({150 - 10, 100 - 20});
  mapCall("panBy", {10, 20});
  EXPECT_EQ(answers().size(), 1u);  // at once
  // The move animates, so a second of frames runs before the target is read.
  pass(1);
  EXPECT_NEAR(view->camera().target.latitude, expected.latitude, 1e-6);
  EXPECT_NEAR(view->camera().target.longitude, expected.longitude, 1e-6);
}

TEST_F(PluginMapCameraTest, SetCameraTargetAnswersBeforeTheCameraMoves) {
  mapCall("setCameraTarget", {1.1, 2.2});
  settle();
  ASSERT_EQ(answers().size(), 1u);
  // The target is compared with 1.1 and 2.2 as they read back after passing through a float;
  // before the frames run it is not there yet.
  EXPECT_NE(view->camera().target.latitude, 1.100000023841858);
  pass(1);
  EXPECT_EQ(view->camera().target.latitude, 1.100000023841858);
  EXPECT_EQ(view->camera().target.longitude, 2.200000047683716);
}

TEST_F(PluginMapCameraTest, AStoppedAnimationStillAnswersARemovedMapSaysSo) {
  // A 2 s animation is stopped after 0.5 s. Both the stop and the interrupted move are answered,
  // the move with status 1.
  mapCall("animateCamera", {{{"zoom", 9}, {"duration", 2000}}}, "move");
  pass(0.5);
  mapCall("stopAnimation", json::array(), "stop");
  settle();
  ASSERT_EQ(answers("stop").size(), 1u);
  ASSERT_EQ(answers("move").size(), 1u);
  EXPECT_EQ(answers("move")[0].status, 1);
  EXPECT_FALSE(view->isAnimatingCamera());

  mapCall("animateCamera", {{{"zoom", 3}, {"duration", 1000}}}, "gone");
  pass(0.3);
  // The map is unloaded 0.3 s into a 1 s animation, and two more seconds pass so any late answer
  // would be seen.
  map->pluginUnload();
  pass(2);
  // The page's callback does not stay open: it hears that the map went.
  ASSERT_EQ(answers("gone").size(), 1u);
  EXPECT_EQ(answers("gone")[0].status, 9);
  EXPECT_EQ(answers("gone")[0].message, json(PluginMap::kRemovedMessage));
}

TEST_F(PluginMapCameraTest, AListMoveOfAMapRemovedWithinHalfASecondAnswersStatus9) {
  mapCall("moveCamera", {{{"target", {{{"lat", 1}, {"lng", 2}}, {{"lat", 3}, {"lng", 4}}}}}});
  settle();
  // The list move is still waiting for its half-second step when the map is marked removed, so
  // that step answers status 9 instead of turning the camera.
  map->setIsRemoved(true);
  clock.advance(0.5);
  settle();
  ASSERT_EQ(answers().size(), 1u);
  EXPECT_EQ(answers()[0].status, 9);
  EXPECT_EQ(answers()[0].message, json(PluginMap::kRemovedMessage));
}

TEST_F(PluginMapCameraTest, ConversionsGoBothWays) {
  // (10, 20) is the camera target, so it maps to the middle of the 300 by 200 view, (150, 100);
  // the second call maps that point back.
  mapCall("fromLatLngToPoint", {10, 20}, "point");
  settle();
  ASSERT_EQ(answers("point").size(), 1u);
  json point = *answers("point")[0].message;
  ASSERT_EQ(point.size(), 2u);
  EXPECT_NEAR(point[0].get<double>(), 150, 1e-6);
  EXPECT_NEAR(point[1].get<double>(), 100, 1e-6);

  mapCall("fromPointToLatLng", {150, 100}, "coordinate");
  settle();
  ASSERT_EQ(answers("coordinate").size(), 1u);
  json coordinate = *answers("coordinate")[0].message;
  EXPECT_NEAR(coordinate[0].get<double>(), 10, 1e-6);
  EXPECT_NEAR(coordinate[1].get<double>(), 20, 1e-6);
}

}  // namespace
