#include "platform/ui/Image.h"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string_view>
#include <utility>

#include "platform/foundation/Bundle.h"
#include "platform/ui/JpegCodec.h"
#include "platform/ui/Screen.h"
#include "platform/ui/WebpCodec.h"

namespace platform {

namespace {

// Straight RGB(A) pixbuf pixels to a premultiplied ARGB32 surface.
cairo_surface_t* surfaceFromPixbuf(GdkPixbuf* pixbuf) {
  int w = gdk_pixbuf_get_width(pixbuf), h = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  bool hasAlpha = gdk_pixbuf_get_has_alpha(pixbuf);
  if (gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 || channels < 3) return nullptr;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_flush(surface);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  int srcStride = gdk_pixbuf_get_rowstride(pixbuf);
  unsigned char* dst = cairo_image_surface_get_data(surface);
  int dstStride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < h; ++y) {
    const guchar* s = src + static_cast<std::ptrdiff_t>(y) * srcStride;
    auto* d = reinterpret_cast<uint32_t*>(dst + static_cast<std::ptrdiff_t>(y) * dstStride);
    for (int x = 0; x < w; ++x, s += channels) {
      uint32_t a = hasAlpha ? s[3] : 255;
      auto pre = [a](uint32_t c) { return (c * a + 127) / 255; };
      d[x] = (a << 24) | (pre(s[0]) << 16) | (pre(s[1]) << 8) | pre(s[2]);
    }
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

// Maps the stored bitmap (w x h pixels) onto the upright picture in `cr`.
void applyOrientation(cairo_t* cr, Image::Orientation orientation, double w, double h) {
  cairo_matrix_t m;
  switch (orientation) {
    case Image::Orientation::Up:
      return;
    case Image::Orientation::Down:  // (x, y) -> (w - x, h - y)
      cairo_matrix_init(&m, -1, 0, 0, -1, w, h);
      break;
    case Image::Orientation::Left:  // a quarter anticlockwise: (x, y) -> (y, w - x)
      cairo_matrix_init(&m, 0, -1, 1, 0, 0, w);
      break;
    case Image::Orientation::Right:  // a quarter clockwise: (x, y) -> (h - y, x)
      cairo_matrix_init(&m, 0, 1, -1, 0, h, 0);
      break;
    case Image::Orientation::UpMirrored:  // (x, y) -> (w - x, y)
      cairo_matrix_init(&m, -1, 0, 0, 1, w, 0);
      break;
    case Image::Orientation::DownMirrored:  // (x, y) -> (x, h - y)
      cairo_matrix_init(&m, 1, 0, 0, -1, 0, h);
      break;
    case Image::Orientation::LeftMirrored:  // transposed: (x, y) -> (y, x)
      cairo_matrix_init(&m, 0, 1, 1, 0, 0, 0);
      break;
    case Image::Orientation::RightMirrored:  // (x, y) -> (h - y, w - x)
      cairo_matrix_init(&m, 0, -1, -1, 0, h, w);
      break;
  }
  cairo_transform(cr, &m);
}

double scaleFromName(const std::string& path) {
  auto slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.find_last_of('.');
  std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  constexpr std::pair<std::string_view, double> kScaleSuffixes[] = {{"@3x", 3}, {"@2x", 2}};
  for (auto [suffix, scale] : kScaleSuffixes) {
    if (stem.size() > suffix.size() && std::string_view(stem).ends_with(suffix)) return scale;
  }
  return 1;
}

// The decoder for the data's format, recognised by magic bytes: a gdk-pixbuf loader, or
// "webp" for libwebp. Only these formats are decoded, so no other module (SVG, XPM, ICO, a
// WebP loader someone installed...) ever sees outside data.
const char* loaderTypeFor(const std::vector<uint8_t>& b) {
  auto startsWith = [&b](std::string_view magic, std::size_t at = 0) {
    return b.size() >= at + magic.size() &&
           std::memcmp(b.data() + at, magic.data(), magic.size()) == 0;
  };
  using namespace std::string_view_literals;
  if (startsWith("\x89PNG\r\n\x1a\n"sv)) return "png";
  if (startsWith("\xff\xd8\xff"sv)) return "jpeg";
  if (startsWith("GIF87a"sv) || startsWith("GIF89a"sv)) return "gif";
  if (startsWith("BM"sv)) return "bmp";
  if (startsWith("RIFF"sv) && startsWith("WEBP"sv, 8)) return "webp";
  if (startsWith("II*\0"sv) || startsWith("MM\0*"sv)) return "tiff";
  return nullptr;
}

struct SizeCheck {
  Image::DecodeLimits limits;
  bool prepared = false;  // the header was read
  bool refused = false;
};

// Decodes JPEG data as gdk-pixbuf's file loader does: libjpeg ends data that stops early
// itself (grey fills the rest, with a warning), where the incremental loader refuses some
// such files (a progressive one cut in its scans) and takes others. The data is read from
// an anonymous memory file, never written to disk. A new reference, or nothing.
GdkPixbuf* jpegDecodedAsFile(const std::vector<uint8_t>& bytes) {
  int fd = ::memfd_create("orvane-image", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  bool written = true;
  for (size_t at = 0; at < bytes.size() && written;) {
    ssize_t n = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) at += static_cast<size_t>(n);
  }
  GdkPixbuf* pixbuf = nullptr;
  if (written) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    pixbuf = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
  }
  ::close(fd);
  return pixbuf;
}

// Runs once the header is read, before the loader allocates: a size of 0 makes the format
// module stop with an error.
void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  auto* check = static_cast<SizeCheck*>(data);
  check->prepared = true;
  if (!check->limits.admit(width, height)) {
    check->refused = true;
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
}

// The bytes of a regular file of at most Image::kMaxFileBytes; nothing otherwise. Opened
// without blocking, so a pipe put in a file's place never holds the reader; read up to one
// byte past the cap, so a file that grows after the size check is refused too.
std::optional<std::string> readImageFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  std::optional<std::string> bytes;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      static_cast<std::uint64_t>(st.st_size) <= Image::kMaxFileBytes) {
    std::string out(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t got = 0;
    bool failed = false;
    while (got < out.size()) {
      ssize_t n = ::read(fd, out.data() + got, out.size() - got);
      if (n < 0 && errno == EINTR) continue;
      failed = n < 0;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (!failed && got <= static_cast<std::size_t>(st.st_size)) {
      out.resize(got);
      bytes = std::move(out);
    }
  }
  ::close(fd);
  return bytes;
}

// Candidate resource names for the named-image lookup, best first.
std::vector<std::string> namedCandidates(const std::string& name) {
  auto slash = name.find_last_of('/');
  auto dot = name.find_last_of('.');
  bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                      dot + 1 < name.size();
  std::string stem = hasExtension ? name.substr(0, dot) : name;
  std::string ext = hasExtension ? name.substr(dot) : ".png";
  int screen = static_cast<int>(std::lround(Screen::main().scale()));
  std::vector<int> scales = screen >= 3   ? std::vector<int>{3, 2, 1}
                            : screen == 2 ? std::vector<int>{2, 3, 1}
                                          : std::vector<int>{1, 2, 3};
  std::vector<std::string> names;
  if (scaleFromName(stem + ext) == 1) {
    for (int s : scales)
      names.push_back(s == 1 ? stem + ext : stem + "@" + std::to_string(s) + "x" + ext);
  } else {
    names.push_back(stem + ext);
  }
  if (!hasExtension) names.push_back(name);
  return names;
}

}  // namespace

Image::Image(cairo_surface_t* surface, double scale) : scale_(scale > 0 ? scale : 1) {
  if (cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
    surface_ = cairo_surface_reference(surface);
  } else {
    int w = cairo_image_surface_get_width(surface), h = cairo_image_surface_get_height(surface);
    surface_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
    cairo_t* cr = cairo_create(surface_);
    cairo_set_source_surface(cr, surface, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
  }
  pixelWidth_ = cairo_image_surface_get_width(surface_);
  pixelHeight_ = cairo_image_surface_get_height(surface_);
}

Image::~Image() {
  cairo_surface_destroy(surface_);
}

// A JPEG file kept for a decode at the size first needed; shared by the images that differ
// only in orientation.
struct Image::Deferred {
  std::mutex mutex;
  std::vector<uint8_t> bytes;
  cairo_surface_t* surface = nullptr;  // the full decode, once made

  ~Deferred() { cairo_surface_destroy(surface); }

  cairo_surface_t* decoded() {
    std::lock_guard<std::mutex> lock(mutex);
    if (!surface) {
      surface = jpeg::decode(bytes.data(), bytes.size(), 1);
      // The decode was started when the file was kept, so only memory refused stops it now:
      // no bitmap, never a blank one of the announced size.
      if (!surface) surface = cairo_image_surface_create(CAIRO_FORMAT_INVALID, 0, 0);
      std::vector<uint8_t>().swap(bytes);
    }
    return surface;
  }
};

Image::Image(std::shared_ptr<Deferred> deferred, int pixelWidth, int pixelHeight, double scale,
             Orientation orientation)
    : deferred_(std::move(deferred)),
      scale_(scale > 0 ? scale : 1),
      pixelWidth_(pixelWidth),
      pixelHeight_(pixelHeight),
      orientation_(orientation) {}

cairo_surface_t* Image::surface() const {
  return deferred_ ? deferred_->decoded() : surface_;
}

bool Image::hasBitmap() const {
  return cairo_surface_status(surface()) == CAIRO_STATUS_SUCCESS;
}

std::shared_ptr<Image> Image::deferredJpeg(std::vector<uint8_t> bytes, double scale,
                                           DecodeLimits limits) {
  auto header = jpeg::readHeader(bytes.data(), bytes.size());
  if (!header || !limits.admit(header->width, header->height) ||
      !jpeg::startsDecoding(bytes.data(), bytes.size()))
    return nullptr;
  auto deferred = std::make_shared<Deferred>();
  deferred->bytes = std::move(bytes);
  return std::shared_ptr<Image>(
      new Image(std::move(deferred), header->width, header->height, scale, Orientation::Up));
}

std::shared_ptr<Image> Image::decodedToCover(Size points) const {
  if (!deferred_ || !(points.width > 0 && points.height > 0)) return nullptr;
  // The drawn size in the stored bitmap's own directions.
  if (isQuarterTurn(orientation_)) points = {points.height, points.width};
  std::lock_guard<std::mutex> lock(deferred_->mutex);
  if (deferred_->surface) return nullptr;
  for (int denominator : {8, 4, 2}) {
    const int width = (pixelWidth_ + denominator - 1) / denominator;
    const int height = (pixelHeight_ + denominator - 1) / denominator;
    if (width < points.width || height < points.height) continue;
    cairo_surface_t* surface =
        jpeg::decode(deferred_->bytes.data(), deferred_->bytes.size(), denominator);
    if (!surface) return nullptr;
    auto image = std::make_shared<Image>(surface, scale_ * width / pixelWidth_);
    cairo_surface_destroy(surface);
    image->orientation_ = orientation_;
    return image;
  }
  return nullptr;
}

std::shared_ptr<Image> Image::create(Size points, double scale) {
  if (!(scale > 0)) scale = 1;
  const double pixelWidth = std::ceil(std::max(0.0, points.width) * scale);
  const double pixelHeight = std::ceil(std::max(0.0, points.height) * scale);
  // A side no int holds is no image (and no undefined conversion).
  if (!(pixelWidth <= INT_MAX && pixelHeight <= INT_MAX)) return nullptr;
  const int w = static_cast<int>(pixelWidth), h = static_cast<int>(pixelHeight);
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  auto image = std::make_shared<Image>(surface, scale);
  cairo_surface_destroy(surface);
  return image;
}

std::shared_ptr<Image> Image::fromData(const std::vector<uint8_t>& bytes, double scale,
                                       DecodeLimits limits) {
  const char* type = loaderTypeFor(bytes);
  if (!type) return nullptr;
  if (std::strcmp(type, "webp") == 0) {
    cairo_surface_t* surface = webp::decode(bytes.data(), bytes.size(), limits);
    if (!surface) return nullptr;
    auto image = std::make_shared<Image>(surface, scale);
    cairo_surface_destroy(surface);
    return image;
  }
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type(type, &error);
  if (!loader) {
    if (error) g_error_free(error);
    return nullptr;
  }
  SizeCheck check{limits};
  g_signal_connect(loader, "size-prepared", G_CALLBACK(onSizePrepared), &check);
  bool ok = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
            gdk_pixbuf_loader_close(loader, &error);
  if (error) g_error_free(error);
  std::shared_ptr<Image> image;
  GdkPixbuf* pixbuf = ok && !check.refused ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  if (pixbuf) {
    g_object_ref(pixbuf);
  } else if (!ok) {
    // Closing a loader that failed still has to happen once.
    gdk_pixbuf_loader_close(loader, nullptr);
    // Its header passed the size check, so the file loader decodes no larger a picture.
    if (std::strcmp(type, "jpeg") == 0 && check.prepared && !check.refused)
      pixbuf = jpegDecodedAsFile(bytes);
  }
  g_signal_handlers_disconnect_by_data(loader, &check);
  g_object_unref(loader);
  if (pixbuf) {
    GdkPixbuf* oriented = gdk_pixbuf_apply_embedded_orientation(pixbuf);
    if (cairo_surface_t* surface = surfaceFromPixbuf(oriented ? oriented : pixbuf)) {
      image = std::make_shared<Image>(surface, scale);
      cairo_surface_destroy(surface);
    }
    if (oriented) g_object_unref(oriented);
    g_object_unref(pixbuf);
  }
  return image;
}

std::shared_ptr<Image> Image::fromData(const std::string& bytes, double scale,
                                       DecodeLimits limits) {
  return fromData(std::vector<uint8_t>(bytes.begin(), bytes.end()), scale, limits);
}

std::shared_ptr<Image> Image::fromFile(const std::string& path, double scale) {
  std::optional<std::string> bytes = readImageFile(path);
  if (!bytes) return nullptr;
  return fromData(*bytes, scale > 0 ? scale : scaleFromName(path));
}

std::shared_ptr<Image> Image::named(const std::string& name) {
  if (name.empty() || name.find('\0') != std::string::npos) return nullptr;
  if (name.front() == '/') return fromFile(name);
  auto bundle = Bundle::mainBundle();
  if (!bundle) return nullptr;
  for (const std::string& candidate : namedCandidates(name)) {
    std::optional<std::string> path = bundle->pathForResource(candidate);
    if (!path) continue;
    if (auto image = fromFile(*path)) return image;
  }
  return nullptr;
}

std::optional<std::vector<uint8_t>> Image::pngData() const {
  if (pixelWidth_ == 0 || pixelHeight_ == 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  auto write = [](void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
  };
  if (cairo_surface_write_to_png_stream(surface(), write, &bytes) != CAIRO_STATUS_SUCCESS)
    return std::nullopt;
  return bytes;
}

std::optional<std::vector<uint8_t>> Image::jpegData(double quality) const {
  if (pixelWidth_ == 0 || pixelHeight_ == 0) return std::nullopt;
  // Straight from the surface: its premultiplied colours are the picture over black.
  const int q = static_cast<int>(std::lround(std::clamp(quality, 0.0, 1.0) * 100));
  return jpeg::encode(surface(), q);
}

bool Image::writePNG(const std::string& path) const {
  auto bytes = pngData();
  if (!bytes) return false;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes->data()),
            static_cast<std::streamsize>(bytes->size()));
  return static_cast<bool>(out);
}

std::shared_ptr<Image> Image::resized(Size points) const {
  if (!hasBitmap()) return nullptr;
  auto image = create(points, scale_);
  if (!image) return nullptr;
  if (image->pixelWidth_ == 0 || image->pixelHeight_ == 0 || pixelWidth_ == 0 || pixelHeight_ == 0)
    return image;
  cairo_t* cr = cairo_create(image->surface_);
  cairo_scale(cr, double(image->pixelWidth_) / pixelWidth_,
              double(image->pixelHeight_) / pixelHeight_);
  cairo_set_source_surface(cr, surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(image->surface_);
  return image;
}

std::shared_ptr<Image> Image::withScale(double scale) const {
  if (!hasBitmap()) return nullptr;
  return std::make_shared<Image>(surface(), scale);
}

std::shared_ptr<Image> Image::withAlpha(double alpha) const {
  if (!hasBitmap()) return nullptr;
  auto image = create(size(), scale_);
  if (!image) return nullptr;
  // The same pixel grid, whatever rounding create() did.
  if (image->pixelWidth_ != pixelWidth_ || image->pixelHeight_ != pixelHeight_) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, pixelWidth_, pixelHeight_);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
      cairo_surface_destroy(s);
      return nullptr;
    }
    image = std::make_shared<Image>(s, scale_);
    cairo_surface_destroy(s);
  }
  cairo_t* cr = cairo_create(image->surface_);
  cairo_set_source_surface(cr, surface(), 0, 0);
  cairo_paint_with_alpha(cr, std::clamp(alpha, 0.0, 1.0));
  cairo_destroy(cr);
  return image;
}

