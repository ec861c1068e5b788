#pragma once

#include <cairo.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform {

// Bounds on what a decode may produce, checked on the header's dimensions before any pixel
// is decoded (a small file can announce a huge picture).
struct ImageDecodeLimits {
  int maxSide = 16384;
  std::int64_t maxPixels = std::int64_t(1) << 26;

  // Whether a picture whose header announces this size may be decoded.
  bool admit(std::int64_t width, std::int64_t height) const {
    return width > 0 && height > 0 && width <= maxSide && height <= maxSide &&
           width * height <= maxPixels;
  }
};

// An immutable bitmap: a cairo ARGB32 (premultiplied) image surface with a scale. Sizes are
// in points: points = pixels / scale. A JPEG can stay undecoded until it is first needed
// (deferredJpeg), so a picture drawn smaller than its file is decoded at a reduced size.
// Images are shared as std::shared_ptr<Image>; a factory that cannot make one returns an
// empty pointer. A bitmap that cannot be made when it is needed (see hasBitmap) counts as no
// picture: it draws as nothing, encodes to nothing and reads as transparent.
class Image {
 public:
  // Takes a reference on `surface` (must be an image surface); converts it to ARGB32 if needed.
  Image(cairo_surface_t* surface, double scale = 1);
  ~Image();
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;

  // A transparent image of the given size in points.
  static std::shared_ptr<Image> create(Size points, double scale = 1);
  using DecodeLimits = ImageDecodeLimits;
  // Decodes PNG, JPEG, GIF (first frame), BMP, WebP (an animation's first frame, through
  // libwebp) or TIFF, recognised by their magic bytes, applying the embedded orientation.
  // Anything else, and pictures beyond the limits, give nothing.
  static std::shared_ptr<Image> fromData(const std::vector<uint8_t>& bytes, double scale = 1,
                                         DecodeLimits limits = {});
  static std::shared_ptr<Image> fromData(const std::string& bytes, double scale = 1,
                                         DecodeLimits limits = {});
  // Keeps a JPEG file undecoded: the size comes from its header, and the pixels are decoded
  // when first needed, or at a reduced size through decodedToCover. The file's orientation
  // tag is not applied. The decode is started here, so a file whose decode would fail
  // outright (a table it names is missing) is not kept; one that ends early or is damaged
  // past its start is, and decodes as far as it goes. Nothing when the data is not a JPEG
  // that can be decoded so (CMYK files, for one), would fail, or is beyond the limits;
  // fromData takes those (and refuses what no decoder reads).
  static std::shared_ptr<Image> deferredJpeg(std::vector<uint8_t> bytes, double scale = 1,
                                             DecodeLimits limits = {});
  // For an image that still keeps its file undecoded: the file decoded at the smallest size
  // libjpeg reaches directly (1/2, 1/4 or 1/8 of the stored one) that still has a pixel for
  // every pixel of the image drawn at `points` (upright, at scale 1), with the same size in
  // points to within one of its own pixels (sides round up), the same orientation and the
  // scale to match. Nothing when the image keeps no file, is decoded already, or no reduction covers
  // that size; the image itself is then the one to draw.
  std::shared_ptr<Image> decodedToCover(Size points) const;
  // The most bytes an image file may have: every file read goes through fromFile, so a
  // file named by a page or a bundle is never read whole past this.
  static constexpr std::uint64_t kMaxFileBytes = 16 << 20;
  // Reads a regular file of at most kMaxFileBytes (anything else gives nothing: a folder, a
  // device, a pipe that would never end). A scale of 0 takes it from the name ("icon@2x.png"
  // is scale 2, else 1).
  static std::shared_ptr<Image> fromFile(const std::string& path, double scale = 0);
  // The named-image lookup, read through fromFile. An absolute path is read as it is. Any other name is a resource
  // of the main bundle found through Bundle::pathForResource, so it never leads outside the
  // bundle: the variant for the screen's scale ("name@2x.png") first, then the other scales,
  // then the name as written; a name without extension is looked for with ".png" first. The
  // scale comes from the file found. Nothing when no candidate decodes.
  static std::shared_ptr<Image> named(const std::string& name);

