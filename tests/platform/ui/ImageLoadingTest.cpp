/*
 * Builds image files in memory: PNG, BMP and GIF data patched or written to announce chosen sizes,
 * and WebP files from libwebp's encoders. It checks that Image::fromData accepts only known
 * formats within its side and pixel limits, and that it decodes WebP pixels as encoded. A fixture
 * lays out a temporary bundle with scaled variants, an outside folder and a symlink to it. It then
 * checks how Image::named resolves names by screen scale, turns away names that leave the bundle,
 * and caps file reads. TearDown restores the device profile and bundle path and deletes the tree.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/ui/Device.h"
#include "platform/ui/Image.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

// Fills a new image of the given point size and scale with opaque green.
std::shared_ptr<Image> solid(Size points, double scale = 1) {
  auto image = Image::create(points, scale);
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(image->surface());
  return image;
}

uint32_t crc32(const uint8_t* data, std::size_t n) {
  // This is the bitwise reflected CRC-32 with polynomial 0xEDB88320, the checksum PNG stores after
  // each chunk.
  uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < n; ++i) {
    c ^= data[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// Writes v big-endian over four bytes at `at`. The vector is not grown, so those bytes must
// already exist.
void putBE(std::vector<uint8_t>& b, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (24 - 8 * i));
}
// Writes the low `bytes` bytes of v little-endian, for two- or four-byte fields, again without
// growing the vector.
void putLE(std::vector<uint8_t>& b, std::size_t at, uint32_t v, int bytes = 4) {
  for (int i = 0; i < bytes; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// A valid 1x1 PNG whose header announces another size (the chunk checksum mended).
std::vector<uint8_t> pngAnnouncing(uint32_t w, uint32_t h) {
  // The real encoder supplies the chunk layout. The IHDR width at 16 and height at 20 follow the
  // 8-byte signature and the chunk's length and type.
  std::vector<uint8_t> png = *solid({1, 1})->pngData();
  putBE(png, 16, w);
  putBE(png, 20, h);
  // The IHDR checksum covers the 4-byte type and 13 data bytes, 17 bytes from offset 12, and sits
  // at 29. Left stale, it could get the file refused for its checksum instead of its size.
  putBE(png, 29, crc32(png.data() + 12, 17));
  return png;
}

std::vector<uint8_t> bmpAnnouncing(uint32_t w, uint32_t h) {
  // A header-only BMP in a zeroed 58-byte buffer. Its little-endian fields carry the given width
  // and height, with no pixel data for the announced size.
  std::vector<uint8_t> b(58, 0);
  b[0] = 'B';
  b[1] = 'M';
  putLE(b, 2, 58);
  putLE(b, 10, 54);
  putLE(b, 14, 40);
  putLE(b, 18, w);
  putLE(b, 22, h);
  putLE(b, 26, 1, 2);
  putLE(b, 28, 24, 2);
  return b;
}

std::vector<uint8_t> gifAnnouncing(uint16_t w, uint16_t h) {
  std::vector<uint8_t> b = {'G',  'I', 'F', '8', '9', 'a', 0,   0,   0,  0,
                            0x80, 0,   0,   0,   0,   0,   255, 255, 255};  // two-colour table
  // w and h are written into the header and again into the single frame that follows, so both
  // announce the same size. The 16-bit fields cap the huge case at 60000.
  putLE(b, 6, w, 2);
  putLE(b, 8, h, 2);
  std::vector<uint8_t> frame = {0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 0x4C, 0x01, 0, 0x3B};
  putLE(frame, 5, w, 2);
  putLE(frame, 7, h, 2);
  b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

// WebP made with libwebp's own encoders from straight RGBA rows.
enum class WebpKind { Lossy, Lossless, Animated };

std::vector<uint8_t> webpOf(const std::vector<uint8_t>& rgba, int w, int h, WebpKind kind) {
  std::vector<uint8_t> out;
  if (kind == WebpKind::Animated) {
    // Two frames: the picture, then the same size all green.
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(w, h, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    // Every frame is encoded lossless, so the first frame decodes to the exact input pixels.
    config.lossless = 1;
    std::vector<uint8_t> green(rgba.size());
    // Only green and alpha are set to 255. Red and blue stay zero from the vector's
    // initialisation.
    for (std::size_t i = 0; i < green.size(); i += 4) green[i + 1] = green[i + 3] = 255;
    int timestamp = 0;
    for (const std::vector<uint8_t>* frame : {&rgba, const_cast<const std::vector<uint8_t>*>(&green)}) {
      WebPPicture picture;
      WebPPictureInit(&picture);
      picture.use_argb = 1;
      picture.width = w;
      picture.height = h;
      WebPPictureImportRGBA(&picture, frame->data(), w * 4);
      WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
      WebPPictureFree(&picture);
      // Frames are 100 ms apart in the encoder's millisecond timestamps.
      timestamp += 100;
    }
    // A null frame closes the animation and gives the last frame its duration.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    // If assembly fails the result stays empty, which the callers' ASSERT_FALSE(file.empty())
    // catches.
    if (WebPAnimEncoderAssemble(encoder, &data)) out.assign(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
  }
  uint8_t* bytes = nullptr;
  // Lossy encoding uses quality 90 of 100. Both calls allocate the output, which WebPFree releases
  // once it is copied.
  std::size_t size = kind == WebpKind::Lossless
                         ? WebPEncodeLosslessRGBA(rgba.data(), w, h, w * 4, &bytes)
                         : WebPEncodeRGBA(rgba.data(), w, h, w * 4, 90, &bytes);
  out.assign(bytes, bytes + size);
  WebPFree(bytes);
  return out;
}

// Straight RGBA of one colour.
std::vector<uint8_t> filled(int w, int h, Image::Pixel c) {
  // Four bytes per pixel, red, green, blue then alpha, repeated w*h times.
  std::vector<uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {c.r, c.g, c.b, c.a});
  return rgba;
}

// A lossless WebP whose header announces another size: the 14-bit sides of a simple file's
// VP8L header, right after its signature byte.
std::vector<uint8_t> webpAnnouncing(uint32_t w, uint32_t h) {
  // The 1x1 lossless file is a simple VP8L file: a 12-byte RIFF header and 8-byte chunk header put
  // the signature at 20 and the size bits at 21.
  std::vector<uint8_t> b = webpOf(filled(1, 1, {0, 255, 0, 255}), 1, 1, WebpKind::Lossless);
  uint32_t bits = uint32_t(b[21]) | uint32_t(b[22]) << 8 | uint32_t(b[23]) << 16 |
                  uint32_t(b[24]) << 24;
  // The mask keeps the bits above the two 14-bit sides and stores each side minus one. 16384
  // stores 16383, the largest side the field can hold.
  putLE(b, 21, (bits & ~0x0fffffffu) | (w - 1) | (h - 1) << 14);
  return b;
}

TEST(ImageLoadingTest, DecodesOnlyKnownFormatsWithinTheLimits) {
  std::vector<uint8_t> small = *solid({10, 10})->pngData();
  // The 10x10 PNG loads with the default limits, which sets the baseline for the refusals below.
  ASSERT_TRUE(Image::fromData(small));
  // maxSide 9 refuses a 10-pixel side and maxPixels 99 refuses 100 pixels.
  EXPECT_FALSE(Image::fromData(small, 1, {.maxSide = 9}));
  EXPECT_FALSE(Image::fromData(small, 1, {.maxSide = 100, .maxPixels = 99}));
  // Exactly 10 and 100 pass, so both limits are inclusive.
  EXPECT_TRUE(Image::fromData(small, 1, {.maxSide = 10, .maxPixels = 100}));

  // The header's size decides, before pixels: a 10x10 header passes, the same with a lower
  // limit does not, and huge announcements are refused before anything is allocated.
  struct Case {
    std::string format;
    std::vector<uint8_t> ten, huge;
  };
  // PNG and BMP announce 100000 per side. GIF stops at 60000 and WebP at 16384 because their size
  // fields hold no more.
  std::vector<Case> cases = {
      {"png", pngAnnouncing(10, 10), pngAnnouncing(100000, 100000)},
      {"bmp", bmpAnnouncing(10, 10), bmpAnnouncing(100000, 100000)},
      {"gif", gifAnnouncing(10, 10), gifAnnouncing(60000, 60000)},
      {"webp", webpOf(filled(10, 10, {0, 255, 0, 255}), 10, 10, WebpKind::Lossless),
       webpAnnouncing(16384, 16384)},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(Image::fromData(c.ten)) << c.format;
    EXPECT_FALSE(Image::fromData(c.ten, 1, {.maxSide = 9})) << c.format;
    EXPECT_FALSE(Image::fromData(c.huge)) << c.format;
  }
  // One side past 16384 is refused although the image would hold only 16385 pixels, so the side
  // limit acts alone here.
  EXPECT_FALSE(Image::fromData(pngAnnouncing(16385, 1)));

  // Formats outside the list never reach a decoder, however well formed.
  std::string svg =
      "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'><rect width='4' "
      "height='4'/></svg>";
  // Well-formed SVG text is refused, as is the XPM below.
  EXPECT_FALSE(Image::fromData(svg));
  EXPECT_FALSE(
      Image::fromData(std::string("/* XPM */\nstatic char *x[] = {\"1 1 1 1\", \"a c "
                                  "#000000\", \"a\"};")));
}

