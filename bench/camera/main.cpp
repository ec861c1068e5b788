// The camera's answer path for a full-size photo: imageCorrectedForCaptureOrientation,
// imageByScalingNotCroppingForSize into 1920x1920, and the JPEG representation at 0.5.
// The baseline does the same with gdk-pixbuf alone (a quarter turn, a bilinear scale, a
// JPEG save at quality 50). Prints the best of several runs of each, the ratio, and the
// result line scripts/bench gathers.

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bench/support/BenchReport.h"
#include "platform/media/ImageIO.h"
#include "plugins/camera/ImageCropScaleOrientation.h"

namespace {

constexpr int kWidth = 4032, kHeight = 3024, kRuns = 5;

template <class F>
double bestMs(F run) {
  double best = 1e300;
  for (int i = 0; i < kRuns; ++i) {
    auto started = std::chrono::steady_clock::now();
    run();
    best = std::min(
        best, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                  .count());
  }
  return best;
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

}  // namespace

int main() {
  // Ours: an image stored turned, as the camera reports a photo held upright.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_surface_flush(surface);
  paint(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface), 4);
  cairo_surface_mark_dirty(surface);
  auto photo = std::make_shared<platform::Image>(surface, 1)
                   ->withOrientation(platform::Image::Orientation::Right);
  cairo_surface_destroy(surface);
  size_t ourBytes = 0;
  double ours = bestMs([&] {
    auto upright = imageCorrectedForCaptureOrientation(*photo);
    auto scaled = imageByScalingNotCroppingForSize(*upright, {1920, 1920});
    auto jpeg = platform::ImageIO::jpegRepresentation(*scaled, 0.5);
    ourBytes = jpeg ? jpeg->size() : 0;
  });

  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, kWidth, kHeight);
  paint(gdk_pixbuf_get_pixels(pixbuf), gdk_pixbuf_get_rowstride(pixbuf), 3);
  size_t baseBytes = 0;
  double baseline = bestMs([&] {
    GdkPixbuf* turned = gdk_pixbuf_rotate_simple(pixbuf, GDK_PIXBUF_ROTATE_CLOCKWISE);
    GdkPixbuf* scaled = gdk_pixbuf_scale_simple(turned, 1440, 1920, GDK_INTERP_BILINEAR);
    gchar* buffer = nullptr;
    gsize size = 0;
    gdk_pixbuf_save_to_buffer(scaled, &buffer, &size, "jpeg", nullptr, "quality", "50", nullptr);
    baseBytes = size;
    g_free(buffer);
    g_object_unref(scaled);
    g_object_unref(turned);
  });
  g_object_unref(pixbuf);

  std::printf("%-36s %10s %10s\n", "4032x3024 turned, into 1920x1920, q0.5", "ms", "bytes");
  std::printf("%-36s %10.1f %10zu\n", "camera (cairo + gdk-pixbuf + exiv2)", ours, ourBytes);
  std::printf("%-36s %10.1f %10zu\n", "gdk-pixbuf alone", baseline, baseBytes);
  std::printf("%-36s %10.2f\n", "ratio (camera / gdk-pixbuf)", ours / baseline);
  bench::reportResult("camera photo 4032x3024 upright, into 1920x1920, JPEG 0.5 vs gdk-pixbuf",
                      ours, baseline, "ms", "<= 1.15");
  // A photo that encodes to nothing is a failure, not a fast run.
  return ourBytes > 0 && baseBytes > 0 ? 0 : 1;
}
