// The offline base map: land and water where the world has them, names that never overlap,
// and a missing or damaged data file read as nothing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/maps/BaseMapData.h"
#include "platform/maps/BaseMapLabels.h"
#include "platform/maps/BaseMapTiles.h"
#include "platform/maps/MapServices.h"
#include "platform/maps/MapView.h"

namespace platform {
namespace {

// The map once its tiles and names are all drawn.
std::shared_ptr<Image> settled(MapView& map) {
  // Renders, then checks completion, in each pass until the base map reports its tiles and names
  // complete. Rendering before the check means the returned image comes from the pass that found
  // the map complete, not an earlier one. On timeout the failure is recorded but the last rendered
  // image is still returned.
  std::shared_ptr<Image> image;
  bool done = MainQueue::runUntil([&] {
    image = map.renderToImage();
    return map.isBaseMapComplete();
  }, 120);
  EXPECT_TRUE(done) << "the base map was still being made";
  return image;
}

// Truncates the point's coordinates toward zero, so (32.9, 32.9) reads pixel (32, 32).
Image::Pixel pixel(const Image& image, Point p) {
  return image.pixelAt(static_cast<int>(p.x), static_cast<int>(p.y));
}

// Colours within 3 in each of red, green and blue count as the same, and alpha is ignored. For
// example (240,237,227) is near (242,235,229) but not (244,237,227).
bool near(Image::Pixel a, Image::Pixel b) {
  return std::abs(a.r - b.r) <= 3 && std::abs(a.g - b.g) <= 3 && std::abs(a.b - b.b) <= 3;
}

// Each place is put at the camera target and the centre pixel (32, 32) of the 64-point view is
// read. It is compared with land and water colours taken from this same map, so no satellite
// colours are written into the test.
TEST(BaseMapTest, KnownPlacesAreLandOrWater) {
  // Satellite draws the ground alone: no border or name lies over the points read.
  struct Case {
    const char* what;
    Coordinate at;
    float zoom;
    bool land;
  } cases[] = {
      {"the Atlantic", {30, -40}, 3, false},
      {"Paris", {48.8566, 2.3522}, 8, true},
      {"the Channel between Dover and Calais", {51.04, 1.58}, 8, false},
      {"Dover", {51.13, 1.30}, 8, true},
      {"Calais", {50.95, 1.86}, 8, true},
      {"the middle of the Pacific", {0, -160}, 2, false},
      {"central Australia", {-25, 134}, 4, true},
  };
  auto map = MapView::create(Rect(0, 0, 64, 64), CameraPosition::make(0, 0, 2));
  map->setMapType(static_cast<int>(MapType::Satellite));
  // Reference colours: open ocean and the middle of Asia.
  map->setCamera(CameraPosition::make(-30, -20, 3));
  auto water = pixel(*settled(*map), {32, 32});
  map->setCamera(CameraPosition::make(45, 90, 3));
  auto land = pixel(*settled(*map), {32, 32});
  // If the two references matched, every case below would pass whatever the map drew.
  ASSERT_FALSE(near(water, land));
  for (const Case& c : cases) {
    map->setCamera(CameraPosition::make(c.at.latitude, c.at.longitude, c.zoom));
    auto image = settled(*map);
    EXPECT_TRUE(near(pixel(*image, {32, 32}), c.land ? land : water)) << c.what;
  }
}

TEST(BaseMapTest, EachTypeHasItsPaletteAndNoneDrawsNothing) {
  auto map = MapView::create(Rect(0, 0, 200, 120), CameraPosition::make(51, 1.5, 7));
  std::vector<Image::Pixel> seaColours;
  // Within each of three types the Strait and Kent must differ. Each type's sea colour must also
  // differ from the sea of every type before it.
  for (MapType type : {MapType::Normal, MapType::Terrain, MapType::Hybrid}) {
    map->setMapType(static_cast<int>(type));
    auto image = settled(*map);
    // The Strait of Dover to the lower right of the centre, Kent to the upper left.
    Point sea = map->projection().pointForCoordinate({50.9, 1.45});
    Point kent = map->projection().pointForCoordinate({51.2, 0.6});
    EXPECT_FALSE(near(pixel(*image, sea), pixel(*image, kent))) << static_cast<int>(type);
    for (auto other : seaColours) EXPECT_FALSE(near(other, pixel(*image, sea)));
    seaColours.push_back(pixel(*image, sea));
  }
  map->setMapType(static_cast<int>(MapType::None));
  auto image = settled(*map);
  EXPECT_TRUE(map->baseMapLabels().empty());
  auto ground = pixel(*image, {0, 0});
  // Samples every third point, 67 columns by 40 rows, and requires each to equal the top-left
  // pixel exactly. ASSERT stops at the first differing point instead of reporting thousands.
  for (int y = 0; y < 120; y += 3) {
    for (int x = 0; x < 200; x += 3) ASSERT_EQ(pixel(*image, Point{double(x), double(y)}), ground);
  }
}

TEST(BaseMapTest, LondonIsNamedAtZoomSixAndNoNamesOverlap) {
  auto map = MapView::create(Rect(0, 0, 480, 360), CameraPosition::make(51.5, -0.12, 6));
  settled(*map);
  const auto& labels = map->baseMapLabels();
  // London's projected point must fall inside its own label's frame, there must be at least four
  // labels, and no two frames may intersect.
  Point london = map->projection().pointForCoordinate({51.5074, -0.1278});
  bool named = false;
  for (const auto& label : labels) {
    if (label.text == "London") {
      named = true;
      EXPECT_TRUE(label.frame.contains(london)) << "London's name sits at its dot";
    }
  }
  EXPECT_TRUE(named);
  EXPECT_GE(labels.size(), 4u);
  // Checks each unordered pair of labels once.
  for (std::size_t i = 0; i < labels.size(); ++i) {
    for (std::size_t j = i + 1; j < labels.size(); ++j) {
      EXPECT_FALSE(labels[i].frame.intersects(labels[j].frame))
          << labels[i].text << " and " << labels[j].text;
    }
  }
  // Zoomed out, countries are named.
  map->setCamera(CameraPosition::make(47, 5, 4));
  settled(*map);
  bool france = false;
  for (const auto& label : map->baseMapLabels()) france = france || label.text == "France";
  EXPECT_TRUE(france);
}

bool named(const MapView& map, const std::string& name) {
  const auto& labels = map.baseMapLabels();
  return std::any_of(labels.begin(), labels.end(), [&](const auto& l) { return l.text == name; });
}

TEST(BaseMapTest, TheLargestPlacesAndEveryCountryInViewAreNamed) {
  // Each view once lost its largest city (or Slovenia's capital) to a country's name, to a
  // smaller town or to a grid cell full of country names; Fiji's islands straddle the
  // antimeridian.
  struct Case {
    const char* name;
    Coordinate at;
    float zoom;
  } cases[] = {
      {"Tokyo", {35.69, 139.69}, 5},
      {"São Paulo", {-23.55, -46.64}, 3},
      {"São Paulo", {-23.55, -46.64}, 4},
      {"Dhaka", {23.71, 90.41}, 5},
      {"Chennai", {13.09, 80.28}, 5},
      {"Ljubljana", {46.05, 14.51}, 6},
      {"Fiji", {-17.8, 178.1}, 6},
      {"Fiji", {-17.8, 178.1}, 7},
  };
  auto map = MapView::create(Rect(0, 0, 480, 360), CameraPosition::make(0, 0, 2));
  for (const Case& c : cases) {
    map->setCamera(CameraPosition::make(c.at.latitude, c.at.longitude, c.zoom));
    settled(*map);
    // Collects every placed name into the failure message, so a miss shows which names were placed
    // instead.
    std::string shown;
    for (const auto& label : map->baseMapLabels()) shown += label.text + ", ";
    EXPECT_TRUE(named(*map, c.name)) << c.name << " at zoom " << c.zoom << "; named: " << shown;
  }
}

TEST(BaseMapTest, BeyondTheWorldsNorthAndSouthEdgesIsWater) {
  auto map = MapView::create(Rect(0, 0, 512, 512), CameraPosition::make(-30, -20, 3));
  auto water = pixel(*settled(*map), {256, 256});
  map->setCamera(CameraPosition::make(45, 90, 3));
  auto land = pixel(*settled(*map), {256, 256});
  ASSERT_FALSE(near(water, land));
  // The whole world at zoom 0 is 256 points tall: bands above and below it.
  map->setCamera(CameraPosition::make(0, 0, 0));
  auto world = settled(*map);
  // Centred on (0, 0), the 256-point world spans y 128 to 384 of the 512-point view. So y 20 lies
  // above it, y 500 below it, and y 370 falls in the world's bottom band.
  EXPECT_TRUE(near(pixel(*world, {256, 20}), water)) << "above the world";
  EXPECT_TRUE(near(pixel(*world, {256, 500}), water)) << "below the world";
  EXPECT_TRUE(near(pixel(*world, {200, 370}), land)) << "Antarctica";
  // At the North Pole the upper half of the view lies past the world's edge.
  map->setCamera(CameraPosition::make(85.05, 0, 2));
  auto pole = settled(*map);
  // Samples row 100 at x 8, 108, and so on to 508: six points, all in the half above the world's
  // edge.
  for (int x = 8; x < 512; x += 100) {
    EXPECT_TRUE(near(pixel(*pole, Point{double(x), 100}), water)) << x;
  }
}

// Paints the whole view one colour.
class FlatImagery : public MapImageryLayer {
 public:
  // Ignores the map type and the other arguments and fills the projection's whole view size with
  // opaque red. Any pixel not covered by an overlay then shows whether imagery lies over the base
  // map.
  void draw(cairo_t* cr, const Projection& projection, MapType, double,
            const std::weak_ptr<View>&) override {
    cairo_set_source_rgb(cr, 1, 0, 0);
    cairo_rectangle(cr, 0, 0, projection.viewSize().width, projection.viewSize().height);
    cairo_fill(cr);
  }
};

TEST(BaseMapTest, ImageryIsDrawnOverTheBaseMapAndUnderTheOverlays) {
  // The marker sits at the camera target, so its 8-point green icon, anchored at its centre,
  // covers the view's centre (32, 32), while the corner (2, 2) shows imagery only.
  auto map = MapView::create(Rect(0, 0, 64, 64), CameraPosition::make(51.5, -0.12, 6));
  auto marker = Marker::create({51.5, -0.12});
  auto icon = Image::create({8, 8}, 1);
  cairo_t* cr = cairo_create(icon->surface());
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  marker->setIcon(icon);
  marker->setGroundAnchor({0.5, 0.5});
  marker->setMap(map);
  map->setImageryLayer(std::make_shared<FlatImagery>());
  auto image = settled(*map);
  EXPECT_EQ(pixel(*image, {2, 2}), (Image::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(pixel(*image, {32, 32}), (Image::Pixel{0, 255, 0, 255}));
  // Clearing the layer must bring back the base map at the corner.
  map->setImageryLayer(nullptr);
  EXPECT_NE(pixel(*settled(*map), {2, 2}), (Image::Pixel{255, 0, 0, 255}));
}

TEST(BaseMapTest, AMissingOrDamagedFileIsNoData) {
  std::string path = BaseMapData::defaultPath();
  std::string error;
  // The real data file must read with three levels; its bytes then seed the truncated case.
  auto data = BaseMapData::read(path, &error);
  ASSERT_TRUE(data) << error << " (scripts/setup makes the file)";
  EXPECT_EQ(data->levels().size(), 3u);
  // The licence text credits the data.
  std::string licence = MapServices::openSourceLicenseInfo();
  EXPECT_NE(licence.find("Natural Earth"), std::string::npos);
  EXPECT_NE(licence.find("GeoNames"), std::string::npos);

  auto dir = std::filesystem::temp_directory_path() / "orvane-basemap-test";
  std::filesystem::create_directories(dir);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  struct Case {
    const char* what;
    std::string content;
  } cases[] = {
      {"truncated", bytes.substr(0, bytes.size() / 2)},
      {"not a base map", "PK\3\4 something else entirely"},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    auto file = dir / "basemap.bin";
    // The temporary ofstream closes at the end of this statement, so the file is fully written
    // before it is read. Each case overwrites the same file.
    std::ofstream(file, std::ios::binary) << c.content;
    // Clearing error makes each case prove that it set its own message.
    error.clear();
    EXPECT_FALSE(BaseMapData::read(file.string(), &error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // A file that does not exist is refused too; only the result is checked here, not the message.
  EXPECT_FALSE(BaseMapData::read((dir / "missing.bin").string(), &error));
  std::filesystem::remove_all(dir);
}

// A small base map file: one level with a land square and a border across it, one country.
struct TinyBaseMap {
  // Each damaged case changes one of these fields, and the defaults make a file that parses.
  std::int32_t landPoints = 4, borderPoints = 2;
  std::int32_t borderOffBox = 0;  // moves the border's last point off its box
  float area = 100;
  std::int32_t labelY = 100 << 22;

  // Writes the magic text and a level count of 1. The level holds one land run, one border run and
  // one label, each preceded by a count of 1, then two 16-bit values and the four bytes of the
  // name.
  std::string bytes() const {
    std::string out = "ORVBMAP1";
    auto put = [&](auto v) { out.append(reinterpret_cast<const char*>(&v), sizeof v); };
    // A run is its box (lo, lo, hi, hi), its point count, then n points whose x alternates lo, hi
    // and whose y changes every two points. For n = 4 that gives (lo,lo), (hi,lo), (lo,hi),
    // (hi,hi). The last point's x, the 4 bytes starting 8 from the end, is then overwritten with
    // last; a run of none has no point to overwrite.
    auto run = [&](std::int32_t n, std::int32_t lo, std::int32_t hi, std::int32_t last) {
      put(lo), put(lo), put(hi), put(hi), put(std::uint32_t(n));
      for (std::int32_t i = 0; i < n; ++i) put(i % 2 ? hi : lo), put(i / 2 % 2 ? hi : lo);
      if (n > 0) out.replace(out.size() - 8, 4, reinterpret_cast<const char*>(&last), 4);
    };
    const std::int32_t lo = 96 << 22, hi = 160 << 22;
    put(std::uint32_t(1));
    // The last passed here equals what the loop already wrote for the final point, so the default
    // land ring is unchanged.
    put(std::uint32_t(1)), run(landPoints, lo, hi, landPoints % 2 ? lo : hi);
    // borderOffBox is added to that same x. With 1 << 30 it becomes 671088640 + 1073741824 =
    // 1744830464, past hi yet within int32.
    put(std::uint32_t(1)), run(borderPoints, lo, hi, (borderPoints % 2 ? lo : hi) + borderOffBox);
    put(std::uint32_t(1)), put(std::int32_t(128 << 22)), put(labelY), put(area);
    put(std::uint16_t(242)), put(std::uint16_t(4)), out += "Fiji";
    return out;
  }
};

TEST(BaseMapTest, EveryDamagedFileIsRefusedAndAGoodOneDraws) {
  std::string error;
  auto good = BaseMapData::parse(TinyBaseMap{}.bytes(), &error);
  ASSERT_TRUE(good) << error;
  ASSERT_EQ(good->countries().size(), 1u);
  EXPECT_EQ(good->countries()[0].name, "Fiji");
  BaseMapPalette palette;
  palette.land = Color::rgba(1, 0, 0);
  // Only land gets a colour. For zooms 0, 1 and 3, a truthy result from tile (0, 0) is all that is
  // checked.
  for (unsigned z : {0u, 1u, 3u}) EXPECT_TRUE(renderBaseMapTile(*good, palette, z, 0, 0, 1));

  struct Case {
    const char* what;
    TinyBaseMap map;
  } cases[] = {
      // The renderer reads a run's first point: a run of none once crashed a tile worker.
      {"a border of no points", {.borderPoints = 0}},
      {"a border of one point", {.borderPoints = 1}},
      {"a land ring of two points", {.landPoints = 2}},
      {"a point outside its run's box", {.borderOffBox = 1 << 30}},
      {"an area that is not a number", {.area = NAN}},
      {"a label point past the south pole", {.labelY = 300 << 22}},
  };
  for (const Case& c : cases) {
    error.clear();
    // Each case must be refused with exactly the message "is damaged".
    EXPECT_FALSE(BaseMapData::parse(c.map.bytes(), &error)) << c.what;
    EXPECT_EQ(error, "is damaged") << c.what;
  }
  std::string bytes = TinyBaseMap{}.bytes();
  // Every strict prefix of the good file, from 0 bytes up to one byte short of whole, must be
  // refused. Only the result is checked, so error is left as it is.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(BaseMapData::parse(bytes.substr(0, n), &error)) << "cut to " << n << " bytes";
  }
}

// Runs in a process of its own, which has not read the data yet; exits 0 when the maps drew
// the plain ground and the missing file was logged once.
[[noreturn]] void drawWithoutData(const std::string& file) {
  // The path is set before any map is made, so the first read of the data uses it. Between them,
  // the two maps must log exactly one line containing "Base map", show the plain ground at (1, 1),
  // and place no names.
  setenv("ORVANE_BASEMAP_FILE", file.c_str(), 1);
  LogCapture log(true);
  auto a = MapView::create(Rect(0, 0, 64, 64), CameraPosition::make(51, 1.5, 7));
  auto b = MapView::create(Rect(0, 0, 64, 64), CameraPosition::make(30, -40, 3));
  auto ia = settled(*a), ib = settled(*b);
  std::size_t said = 0;
  for (const auto& line : log.lines()) said += line.find("Base map") != std::string::npos;
  // The normal type's plain ground, the same over land and sea.
  Image::Pixel ground{240, 237, 227, 255};
  bool plain = near(pixel(*ia, {1, 1}), ground) && near(pixel(*ib, {1, 1}), ground);
  std::exit(said == 1 && plain && a->baseMapLabels().empty() ? 0 : 1);
}

TEST(BaseMapDeathTest, WithoutItsDataTheMapDrawsThePlainGroundAndSaysSoOnce) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary, so the
  // child reads the base map for the first time. The empty pattern accepts any output.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(drawWithoutData("/nonexistent/basemap.bin"), ::testing::ExitedWithCode(0), "");
}

TEST(BaseMapDeathTest, ADamagedFileIsNoDataAndSaidOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto file = std::filesystem::temp_directory_path() / "orvane-damaged-basemap.bin";
  // A border of no points is written; parse refuses it, so a damaged file takes the same path as a
  // missing one.
  std::ofstream(file, std::ios::binary) << TinyBaseMap{.borderPoints = 0}.bytes();
  EXPECT_EXIT(drawWithoutData(file.string()), ::testing::ExitedWithCode(0), "");
  std::filesystem::remove(file);
}

// Builds no index: the names fail to be gathered.
TEST(BaseMapTest, NamesThatFailToBeGatheredAreNoNamesAndSaidOnce) {
  LogCapture log(true);
  // The index builder throws instead of returning one, so gathering names fails.
  auto* labels = new BaseMapLabels([]() -> std::shared_ptr<const BaseMapLabels::Index> {
    throw std::runtime_error("out of places");
  });
  auto map = MapView::create(Rect(0, 0, 64, 64), CameraPosition::make(51.5, -0.12, 6));
  Projection projection = map->projection();
  auto surface = Image::create({64, 64}, 1);
  cairo_t* cr = cairo_create(surface->surface());
  BaseMapPalette palette;
  std::vector<BaseMapLabel> placed;
  std::weak_ptr<View> requester = map;
  int frames = 0;
  // Draws until draw reports done, counting frames for the failure message.
  bool done = MainQueue::runUntil([&] {
    ++frames;
    return labels->draw(cr, projection, palette, 1, requester, placed);
  }, 60);
  EXPECT_TRUE(done) << "the names stayed in the making after " << frames << " frames";
  // Three more draws must keep reporting done, place nothing and log nothing more, so the failure
  // is said exactly once.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(labels->draw(cr, projection, palette, 1, requester, placed));
  EXPECT_TRUE(placed.empty());
  EXPECT_EQ(log.count("Base map: the names could not be gathered (out of places); the map shows none"),
            1u);
  cairo_destroy(cr);
  delete labels;
}

}  // namespace
}  // namespace platform
