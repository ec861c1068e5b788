// The camera's answer for a full-size photo, two ways:
// - the whole path: a 4032x3024 camera JPEG whose Exif tag says it was held upright, from
//   the file to the answer's bytes (read, kept with its orientation, scaled upright into
//   1920x1920, JPEG at 0.5), against gdk-pixbuf doing the same (load, turn by the tag,
//   bilinear scale, save at quality 50); and the picture's quality against a full decode
//   scaled the same way (PSNR), so a reduced decode never buys its speed with the picture;
// - from a decoded bitmap: the same turn, scale and JPEG from pixels already in memory.
// Each figure is the median of runs that alternate ours and the baseline.

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/BenchReport.h"
#include "platform/foundation/FileUtil.h"
#include "platform/media/ImageIO.h"
#include "plugins/camera/ImageCropScaleOrientation.h"

namespace {

constexpr int kWidth = 4032, kHeight = 3024, kRuns = 7;
const platform::Size kTarget{1920, 1920};

template <class F>
double ms(F run) {
  auto started = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
      .count();
}

// A photo-like bitmap: gradients, so the encoder has real work.
void paint(guchar* pixels, int stride, int channels) {
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      guchar* p = pixels + y * stride + x * channels;
      p[0] = static_cast<guchar>(x * 255 / kWidth);
      p[1] = static_cast<guchar>(y * 255 / kHeight);
      p[2] = static_cast<guchar>((x ^ y) & 255);
      if (channels == 4) p[3] = 255;
    }
  }
}

// A scene as a camera takes it: sky and ground, hard-edged shapes with fine detail inside
// and a sensor's grain, held upright (stored turned, the Exif tag 6 saying so), saved at
// quality 92 as phones do.
std::vector<uint8_t> cameraJpeg() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_pattern_t* sky = cairo_pattern_create_linear(0, 0, 0, kHeight);
  cairo_pattern_add_color_stop_rgb(sky, 0, 0.35, 0.55, 0.9);
  cairo_pattern_add_color_stop_rgb(sky, 0.6, 0.8, 0.85, 0.95);
  cairo_pattern_add_color_stop_rgb(sky, 0.61, 0.3, 0.45, 0.2);
  cairo_pattern_add_color_stop_rgb(sky, 1, 0.2, 0.3, 0.1);
  cairo_set_source(cr, sky);
  cairo_paint(cr);
  cairo_pattern_destroy(sky);
  for (int i = 0; i < 40; ++i) {
    cairo_set_source_rgb(cr, (i * 37 % 100) / 100.0, (i * 53 % 100) / 100.0,
                         (i * 71 % 100) / 100.0);
    cairo_arc(cr, (i * 733) % kWidth, (i * 419) % kHeight, 60 + (i * 29) % 240, 0, 2 * M_PI);
    cairo_fill(cr);
  }
  // Fine stripes, as fences, windows and leaves give a photo.
  cairo_set_line_width(cr, 3);
  for (int x = 0; x < kWidth; x += 9) {
    cairo_set_source_rgb(cr, 0.9, 0.9, 0.85);
    cairo_move_to(cr, x, kHeight * 0.65);
    cairo_line_to(cr, x + 40, kHeight * 0.8);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  unsigned seed = 12345;
  for (int y = 0; y < kHeight; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(data + y * stride);
    for (int x = 0; x < kWidth; ++x) {
      seed = seed * 1103515245 + 12345;
      const int grain = static_cast<int>((seed >> 16) % 9) - 4;
      uint32_t p = row[x], out = 0xff000000;
      for (int shift : {0, 8, 16}) {
        int c = static_cast<int>((p >> shift) & 255) + grain;
        out |= static_cast<uint32_t>(c < 0 ? 0 : c > 255 ? 255 : c) << shift;
      }
      row[x] = out;
    }
  }
  cairo_surface_mark_dirty(surface);
  auto stored = std::make_shared<platform::Image>(surface, 1);
  cairo_surface_destroy(surface);
  auto jpeg = stored->jpegData(0.92);
  auto tagged = jpeg ? platform::ImageIO::mergeProperties(*jpeg, {{"Orientation", 6}}) : std::nullopt;
  return tagged ? *tagged : std::vector<uint8_t>();
}

// The baseline's last steps: an upright 3024x4032 picture scaled bilinearly into 1920x1920
// and saved as JPEG at quality 50; answers the bytes saved.
std::size_t scaledAndSaved(GdkPixbuf* upright) {
  GdkPixbuf* scaled = gdk_pixbuf_scale_simple(upright, 1440, 1920, GDK_INTERP_BILINEAR);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "jpeg", nullptr, "quality", "50", nullptr);
  g_free(buffer);
  g_object_unref(scaled);
  return size;
}

// Peak signal to noise of two same-sized pictures' colours, in dB (infinity when equal).
double psnr(const platform::Image& a, const platform::Image& b) {
  if (a.pixelWidth() != b.pixelWidth() || a.pixelHeight() != b.pixelHeight() || !a.hasBitmap() ||
      !b.hasBitmap())
    return 0;
  cairo_surface_t* sa = a.surface();
  cairo_surface_t* sb = b.surface();
  cairo_surface_flush(sa);
  cairo_surface_flush(sb);
  double sum = 0;
  for (int y = 0; y < a.pixelHeight(); ++y) {
    auto* ra = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(sa) +
                                                 y * cairo_image_surface_get_stride(sa));
    auto* rb = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(sb) +
                                                 y * cairo_image_surface_get_stride(sb));
    for (int x = 0; x < a.pixelWidth(); ++x) {
      for (int shift : {0, 8, 16}) {
        double d = double((ra[x] >> shift) & 255) - double((rb[x] >> shift) & 255);
        sum += d * d;
      }
    }
  }
  double mse = sum / (3.0 * a.pixelWidth() * a.pixelHeight());
  return mse == 0 ? INFINITY : 10 * std::log10(255.0 * 255.0 / mse);
}

