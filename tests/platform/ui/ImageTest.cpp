#include "platform/ui/Image.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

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

}  // namespace
}  // namespace platform
