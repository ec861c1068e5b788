#include "platform/ui/JpegCodec.h"

// jpeglib.h needs FILE and size_t declared before it.
#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace platform::jpeg {
namespace {

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// the call that started the work. Warnings (data that ends early, damaged entropy data) are
// not fatal and go unreported, as the picture is still decoded as far as it goes.
struct ErrorManager {
  jpeg_error_mgr base;
  std::jmp_buf jump;
};

void onError(j_common_ptr info) {
  std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

void onMessage(j_common_ptr, int) {}

void useErrorManager(j_common_ptr info, ErrorManager& errors) {
  info->err = jpeg_std_error(&errors.base);
  errors.base.error_exit = onError;
  errors.base.emit_message = onMessage;
}

bool decodableColours(J_COLOR_SPACE space) {
  return space == JCS_GRAYSCALE || space == JCS_YCbCr || space == JCS_RGB;
}

// Reads the header and starts the decode at 1/denominator; false when the colours are not
// ones this decoder turns into RGB. libjpeg's fatal errors jump out of it.
bool start(jpeg_decompress_struct& info, const uint8_t* data, std::size_t size, int denominator) {
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) return false;
  if (!decodableColours(info.jpeg_color_space)) return false;
  info.scale_num = 1;
  info.scale_denom = static_cast<unsigned>(denominator);
  // Cairo's ARGB32 in memory order on a little-endian machine, alpha filled opaque.
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  return true;
}

// The work of decode() between setjmp and the end: nothing here may own anything a jump
// would leak, so the surface is created by the caller's frame through `out`.
bool decodeInto(jpeg_decompress_struct& info, const uint8_t* data, std::size_t size,
                int denominator, cairo_surface_t* volatile* out) {
  if (!start(info, data, size, denominator)) return false;
  *out = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(info.output_width),
                                    static_cast<int>(info.output_height));
  if (cairo_surface_status(*out) != CAIRO_STATUS_SUCCESS) return false;
  cairo_surface_flush(*out);
  unsigned char* pixels = cairo_image_surface_get_data(*out);
  const std::ptrdiff_t stride = cairo_image_surface_get_stride(*out);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = pixels + stride * static_cast<std::ptrdiff_t>(info.output_scanline);
    if (jpeg_read_scanlines(&info, &row, 1) != 1) break;
  }
  jpeg_finish_decompress(&info);
  return true;
}

}  // namespace

std::optional<Header> readHeader(const uint8_t* data, std::size_t size) {
  if (size < 3 || data[0] != 0xff || data[1] != 0xd8 || data[2] != 0xff) return std::nullopt;
  jpeg_decompress_struct info;
  ErrorManager errors;
  useErrorManager(reinterpret_cast<j_common_ptr>(&info), errors);
  jpeg_create_decompress(&info);
  std::optional<Header> header;
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
    if (jpeg_read_header(&info, TRUE) == JPEG_HEADER_OK &&
        decodableColours(info.jpeg_color_space) && info.image_width > 0 && info.image_height > 0) {
      header = Header{static_cast<int>(info.image_width), static_cast<int>(info.image_height)};
    }
  }
  jpeg_destroy_decompress(&info);
  return header;
}

bool startsDecoding(const uint8_t* data, std::size_t size) {
  jpeg_decompress_struct info;
  ErrorManager errors;
  useErrorManager(reinterpret_cast<j_common_ptr>(&info), errors);
  jpeg_create_decompress(&info);
  bool started = false;
  // At full size, the decode every other one falls back to.
  if (setjmp(errors.jump) == 0) started = start(info, data, size, 1);
  jpeg_destroy_decompress(&info);
  return started;
}

cairo_surface_t* decode(const uint8_t* data, std::size_t size, int denominator) {
  if (denominator != 1 && denominator != 2 && denominator != 4 && denominator != 8) return nullptr;
  jpeg_decompress_struct info;
  ErrorManager errors;
  useErrorManager(reinterpret_cast<j_common_ptr>(&info), errors);
  jpeg_create_decompress(&info);
  // Volatile: read again after a jump back from libjpeg.
  cairo_surface_t* volatile surface = nullptr;
  bool ok = false;
  if (setjmp(errors.jump) == 0) {
    ok = decodeInto(info, data, size, denominator, &surface);
  } else {
    // A fatal error after the rows began keeps the rows decoded so far, the rest transparent.
    ok = surface != nullptr;
  }
  jpeg_destroy_decompress(&info);
  if (surface && (!ok || cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS)) {
    cairo_surface_destroy(surface);
    return nullptr;
  }
  if (surface) cairo_surface_mark_dirty(surface);
  return surface;
}

std::optional<std::vector<uint8_t>> encode(cairo_surface_t* surface, int quality) {
  const int width = cairo_image_surface_get_width(surface);
  const int height = cairo_image_surface_get_height(surface);
  if (width <= 0 || height <= 0 || cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32)
    return std::nullopt;
  cairo_surface_flush(surface);
  const unsigned char* pixels = cairo_image_surface_get_data(surface);
  if (!pixels) return std::nullopt;
  const std::ptrdiff_t stride = cairo_image_surface_get_stride(surface);
  jpeg_compress_struct info;
  ErrorManager errors;
  useErrorManager(reinterpret_cast<j_common_ptr>(&info), errors);
  jpeg_create_compress(&info);
  unsigned char* buffer = nullptr;
  unsigned long length = 0;
  bool ok = false;
  if (setjmp(errors.jump) == 0) {
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = 4;
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
      // libjpeg only reads the rows it is given.
      JSAMPROW row = const_cast<unsigned char*>(pixels) +
                     stride * static_cast<std::ptrdiff_t>(info.next_scanline);
      jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    ok = true;
  }
  jpeg_destroy_compress(&info);
  std::optional<std::vector<uint8_t>> bytes;
  if (ok && buffer) bytes.emplace(buffer, buffer + length);
  std::free(buffer);
  return bytes;
}

}  // namespace platform::jpeg