void Image::draw(cairo_t* cr, Rect rect, double alpha) const {
  // An error surface as the source would put `cr` itself in error: nothing more it draws
  // would show.
  if (pixelWidth_ == 0 || pixelHeight_ == 0 || rect.isEmpty() || !hasBitmap()) return;
  cairo_save(cr);
  cairo_rectangle(cr, rect.x(), rect.y(), rect.width(), rect.height());
  cairo_clip(cr);
  cairo_translate(cr, rect.x(), rect.y());
  Size upright = size();
  cairo_scale(cr, rect.width() / upright.width, rect.height() / upright.height);
  cairo_scale(cr, 1 / scale_, 1 / scale_);
  applyOrientation(cr, orientation_, pixelWidth_, pixelHeight_);
  cairo_set_source_surface(cr, surface(), 0, 0);
  cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
  // Edge pixels keep their colour instead of fading into the transparent outside.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  cairo_paint_with_alpha(cr, std::clamp(alpha, 0.0, 1.0));
  cairo_restore(cr);
}

Image::Pixel Image::pixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= pixelWidth_ || y >= pixelHeight_) return {};
  cairo_surface_t* bitmap = surface();
  cairo_surface_flush(bitmap);
  const unsigned char* data = cairo_image_surface_get_data(bitmap);
  if (!data) return {};
  int stride = cairo_image_surface_get_stride(bitmap);
  uint32_t p = reinterpret_cast<const uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride)[x];
  uint32_t a = p >> 24;
  auto un = [a](uint32_t c) {
    return uint8_t(a ? std::min<uint32_t>(255, (c * 255 + a / 2) / a) : 0);
  };
  return {un((p >> 16) & 255), un((p >> 8) & 255), un(p & 255), uint8_t(a)};
}

// --- Orientation ---

std::shared_ptr<Image> Image::withOrientation(Orientation orientation) const {
  if (deferred_) {
    return std::shared_ptr<Image>(
        new Image(deferred_, pixelWidth_, pixelHeight_, scale_, orientation));
  }
  auto image = std::make_shared<Image>(surface_, scale_);
  image->orientation_ = orientation;
  return image;
}

int Image::exifOrientation(Orientation orientation) {
  static constexpr int kExif[] = {1, 3, 8, 6, 2, 4, 5, 7};
  int index = static_cast<int>(orientation);
  return index >= 0 && index < 8 ? kExif[index] : 1;
}

Image::Orientation Image::orientationFromExif(long exif) {
  static constexpr Orientation kFromExif[] = {Orientation::Up,
                                              Orientation::UpMirrored,
                                              Orientation::Down,
                                              Orientation::DownMirrored,
                                              Orientation::LeftMirrored,
                                              Orientation::Right,
                                              Orientation::RightMirrored,
                                              Orientation::Left};
  return exif >= 1 && exif <= 8 ? kFromExif[exif - 1] : Orientation::Up;
}

}  // namespace platform