  // Encoded bytes; nothing if encoding fails. JPEG quality is 0-1; transparent parts come out
  // black, as on the phone.
  std::optional<std::vector<uint8_t>> pngData() const;
  std::optional<std::vector<uint8_t>> jpegData(double quality) const;
  bool writePNG(const std::string& path) const;

  // Upright, in points: a quarter-turned picture (orientation left or right) swaps the
  // bitmap's sides.
  Size size() const {
    Size stored{pixelWidth_ / scale_, pixelHeight_ / scale_};
    return isQuarterTurn(orientation_) ? Size{stored.height, stored.width} : stored;
  }
  int pixelWidth() const { return pixelWidth_; }
  int pixelHeight() const { return pixelHeight_; }
  double scale() const { return scale_; }
  // The bitmap; an image that keeps its file undecoded decodes it here, once. Cairo's error
  // surface (no data, no size) when the bitmap could not be made.
  cairo_surface_t* surface() const;
  // Whether the bitmap exists: false when cairo refused its memory or a kept file failed to
  // decode after all. Decodes a kept file.
  bool hasBitmap() const;

  // The three copies below give nothing when there is no bitmap to copy or no room for the copy.
  // A copy drawn at a new size in points (same scale), smoothly filtered.
  std::shared_ptr<Image> resized(Size points) const;
  // A copy with the same pixels and a different scale.
  std::shared_ptr<Image> withScale(double scale) const;
  // A copy whose every pixel is multiplied by `alpha` (0-1).
  std::shared_ptr<Image> withAlpha(double alpha) const;

  // --- Orientation, as a camera reports it ---
  // How the stored bitmap is turned against the upright picture: 0 up, 1 down (half turn),
  // 2 left (shown turned a quarter anticlockwise), 3 right (a quarter clockwise), 4-7 the
  // same mirrored. size() and draw() are upright; the bitmap (pixel sizes, surface(),
  // pixelAt) stays as stored.
  enum class Orientation : int {
    Up = 0,
    Down = 1,
    Left = 2,
    Right = 3,
    UpMirrored = 4,
    DownMirrored = 5,
    LeftMirrored = 6,
    RightMirrored = 7,
  };
  Orientation orientation() const { return orientation_; }
  // The same bitmap with another orientation.
  std::shared_ptr<Image> withOrientation(Orientation orientation) const;
  static bool isQuarterTurn(Orientation o) {
    return o == Orientation::Left || o == Orientation::Right || o == Orientation::LeftMirrored ||
           o == Orientation::RightMirrored;
  }
  // The Exif Orientation tag (1-8) of an orientation and back (Up for anything else).
  static int exifOrientation(Orientation orientation);
  static Orientation orientationFromExif(long exif);

  // Draws into `cr` (user space in points) filling `rect`, upright; nothing without a bitmap.
  void draw(cairo_t* cr, Rect rect, double alpha = 1) const;
  void draw(cairo_t* cr, Point at, double alpha = 1) const { draw(cr, Rect(at, size()), alpha); }

  // Straight (non-premultiplied) RGBA of one pixel, for checks and hit tests on icons;
  // transparent outside the bitmap or without one.
  struct Pixel {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    friend bool operator==(const Pixel&, const Pixel&) = default;
  };
  Pixel pixelAt(int x, int y) const;

 private:
  struct Deferred;
  Image(std::shared_ptr<Deferred> deferred, int pixelWidth, int pixelHeight, double scale,
        Orientation orientation);

  cairo_surface_t* surface_ = nullptr;  // null while deferred_ holds the undecoded file
  std::shared_ptr<Deferred> deferred_;
  double scale_ = 1;
  int pixelWidth_ = 0, pixelHeight_ = 0;
  Orientation orientation_ = Orientation::Up;
};

}  // namespace platform
