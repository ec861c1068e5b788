#pragma once

// JPEG straight through libjpeg(-turbo), for the pictures whose size makes every pass count
// (camera photos): the header alone, a decode at 1/1, 1/2, 1/4 or 1/8 of the stored size
// (the library's scaled inverse DCT, far less work than a full decode scaled afterwards)
// straight into a cairo surface, and an encode straight from one.

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform::jpeg {

struct Header {
  int width = 0, height = 0;
};

// The stored size, when the data is a JPEG whose colours this decoder turns into RGB
// (greyscale, YCbCr or RGB; CMYK files are left to gdk-pixbuf). Nothing otherwise.
std::optional<Header> readHeader(const uint8_t* data, std::size_t size);

// Whether libjpeg gets through the start of a full-size decode: the header reads, its
// colours are ones this decoder takes, and every table its scans name is defined (a
// progressive file's scans are all read by then). Past that start a decode never fails
// outright: data that ends early or is damaged decodes as far as it goes. Check the
// header's size first: the start of a progressive file's decode holds all its coefficients.
bool startsDecoding(const uint8_t* data, std::size_t size);

// An opaque ARGB32 surface of the picture decoded at 1/denominator of its stored size (1, 2,
// 4 or 8; sides round up), or nothing when the data cannot be decoded at all. Data that
// ends early or is damaged past the header decodes as far as it goes, as gdk-pixbuf's file
// loader does.
cairo_surface_t* decode(const uint8_t* data, std::size_t size, int denominator);

// The surface's colours as a baseline JPEG at quality 0-100 (4:2:0, as gdk-pixbuf saves
// them). The colours are taken as stored, so transparent parts come out black.
std::optional<std::vector<uint8_t>> encode(cairo_surface_t* surface, int quality);

}  // namespace platform::jpeg
