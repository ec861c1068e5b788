#include "plugins/camera/ImageCropScaleOrientation.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Log.h"

using platform::Image;
using platform::Rect;
using platform::Size;

namespace {

// A context of the size, `source` drawn into it, the image; "could not scale image" when none
// results. A source whose bitmap cannot be made gives none: drawn, it would answer a blank
// picture as the photo.
template <class Draw>
std::shared_ptr<Image> drawn(const Image& source, Size size, Draw draw) {
  std::shared_ptr<Image> out;
  if (size.width >= 1 && size.height >= 1 && source.hasBitmap()) out = Image::create(size, 1);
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

Size boundedTargetSize(Size targetSize, platform::ImageDecodeLimits limits) {
  if (!(targetSize.width > 0 && targetSize.height > 0)) return targetSize;
  double side = static_cast<double>(limits.maxSide);
  double width = std::min(targetSize.width, side), height = std::min(targetSize.height, side);
  double pixels = static_cast<double>(limits.maxPixels);
  if (width * height > pixels) {
    double factor = std::sqrt(pixels / (width * height));
    width *= factor;
    height *= factor;
  }
  return {std::max(1.0, std::floor(width)), std::max(1.0, std::floor(height))};
}

std::shared_ptr<Image> imageByScalingNotCroppingForSize(const Image& image, Size targetSize) {
  Size size = image.size();
  Size scaled = targetSize;
  if (size.width != targetSize.width || size.height != targetSize.height) {
    double factor = std::min(targetSize.width / size.width, targetSize.height / size.height);
    scaled.width = std::min(size.width * factor, targetSize.width);
    scaled.height = std::min(size.height * factor, targetSize.height);
  }
  scaled = {std::trunc(scaled.width), std::trunc(scaled.height)};
  auto reduced = image.decodedToCover(scaled);
  const Image& source = reduced ? *reduced : image;
  return drawn(source, scaled, [&](cairo_t* cr) { source.draw(cr, Rect({0, 0}, scaled)); });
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
  auto reduced = image.decodedToCover(rect.size);
  const Image& source = reduced ? *reduced : image;
  return drawn(source, out, [&](cairo_t* cr) { source.draw(cr, rect); });
}

std::shared_ptr<Image> imageCorrectedForCaptureOrientation(const Image& image,
                                                           Image::Orientation orientation) {
  // Drawn upright: turned and, for the mirrored orientations, mirrored back, at the upright
  // size (the sides swap for the quarter turns, mirrored or not).
  auto turned = image.withOrientation(orientation);
  Size size = turned->size();
  Size out{std::trunc(size.width), std::trunc(size.height)};
  return drawn(*turned, out, [&](cairo_t* cr) { turned->draw(cr, Rect({0, 0}, size)); });
}

std::shared_ptr<Image> imageCorrectedForCaptureOrientation(const Image& image) {
  return imageCorrectedForCaptureOrientation(image, image.orientation());
}

std::shared_ptr<Image> preparedPicture(std::shared_ptr<Image> image, bool correctOrientation,
                                       Size targetSize, bool cropToSize) {
  if (!image) return nullptr;
  if (targetSize.width > 0 && targetSize.height > 0) {
    // A target beyond what a decoder would accept is clamped, so a page cannot ask for a
    // picture of any size. Scaling draws the picture upright, so it is turned in the same
    // pass, never redrawn at full size first.
    Size target = boundedTargetSize(targetSize);
    auto scaled = cropToSize ? imageByScalingAndCroppingForSize(*image, target)
                             : imageByScalingNotCroppingForSize(*image, target);
    if (scaled) return scaled;
  }
  if (correctOrientation && image->orientation() != Image::Orientation::Up) {
    if (auto upright = imageCorrectedForCaptureOrientation(*image)) return upright;
  }
  return image;
}
