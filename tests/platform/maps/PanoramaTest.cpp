/*
 * Tests a street-level panorama viewer and the process-wide store it reads from. Before each test
 * the fixture loads two linked panoramas into the store, builds a 360 by 200 point view and
 * attaches a recorder as its delegate; after each test it empties the store. Moves and camera
 * changes report to the delegate only once the main queue is drained, so tests call settle()
 * before checking what was recorded. The cases cover refused store texts, nearest lookups, the
 * order of move reports, camera limits, mapping points to orientations, gestures and link arrows,
 * drawing with cairo, and loading from a file.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/MainQueue.h"
#include "platform/maps/PanoramaStore.h"
#include "platform/maps/PanoramaView.h"

using platform::Coordinate;
using platform::GesturePhase;
using platform::Panorama;
using platform::PanoramaCamera;
using platform::PanoramaStore;
using platform::PanoramaView;

namespace {

// Two panoramas on one latitude, 0.0003 degree of longitude apart, about 33 m at latitude 10, each
// linking to the other. a lies west of b, so a's link points at heading 90 and b's link back at
// -90. b is marked as not outdoor, which the outdoor-only lookups rely on.
const char* kTwo = R"({"panoramas": [
  {"id": "a", "lat": 10, "lng": 20, "street": "Main Street", "links": [{"id": "b", "heading": 90}]},
  {"id": "b", "lat": 10, "lng": 20.0003, "outdoor": false, "links": [{"id": "a", "heading": -90}]}
]})";

// Records every report, by kind.
struct Recorder : platform::PanoramaViewDelegate {
  // Move outcomes are kept as text in arrival order, so a whole sequence can be compared in one
  // check.
  std::vector<std::string> reports;
  std::vector<PanoramaCamera> cameras;
  std::vector<platform::Point> taps;
  void didMoveToPanorama(PanoramaView&, const Panorama& p) override {
    reports.push_back("moved " + p.panoramaID);
  }
  void didMoveToPanoramaNearCoordinate(PanoramaView&, const Panorama& p, Coordinate) override {
    reports.push_back("near " + p.panoramaID);
  }
  void didFailToMoveToPanoramaNearCoordinate(PanoramaView&, Coordinate) override {
    reports.push_back("near failed");
  }
  void didFailToMoveToPanoramaID(PanoramaView&, const std::string& id) override {
    reports.push_back("id failed " + id);
  }
  void didMoveCamera(PanoramaView&, const PanoramaCamera& c) override { cameras.push_back(c); }
  void didTap(PanoramaView&, platform::Point p) override { taps.push_back(p); }
};

class PanoramaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // The test stops here if the store refuses the two panoramas, since later checks count on
    // exactly these two.
    ASSERT_TRUE(PanoramaStore::shared().loadJSON(kTwo, &error)) << error;
    view = std::make_shared<PanoramaView>(platform::Rect{{0, 0}, {360, 200}});
    recorder = std::make_shared<Recorder>();
    view->setDelegate(recorder);
  }
  // The store is shared by the process, so it is emptied here to keep one test's panoramas out of
  // the next.
  void TearDown() override { PanoramaStore::shared().reset(); }
  // Runs queued main-queue work until none remains; this is when delegate reports arrive.
  void settle() { platform::MainQueue::runUntilIdle(); }

  std::shared_ptr<PanoramaView> view;
  std::shared_ptr<Recorder> recorder;
};

TEST_F(PanoramaTest, StoreRefusesBadTextsAndKeepsWhatItHad) {
  // Each text breaks one rule: not JSON, no object, an empty id, a latitude past 90, a latitude
  // given as a string, a repeated id, a link to an id absent from the text, and an outdoor flag
  // that is not a boolean.
  const char* bad[] = {
      "not json",
      "[]",
      R"({"panoramas": [{"id": "", "lat": 1, "lng": 2}]})",
      R"({"panoramas": [{"id": "x", "lat": 91, "lng": 2}]})",
      R"({"panoramas": [{"id": "x", "lat": "1", "lng": 2}]})",
      R"({"panoramas": [{"id": "x", "lat": 1, "lng": 2}, {"id": "x", "lat": 1, "lng": 2}]})",
      R"({"panoramas": [{"id": "x", "lat": 1, "lng": 2, "links": [{"id": "y", "heading": 0}]}]})",
      R"({"panoramas": [{"id": "x", "lat": 1, "lng": 2, "outdoor": "yes"}]})",
  };
  for (const char* text : bad) {
    std::string error;
    EXPECT_FALSE(PanoramaStore::shared().loadJSON(text, &error)) << text;
    EXPECT_FALSE(error.empty()) << text;
    // After a refused text the store still holds the two panoramas from SetUp, so a failed load
    // changes nothing.
    EXPECT_EQ(PanoramaStore::shared().panoramas().size(), 2u) << text;
  }
}

TEST_F(PanoramaTest, NearestKeepsToTheRadiusAndTheSource) {
  auto& store = PanoramaStore::shared();
  Coordinate nearB{10, 20.00029};
  // With no source limit, b, about a metre away, is nearest.
  EXPECT_EQ(store.nearest(nearB, 50, false)->panoramaID, "b");
  // b is indoors: outdoor only finds a, about 33 m away.
  EXPECT_EQ(store.nearest(nearB, 50, true)->panoramaID, "a");
  // Within 20 m, a at about 33 m is out of reach and b is excluded as indoors, so nothing is
  // found.
  EXPECT_FALSE(store.nearest(nearB, 20, true));
  EXPECT_FALSE(store.nearest({0, 0}, 50, false));
}

TEST_F(PanoramaTest, BuiltInPanoramasLinkBothWays) {
  auto builtIn = PanoramaStore::builtIn();
  ASSERT_GE(builtIn.size(), 3u);
  for (const auto& p : builtIn) {
    for (const auto& link : p.links) {
      auto to = std::find_if(builtIn.begin(), builtIn.end(),
                             [&](const Panorama& q) { return q.panoramaID == link.panoramaID; });
      ASSERT_NE(to, builtIn.end());
      EXPECT_TRUE(std::any_of(to->links.begin(), to->links.end(),
                              [&](const auto& back) { return back.panoramaID == p.panoramaID; }));
    }
  }
}

TEST_F(PanoramaTest, EachMoveReportsOnceOnALaterTurn) {
  view->moveNearCoordinate({10, 20});
  // Nothing is reported while the move is still queued.
  EXPECT_TRUE(recorder->reports.empty());
  settle();
  view->moveToPanoramaID("b");
  view->moveToPanoramaID("nowhere");
  // An outdoor search 100 m around (0, 0) finds neither panorama, which gives the failure report.
  view->moveNearCoordinate({0, 0}, 100, platform::PanoramaSource::Outdoor);
  settle();
  EXPECT_EQ(recorder->reports,
            (std::vector<std::string>{"near a", "moved b", "id failed nowhere", "near failed"}));
  // Failed moves leave the panorama on show.
  EXPECT_EQ(view->panorama()->panoramaID, "b");
}

TEST_F(PanoramaTest, CameraIsShownAtOnceHeldInRangeAndReported) {
  // Heading -30 wraps to 330, pitch 120 is held at 90 and zoom 9 at 5, while the field of view of
  // 90 is kept.
  view->setCamera({-30, 120, 9, 90});
  EXPECT_EQ(view->camera(), (PanoramaCamera{330, 90, 5, 90}));
  settle();
  // Exactly one camera report arrives, and it carries the limited values.
  ASSERT_EQ(recorder->cameras.size(), 1u);
  EXPECT_EQ(recorder->cameras[0], view->camera());
}

TEST_F(PanoramaTest, OrientationFollowsTheRuleInTheHeader) {
  view->setCamera({350, 10, 2, 90});  // 45 degrees across 360 points: 1/8 degree a point
  auto centre = view->orientationForPoint({180, 100});
  EXPECT_DOUBLE_EQ(centre.heading, 350);
  EXPECT_DOUBLE_EQ(centre.pitch, 10);
  // The corner is 180 points right of centre and 100 up. At 1/8 degree a point that is 22.5
  // degrees right, so 350 + 22.5 = 372.5 wraps to 12.5, and 12.5 up, so the pitch is 10 + 12.5 =
  // 22.5.
  auto corner = view->orientationForPoint({360, 0});
  EXPECT_DOUBLE_EQ(corner.heading, 12.5);  // wrapped past north
  EXPECT_DOUBLE_EQ(corner.pitch, 22.5);
}

TEST_F(PanoramaTest, GesturesTurnZoomAndFollowLinksUnlessSwitchedOff) {
  view->moveToPanoramaID("a");
  settle();
  view->pan(GesturePhase::Began, {200, 100});
  // Dragged 20 points left and 10 down at 1/4 degree a point: turned 5 right, 2.5 up.
  view->pan(GesturePhase::Ended, {180, 110});
  EXPECT_DOUBLE_EQ(view->camera().heading, 5);
  EXPECT_DOUBLE_EQ(view->camera().pitch, 2.5);
  view->zoomBy(-2);
  EXPECT_FLOAT_EQ(view->camera().zoom, 2);

  // With both gestures off, the same kind of pan and zoom leave the camera as it was.
  view->setOrientationGestures(false);
  view->setZoomGestures(false);
  view->pan(GesturePhase::Began, {0, 0});
  view->pan(GesturePhase::Ended, {100, 100});
  view->zoomBy(-2);
  EXPECT_DOUBLE_EQ(view->camera().heading, 5);
  EXPECT_FLOAT_EQ(view->camera().zoom, 2);

  // The arrow to b (heading 90) is out of sight until the view turns towards it.
  view->setCamera({90, 0, 1, 90});
  // The result is empty when the arrow is out of sight; at heading 90 the view faces b.
  auto arrow = view->arrowCenter(view->panorama()->links[0]);
  ASSERT_TRUE(arrow);
  // While links are hidden, a tap at the arrow's spot reaches the delegate as a plain tap and does
  // not move the view.
  view->setNavigationLinksHidden(true);
  view->tap(*arrow);
  settle();
  EXPECT_EQ(recorder->taps.size(), 1u);
  view->setNavigationLinksHidden(false);
  // Once links are shown again, the tap follows the link to b rather than being reported, so the
  // tap count stays at one.
  view->tap(*arrow);
  settle();
  EXPECT_EQ(recorder->taps.size(), 1u);
  EXPECT_EQ(view->panorama()->panoramaID, "b");
  EXPECT_EQ(recorder->reports.back(), "moved b");
}

TEST_F(PanoramaTest, DrawsTheSceneWithAndWithoutAPanorama) {
  // Draws the view into a new 360 by 200 ARGB32 image and returns one pixel. The flush makes
  // cairo's drawing readable in memory, and rows are found by stride because they may be padded.
  auto pixelAt = [&](int x, int y) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 360, 200);
    cairo_t* cr = cairo_create(s);
    view->draw(cr);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) +
                                            y * cairo_image_surface_get_stride(s));
    uint32_t pixel = row[x];
    cairo_surface_destroy(s);
    return pixel;
  };
  uint32_t empty = pixelAt(5, 5);
  view->moveToPanoramaID("a");
  settle();
  uint32_t sky = pixelAt(5, 5);
  EXPECT_NE(empty, sky);
  // Sky above the horizon is bluer than the ground below it.
  uint32_t ground = pixelAt(5, 195);
  // In cairo's ARGB32 format, the low byte of the native 32-bit pixel is the blue channel.
  EXPECT_GT(sky & 0xff, ground & 0xff);
}

TEST_F(PanoramaTest, LoadFileRefusesWhatIsNotARegularFile) {
  std::string error;
  // The root folder is not a regular file, so it is refused.
  EXPECT_FALSE(PanoramaStore::shared().loadFile("/", &error));
  auto path = std::filesystem::temp_directory_path() / "orvane-panoramas-test.json";
  // The temporary stream closes at the end of this statement, so the file is complete before it is
  // loaded.
  std::ofstream(path) << kTwo;
  EXPECT_TRUE(PanoramaStore::shared().loadFile(path.string(), &error)) << error;
  std::filesystem::remove(path);
}

}  // namespace
