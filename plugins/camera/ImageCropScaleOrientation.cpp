#include "plugins/camera/ImageCropScaleOrientation.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"

using platform::Image;
using platform::Rect;
using platform::Size;

namespace {

// A context of the size, the drawing, the image; "could not scale image" when none results.
template <class Draw>
std::shared_ptr<Image> drawn(Size size, Draw draw) {
  std::shared_ptr<Image> out;
  if (size.width >= 1 && size.height >= 1) out = Image::create(size, 1);
  if (!out || out->pixelWidth() == 0 || out->pixelHeight() == 0) {
    platform::log("could not scale image");
    return nullptr;
  }
  cairo_t* cr = cairo_create(out->surface());
  draw(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(out->surface());
  return out;
}

}  // namespace

std::shared_ptr<Image> imageByScalingNotCroppingForSize(const Image& image, Size targetSize) {
  Size size = image.size();
  Size scaled = targetSize;
  if (size.width != targetSize.width || size.height != targetSize.height) {
    double factor = std::min(targetSize.width / size.width, targetSize.height / size.height);
    scaled.width = std::min(size.width * factor, targetSize.width);
    scaled.height = std::min(size.height * factor, targetSize.height);
  }
  scaled = {std::trunc(scaled.width), std::trunc(scaled.height)};
  return drawn(scaled, [&](cairo_t* cr) { image.draw(cr, Rect({0, 0}, scaled)); });
}

std::shared_ptr<Image> imageByScalingAndCroppingForSize(const Image& image, Size targetSize) {
  Size size = image.size();
  Rect rect({0, 0}, targetSize);
  if (size.width != targetSize.width || size.height != targetSize.height) {
    double widthFactor = targetSize.width / size.width;
    double heightFactor = targetSize.height / size.height;
    double factor = std::max(widthFactor, heightFactor);
    Size scaled{size.width * factor, size.height * factor};
    Rect placed({0, 0}, scaled);
    if (widthFactor > heightFactor) {
      placed = Rect(0, (targetSize.height - scaled.height) * 0.5, scaled.width, scaled.height);
    } else if (widthFactor < heightFactor) {
      placed = Rect((targetSize.width - scaled.width) * 0.5, 0, scaled.width, scaled.height);
    }
    rect = placed;
  }
  Size out{std::trunc(targetSize.width), std::trunc(targetSize.height)};
  return drawn(out, [&](cairo_t* cr) { image.draw(cr, rect); });
}

std::shared_ptr<Image> imageCorrectedForCaptureOrientation(const Image& image,
                                                           Image::Orientation orientation) {
  float angle = 0;
  bool swap = false;
  switch (orientation) {
    case Image::Orientation::Down:
      angle = static_cast<float>(M_PI);
      break;
    case Image::Orientation::Left:
      angle = static_cast<float>(-M_PI_2);
      swap = true;
      break;
    case Image::Orientation::Right:
      angle = static_cast<float>(M_PI_2);
      swap = true;
      break;
    default:
      break;
  }
  auto bitmap = image.withOrientation(Image::Orientation::Up);
  // The context is the bitmap turned: for the picture's own orientation that is its
  // upright size; the mirrored orientations keep the bitmap as stored, at its own size.
  Size stored = bitmap->size();
  Size size = swap ? Size{stored.height, stored.width} : stored;
  float w = static_cast<float>(size.width), h = static_cast<float>(size.height);
  float dw = swap ? h : w, dh = swap ? w : h;
  // Cairo's y axis points down, so a positive angle turns clockwise on screen and no flip
  // is needed (the flip belongs to a bottom-up context).
  Size out{std::trunc(size.width), std::trunc(size.height)};
  return drawn(out, [&](cairo_t* cr) {
    cairo_translate(cr, w / 2, h / 2);
    cairo_rotate(cr, angle);
    bitmap->draw(cr, Rect(-dw / 2, -dh / 2, dw, dh));
  });
}

std::shared_ptr<Image> imageCorrectedForCaptureOrientation(const Image& image) {
  return imageCorrectedForCaptureOrientation(image, image.orientation());
}
