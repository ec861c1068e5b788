#pragma once

// Redrawing pictures for the camera's answers. Each works on the picture's upright size in
// points and returns a new upright image at scale 1, or nothing when no image results.

#include <memory>

#include "platform/ui/Geometry.h"
#include "platform/ui/Image.h"

// The target size clamped to what the image decoder accepts (no side above its longest side,
// no more than its pixel count), keeping the target's proportions where the pixel count
// decides; sides stay whole and at least 1. A size that is not positive comes back as given.
platform::Size boundedTargetSize(platform::Size targetSize,
                                 platform::ImageDecodeLimits limits = {});

// Scaled to fit inside the target size (pictures smaller than the target scale up); the
// output size is truncated to whole points.
std::shared_ptr<platform::Image> imageByScalingNotCroppingForSize(const platform::Image& image,
                                                                  platform::Size targetSize);
// Scaled to fill the target size, the excess cut evenly on both sides.
std::shared_ptr<platform::Image> imageByScalingAndCroppingForSize(const platform::Image& image,
                                                                  platform::Size targetSize);
// The bitmap turned upright for that orientation: down a half turn, left and right a
// quarter turn (the sides swap); the mirrored orientations are mirrored back as well.
std::shared_ptr<platform::Image> imageCorrectedForCaptureOrientation(
    const platform::Image& image, platform::Image::Orientation orientation);
// The same with the picture's own orientation.
std::shared_ptr<platform::Image> imageCorrectedForCaptureOrientation(const platform::Image& image);

// The picture an answer carries: scaled into a positive target (cropped to it or not), which
// also draws it upright; else turned upright when asked to be; else the image itself. A JPEG
// kept undecoded (platform::Image::deferredJpeg) is decoded at the least size the target needs.
std::shared_ptr<platform::Image> preparedPicture(std::shared_ptr<platform::Image> image,
                                                 bool correctOrientation,
                                                 platform::Size targetSize, bool cropToSize);
