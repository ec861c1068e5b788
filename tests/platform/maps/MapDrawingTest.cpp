/*
 * Renders a 200 by 160 map to images and checks single pixels to show that markers, polygons with
 * holes, circles, ground overlays, the base map's type and style, and the default info window land
 * where the projection puts their coordinates. Most tests draw through MapView::renderToImage. One
 * draws through a root View's render with the map as a subview. One drives a TileLayer whose
 * requests arrive off the main thread while MainQueue runs until tiles come in. Pixels are
 * compared exactly, so samples sit well inside or outside each shape, away from blended edges.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/foundation/MainQueue.h"
#include "platform/maps/GroundOverlay.h"
#include "platform/maps/MapView.h"
#include "platform/maps/Shapes.h"
#include "platform/maps/TileLayer.h"

namespace platform {
namespace {

// Flushes the surface after painting so that pixel reads see what cairo wrote.
std::shared_ptr<Image> solid(Size size, Color c) {
  auto image = Image::create(size, 1);
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image->surface());
  return image;
}

// Scales a point into an image rendered at scale, truncating toward zero: (50.7, 20) at scale 2
// reads pixel (101, 40).
Image::Pixel at(const Image& image, Point p, double scale = 1) {
  return image.pixelAt(static_cast<int>(p.x * scale), static_cast<int>(p.y * scale));
}

const Image::Pixel kGreen{0, 255, 0, 255};
const Image::Pixel kRed{255, 0, 0, 255};

class MapDrawingTest : public ::testing::Test {
 protected:
  // Each test gets a fresh 200 by 160 map centred on (10, 20) at zoom 6.
  std::shared_ptr<MapView> map =
      MapView::create(Rect(0, 0, 200, 160), CameraPosition::make(10, 20, 6, 30));
};

TEST_F(MapDrawingTest, MarkerIsDrawnAtItsProjectedPoint) {
  auto marker = Marker::create({10.5, 20.7});
  marker->setIcon(solid({10, 10}, Color::green()));
  marker->setGroundAnchor({0.5, 0.5});
  marker->setMap(map);
  // The 10-point icon is centred on p, so p is green and p.x + 8 lies 3 points past the icon's
  // right edge. At scale 2 the image is 400 pixels wide and p is read at twice its coordinates.
  Point p = map->projection().pointForCoordinate(marker->position());
  for (double scale : {1.0, 2.0}) {
    auto image = map->renderToImage(scale);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), static_cast<int>(200 * scale));
    EXPECT_EQ(at(*image, p, scale), kGreen) << scale;
    EXPECT_NE(at(*image, {p.x + 8, p.y}, scale), kGreen) << scale;
  }
  // Opacity 0 must hide the icon entirely.
  marker->setOpacity(0);
  EXPECT_NE(at(*map->renderToImage(), p), kGreen);
}

TEST_F(MapDrawingTest, MarkerIconsAreDrawnOnWholePixelsOfTheDrawing) {
  // A 2x icon, green on its left half and red on its right, whose corner falls between
  // pixels at every scale.
  auto halves = [](Color left, Color right) {
    auto icon = Image::create({10, 10}, 2);
    cairo_t* cr = cairo_create(icon->surface());
    cairo_set_source_rgba(cr, left.r, left.g, left.b, left.a);
    cairo_rectangle(cr, 0, 0, 10, 20);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, right.r, right.g, right.b, right.a);
    cairo_rectangle(cr, 10, 0, 10, 20);
    cairo_fill(cr);
    cairo_destroy(cr);
    cairo_surface_flush(icon->surface());
    return icon;
  };
  // The corner falls between pixels at every scale and must be rounded: at scale 1 to (100, 80),
  // at 2 from (200.8, 160.6) to (201, 161), and at 3 from (301.2, 240.9) to (301, 241).
  const Point corner{100.4, 80.3};
  auto marker = Marker::create(map->projection().coordinateForPoint(corner));
  marker->setIcon(halves(Color::green(), Color::red()));
  marker->setGroundAnchor({0, 0});
  for (double scale : {1.0, 2.0, 3.0}) {
    SCOPED_TRACE(scale);
    // Renders without the marker first, so the pixels just outside the icon can be compared with
    // the untouched map at the same scale.
    marker->setMap(nullptr);
    auto empty = map->renderToImage(scale);
    marker->setMap(map);
    auto image = map->renderToImage(scale);
    const int x0 = static_cast<int>(std::round(corner.x * scale));
    const int y0 = static_cast<int>(std::round(corner.y * scale));
    const int side = static_cast<int>(10 * scale);
    // The icon's outer rows and columns are its own colours, unblended with the map, and the
    // map around it is untouched.
    for (int i = 0; i < side; ++i) {
      // Along the top and bottom rows, the two columns either side of the middle are skipped
      // because green meets red there. With side 10, columns 0 to 3 must be green, 6 to 9 red, and
      // 4 and 5 are unchecked. The whole left column must be green and the right column red.
      const auto left = i < side / 2 - 1 ? kGreen : i >= side / 2 + 1 ? kRed : Image::Pixel{};
      if (left.a) {
        EXPECT_EQ(image->pixelAt(x0 + i, y0), left) << i;
        EXPECT_EQ(image->pixelAt(x0 + i, y0 + side - 1), left) << i;
        EXPECT_EQ(image->pixelAt(x0 + i, y0 - 1), empty->pixelAt(x0 + i, y0 - 1)) << i;
        EXPECT_EQ(image->pixelAt(x0 + i, y0 + side), empty->pixelAt(x0 + i, y0 + side)) << i;
      }
      EXPECT_EQ(image->pixelAt(x0, y0 + i), kGreen) << i;
      EXPECT_EQ(image->pixelAt(x0 + side - 1, y0 + i), kRed) << i;
      EXPECT_EQ(image->pixelAt(x0 - 1, y0 + i), empty->pixelAt(x0 - 1, y0 + i)) << i;
      EXPECT_EQ(image->pixelAt(x0 + side, y0 + i), empty->pixelAt(x0 + side, y0 + i)) << i;
    }
  }
  // A new icon shows at once, also where it takes the memory of the one before.
  for (int round = 0; round < 3; ++round) {
    // The sampled pixel, one right and five down from the corner, lies in the left half. It reads
    // blue on rounds 0 and 2 and green on round 1, so an icon kept from the round before would
    // show the wrong colour.
    const bool blue = round % 2 == 0;
    marker->setIcon(halves(blue ? Color::blue() : Color::green(), Color::red()));
    auto image = map->renderToImage(1);
    EXPECT_EQ(image->pixelAt(static_cast<int>(std::round(corner.x)) + 1,
                             static_cast<int>(std::round(corner.y)) + 5),
              blue ? (Image::Pixel{0, 0, 255, 255}) : kGreen)
        << round;
  }
}

TEST_F(MapDrawingTest, ShapesAreFilledAndHolesLeftOpen) {
  MutablePath outer, hole;
  for (Coordinate c : std::initializer_list<Coordinate>{{9, 19}, {9, 21}, {11, 21}, {11, 19}})
    outer.addCoordinate(c);
  for (Coordinate c :
       std::initializer_list<Coordinate>{{9.8, 19.8}, {9.8, 20.2}, {10.2, 20.2}, {10.2, 19.8}})
    hole.addCoordinate(c);
  // The hole's square lies inside the outer square. The samples fall inside the ring, in the
  // hole's middle and outside both.
  auto polygon = Polygon::create(outer);
  polygon->setFillColor(Color::red());
  polygon->setStrokeColor(std::nullopt);
  polygon->setHoles({hole});
  polygon->setMap(map);
  auto proj = map->projection();
  auto image = map->renderToImage();
  EXPECT_EQ(at(*image, proj.pointForCoordinate({9.5, 20.5})), kRed);
  EXPECT_NE(at(*image, proj.pointForCoordinate({10, 20})), kRed);
  EXPECT_NE(at(*image, proj.pointForCoordinate({12, 22})), kRed);
}

TEST_F(MapDrawingTest, CircleCoversItsRadius) {
  // Large on the screen, and small (drawn with fewer corners), at several bearings.
  for (double radius : {150000.0, 50000.0, 25000.0}) {
    SCOPED_TRACE(radius);
    auto circle = Circle::create({10, 20}, radius);
    circle->setFillColor(Color::green());
    circle->setStrokeColor(std::nullopt);
    circle->setMap(map);
    auto proj = map->projection();
    for (double scale : {1.0, 3.0}) {
      auto image = map->renderToImage(scale);
      for (double bearing : {0.0, 70.0, 135.0, 200.0, 290.0}) {
        EXPECT_EQ(
            at(*image, proj.pointForCoordinate(geometryOffset({10, 20}, radius * 0.8, bearing)),
               scale),
            kGreen)
            << scale << " " << bearing;
        EXPECT_NE(
            at(*image, proj.pointForCoordinate(geometryOffset({10, 20}, radius * 1.2, bearing)),
               scale),
            kGreen)
            << scale << " " << bearing;
      }
    }
    // Removes the circle before the next radius, so a larger circle cannot colour a smaller one's
    // outer samples.
    circle->setMap(nullptr);
  }
}

TEST_F(MapDrawingTest, GroundOverlayFillsItsBounds) {
  // The 4 by 4 image is stretched over a one-degree square. (10.2, 19.8) lies inside it and (10.8,
  // 20) lies north of it.
  auto overlay = GroundOverlay::create(CoordinateBounds({9.5, 19.5}, {10.5, 20.5}),
                                       solid({4, 4}, Color::red()));
  overlay->setMap(map);
  auto proj = map->projection();
  auto image = map->renderToImage();
  EXPECT_EQ(at(*image, proj.pointForCoordinate({10.2, 19.8})), kRed);
  EXPECT_NE(at(*image, proj.pointForCoordinate({10.8, 20})), kRed);
}

TEST_F(MapDrawingTest, BaseMapFollowsTheMapType) {
  auto normal = at(*map->renderToImage(), {3, 3});
  map->setMapType(static_cast<int>(MapType::Satellite));
  auto satellite = at(*map->renderToImage(), {3, 3});
  EXPECT_NE(normal, satellite);
  // Switches away from satellite, then styles the landscape red; the corner must show exactly that
  // red.
  map->setMapType(1);
  std::string error;
  map->setMapStyle(MapStyle::styleWithJSONString(
      R"([{"featureType":"landscape","stylers":[{"color":"#ff0000"}]}])", &error));
  EXPECT_EQ(at(*map->renderToImage(), {3, 3}), kRed);
}

TEST_F(MapDrawingTest, DefaultInfoWindowIsDrawnAboveTheMarker) {
  // The marker sits 10 points above the view's bottom. The window must still not start above the
  // view's top, and it must be white 4 points inside its corner.
  auto marker = Marker::create(map->projection().coordinateForPoint({100, 150}));
  marker->setTitle("Title");
  marker->setSnippet("Snippet");
  marker->setMap(map);
  map->setSelectedMarker(marker);
  Rect f = map->infoWindowFrame();
  ASSERT_FALSE(f.isEmpty());
  ASSERT_GE(f.minY(), 0);
  auto image = map->renderToImage();
  // The window's inside is white.
  EXPECT_EQ(at(*image, {f.minX() + 4, f.minY() + 4}), (Image::Pixel{255, 255, 255, 255}));
}

TEST_F(MapDrawingTest, DrawsInItsPlaceInAViewTree) {
  // As the desktop window draws it: the map is a subview somewhere in the tree.
  auto root = View::create(Rect(0, 0, 300, 260));
  root->setBackgroundColor(Color::white());
  map->setFrame(Rect(60, 70, 200, 160));
  root->addSubview(map);
  auto marker = Marker::create({10.5, 20.7});
  marker->setIcon(solid({10, 10}, Color::green()));
  marker->setGroundAnchor({0.5, 0.5});
  marker->setMap(map);
  MutablePath path;
  path.addLatitude(9, 19);
  path.addLatitude(9.8, 21.5);
  auto line = Polyline::create(path);
  line->setStrokeColor(Color::blue());
  line->setStrokeWidth(4);
  line->setMap(map);
  auto circle = Circle::create({10, 19.5}, 40000);
  circle->setFillColor(Color::red());
  circle->setStrokeColor(std::nullopt);
  circle->setMap(map);

  auto image = Image::create({300, 260}, 1);
  cairo_t* cr = cairo_create(image->surface());
  root->render(cr);
  cairo_destroy(cr);
  cairo_surface_flush(image->surface());

  auto proj = map->projection();
  Point origin = map->frame().origin;
  // Projection points are relative to the map, so they are shifted by the map's frame origin into
  // root coordinates.
  auto inRoot = [&](Coordinate c) {
    Point p = proj.pointForCoordinate(c);
    return Point{p.x + origin.x, p.y + origin.y};
  };
  EXPECT_EQ(at(*image, inRoot(marker->position())), kGreen);
  EXPECT_EQ(at(*image, inRoot({10, 19.5})), kRed);
  // Straight on the map: a point along the line between its ends' points.
  Point a = inRoot({9, 19}), b = inRoot({9.8, 21.5});
  // The line must be straight in screen space, so the point 70% of the way between its ends'
  // projected points must be blue.
  EXPECT_EQ(at(*image, {a.x + (b.x - a.x) * 0.7, a.y + (b.y - a.y) * 0.7}),
            (Image::Pixel{0, 0, 255, 255}));
  // Nothing of the map outside its frame: the root's white shows there.
  EXPECT_EQ(at(*image, {30, 30}), (Image::Pixel{255, 255, 255, 255}));
  EXPECT_NE(at(*image, {61, 71}), (Image::Pixel{255, 255, 255, 255}));
}

// Answers green tiles, except no tile at all at column 0.
class TestTiles : public TileLayer {
 public:
  // requestTile runs off the main thread, so asked is guarded. A multiset keeps repeated requests,
  // so count shows whether any tile was asked for twice.
  std::mutex mutex;
  std::multiset<std::tuple<unsigned, unsigned, unsigned>> asked;
  void requestTile(unsigned x, unsigned y, unsigned zoom,
                   std::shared_ptr<TileReceiver> receiver) override {
    {
      std::lock_guard lock(mutex);
      asked.insert({x, y, zoom});
    }
    // Column 0 gets noTile() and the other columns a green tile; the second answer for the same
    // tile must have no effect.
    receiver->receiveTile(x, y, zoom, x == 0 ? noTile() : solid({256, 256}, Color::green()));
    receiver->receiveTile(x, y, zoom, nullptr);  // a second answer is ignored
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return asked.size();
  }
};

TEST(TileLayerTest, TilesAreRequestedOffTheMainThreadDrawnAndCached) {
  auto map = MapView::create(Rect(0, 0, 256, 256), CameraPosition::make(0, 0, 1));
  auto tiles = std::make_shared<TestTiles>();
  EXPECT_EQ(tiles->tileZoomFor(1, 1), 1u);
  EXPECT_EQ(tiles->tileZoomFor(3, 2), 4u);
  tiles->setMap(map);
  map->renderToImage();
  // Zoom 1 shows the four tiles of the world.
  ASSERT_TRUE(MainQueue::runUntil([&] { return tiles->count() == 4; }));
  auto image = map->renderToImage();
  ASSERT_TRUE(MainQueue::runUntil([&] {
    image = map->renderToImage();
    return at(*image, {200, 60}) == kGreen;
  }));
  EXPECT_NE(at(*image, {60, 60}), kGreen);  // column 0 has no tile
  // Once the queue drains there are still four requests, so both the drawn tiles and the missing
  // ones were cached.
  MainQueue::runUntilIdle();
  EXPECT_EQ(tiles->count(), 4u);  // nothing asked twice
  // Clearing the cache makes the next render ask for all four tiles again, 8 requests in total.
  tiles->clearTileCache();
  map->renderToImage();
  EXPECT_TRUE(MainQueue::runUntil([&] { return tiles->count() == 8; }));
}

}  // namespace
}  // namespace platform
