// Map helpers: colours, replacement, images, hit tests, the circle outline, "ovnfile" URLs
// and localised texts.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>

#include "host/OVNFilesystemPathProvider.h"
#include "host/OVNPlugin.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Log.h"
#include "platform/maps/Marker.h"
#include "platform/maps/Projection.h"
#include "platform/maps/Shapes.h"
#include "platform/ui/Image.h"
#include "platform/ui/Locale.h"
#include "platform/ui/Screen.h"
#include "plugins/maps/map/PluginUtil.h"
#include "plugins/maps/services/MapsPluginClasses.h"

namespace {

using nlohmann::json;
using platform::Coordinate;
using platform::MutablePath;
using platform::Projection;

Projection projectionAt(Coordinate target, float zoom) {
  return Projection(platform::CameraPosition::make(target, zoom), {400, 400}, {});
}

bool isInvalid(Coordinate c) {
  return !platform::isValidCoordinate(c);
}

// Components are read on a 0-255 scale and divided by 255, and alpha is scaled the same way, so
// 127.5 becomes 0.5. Missing components read as 0, e.g. {51, 102} gives r = 0.2, g = 0.4, b = a =
// 0.
TEST(PluginColorTest, ComponentsAreFractionsOf255) {
  struct Case {
    json rgba;
    platform::Color expected;
  } cases[] = {{{255, 0, 0, 255}, platform::Color::red()},
               {{0, 0, 0, 0}, platform::Color::rgba(0, 0, 0, 0)},
               {{255, 255, 255, 127.5}, platform::Color::rgba(1, 1, 1, 0.5)},
               {{51, 102}, platform::Color::rgba(0.2, 0.4, 0, 0)}};
  for (const auto& c : cases) {
    platform::Color color = parsePluginColor(c.rgba);
    EXPECT_FLOAT_EQ(color.r, c.expected.r) << c.rgba;
    EXPECT_FLOAT_EQ(color.g, c.expected.g) << c.rgba;
    EXPECT_FLOAT_EQ(color.b, c.expected.b) << c.rgba;
    EXPECT_FLOAT_EQ(color.a, c.expected.a) << c.rgba;
  }
}

// $0 in a template stands for the whole match and $n for group n. An empty pattern matches at
// every boundary, so "ab" becomes "-a-b-". A pattern that does not compile, such as an unclosed
// group or a reversed range, yields nullopt rather than the unchanged text.
TEST(RegReplaceTest, TemplatesOptionsAndBadPatterns) {
  struct Case {
    const char *text, *pattern, *replacement;
    unsigned options;
    std::optional<std::string> expected;
  } cases[] = {
      {"abc123def45", "(\\d+)", "<$1>", 0, "abc<123>def<45>"},
      {"lat,lng", "(\\w+),(\\w+)", "$2 $1 ($0)", 0, "lng lat (lat,lng)"},
      // "$" without a digit and "\" quoting stand as text; "$12" with one group is $1 and "2".
      {"ab", "(b)", "$x\\$1\\\\$12", 0, "a$x$1\\b2"},
      {"aXbxc", "x", "-", RegularExpressionCaseInsensitive, "a-b-c"},
      {"aXbxc", "x", "-", 0, "aXb-c"},
      {"abc", "a b  c # letters", "X", RegularExpressionAllowCommentsAndWhitespace, "X"},
      {"a.b.c", ".", "!", RegularExpressionIgnoreMetacharacters, "a!b!c"},
      {"a\nb", "a.b", "X", RegularExpressionDotMatchesLineSeparators, "X"},
      {"a\nb", "a.b", "X", 0, "a\nb"},
      {"a\nb", "^b", "X", RegularExpressionAnchorsMatchLines, "a\nX"},
      {"a\nb", "^b", "X", 0, "a\nb"},
      {"ab", "", "-", 0, "-a-b-"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9", "e", 0, "ete"},
      {"abc", "(", "x", 0, std::nullopt},
      {"abc", "[z-a]", "x", 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(regReplace(c.text, c.pattern, c.replacement, c.options), c.expected)
        << c.pattern << " on " << c.text;
  }
}

// The nested quantifier over 40 letters can split them in exponentially many ways before the lone
// "!" fails the "!!" alternative. The test expects regReplace to stop and return nullopt instead
// of finishing that search.
TEST(RegReplaceTest, RunawayPatternGivesNothingInsteadOfHanging) {
  std::string text(40, 'a');
  EXPECT_EQ(regReplace(text + "!", "(a+)+(?:b|!!)", "", 0), std::nullopt);
}

TEST(ImageHelpersTest, AlphaAndResizeDrawAtTheScreenScale) {
  auto image = platform::Image::create({4, 2}, 1);
  // Paints the whole 4x2 image opaque red at scale 1, so every pixel of a result should read red.
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_paint(cr);
  cairo_destroy(cr);
  // Both helpers are expected to return images at the main screen's scale, whatever the scale of
  // the source.
  double scale = platform::Screen::main().scale();

  std::shared_ptr<platform::Image> faded;
  std::thread([&] { faded = imageByApplyingAlpha(image, 0.5); }).join();  // any thread
  ASSERT_TRUE(faded);
  EXPECT_EQ(faded->size(), (platform::Size{4, 2}));
  EXPECT_EQ(faded->scale(), scale);
  auto pixel = faded->pixelAt(1, 1);
  EXPECT_EQ(pixel.r, 255);
  // Alpha 0.5 of 255 is 127.5, so 127 to 129 pass. Red stays 255, so pixelAt reports the colour
  // without multiplying it by alpha.
  EXPECT_NEAR(pixel.a, 128, 1);

  auto bigger = resize(image, 8, 6);
  EXPECT_EQ(bigger->size(), (platform::Size{8, 6}));
  EXPECT_EQ(bigger->scale(), scale);
  EXPECT_EQ(bigger->pixelAt(3, 3).a, 255);
  // A zero or negative width or height makes resize hand back the same image pointer rather than a
  // new image.
  for (auto [w, h] : {std::pair{0.0, 5.0}, {5.0, -1.0}, {0.0, 0.0}}) {
    EXPECT_EQ(resize(image, w, h), image);
  }
}

TEST(AnimationCompletionTest, RunsOnlyWhenTheAnimationFinished) {
  platform::MarkerAnimation animation;
  int runs = 0;
  // The wrapped callback runs only when completion is called with true; a false call leaves the
  // counter at 0.
  setCompletionBlock(animation, [&] { runs++; });
  animation.completion(false);
  EXPECT_EQ(runs, 0);
  animation.completion(true);
  EXPECT_EQ(runs, 1);
}

TEST(BoundsCenterTest, GreatCircleMidpointOfTheCorners) {
  // Both corners lie on the equator, at longitudes 10 and 30, so the great-circle midpoint is
  // exactly (0, 20).
  platform::CoordinateBounds bounds(Coordinate{0, 10}, Coordinate{0, 30});
  Coordinate c = center(bounds);
  EXPECT_NEAR(c.latitude, 0, 1e-12);
  EXPECT_NEAR(c.longitude, 20, 1e-12);
}

TEST(StraightLineHitTest, HitsTheEndVertexOfTheSegmentUnderTheTap) {
  Projection projection = projectionAt({0, 10}, 5);
  // Interpolates between the two vertices in screen points rather than in degrees, then converts
  // back. Each tap therefore lies on the drawn straight segment at fraction t, and t = 1.2 lands
  // 20% past the segment's end.
  auto onScreen = [&](Coordinate a, Coordinate b, double t) {
    auto pa = projection.pointForCoordinate(a), pb = projection.pointForCoordinate(b);
    return projection.coordinateForPoint({pa.x + (pb.x - pa.x) * t, pa.y + (pb.y - pa.y) * t});
  };
  Coordinate a{0, 0}, b{5, 8}, c{1, 14}, d{1, 20}, e{-6, 20};
  MutablePath bent({a, b, c});
  MutablePath level({c, d, e});  // level, then upright on screen
  struct Case {
    const MutablePath* path;
    Coordinate tap;
    std::optional<Coordinate> hit;
    const char* what;
  } cases[] = {
      {&bent, onScreen(b, c, 0.5), c, "second segment of a bent line: its end vertex"},
      {&bent, onScreen(a, b, 0.25), b, "first segment"},
      {&bent, onScreen(a, c, 0.5), std::nullopt, "off the line"},
      {&level, onScreen(c, d, 0.5), d, "a level segment"},
      {&level, onScreen(d, e, 0.3), e, "an upright segment"},
      {&level, onScreen(c, d, 1.2), std::nullopt, "past a level segment's end"},
  };
  // A hit returns the end vertex of the tapped segment (for a tap on a–b that is b), not the tap
  // itself. A miss returns an invalid coordinate.
  for (const auto& k : cases) {
    Coordinate got = PluginUtil::isPointOnTheLine(*k.path, k.tap, projection);
    if (k.hit) {
      EXPECT_EQ(got, *k.hit) << k.what;
    } else {
      EXPECT_TRUE(isInvalid(got)) << k.what;
    }
  }
  // A one-vertex path has no segment, so even a tap exactly on that vertex misses.
  EXPECT_TRUE(isInvalid(PluginUtil::isPointOnTheLine(MutablePath({a}), a, projection)));
}

TEST(StraightLineHitTest, OneToleranceAcrossTheSegmentWhateverItsDirection) {
  Projection projection = projectionAt({0, 10}, 5);
  auto at = [&](double x, double y) { return projection.coordinateForPoint({x, y}); };
  // Segments 200 points long from (50, 100): level, tilted by one point, diagonal, upright.
  const double d = 200 / std::sqrt(2.0);
  struct Segment {
    double dx, dy;
    const char* what;
  } segments[] = {{200, 0, "level"},
                  {std::sqrt(200.0 * 200 - 1), 1, "tilted by one point"},
                  {d, d, "diagonal"},
                  {0, 200, "upright"}};
  for (const auto& s : segments) {
    SCOPED_TRACE(s.what);
    // Every segment is 200 points long: the tilted one has dx = sqrt(200² − 1) with dy = 1, and
    // the diagonal has d = 200/√2 ≈ 141.42 on both axes.
    MutablePath path({at(50, 100), at(50 + s.dx, 100 + s.dy)});
    // The tap at the middle, moved across the segment by a share of its length.
    const double nx = -s.dy / 200, ny = s.dx / 200;
    // (nx, ny) is the unit normal because the length is 200. Share 0.04 moves the tap 8 points off
    // the segment and 0.06 moves it 12, so the accepted distance must lie between those values in
    // every direction.
    auto across = [&](double share) {
      return at(50 + s.dx / 2 + nx * 200 * share, 100 + s.dy / 2 + ny * 200 * share);
    };
    // Taps on either side of the segment are accepted alike, and the answer is the end vertex at
    // index 1.
    EXPECT_EQ(PluginUtil::isPointOnTheLine(path, across(0.04), projection), path.coordinateAtIndex(1));
    EXPECT_EQ(PluginUtil::isPointOnTheLine(path, across(-0.04), projection),
              path.coordinateAtIndex(1));
    EXPECT_TRUE(isInvalid(PluginUtil::isPointOnTheLine(path, across(0.06), projection)));
  }
}

TEST(GeodesicLineHitTest, NeedsMoreThanTwoSamplesInAGroupUnderTheTouchBox) {
  MutablePath path({{0, -50}, {0, 50}});
  struct Case {
    float zoom;
    bool hit;
    const char* what;
  } cases[] = {{3, true, "the touch box holds many samples on both sides"},
               {10, false, "one sample under the touch box: passes the distance test, no hit"}};
  for (const auto& c : cases) {
    Projection projection = projectionAt({0, 0}, c.zoom);
    // The tap sits 0.001 degrees east of the meridian on the equator, which is on the path itself.
    // Whether it hits therefore depends only on how many samples the zoom places under the touch
    // box.
    Coordinate got = PluginUtil::isPointOnTheGeodesicLine(path, {0, 0.001}, 1000, projection);
    if (c.hit) {
      // The sample nearest the tap: the one at f = 50 steps, just west of the meridian.
      EXPECT_NEAR(got.latitude, 0, 1e-9) << c.what;
      EXPECT_NEAR(got.longitude, 0, 1e-4) << c.what;
    } else {
      EXPECT_TRUE(isInvalid(got)) << c.what;
    }
  }
  // Far from every segment: the distance test fails.
  EXPECT_TRUE(isInvalid(
      PluginUtil::isPointOnTheGeodesicLine(path, {20, 0}, 1000, projectionAt({20, 0}, 3))));
}

TEST(PolygonHitTest, WindingCountIncludesTheClosingEdge) {
  Projection projection = projectionAt({5, 5}, 4);
  // The closing edge (last vertex back to the first) is the right-hand side.
  MutablePath triangle({{10, 5}, {0, 0}, {0, 10}});
  struct Case {
    Coordinate tap;
    bool inside;
  } cases[] = {{{2, 5}, true}, {{2, 9.5}, false}, {{2, 0.5}, false}, {{11, 5}, false}};
  // At latitude 2 the slanted edges sit at longitudes 1 and 9. So (2, 5) is inside, while (2, 0.5)
  // and (2, 9.5) fall just outside. (2, 9.5) reads as outside only because the closing edge from
  // (0, 10) back to (10, 5) is counted.
  for (const auto& c : cases) {
    EXPECT_EQ(PluginUtil::isPolygonContains(triangle, c.tap, projection), c.inside)
        << c.tap.latitude << "," << c.tap.longitude;
  }
  // An empty path contains no point.
  EXPECT_FALSE(PluginUtil::isPolygonContains(MutablePath(), {0, 0}, projection));
}

TEST(CircleHitTest, TheEdgeIsOutside) {
  Coordinate centre{10, 20}, edge{10, 20.01};
  double radius = platform::geometryDistance(centre, edge);
  auto circle = platform::Circle::create(centre, radius);
  // The radius equals the distance to the edge point and the test expects containment to be
  // strict. A point at exactly that distance is outside, while 20.0099 and 20.0101 fall on either
  // side of it.
  EXPECT_FALSE(PluginUtil::isCircleContains(*circle, edge));
  EXPECT_TRUE(PluginUtil::isCircleContains(*circle, {10, 20.0099}));
  EXPECT_FALSE(PluginUtil::isCircleContains(*circle, {10, 20.0101}));
}

TEST(CircleOutlineTest, ThreeHundredSixtyPointsFromDueEast) {
  struct Case {
    Coordinate centre;
    double radius;
    std::size_t index;
    Coordinate expected;
  } cases[] = {{{10, 20}, 1000, 0, {10, 20.009121736114142}},
               {{10, 20}, 1000, 90, {10.008983156446138, 20}},
               {{0, 0}, 0, 0, {0, 0}},
               {{0, 0}, 0, 359, {0, 0}}};
  for (const auto& c : cases) {
    // The outline holds one point per degree: index 0 lies due east and index 90 due north. For
    // 1000 m at latitude 10, the east offset is 0.00912 degrees of longitude and the north offset
    // 0.00898 degrees of latitude. The first is 0.00898 / cos 10°. A zero radius collapses every
    // point onto the centre.
    MutablePath path = PluginUtil::getMutablePathFromCircle(c.centre, c.radius);
    ASSERT_EQ(path.count(), 360u);
    Coordinate got = path.coordinateAtIndex(c.index);
    EXPECT_NEAR(got.latitude, c.expected.latitude, 1e-12) << c.index;
    EXPECT_NEAR(got.longitude, c.expected.longitude, 1e-12) << c.index;
  }
  // Centred on a pole: every longitude stays finite.
  for (double pole : {90.0, -90.0}) {
    for (auto c : PluginUtil::getMutablePathFromCircle({pole, 0}, 1000).coordinates()) {
      EXPECT_TRUE(std::isfinite(c.longitude) && std::fabs(c.longitude) <= 180);
    }
  }
}

// The file plugin's classes as the map side sees them by name.
class FakeFilePlugin : public OVNPlugin, public OVNFilesystemPathProvider {
 public:
  // Counts pluginInitialize calls across every instance; SetUp resets it so each test counts only
  // its own preparations.
  static inline int initialized = 0;
  void pluginInitialize() override { initialized++; }
  // Joins "/sandbox/", the file-system name and the full path. For example, persistent and
  // "/icons/a.png" give "/sandbox/persistent/icons/a.png". A non-string name gives nullopt.
  std::optional<std::string> filesystemPathForURL(const json& url) override {
    if (!url["fileSystemName"].is_string()) return std::nullopt;
    return "/sandbox/" + url["fileSystemName"].get<std::string>() +
           url["fullPath"].get<std::string>();
  }
};

class FileUrlConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registerMapsPluginClasses();
    // Drops any file plugin PluginUtil kept from an earlier test, so the initialization count
    // starts from a plugin not yet prepared.
    PluginUtil::forgetFilePlugin();
    FakeFilePlugin::initialized = 0;
  }
  // Unregistering both classes leaves the file classes missing again for the tests that follow.
  void TearDown() override {
    auto& registry = platform::ClassRegistry::shared();
    registry.unregisterClass("OVNFile");
    registry.unregisterClass("OVNFilesystemURL");
    PluginUtil::forgetFilePlugin();
  }
  // The operation accepts only text starting with the prefix; other text gives null. Up to the
  // first slash after the prefix is the file-system name, and the rest, slash included, is the
  // full path. For example, "persistent/icons/a.png" splits into persistent and "/icons/a.png". A
  // name with no slash gets an empty full path.
  static void registerFileClasses() {
    registerPluginClass<FakeFilePlugin>("OVNFile");
    platform::ClassRegistry::shared().registerOperation(
        "OVNFilesystemURL", "fileSystemURLWithString:", [](const json& text) -> json {
          std::string url = text.get<std::string>();
          const std::string prefix = "ovnfile://localhost/";
          if (url.rfind(prefix, 0) != 0) return nullptr;
          std::string path = url.substr(prefix.size());
          std::size_t slash = path.find('/');
          if (slash == std::string::npos)
            return {{"url", url}, {"fileSystemName", path}, {"fullPath", ""}};
          return {{"url", url},
                  {"fileSystemName", path.substr(0, slash)},
                  {"fullPath", path.substr(slash)}};
        });
  }
};

TEST_F(FileUrlConversionTest, AsksTheFilePluginClassesByName) {
  const std::string missing =
      "(debug)File and FileTransfer plugins are required to convert ovnfile:// to localpath.";
  {
    // A URL without the ovnfile scheme returns nullopt without logging. An ovnfile URL with no
    // file classes registered logs the missing-plugin line exactly once.
    platform::LogCapture log(true);
    EXPECT_EQ(PluginUtil::getAbsolutePathFromOVNFilePath(nullptr, "file:///tmp/a.png"),
              std::nullopt);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(
        PluginUtil::getAbsolutePathFromOVNFilePath(nullptr, "ovnfile://localhost/persistent/a.png"),
        std::nullopt);
    EXPECT_EQ(log.lines(), std::vector<std::string>{missing});
  }
  registerFileClasses();
  struct Case {
    const char* url;
    std::optional<std::string> path;
  } cases[] = {
      {"ovnfile://localhost/persistent/icons/a.png", "/sandbox/persistent/icons/a.png"},
      {"see ovnfile://localhost/temporary/b.kml", std::nullopt},  // the class parses nothing
      {"ovnfile://localhost/persistent/../../etc/passwd", std::nullopt},
      {"ovnfile://localhost/persistent/%2E%2E/secret", std::nullopt},
      {"ovnfile://localhost/persistent/a..b/c", "/sandbox/persistent/a..b/c"},
  };
  // Paths with ".." segments give nullopt whether the dots are written plainly or percent-encoded.
  // Two dots inside a segment name, as in "a..b", pass through unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(PluginUtil::getAbsolutePathFromOVNFilePath(nullptr, c.url), c.path) << c.url;
  }
  // One prepared file plugin serves every conversion.
  EXPECT_EQ(FakeFilePlugin::initialized, 1);
}

