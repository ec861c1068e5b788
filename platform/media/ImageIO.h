#pragma once

// Encoding pictures and reading and merging their metadata, as the phone's image I/O does.
//
// Property dictionaries use the image I/O's names: "{TIFF}" for Exif.Image, "{Exif}" for
// Exif.Photo and "{GPS}" for Exif.GPSInfo, each keyed by the tag's name ("Make",
// "LatitudeRef", "Latitude"); "Orientation" at the top holds the Exif orientation 1-8.
// Degrees and times go in and out as numbers and "HH:mm:ss" texts and are stored as three
// rationals.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/Image.h"

namespace platform {

class ImageIO {
 public:
  // The stored bitmap as JPEG (quality 0-1, through libjpeg), with a non-up orientation
  // written as the Exif Orientation tag. Nothing when encoding fails.
  static std::optional<std::vector<uint8_t>> jpegRepresentation(const Image& image, double quality);
  // The stored bitmap as PNG; PNG has no orientation, so the picture is saved as stored.
  static std::optional<std::vector<uint8_t>> pngRepresentation(const Image& image);

  // Decodes a picture keeping its Exif orientation as the image's orientation (the bitmap
  // stays as stored). Nothing when it cannot be decoded. A JPEG is only read to its header
  // here and decoded when first needed (Image::deferredJpeg).
  static std::shared_ptr<Image> imageKeepingOrientation(const std::vector<uint8_t>& bytes);

  // The picture's properties, {} when it has none or cannot be read.
  static nlohmann::json properties(const std::vector<uint8_t>& bytes);
  // New data: the picture with `properties` merged into those it has (a key given replaces
  // the stored tag). Nothing when the data is not a picture whose metadata can be written.
  static std::optional<std::vector<uint8_t>> mergeProperties(const std::vector<uint8_t>& bytes,
                                                             const nlohmann::json& properties);
};

}  // namespace platform
