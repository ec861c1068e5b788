/*
 * Converts between exiv2's Exif data and JSON property dictionaries. properties walks every datum,
 * files those of the three directories in kSections under their dictionary and turns each value
 * into a number, text or list by its type. mergeProperties goes the other way: each given value
 * becomes the text exiv2 parses for the tag's default type, the merged data is written back and
 * the rewritten bytes returned. The encoders and imageKeepingOrientation use these to move
 * orientation between the Exif tag and the Image. Any exiv2 or standard exception becomes an empty
 * dictionary or nothing.
 */
#include "platform/media/ImageIO.h"

#include <exiv2/exiv2.hpp>

#include <cmath>
#include <mutex>

#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Values.h"

namespace platform {
namespace {

struct Section {
  const char* dictionary;
  const char* group;
};
// Both directions walk this table, so a directory missing here is neither read nor written.
constexpr Section kSections[] = {{"{TIFF}", "Image"}, {"{Exif}", "Photo"}, {"{GPS}", "GPSInfo"}};

void quietExiv2() {
  static std::once_flag once;
  // Warnings about odd files are answers here, not noise on stderr.
  std::call_once(once, [] { Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute); });
}

// A unique_ptr: Exiv2 before 0.28 hands out a std::auto_ptr (deprecated), which converts
// to it, and 0.28 a unique_ptr.
std::unique_ptr<Exiv2::Image> open(const std::vector<uint8_t>& bytes) {
  quietExiv2();
  auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
  // Metadata is read only when an image object came back; exceptions pass on to the callers' catch
  // blocks.
  if (image.get()) image->readMetadata();
  return image;
}

// Degrees (or hours) as three rationals: whole degrees, whole minutes, seconds to 1/10000.
std::string sexagesimal(double value, long secondsDenominator) {
  // The sign is dropped, since three unsigned rationals hold none. Example: 12.5125 gives 12
  // degrees, 0.5125 * 60 = 30.75 so 30 minutes, 0.75 * 60 = 45 seconds, and "12/1 30/1
  // 450000/10000".
  value = std::fabs(value);
  double degrees = std::floor(value);
  double minutes = std::floor((value - degrees) * 60);
  double seconds = ((value - degrees) * 60 - minutes) * 60;
  return format("%d/1 %d/1 %ld/%ld", static_cast<int>(degrees), static_cast<int>(minutes),
                std::lround(seconds * secondsDenominator), secondsDenominator);
}

double fromSexagesimal(const Exiv2::Value& value) {
  double total = 0, unit = 1;
  // Sums value + minutes / 60 + seconds / 3600 over at most three components: 12/1 30/1 45/1 gives
  // 12.5125; with fewer components it sums those present.
  for (long i = 0; i < value.count() && i < 3; ++i, unit *= 60) total += value.toFloat(i) / unit;
  return total;
}

bool isDegreesTag(const std::string& name) {
  return name == "GPSLatitude" || name == "GPSLongitude" || name == "GPSDestLatitude" ||
         name == "GPSDestLongitude";
}

// "HH:mm:ss[.ffffff]" to hours.
std::optional<double> hoursFromTime(const std::string& text) {
  int h = 0, m = 0;
  double s = 0;
  // All three fields must parse; "12:30" gives nothing, so the key is left out. "14:05:30.5" gives
  // 14 + 5/60 + 30.5/3600, about 14.0918 hours.
  if (std::sscanf(text.c_str(), "%d:%d:%lf", &h, &m, &s) != 3) return std::nullopt;
  return h + m / 60.0 + s / 3600.0;
}

// The image I/O's key for a tag: GPS tags drop their "GPS" prefix, as the phone names them.
std::string dictionaryKey(const std::string& group, const std::string& tagName) {
  // rfind at position 0 tests the prefix: "GPSLatitudeRef" becomes "LatitudeRef", while
  // "GPSVersionID" keeps its full name.
  if (group == "GPSInfo" && tagName.rfind("GPS", 0) == 0 && tagName != "GPSVersionID") {
    return tagName.substr(3);
  }
  return tagName;
}

std::string tagName(const std::string& group, const std::string& key) {
  // The inverse of dictionaryKey: "Latitude" becomes "GPSLatitude" and "GPSVersionID" passes
  // unchanged.
  if (group == "GPSInfo" && key != "GPSVersionID") return "GPS" + key;
  return key;
}

nlohmann::json valueOf(const Exiv2::Exifdatum& datum) {
  const Exiv2::Value& value = datum.value();
  std::string name = datum.tagName();
  switch (datum.typeId()) {
    case Exiv2::asciiString:
      return datum.toString();
    case Exiv2::unsignedRational:
    case Exiv2::signedRational:
      // Only GPS triples are special: degree tags collapse to one number, and the time stamp
      // becomes text, e.g. 14/1 5/1 61/2 gives "14:05:30.500000".
      if (datum.groupName() == "GPSInfo" && value.count() == 3) {
        if (isDegreesTag(name)) return fromSexagesimal(value);
        if (name == "GPSTimeStamp") {
          double seconds = value.toFloat(2);
          return format("%02d:%02d:%09.6f", static_cast<int>(value.toFloat(0)),
                        static_cast<int>(value.toFloat(1)), seconds);
        }
      }
      // A single rational becomes a number; longer ones fall through to the list below.
      if (value.count() == 1) return value.toFloat(0);
      break;
    case Exiv2::unsignedByte:
    case Exiv2::unsignedShort:
    case Exiv2::unsignedLong:
    case Exiv2::signedShort:
    case Exiv2::signedLong:
      if (value.count() == 1) return value.toLong(0);
      break;
    default:
      break;
  }
  nlohmann::json list = nlohmann::json::array();
  // Every other value becomes a list of its components' texts, capped at 64 entries.
  for (long i = 0; i < value.count() && i < 64; ++i) list.push_back(value.toString(i));
  return list;
}

// The text exiv2 reads for a tag of that type from a property value; nothing to leave the
// key out.
std::optional<std::string> valueText(Exiv2::TypeId type, const std::string& name,
                                     const nlohmann::json& value) {
  if (type == Exiv2::asciiString)
    return value.is_string() ? value.get<std::string>() : describe(value);
  if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
    // Degrees take a number and are written with seconds to 1/10000.
    if (isDegreesTag(name)) return sexagesimal(doubleValue(value), 10000);
    if (name == "GPSTimeStamp") {
      // The time must be "HH:mm:ss" text; "14:05:30.5" becomes "14/1 5/1 30500000/1000000",
      // seconds to a millionth.
      auto hours = value.is_string() ? hoursFromTime(value.get<std::string>()) : std::nullopt;
      if (!hours) return std::nullopt;
      return sexagesimal(*hours, 1000000);
    }
    double number = doubleValue(value);
    // An unsigned rational cannot hold a negative number, so its magnitude is stored.
    if (type == Exiv2::unsignedRational) number = std::fabs(number);
    Exiv2::Rational r = Exiv2::floatToRationalCast(static_cast<float>(number));
    return format("%d/%d", r.first, r.second);
  }
  if (type == Exiv2::undefined || type == Exiv2::unsignedByte) {
    // GPSAltitudeRef is one byte; a text "0" or "1" gives its value.
    return std::to_string(integerValue(value));
  }
  // Every other type reads an integer written as decimal text.
  return std::to_string(integerValue(value));
}

}  // namespace