TEST(ImageLoadingTest, WebPDecodesAsThePictureItHolds) {
  // 64x32: the left half opaque red, the right half blue, half transparent where `alpha`.
  auto halves = [](bool alpha) {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 32; ++y) {
      for (int x = 0; x < 64; ++x) {
        if (x < 32)
          rgba.insert(rgba.end(), {255, 0, 0, 255});
        else
          rgba.insert(rgba.end(), {0, 0, 255, uint8_t(alpha ? 128 : 255)});
      }
    }
    return rgba;
  };
  struct Case {
    std::string name;
    WebpKind kind;
    bool alpha;
    int tolerance;  // per colour; alpha is always kept exactly
  };
  const Case cases[] = {
      {"lossy", WebpKind::Lossy, false, 12},
      {"lossy with alpha", WebpKind::Lossy, true, 12},
      {"lossless with alpha", WebpKind::Lossless, true, 0},
      {"animated: its first frame", WebpKind::Animated, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> file = webpOf(halves(c.alpha), 64, 32, c.kind);
    ASSERT_FALSE(file.empty());
    // Decoding at scale 2 keeps the 64x32 pixels and halves the size in points to 32x16.
    auto image = Image::fromData(file, 2);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->pixelWidth(), 64);
    EXPECT_EQ(image->pixelHeight(), 32);
    EXPECT_EQ(image->size().width, 32);
    const uint8_t a = c.alpha ? 128 : 255;
    // The sample points sit at least 8 pixels from the boundary at x=32, where lossy coding can
    // blur the two halves together.
    for (auto [x, y, want] : {std::tuple{8, 8, Image::Pixel{255, 0, 0, 255}},
                              {24, 28, Image::Pixel{255, 0, 0, 255}},
                              {40, 4, Image::Pixel{0, 0, 255, a}},
                              {60, 30, Image::Pixel{0, 0, 255, a}}}) {
      Image::Pixel got = image->pixelAt(x, y);
      EXPECT_NEAR(got.r, want.r, c.tolerance) << x << "," << y;
      EXPECT_NEAR(got.g, want.g, c.tolerance) << x << "," << y;
      EXPECT_NEAR(got.b, want.b, c.tolerance) << x << "," << y;
      // Alpha is compared exactly, even in the lossy cases.
      EXPECT_EQ(got.a, want.a) << x << "," << y;
    }
  }

  // Damaged data is no image.
  std::vector<uint8_t> lossy = webpOf(halves(false), 64, 32, WebpKind::Lossy);
  std::vector<uint8_t> lossless = webpOf(halves(true), 64, 32, WebpKind::Lossless);
  // Half of a lossy file cuts the bitstream midway.
  std::vector<uint8_t> cut(lossy.begin(), lossy.begin() + lossy.size() / 2);
  std::vector<uint8_t> badSignature = lossless;
  badSignature[20] = 0x00;  // the VP8L signature byte
  // Only the 12-byte RIFF header remains, with no image chunk after it.
  std::vector<uint8_t> noBitstream(lossless.begin(), lossless.begin() + 12);
  for (const auto& damaged : {cut, badSignature, noBitstream}) {
    EXPECT_FALSE(Image::fromData(damaged)) << damaged.size() << " bytes";
  }
}

class NamedImageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the directory name keeps concurrent runs from sharing files.
    root_ = fs::temp_directory_path() / ("orvane-named-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "app/www/img");
    fs::create_directories(root_ / "outside");
    solid({4, 4})->writePNG((root_ / "app/www/img/pin.png").string());
    solid({4, 4}, 2)->writePNG((root_ / "app/www/img/pin@2x.png").string());
    solid({3, 3})->writePNG((root_ / "app/Default.png").string());
    solid({5, 5})->writePNG((root_ / "outside/secret.png").string());
    fs::create_symlink(root_ / "outside", root_ / "app/link");
    // The bundle root is app, so the outside folder lies beyond it.
    ASSERT_TRUE(Bundle::setMainBundlePath((root_ / "app").string()));
    // The saved profile lets setScreenScale vary one field and lets TearDown put everything back.
    saved_ = Device::current().profile();
  }
  void TearDown() override {
    Device::current().setProfile(saved_);
    // An empty path clears the main bundle for the tests that follow.
    Bundle::setMainBundlePath("");
    fs::remove_all(root_);
  }
  // Changes only the screen scale, keeping the rest of the saved profile.
  void setScreenScale(double scale) {
    DeviceProfile p = saved_;
    p.screenScale = scale;
    Device::current().setProfile(p);
  }
  fs::path root_;
  DeviceProfile saved_;
};