// Where the file plugin offers its host instance's resolution, that answers: no plugin with
// default preferences is prepared for the maps.
TEST_F(FileUrlConversionTest, AsksTheHostsOwnFilePluginWhenItOffersOne) {
  registerFileClasses();
  // With this operation registered, the answer comes from it, so FakeFilePlugin is never
  // constructed and its count stays 0. The operation answers only the persistent file system; any
  // other name gets null, which comes back as nullopt.
  platform::ClassRegistry::shared().registerOperation(
      "OVNFile", "filesystemPathForURL:", [](const json& url) -> json {
        if (url["fileSystemName"] != "persistent") return nullptr;
        return "/home/Library/files" + url["fullPath"].get<std::string>();
      });
  EXPECT_EQ(
      PluginUtil::getAbsolutePathFromOVNFilePath(nullptr, "ovnfile://localhost/persistent/pin.png"),
      "/home/Library/files/pin.png");
  EXPECT_EQ(PluginUtil::getAbsolutePathFromOVNFilePath(nullptr, "ovnfile://localhost/nosuch/a"),
            std::nullopt);
  EXPECT_EQ(
      PluginUtil::getAbsolutePathFromOVNFilePath(nullptr, "ovnfile://localhost/persistent/../a"),
      std::nullopt);
  EXPECT_EQ(FakeFilePlugin::initialized, 0);
}

class LocalizationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tables are named pgm_Localizable_<language>.json in a temporary folder keyed by the process
    // id, and the main bundle is pointed at that folder.
    folder = std::filesystem::temp_directory_path() / ("orvane-pgm-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    write("pgm_Localizable_en.json", R"({"CLOSE_BUTTON": "Close"})");
    write("pgm_Localizable_fr.json", R"({"CLOSE_BUTTON": "Fermer"})");
    ASSERT_TRUE(platform::Bundle::setMainBundlePath(folder.string()));
  }
  // Clears the bundle path and restores English as the only preferred language, so later tests do
  // not read these tables.
  void TearDown() override {
    platform::Bundle::setMainBundlePath("");
    platform::Locale::setPreferredLanguages({"en"});
    std::filesystem::remove_all(folder);
  }
  void write(const std::string& name, const std::string& text) {
    // Opening the file truncates it, which lets a test replace a table partway through.
    std::ofstream(folder / name) << text;
  }
  std::filesystem::path folder;
};

TEST_F(LocalizationTest, FirstTableThePreferredLanguagesFindElseEnglishElseTheKey) {
  struct Case {
    std::vector<std::string> languages;
    const char* key;
    const char* expected;
  } cases[] = {{{"fr-CA", "de"}, "CLOSE_BUTTON", "Fermer"},
               {{"de", "fr"}, "CLOSE_BUTTON", "Fermer"},
               {{"it", "de-AT"}, "CLOSE_BUTTON", "Close"},
               {{}, "CLOSE_BUTTON", "Close"},
               {{"fr"}, "NO_SUCH_KEY", "NO_SUCH_KEY"}};
  // A region tag such as fr-CA falls back to fr, and languages with no table, such as de, it or
  // de-AT, are skipped. Failing those, the lookup uses English and then the key itself.
  for (const auto& c : cases) {
    platform::Locale::setPreferredLanguages(c.languages);
    EXPECT_EQ(PluginUtil::PGM_LOCALIZATION(c.key), c.expected);
  }
  // A table that does not parse, or is not an object, gives the key.
  platform::Locale::setPreferredLanguages({"fr"});
  // A truncated object and a JSON array both leave the French table unusable. The expectation is
  // then the key itself, not the English "Close".
  for (const char* bad : {"{\"CLOSE_BUTTON\": ", "[\"Fermer\"]"}) {
    write("pgm_Localizable_fr.json", bad);
    EXPECT_EQ(PluginUtil::PGM_LOCALIZATION("CLOSE_BUTTON"), "CLOSE_BUTTON") << bad;
  }
}