std::optional<std::vector<uint8_t>> ImageIO::jpegRepresentation(const Image& image,
                                                                double quality) {
  auto bytes = image.jpegData(quality);
  // Up orientation or a failed encode is returned as it is; otherwise the tag is merged in, and a
  // failed merge gives nothing.
  if (!bytes || image.orientation() == Image::Orientation::Up) return bytes;
  return mergeProperties(*bytes, {{"Orientation", Image::exifOrientation(image.orientation())}});
}

std::optional<std::vector<uint8_t>> ImageIO::pngRepresentation(const Image& image) {
  return image.pngData();
}

std::shared_ptr<Image> ImageIO::imageKeepingOrientation(const std::vector<uint8_t>& bytes) {
  nlohmann::json props = properties(bytes);
  // A missing tag counts as 1, upright.
  long exif = props.contains("Orientation") ? integerValue(props["Orientation"], 1) : 1;
  // A JPEG is kept undecoded, as stored: a photo answered smaller than taken is then decoded
  // at a reduced size, and never turned by its tag.
  if (auto kept = Image::deferredJpeg(bytes)) {
    // Only tags 2 to 8 relabel the kept JPEG; 1 or an out-of-range value leaves it as stored.
    return exif > 1 && exif <= 8 ? kept->withOrientation(Image::orientationFromExif(exif)) : kept;
  }
  // A picture with no turning tag is decoded directly, as is.
  if (exif <= 1 || exif > 8) return Image::fromData(bytes);
  // The decoder turns a picture by its tag; with the tag set to up it keeps the bitmap as
  // stored, and the orientation goes to the image instead.
  auto upright = mergeProperties(bytes, {{"Orientation", 1}});
  auto image = upright ? Image::fromData(*upright) : nullptr;
  return image ? image->withOrientation(Image::orientationFromExif(exif)) : nullptr;
}

