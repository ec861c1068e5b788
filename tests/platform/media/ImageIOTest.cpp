#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <array>

#include "platform/foundation/FileUtil.h"
#include "platform/media/Camera.h"
#include "platform/media/ImageIO.h"
#include "tests/support/DamagedJpeg.h"
#include "tests/support/SourceDir.h"

namespace {

using nlohmann::json;
using platform::Image;
using platform::ImageIO;

std::shared_ptr<Image> bitmap() {
  return Image::create({6, 4});
}

TEST(ImageIOTest, JpegCarriesANonUpOrientation) {
  auto up = ImageIO::jpegRepresentation(*bitmap(), 0.8);
  ASSERT_TRUE(up);
  EXPECT_FALSE(ImageIO::properties(*up).contains("Orientation"));
  auto right =
      ImageIO::jpegRepresentation(*bitmap()->withOrientation(Image::Orientation::Right), 0.8);
  ASSERT_TRUE(right);
  EXPECT_EQ(ImageIO::properties(*right)["Orientation"], 6);
  // Decoded keeping it: the bitmap as stored, the orientation on the image.
  auto kept = ImageIO::imageKeepingOrientation(*right);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->orientation(), Image::Orientation::Right);
  EXPECT_EQ(kept->pixelWidth(), 6);
  EXPECT_EQ(kept->size(), (platform::Size{4, 6}));
  // A PNG has no orientation: saved as stored.
  auto png = ImageIO::pngRepresentation(*bitmap()->withOrientation(Image::Orientation::Right));
  ASSERT_TRUE(png);
  EXPECT_EQ(Image::fromData(*png)->pixelWidth(), 6);
}

TEST(ImageIOTest, MergesIntoANewBuffer) {
  auto jpeg = ImageIO::jpegRepresentation(*bitmap(), 0.8);
  ASSERT_TRUE(jpeg);
  const std::vector<uint8_t> original = *jpeg;
  json properties = {{"{TIFF}", {{"Make", "Orvane"}}},
                     {"{Exif}", {{"PixelXDimension", 6}}},
                     {"{GPS}",
                      {{"LatitudeRef", "S"},
                       {"Latitude", 33.9},
                       {"TimeStamp", "12:34:56.500000"},
                       {"DateStamp", "2026:12:13"}}}};
  auto merged = ImageIO::mergeProperties(*jpeg, properties);
  ASSERT_TRUE(merged);
  EXPECT_EQ(*jpeg, original);
  json read = ImageIO::properties(*merged);
  EXPECT_EQ(read["{TIFF}"]["Make"], "Orvane");
  EXPECT_EQ(read["{Exif}"]["PixelXDimension"], 6);
  EXPECT_EQ(read["{GPS}"]["LatitudeRef"], "S");
  EXPECT_NEAR(read["{GPS}"]["Latitude"].get<double>(), 33.9, 1e-4);
  EXPECT_EQ(read["{GPS}"]["TimeStamp"], "12:34:56.500000");
  EXPECT_EQ(read["{GPS}"]["DateStamp"], "2026:12:13");
}

TEST(ImageIOTest, RefusesWhatIsNotAPicture) {
  std::vector<uint8_t> junk = {0xff, 0xd8, 0xff, 0xe1, 0xff, 0xff, 'E', 'x'};
  EXPECT_FALSE(ImageIO::mergeProperties(junk, {{"Orientation", 6}}));
  EXPECT_EQ(ImageIO::properties(junk), json::object());
  EXPECT_FALSE(ImageIO::imageKeepingOrientation(junk));
}

// Two real 100x100 JPEGs cut short in their scan data, one progressive, one baseline: the
// same damage, which gdk-pixbuf's file loader decodes (with a warning), so every decode
// path takes both alike, the same picture as the file loader.
TEST(ImageIOTest, JpegsCutShortInTheirScanDecodeLikeTheFileLoader) {
  for (const char* name : {"progressive-cut.jpg", "baseline-cut.jpg"}) {
    SCOPED_TRACE(name);
    std::string path = std::string(ORVANE_SOURCE_DIR) + "/tests/fixtures/media/" + name;
    auto text = platform::FileUtil::readFile(path);
    ASSERT_TRUE(text);
    std::vector<uint8_t> bytes(text->begin(), text->end());
    GdkPixbuf* reference = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
    ASSERT_TRUE(reference);
    auto decoded = Image::fromData(bytes);
    auto kept = ImageIO::imageKeepingOrientation(bytes);
    for (const auto& image : {decoded, kept}) {
      ASSERT_TRUE(image);
      EXPECT_EQ(image->pixelWidth(), 100);
      EXPECT_EQ(image->pixelHeight(), 100);
      // The top left corner, decoded before the cut, as the file loader has it.
      const guchar* p = gdk_pixbuf_read_pixels(reference);
      Image::Pixel corner = image->pixelAt(0, 0);
      EXPECT_EQ((std::array<int, 3>{corner.r, corner.g, corner.b}),
                (std::array<int, 3>{p[0], p[1], p[2]}));
    }
    g_object_unref(reference);
  }
}

// Whichever way a picture comes (a picked file, a library item, the camera's chosen frame),
// it is read here: a JPEG whose decode fails outright is no picture, with its orientation
// tag or without, baseline or progressive (there a later scan fails).
TEST(ImageIOTest, AJpegWhoseDecodeFailsOutrightIsNoPicture) {
  auto progressive = platform::FileUtil::readFile(std::string(ORVANE_SOURCE_DIR) +
                                                  "/tests/fixtures/media/progressive-cut.jpg");
  ASSERT_TRUE(progressive);
  const std::vector<uint8_t> baseline = *ImageIO::jpegRepresentation(*bitmap(), 0.9);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"no quantization table", testsupport::withoutQuantizationTables(baseline)},
      {"its scan names Huffman tables no segment defines",
       testsupport::lastScanNamingMissingHuffmanTables(baseline)},
      {"progressive, a later scan names Huffman tables no segment defines",
       testsupport::lastScanNamingMissingHuffmanTables(
           std::vector<uint8_t>(progressive->begin(), progressive->end()))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tagged = ImageIO::mergeProperties(c.bytes, {{"Orientation", 6}});
    ASSERT_TRUE(tagged);
    EXPECT_FALSE(ImageIO::imageKeepingOrientation(c.bytes));
    EXPECT_FALSE(ImageIO::imageKeepingOrientation(*tagged));
  }
}

TEST(CameraStandInTest, TheTestCardIsStoredTurned) {
  platform::CameraDriver::reset();
  auto frame = platform::Camera::captureFrame();
  EXPECT_EQ(frame->pixelWidth(), 1600);
  EXPECT_EQ(frame->pixelHeight(), 1200);
  EXPECT_EQ(frame->orientation(), Image::Orientation::Right);
  EXPECT_EQ(frame->size(), (platform::Size{1200, 1600}));
  json metadata = platform::Camera::mediaMetadata();
  EXPECT_EQ(metadata["Orientation"], 6);
  EXPECT_TRUE(metadata["{Exif}"].is_object());
  EXPECT_TRUE(metadata["{TIFF}"].is_object());
  platform::CameraDriver::setFrameOrientation(Image::Orientation::Up);
  EXPECT_EQ(platform::Camera::captureFrame()->orientation(), Image::Orientation::Up);
  platform::CameraDriver::reset();
}

}  // namespace
