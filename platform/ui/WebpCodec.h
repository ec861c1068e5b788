#pragma once

// WebP straight through libwebp (gdk-pixbuf has no WebP module on a plain machine): the size
// is read from the header first, so the decode limits hold before any pixel is allocated.

#include <cairo.h>

#include <cstddef>
#include <cstdint>

#include "platform/ui/Image.h"

namespace platform::webp {

// A premultiplied ARGB32 surface of the picture, an animation's first frame as it shows on
// its canvas; nothing when the data is no WebP that decodes, or its header announces a
// picture beyond `limits`.
cairo_surface_t* decode(const uint8_t* data, std::size_t size, const ImageDecodeLimits& limits);

}  // namespace platform::webp