void wholePath() {
  std::vector<uint8_t> file = cameraJpeg();
  if (file.empty()) {
    std::fprintf(stderr, "camera bench: the photo could not be made\n");
    std::exit(1);
  }
  char dir[] = "/tmp/orvane-camera-bench-XXXXXX";
  if (!mkdtemp(dir)) std::exit(1);
  const std::string path = std::string(dir) + "/photo.jpg";
  if (!platform::FileUtil::writeAtomically(
          path, std::string_view(reinterpret_cast<const char*>(file.data()), file.size()), 0600,
          nullptr)) {
    std::exit(1);
  }

  std::vector<double> ours, baseline;
  std::size_t ourBytes = 0, baseBytes = 0;
  platform::Size ourSize{};
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(ms([&] {
      // As the picker and the camera do: the file's bytes, the image keeping its tag, the
      // answer's picture (upright, scaled into the target), its JPEG.
      auto content = platform::FileUtil::readFile(path);
      std::vector<uint8_t> bytes(content->begin(), content->end());
      auto picked = platform::ImageIO::imageKeepingOrientation(bytes);
      auto answer = preparedPicture(picked, true, kTarget, false);
      auto jpeg = platform::ImageIO::jpegRepresentation(*answer, 0.5);
      ourBytes = jpeg ? jpeg->size() : 0;
      ourSize = answer->size();
    }));
    baseline.push_back(ms([&] {
      GdkPixbuf* loaded = gdk_pixbuf_new_from_file(path.c_str(), nullptr);
      GdkPixbuf* upright = gdk_pixbuf_apply_embedded_orientation(loaded);
      baseBytes = scaledAndSaved(upright);
      g_object_unref(upright);
      g_object_unref(loaded);
    }));
  }

  // The same picture from a full decode (the decoder turns it by its tag), scaled the same way.
  auto full = platform::Image::fromData(file);
  auto reference = full ? imageByScalingNotCroppingForSize(*full, kTarget) : nullptr;
  auto answer = preparedPicture(platform::ImageIO::imageKeepingOrientation(file), true, kTarget,
                                false);
  const double quality = reference && answer ? psnr(*answer, *reference) : 0;

  std::printf("%-44s %10s %10s\n", "4032x3024 JPEG file, tag 6, into 1920x1920", "ms", "bytes");
  std::printf("%-44s %10.1f %10zu\n", "camera (file to answer bytes)", bench::median(ours),
              ourBytes);
  std::printf("%-44s %10.1f %10zu\n", "gdk-pixbuf (load, turn, scale, save)",
              bench::median(baseline), baseBytes);
  std::printf("answer %gx%g, PSNR against a full decode scaled the same way: %.1f dB\n",
              ourSize.width, ourSize.height, quality);
  bench::reportResult("camera photo file 4032x3024 (tag 6) to answer bytes, 1920x1920 q0.5 vs gdk-pixbuf",
                      bench::median(ours), bench::median(baseline), "ms", "<= 0.8");
  bench::reportAlone("camera photo file: answer PSNR vs a full decode scaled the same way",
                     quality, "dB", ">= 35");
  std::remove(path.c_str());
  rmdir(dir);
  // An answer of the wrong size or that encodes to nothing is a failure, not a fast run.
  if (ourBytes == 0 || baseBytes == 0 || ourSize.width != 1440 || ourSize.height != 1920)
    std::exit(1);
}

void inMemory() {
  // Ours: an image stored turned, as the camera reports a photo held upright.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_surface_flush(surface);
  paint(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), 4);
  cairo_surface_mark_dirty(surface);
  auto photo = std::make_shared<platform::Image>(surface, 1)
                   ->withOrientation(platform::Image::Orientation::Right);
  cairo_surface_destroy(surface);
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
  paint(gdk_pixbuf_get_pixels(pixbuf), gdk_pixbuf_get_rowstride(pixbuf), 3);

  std::vector<double> ours, baseline;
  std::size_t ourBytes = 0, baseBytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    ours.push_back(ms([&] {
      auto answer = preparedPicture(photo, true, kTarget, false);
      auto jpeg = platform::ImageIO::jpegRepresentation(*answer, 0.5);
      ourBytes = jpeg ? jpeg->size() : 0;
    }));
    baseline.push_back(ms([&] {
      GdkPixbuf* turned = gdk_pixbuf_rotate_simple(pixbuf, GDK_PIXBUF_ROTATE_CLOCKWISE);
      baseBytes = scaledAndSaved(turned);
      g_object_unref(turned);
    }));
  }
  g_object_unref(pixbuf);

  std::printf("%-44s %10s %10s\n", "4032x3024 bitmap turned, into 1920x1920", "ms", "bytes");
  std::printf("%-44s %10.1f %10zu\n", "camera (cairo + libjpeg)", bench::median(ours), ourBytes);
  std::printf("%-44s %10.1f %10zu\n", "gdk-pixbuf alone", bench::median(baseline), baseBytes);
  bench::reportResult("camera photo bitmap 4032x3024 upright, into 1920x1920, JPEG 0.5 vs gdk-pixbuf",
                      bench::median(ours), bench::median(baseline), "ms", "<= 1.0");
  // A photo that encodes to nothing is a failure, not a fast run.
  if (ourBytes == 0 || baseBytes == 0) std::exit(1);
}

}  // namespace

int main() {
  wholePath();
  inMemory();
  return 0;
}