TEST(LocaleTest, LanguagesFromTheEnvironment) {
  using V = std::vector<std::string>;
  // Underscores become hyphens, and the encoding and the @modifier are dropped. A colon-separated
  // first argument gives the order, with empty entries skipped. C and POSIX yield no languages.
  EXPECT_EQ(platform::Locale::languagesFromEnvironment("", "fr_CA.UTF-8"), V{"fr-CA"});
  EXPECT_EQ(platform::Locale::languagesFromEnvironment("de_AT:de::en", "de_AT.UTF-8@euro"),
            (V{"de-AT", "de", "en"}));
  EXPECT_EQ(platform::Locale::languagesFromEnvironment("", "C.UTF-8"), V{});
  EXPECT_EQ(platform::Locale::languagesFromEnvironment("POSIX", ""), V{});
}

TEST(RectTextTest, ShortestNumbersThatReadBackAndTheFirstFourNumbers) {
  using platform::Rect;
  // Each number is written in the shortest form that reads back to the same double, e.g. 1/3 as
  // 0.3333333333333333 and 1.5e-7 as 1.5e-07.
  EXPECT_EQ(platform::stringFromRect(Rect(10, 20, 300, 150)), "{{10, 20}, {300, 150}}");
  EXPECT_EQ(platform::stringFromRect(Rect(0.1, -3000, 1.5e-7, 1.0 / 3)),
            "{{0.1, -3000}, {1.5e-07, 0.3333333333333333}}");
  struct Case {
    const char* text;
    Rect rect;
  } cases[] = {{"{{10, 20}, {300, 150}}", Rect(10, 20, 300, 150)},
               {"{{0,-3000} - {50,50}}", Rect(0, -3000, 50, 50)},
               {"{{0.5, +2}, {-.25, 1e2}}", Rect(0.5, 2, -0.25, 100)},
               {"{{1, 2}}", Rect(1, 2, 0, 0)},
               {"null", Rect()},
               {"{{1e999, 0}, {5, 5}}", Rect()}};
  // Parsing takes the first numbers found, whatever the punctuation around them, and fills missing
  // ones with 0. Text with no numbers, or with an out-of-range number such as 1e999, gives an
  // empty rect.
  for (const auto& c : cases) EXPECT_EQ(platform::rectFromString(c.text), c.rect) << c.text;
  Rect odd(1.0 / 7, -2.0 / 3, 1e300, 5e-324);
  // 5e-324 is the smallest subnormal double and 1e300 lies near the top of the range. The round
  // trip passes only if the text keeps full precision at both extremes.
  EXPECT_EQ(platform::rectFromString(platform::stringFromRect(odd)), odd);
}

}  // namespace
