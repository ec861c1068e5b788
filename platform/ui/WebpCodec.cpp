#include "platform/ui/WebpCodec.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>

namespace platform::webp {
namespace {

// Cairo's ARGB32 is a native-endian word: B, G, R, A in memory here, as libwebp's
// premultiplied "bgrA" writes it.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "ARGB32 is laid out as bgrA");

// A surface of the size whose rows `fill` writes (given the rows and the stride); nothing
// when cairo cannot make it or `fill` fails.
template <class Fill>
cairo_surface_t* surfaceFilledBy(int width, int height, Fill fill) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  bool filled = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
  if (filled) {
    cairo_surface_flush(surface);
    filled = fill(cairo_image_surface_get_data(surface), cairo_image_surface_get_stride(surface));
  }
  if (!filled) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  cairo_surface_mark_dirty(surface);
  return surface;
}

cairo_surface_t* still(const uint8_t* data, std::size_t size, int width, int height) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return nullptr;
  // Decoded straight into the surface's rows.
  return surfaceFilledBy(width, height, [&](unsigned char* rows, int stride) {
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = rows;
    config.output.u.RGBA.stride = stride;
    config.output.u.RGBA.size = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    const bool decoded = WebPDecode(data, size, &config) == VP8_STATUS_OK;
    WebPFreeDecBuffer(&config.output);
    return decoded;
  });
}

// The first frame composed on the animation's canvas (the size the features gave, read from
// the same header), as a viewer shows it first.
cairo_surface_t* firstFrame(const uint8_t* data, std::size_t size, int width, int height) {
  WebPAnimDecoderOptions options;
  if (!WebPAnimDecoderOptionsInit(&options)) return nullptr;
  options.color_mode = MODE_bgrA;
  options.use_threads = 0;
  const WebPData bytes{data, size};
  WebPAnimDecoder* decoder = WebPAnimDecoderNew(&bytes, &options);
  if (!decoder) return nullptr;
  cairo_surface_t* surface = nullptr;
  uint8_t* canvas = nullptr;
  int timestamp = 0;
  if (WebPAnimDecoderGetNext(decoder, &canvas, &timestamp)) {
    surface = surfaceFilledBy(width, height, [&](unsigned char* rows, int stride) {
      const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
      for (int y = 0; y < height; ++y) {
        std::memcpy(rows + static_cast<std::ptrdiff_t>(stride) * y,
                    canvas + rowBytes * static_cast<std::size_t>(y), rowBytes);
      }
      return true;
    });
  }
  WebPAnimDecoderDelete(decoder);
  return surface;
}

}  // namespace

cairo_surface_t* decode(const uint8_t* data, std::size_t size, const ImageDecodeLimits& limits) {
  WebPBitstreamFeatures features;
  if (WebPGetFeatures(data, size, &features) != VP8_STATUS_OK) return nullptr;
  const int width = features.width, height = features.height;
  if (!limits.admit(width, height)) return nullptr;
  return features.has_animation ? firstFrame(data, size, width, height)
                                : still(data, size, width, height);
}

}  // namespace platform::webp