TEST_F(NamedImageTest, FindsBundleResourcesForTheScreenScale) {
  struct Case {
    double screenScale;
    std::string name;
    double scale;  // 0: nothing found
    double width;  // points
  };
  // At screen scale 3 there is no @3x file, so the @2x one is chosen. A name ending in @2x loads
  // at scale 2 whatever the screen. A name without an extension finds the .png. Default has only a
  // scale-1 file, which is used at screen scale 2. Names that leave the bundle by "..", through
  // the symlink, or are empty find nothing.
  std::vector<Case> cases = {
      {2, "www/img/pin.png", 2, 4},
      {1, "www/img/pin.png", 1, 4},
      {3, "www/img/pin.png", 2, 4},
      {1, "www/img/pin@2x.png", 2, 4},
      {2, "www/img/pin", 2, 4},
      {2, "Default", 1, 3},
      {2, "Default.png", 1, 3},
      {2, "missing", 0, 0},
      {2, "../outside/secret.png", 0, 0},
      {2, "link/secret.png", 0, 0},
      {2, "www/../../outside/secret", 0, 0},
      {2, "", 0, 0},
  };
  for (const auto& c : cases) {
    setScreenScale(c.screenScale);
    auto image = Image::named(c.name);
    if (c.scale == 0) {
      EXPECT_FALSE(image) << c.name;
      continue;
    }
    ASSERT_TRUE(image) << c.name;
    EXPECT_EQ(image->scale(), c.scale) << c.name << " at " << c.screenScale;
    EXPECT_EQ(image->size().width, c.width) << c.name;
  }
}

TEST_F(NamedImageTest, AbsolutePathsAreReadAsTheyAre) {
  auto image = Image::named((root_ / "outside/secret.png").string());
  ASSERT_TRUE(image);
  // An absolute path is read as given, so a file outside the bundle loads.
  EXPECT_EQ(image->size().width, 5);
  EXPECT_FALSE(Image::named((root_ / "outside/none.png").string()));
  // With no bundle set, relative names have nothing to resolve against.
  Bundle::setMainBundlePath("");
  EXPECT_FALSE(Image::named("Default"));
}

TEST_F(NamedImageTest, FileReadsAreCappedAndRegularOnly) {
  // A real PNG padded with zeros: the decoder takes it whole, so only the cap refuses it.
  auto padded = [](std::uint64_t size) {
    auto png = solid({4, 4})->pngData();
    std::string bytes(png->begin(), png->end());
    // resize pads with zeros to exactly the requested byte count.
    bytes.resize(size, '\0');
    return bytes;
  };
  // One file exactly at the cap and one a byte over it show that the cap is inclusive.
  std::ofstream((root_ / "app/www/img/fit.png"), std::ios::binary) << padded(Image::kMaxFileBytes);
  std::ofstream((root_ / "app/www/img/big.png"), std::ios::binary)
      << padded(Image::kMaxFileBytes + 1);
  // A named pipe at an image path. The test stops here if it cannot be made.
  ASSERT_EQ(::mkfifo((root_ / "app/www/img/pipe.png").c_str(), 0600), 0);
  // A directory carrying an image file name.
  fs::create_directories(root_ / "app/www/img/folder.png");
  struct Case {
    std::string name;
    bool found;
  };
  const std::vector<Case> cases = {
      {"www/img/fit.png", true},
      {(root_ / "app/www/img/fit.png").string(), true},
      {"www/img/big.png", false},
      {(root_ / "app/www/img/big.png").string(), false},
      // Opening a pipe for reading would wait for a writer; it is no file.
      {"www/img/pipe.png", false},
      {(root_ / "app/www/img/pipe.png").string(), false},
      {"www/img/folder.png", false},
  };
  for (const auto& c : cases) {
    // Relative and absolute names meet the same size cap and file-type checks.
    EXPECT_EQ(static_cast<bool>(Image::named(c.name)), c.found) << c.name;
  }
  // fromFile applies the same cap as named.
  EXPECT_FALSE(Image::fromFile((root_ / "app/www/img/big.png").string()));
  EXPECT_TRUE(Image::fromFile((root_ / "app/www/img/fit.png").string()));
}

}  // namespace
}  // namespace platform
