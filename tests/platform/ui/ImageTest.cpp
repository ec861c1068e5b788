#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "tests/support/DamagedJpeg.h"

namespace platform {
namespace {

// A 4x2 image: left half opaque red, right half half-transparent blue.
std::shared_ptr<Image> sample(double scale = 1) {
  auto image = Image::create({4 / scale, 2 / scale}, scale);
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_rectangle(cr, 0, 0, 2, 2);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_rectangle(cr, 2, 0, 2, 2);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(image->surface());
  return image;
}

TEST(ImageTest, PngRoundTripKeepsPixelsAndScale) {
  auto image = sample(2);
  EXPECT_EQ(image->size().width, 2);
  EXPECT_EQ(image->pixelWidth(), 4);
  auto png = image->pngData();
  ASSERT_TRUE(png.has_value());
  auto back = Image::fromData(*png, 2);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->pixelWidth(), 4);
  EXPECT_EQ(back->pixelHeight(), 2);
  EXPECT_EQ(back->size().height, 1);
  EXPECT_EQ(back->pixelAt(0, 0), (Image::Pixel{255, 0, 0, 255}));
  Image::Pixel blue = back->pixelAt(3, 1);
  EXPECT_EQ(blue.b, 255);
  EXPECT_NEAR(blue.a, 128, 1);
}

TEST(ImageTest, FileNamesGiveTheScale) {
  auto dir =
      std::filesystem::temp_directory_path() / ("orvane-ui-image-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  ASSERT_TRUE(sample()->writePNG((dir / "icon@2x.png").string()));
  ASSERT_TRUE(sample()->writePNG((dir / "icon.png").string()));
  EXPECT_EQ(Image::fromFile((dir / "icon@2x.png").string())->scale(), 2);
  EXPECT_EQ(Image::fromFile((dir / "icon.png").string())->scale(), 1);
  EXPECT_EQ(Image::fromFile((dir / "icon.png").string(), 3)->scale(), 3);
  EXPECT_EQ(Image::fromFile((dir / "missing.png").string()), nullptr);
  std::filesystem::remove_all(dir);
}

TEST(ImageTest, ResizeJpegAlphaAndBadInput) {
  auto image = sample();
  auto big = image->resized({8, 4});
  ASSERT_TRUE(big);
  EXPECT_EQ(big->pixelWidth(), 8);
  EXPECT_EQ(big->pixelHeight(), 4);
  EXPECT_EQ(big->pixelAt(0, 0), (Image::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(big->pixelAt(7, 3).b, 255);

  auto jpeg = image->jpegData(0.9);
  ASSERT_TRUE(jpeg.has_value());
  ASSERT_GE(jpeg->size(), 3u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  auto decoded = Image::fromData(*jpeg);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixelAt(0, 0).a, 255);
  EXPECT_GT(decoded->pixelAt(0, 0).r, 200);

  auto faded = image->withAlpha(0.5);
  EXPECT_NEAR(faded->pixelAt(0, 0).a, 128, 1);

  EXPECT_EQ(Image::fromData(std::string("not an image")), nullptr);
  EXPECT_EQ(Image::fromData(std::vector<uint8_t>{}), nullptr);
}

TEST(ImageTest, DrawsScaledIntoARectangle) {
  auto image = sample(2);  // 2x1 points
  cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 4);
  cairo_t* cr = cairo_create(target);
  image->draw(cr, Rect(0, 0, 8, 4));
  cairo_destroy(cr);
  Image drawn(target);
  cairo_surface_destroy(target);
  EXPECT_EQ(drawn.pixelAt(0, 0), (Image::Pixel{255, 0, 0, 255}));
  EXPECT_EQ(drawn.pixelAt(7, 3).b, 255);
}

// A 400x300 JPEG: red in its top-left quarter, the rest green.
std::vector<uint8_t> quarteredJpeg() {
  auto image = Image::create({400, 300});
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgb(cr, 0, 0.8, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 200, 150);
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(image->surface());
  return *image->jpegData(0.9);
}

TEST(ImageTest, AKeptJpegDecodesWhenFirstNeededAsAFullDecodeWould) {
  const std::vector<uint8_t> jpeg = quarteredJpeg();
  auto kept = Image::deferredJpeg(jpeg);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pixelWidth(), 400);
  EXPECT_EQ(kept->pixelHeight(), 300);
  auto full = Image::fromData(jpeg);
  for (auto [x, y] : {std::pair{10, 10}, {390, 10}, {10, 290}, {199, 149}, {201, 151}}) {
    Image::Pixel a = kept->pixelAt(x, y), b = full->pixelAt(x, y);
    EXPECT_NEAR(a.r, b.r, 2) << x << "," << y;
    EXPECT_NEAR(a.g, b.g, 2) << x << "," << y;
    EXPECT_EQ(a.a, 255);
  }
  // Once decoded whole, there is no reduced decode to make.
  EXPECT_FALSE(kept->decodedToCover({50, 38}));
  // Not a JPEG, or beyond the limits: not kept.
  EXPECT_FALSE(Image::deferredJpeg(*Image::create({4, 4})->pngData()));
  EXPECT_FALSE(Image::deferredJpeg(jpeg, 1, {.maxSide = 399}));
  EXPECT_FALSE(Image::deferredJpeg({0xff, 0xd8, 0xff, 0xe0}));
}

TEST(ImageTest, AKeptJpegDecodesAtTheLeastReductionThatCoversTheDrawnSize) {
  const std::vector<uint8_t> jpeg = quarteredJpeg();
  struct Case {
    Image::Orientation orientation;
    Size drawn;      // upright points
    int pixelWidth;  // of the reduced decode, 0 for none
    int pixelHeight;
  };
  using O = Image::Orientation;
  const Case cases[] = {
      {O::Up, {400, 300}, 0, 0},    // the full size: no reduction
      {O::Up, {201, 150}, 0, 0},    // just past a half
      {O::Up, {200, 150}, 200, 150},
      {O::Up, {100, 75}, 100, 75},  // a quarter
      {O::Up, {60, 20}, 100, 75},   // past an eighth: a quarter
      {O::Up, {50, 38}, 50, 38},    // an eighth, sides rounded up
      {O::Up, {10, 10}, 50, 38},    // never below an eighth
      {O::Right, {150, 200}, 200, 150},  // quarter-turned: the sides swap
      {O::Right, {200, 150}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.drawn.width << "x" << c.drawn.height);
    auto kept = Image::deferredJpeg(jpeg)->withOrientation(c.orientation);
    auto reduced = kept->decodedToCover(c.drawn);
    if (c.pixelWidth == 0) {
      EXPECT_FALSE(reduced);
      continue;
    }
    ASSERT_TRUE(reduced);
    EXPECT_EQ(reduced->pixelWidth(), c.pixelWidth);
    EXPECT_EQ(reduced->pixelHeight(), c.pixelHeight);
    EXPECT_EQ(reduced->orientation(), c.orientation);
    // The same picture in points, to within one of its own pixels.
    EXPECT_NEAR(reduced->size().width, kept->size().width, 1 / reduced->scale());
    EXPECT_NEAR(reduced->size().height, kept->size().height, 1 / reduced->scale());
    // The red quarter stays where it was.
    Image::Pixel red = reduced->pixelAt(2, 2), green = reduced->pixelAt(c.pixelWidth - 3, 2);
    EXPECT_GT(red.r, 200);
    EXPECT_LT(red.g, 60);
    EXPECT_LT(green.r, 60);
    EXPECT_GT(green.g, 150);
  }
}

// A JPEG whose decode fails outright is neither kept nor decoded: no picture, as data that is
// no picture at all. One that ends early is kept and decodes as far as it goes.
TEST(ImageTest, AJpegWhoseDecodeFailsOutrightIsNoPicture) {
  const std::vector<uint8_t> sound = quarteredJpeg();
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    bool picture;
  };
  const Case cases[] = {
      {"sound", sound, true},
      {"cut short", {sound.begin(), sound.begin() + sound.size() * 6 / 10}, true},
      {"no quantization table", testsupport::withoutQuantizationTables(sound), false},
      {"its scan names Huffman tables no segment defines",
       testsupport::lastScanNamingMissingHuffmanTables(sound), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.bytes.empty());
    auto kept = Image::deferredJpeg(c.bytes);
    auto decoded = Image::fromData(c.bytes);
    if (!c.picture) {
      EXPECT_FALSE(kept);
      EXPECT_FALSE(decoded);
      continue;
    }
    ASSERT_TRUE(kept);
    ASSERT_TRUE(decoded);
    // The top-left quarter is red, as far as the data goes.
    EXPECT_GT(kept->pixelAt(10, 10).r, 150);
    EXPECT_LT(kept->pixelAt(10, 10).g, 100);
    EXPECT_EQ(kept->pixelAt(10, 10).a, 255);
  }
}

// A bitmap that cannot be made when first needed (here a side past cairo's bound, as memory
// refused near the pixel bound would do) is no picture: nothing reads its missing data.
TEST(ImageTest, ABitmapThatCannotBeMadeIsNoPicture) {
  std::vector<uint8_t> wide = quarteredJpeg();
  for (const testsupport::JpegSegment& s : testsupport::jpegSegments(wide)) {
    if (s.marker == 0xC0) {  // SOF0: precision, height, width
      wide[s.at + 7] = 40000 >> 8;
      wide[s.at + 8] = 40000 & 255;
    }
  }
  auto kept = Image::deferredJpeg(wide, 1, {.maxSide = 40000, .maxPixels = std::int64_t(1) << 30});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->pixelWidth(), 40000);
  EXPECT_FALSE(kept->hasBitmap());
  EXPECT_EQ(kept->pixelAt(10, 10), Image::Pixel{});
  EXPECT_FALSE(kept->jpegData(0.9));
  EXPECT_FALSE(kept->pngData());
  EXPECT_FALSE(kept->resized({100, 1}));
  EXPECT_FALSE(kept->withAlpha(0.5));
  EXPECT_FALSE(kept->withScale(2));
  // Drawn, it leaves the context as it was: what is drawn next still shows.
  auto target = Image::create({4, 4});
  cairo_t* cr = cairo_create(target->surface());
  kept->draw(cr, Rect(0, 0, 4, 4));
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(target->surface());
  EXPECT_EQ(target->pixelAt(1, 1), (Image::Pixel{0, 0, 255, 255}));
}

}  // namespace
}  // namespace platform