nlohmann::json ImageIO::properties(const std::vector<uint8_t>& bytes) {
  nlohmann::json out = nlohmann::json::object();
  try {
    auto image = open(bytes);
    if (!image.get()) return out;
    for (const Exiv2::Exifdatum& datum : image->exifData()) {
      std::string group = datum.groupName();
      for (const Section& section : kSections) {
        if (group != section.group) continue;
        // Group names differ between sections, so each datum lands in at most one dictionary; a
        // repeated tag keeps the later datum's value.
        out[section.dictionary][dictionaryKey(group, datum.tagName())] = valueOf(datum);
      }
      if (datum.key() == "Exif.Image.Orientation" && datum.count() > 0) {
        // The orientation also appears at the top level, next to its copy under "{TIFF}".
        out["Orientation"] = datum.toLong(0);
      }
    }
  } catch (const Exiv2::AnyError&) {
    return nlohmann::json::object();
  } catch (const std::exception&) {
    return nlohmann::json::object();
  }
  return out;
}

std::optional<std::vector<uint8_t>> ImageIO::mergeProperties(const std::vector<uint8_t>& bytes,
                                                             const nlohmann::json& properties) {
  if (!properties.is_object()) return std::nullopt;
  try {
    auto image = open(bytes);
    if (!image.get()) return std::nullopt;
    // A copy of the stored data, so tags not named in `properties` survive the rewrite.
    Exiv2::ExifData exif = image->exifData();
    auto set = [&exif](const std::string& group, const std::string& key,
                       const nlohmann::json& value) {
      std::string name = tagName(group, key);
      std::unique_ptr<Exiv2::ExifKey> exifKey;
      try {
        // ExifKey throws for a name unknown to that directory; only this key is skipped and the
        // others are still merged.
        exifKey = std::make_unique<Exiv2::ExifKey>("Exif." + group + "." + name);
      } catch (const Exiv2::AnyError&) {
        return;  // not a tag of that directory
      }
      // The tag's default type decides how the JSON value is read, not the JSON value's own type.
      Exiv2::TypeId type = exifKey->defaultTypeId();
      auto text = valueText(type, name, value);
      if (!text) return;
      auto v = Exiv2::Value::create(type);
      // A nonzero result means exiv2 could not parse the text, so the tag is left as it was.
      if (v->read(*text) != 0) return;
      exif[exifKey->key()] = *v;
    };
    for (const Section& section : kSections) {
      auto it = properties.find(section.dictionary);
      if (it == properties.end() || !it->is_object()) continue;
      for (const auto& [key, value] : it->items()) set(section.group, key, value);
    }
    if (auto it = properties.find("Orientation"); it != properties.end()) {
      // Written after the sections, so a top-level "Orientation" wins over one given under
      // "{TIFF}", which names the same tag.
      exif["Exif.Image.Orientation"] = static_cast<uint16_t>(integerValue(*it, 1));
    }
    image->setExifData(exif);
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    // After writing, the I/O position is not at the start, so it is rewound before the whole
    // buffer is read back.
    io.seek(0, Exiv2::BasicIo::beg);
    Exiv2::DataBuf buffer = io.read(static_cast<long>(io.size()));
    return std::vector<uint8_t>(buffer.pData_, buffer.pData_ + buffer.size_);
  } catch (const Exiv2::AnyError&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace platform
