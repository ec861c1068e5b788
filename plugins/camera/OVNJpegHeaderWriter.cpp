/*
 * Builds an Exif APP1 segment as hex text and splices it into JPEG bytes. createExifAPP1 takes the
 * "{TIFF}" and "{Exif}" dictionaries and turns them into IFD0 and then the sub-IFD through
 * createExifIFDFromDict. A running offset is passed between the two calls, so each directory's
 * out-of-line values and the pointer to the sub-IFD land at the right place. Entry heads and
 * values come from the templates set in the constructor, and rationals are found through continued
 * fractions. spliceExifBlockIntoJpeg turns the hex back into bytes and swaps it in for existing
 * Exif segments.
 */
#include "plugins/camera/OVNJpegHeaderWriter.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/foundation/Format.h"
#include "platform/foundation/Values.h"

namespace {

// Byte sizes of the TIFF 6.0 field types 1 to 12.
constexpr uint32_t kTypeSizes[] = {1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};

// Types outside 1 to 12 count as one byte each.
uint32_t typeSize(int type) {
  return type >= 1 && type <= 12 ? kTypeSizes[type - 1] : 1;
}

// A date's text is 19 characters ("YYYY:MM:DD HH:MM:SS"); the fixed count of 20 holds only
// when the text is exactly that long.
constexpr size_t kDateLength = 19;
// A segment's length field counts itself and the payload: at most 65,535 bytes.
constexpr size_t kMaxSegmentLength = 65535;

std::string valueText(const nlohmann::json& value) {
  return value.is_string() ? value.get<std::string>() : platform::describe(value);
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each pair of hex digits gives one byte; a last single digit is ignored. Nothing when the
// text holds anything but hex digits.
std::optional<std::vector<uint8_t>> bytesFromHex(const std::string& text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 2);
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = hexDigit(text[i]), low = hexDigit(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  if (text.size() % 2 == 1 && hexDigit(text.back()) < 0) return std::nullopt;
  return bytes;
}

uint16_t bigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

bool isExifPayload(const uint8_t* payload, size_t length) {
  static constexpr uint8_t kExifHeader[] = {'E', 'x', 'i', 'f', 0, 0};
  return length >= sizeof(kExifHeader) && std::equal(kExifHeader, kExifHeader + 6, payload);
}

}  // namespace

OVNJpegHeaderWriter::OVNJpegHeaderWriter() {
  ifd0TagFormatDict_ = {
      {"DateTime", {"0132", 2, 20, "00"}}, {"Make", {"010f", 2, 0, ""}},
      {"Model", {"0110", 2, 0, ""}},       {"Software", {"0131", 2, 0, ""}},
      {"XResolution", {"011a", 5, 1, ""}}, {"YResolution", {"011b", 5, 1, ""}},
  };
  subIFDTagFormatDict_ = {
      {"ColorSpace", {"a001", 3, 1, ""}},          {"DateTimeDigitized", {"9004", 2, 20, "00"}},
      {"DateTimeOriginal", {"9003", 2, 20, "00"}}, {"ExposureMode", {"a402", 3, 1, ""}},
      {"ExposureProgram", {"8822", 3, 1, ""}},     {"Flash", {"9209", 3, 1, ""}},
      {"FocalLenIn35mmFilm", {"a405", 3, 1, ""}},  {"MeteringMode", {"9207", 3, 1, ""}},
      {"PixelXDimension", {"a002", 4, 1, ""}},     {"PixelYDimension", {"a003", 4, 1, ""}},
      {"SceneType", {"a301", 3, 1, ""}},           {"SensingMethod", {"a217", 3, 1, ""}},
      {"WhiteBalance", {"a403", 3, 1, ""}},
  };
  exifOffsetFormat_ = {"8769", 4, 1, ""};
}

std::optional<std::string> OVNJpegHeaderWriter::createExifAPP1(
    const nlohmann::json& imageProperties) const {
  static const nlohmann::json kEmpty = nlohmann::json::object();
  // A missing or non-object section reads as an empty object, so its directory has no entries.
  // IFD0 still gets the Exif offset entry.
  auto section = [&](const char* key) -> const nlohmann::json& {
    if (!imageProperties.is_object()) return kEmpty;
    auto it = imageProperties.find(key);
    return it != imageProperties.end() && it->is_object() ? *it : kEmpty;
  };
  uint32_t offset = 0;
  std::string ifd0 = createExifIFDFromDict(section("{TIFF}"), ifd0TagFormatDict_, true, offset);
  std::string subIfd =
      createExifIFDFromDict(section("{Exif}"), subIFDTagFormatDict_, false, offset);
  // The 16 covers the 2-byte length field and the 14 fixed bytes written after it. The length
  // counts bytes, so hex sizes are halved.
  size_t length = (ifd0.size() + subIfd.size()) / 2 + 16;
  // A segment's length field is 16 bits, so longer data cannot be framed and nothing is returned.
  if (length > kMaxSegmentLength) return std::nullopt;
  return "ffe1" + formattedHexStringFromDecimalNumber(length, 4) + "457869660000" + "4d4d002a" +
         "00000008" + ifd0 + subIfd;
}

std::string OVNJpegHeaderWriter::createExifIFDFromDict(const nlohmann::json& properties,
                                                       const FormatDict& formats, bool isIFD0,
                                                       uint32_t& currentDataOffset) const {
  struct Entry {
    std::string tag, head, value;
  };
  std::vector<Entry> entries;
  if (properties.is_object()) {
    for (const auto& [name, value] : properties.items()) {
      auto it = formats.find(name);
      if (it == formats.end()) continue;
      // Names without a template in this table are skipped, so keys meant for the other directory
      // never leak in.
      std::string data = createIFDElementDataWithFormat(it->second, value);
      if (auto head = createIFDElement(name, &it->second, value)) {
        entries.push_back({it->second.tag, *head, std::move(data)});
      }
    }
  }
  // TIFF readers expect a directory's entries in ascending tag order.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return numericFromHexString(a.tag) < numericFromHexString(b.tag);
  });

  // Values stored out of line start right after the directory. IFD0 adds 26 bytes: the 8-byte TIFF
  // header, the 2-byte count, its extra Exif-offset entry (12) and the 4-byte next-IFD pointer.
  // The sub-IFD adds only the count and the pointer (6).
  uint64_t dataAddress = uint64_t{currentDataOffset} + 12 * entries.size() + (isIFD0 ? 26 : 6);
  std::string entriesText, dataText;
  for (const Entry& entry : entries) {
    // A value longer than 4 bytes (8 hex digits) cannot sit in the entry. The entry holds its
    // offset instead, and the value is appended after the directory.
    if (entry.value.size() > 8) {
      entriesText += entry.head + formattedHexStringFromDecimalNumber(dataAddress, 8);
      dataText += entry.value;
      dataAddress += entry.value.size() / 2;
    } else {
      entriesText += entry.head + entry.value;
    }
  }
  size_t count = entries.size();
  if (isIFD0) {
    appendExifOffsetTagTo(entriesText,
                          static_cast<uint32_t>(entriesText.size() / 2 + dataText.size() / 2 + 26));
    ++count;
  }
  // Saturates instead of wrapping if the running offset ever passes 32 bits.
  currentDataOffset = static_cast<uint32_t>(std::min<uint64_t>(dataAddress, UINT32_MAX));
  // Layout: entry count, entries, a zero next-IFD pointer, then the out-of-line values.
  return formattedHexStringFromDecimalNumber(count, 4) + entriesText + "00000000" + dataText;
}

std::optional<std::string> OVNJpegHeaderWriter::createIFDElement(
    const std::string& /*name*/, const TagFormat* format, const nlohmann::json& elementData) const {
  if (!format) return std::nullopt;
  uint64_t count = format->count;
  if (count == 0) {
    // Text is counted in UTF-8 bytes, as it is stored.
    count = uint64_t{typeSize(format->type)} * valueText(elementData).size();
  }
  return format->tag + formatNumberWithLeadingZeroes(format->type, 4) +
         formattedHexStringFromDecimalNumber(count, 8);
}

std::string OVNJpegHeaderWriter::createIFDElementDataWithFormat(const TagFormat& format,
                                                                const nlohmann::json& data) const {
  switch (format.type) {
    case 2: {
      std::string text = valueText(data);
      // Date fields are cut or padded with spaces to 19 characters, so with the "00" terminator
      // they are exactly the 20 bytes the template counts.
      if (format.count == 20) {
        text.resize(kDateLength, ' ');
      }
      std::string hex;
      for (unsigned char c : text) hex += formattedHexStringFromDecimalNumber(c, 2);
      hex += format.terminator;
      // Short text is padded with zeros to 4 bytes so it fills the inline value field.
      if (hex.size() < 8) hex.append(8 - hex.size(), '0');
      return hex;
    }
    case 3: {
      // A 16-bit value fills the first two bytes of the 4-byte field; the "0000" fills the rest.
      int64_t value = std::clamp<int64_t>(platform::integerValue(data), 0, 0xffff);
      return formattedHexStringFromDecimalNumber(static_cast<uint64_t>(value), 4) + "0000";
    }
    case 4: {
      int64_t value = std::clamp<int64_t>(platform::integerValue(data), 0, UINT32_MAX);
      return formattedHexStringFromDecimalNumber(static_cast<uint64_t>(value), 8);
    }
    case 5: {
      uint32_t numerator = 0, denominator = 1;
      // A rational is 8 bytes, so it is always stored out of line.
      decimalToUnsignedRational(platform::doubleValue(data), numerator, denominator);
      return formattedHexStringFromDecimalNumber(numerator, 8) +
             formattedHexStringFromDecimalNumber(denominator, 8);
    }
    default:
      return valueText(data);
  }
}

void OVNJpegHeaderWriter::appendExifOffsetTagTo(std::string& directory, uint32_t offset) const {
  directory += exifOffsetFormat_.tag + formatNumberWithLeadingZeroes(exifOffsetFormat_.type, 4) +
               formattedHexStringFromDecimalNumber(exifOffsetFormat_.count, 8) +
               formattedHexStringFromDecimalNumber(offset, 8);
}

void OVNJpegHeaderWriter::decimalToUnsignedRational(double value, uint32_t& numerator,
                                                    uint32_t& denominator) {
  // An unsigned rational holds neither a sign nor NaN; values past its range saturate.
  if (!(value > 0)) {
    numerator = 0;
    denominator = 1;
    return;
  }
  // At 2^32 and above the numerator cannot hold the value.
  if (value >= 4294967296.0) {
    numerator = UINT32_MAX;
    denominator = 1;
    return;
  }
  std::vector<uint32_t> terms;
  // Example 0.75: the terms are [0, 1, 3]. The step from 1/0.333... gives 2.999..., which the
  // tolerance rounds up to 3. Expanding gives 3/4.
  continuedFraction(value, terms, 8);
  expandContinuedFraction(terms, numerator, denominator);
}

void OVNJpegHeaderWriter::continuedFraction(double value, std::vector<uint32_t>& fractionList,
                                            int horizon) {
  // A remainder below this is floating-point noise (0.3 leaves 2.7e-15 after two terms); a
  // term past 32 bits cannot be expanded and says the same.
  constexpr double kTolerance = 1e-9;
  int64_t intComponent = 0;
  double remainder = 0;
  splitDouble(value, intComponent, remainder);
  // Noise can also fall just short of the next whole number (1 / 0.333... is 2.9999...).
  if (1 - remainder < kTolerance) {
    ++intComponent;
    remainder = 0;
  }
  fractionList.push_back(static_cast<uint32_t>(std::clamp<int64_t>(intComponent, 0, UINT32_MAX)));
  // The term is pushed before this check, so the list can hold horizon + 1 terms.
  if (remainder < kTolerance || static_cast<int>(fractionList.size()) > horizon) return;
  double next = 1 / remainder;
  // The next term would not fit in 32 bits, so the terms so far stand.
  if (next >= 4294967296.0) return;
  continuedFraction(next, fractionList, horizon);
}

void OVNJpegHeaderWriter::expandContinuedFraction(const std::vector<uint32_t>& fractionList,
                                                  uint32_t& numerator, uint32_t& denominator) {
  if (fractionList.empty()) {
    numerator = 0;
    denominator = 1;
    return;
  }
  // The longest prefix of the terms whose fraction fits 32 bits: later terms only refine it.
  for (size_t length = fractionList.size(); length > 0; --length) {
    uint64_t n = fractionList[length - 1], d = 1;
    bool fits = true;
    // Folds from the last term back: n becomes a_i * n + d and d becomes the old n. For [0, 1, 3],
    // n/d goes 3/1, then 4/3, then 3/4.
    for (size_t i = length - 1; i-- > 0;) {
      uint64_t next = uint64_t{fractionList[i]} * n + d;
      d = n;
      n = next;
      if (n > UINT32_MAX) {
        fits = false;
        break;
      }
    }
    if (fits) {
      numerator = static_cast<uint32_t>(n);
      denominator = static_cast<uint32_t>(d);
      return;
    }
  }
  numerator = UINT32_MAX;
  denominator = 1;
}

void OVNJpegHeaderWriter::splitDouble(double value, int64_t& intComponent, double& floatRemainder) {
  double whole = std::trunc(value);
  // Whole parts outside the int32 to uint32 range are clamped; the remainder still uses the
  // unclamped whole part.
  intComponent = static_cast<int64_t>(std::clamp(whole, -2147483648.0, 4294967295.0));
  floatRemainder = value - whole;
}

std::string OVNJpegHeaderWriter::formattedHexStringFromDecimalNumber(uint64_t number, int places) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  do {
    // Digits are built from the lowest nibble up; the do loop makes zero give "0".
    text.insert(text.begin(), kDigits[number & 0xf]);
    number >>= 4;
  } while (number != 0);
  // Padding only: a number needing more digits than `places` keeps them all.
  if (static_cast<int>(text.size()) < places) text.insert(0, places - text.size(), '0');
  return text;
}

std::string OVNJpegHeaderWriter::formatNumberWithLeadingZeroes(int64_t number, int places) {
  // The sign goes in front of the padding: -7 with 3 places gives "-007". Used for field types,
  // where 5 gives "0005", which reads as the same hex value.
  std::string text = std::to_string(number < 0 ? -number : number);
  if (static_cast<int>(text.size()) < places) text.insert(0, places - text.size(), '0');
  return number < 0 ? "-" + text : text;
}

std::string OVNJpegHeaderWriter::hexStringFromData(const std::vector<uint8_t>& data) {
  if (data.size() < 2) return {};
  return platform::format("%02x%02x", data[0], data[1]);
}

uint64_t OVNJpegHeaderWriter::numericFromHexString(const std::string& text) {
  uint64_t value = 0;
  for (char c : text) {
    int digit = hexDigit(c);
    if (digit < 0) break;
    value = value << 4 | static_cast<uint64_t>(digit);
  }
  return value;
}

std::vector<uint8_t> OVNJpegHeaderWriter::spliceExifBlockIntoJpeg(
    const std::vector<uint8_t>& jpeg, const std::string& exifBlock) const {
  // A non-hex or malformed block leaves the JPEG untouched.
  auto block = bytesFromHex(exifBlock);
  // The block must be one APP1 segment whose length field matches its bytes.
  if (!block || block->size() < 4 || (*block)[0] != 0xff || (*block)[1] != 0xe1 ||
      bigEndian16(block->data() + 2) != block->size() - 2) {
    return jpeg;
  }
  // The data must start with the SOI marker, which is copied straight across.
  if (jpeg.size() < 2 || jpeg[0] != 0xff || jpeg[1] != 0xd8) return jpeg;

  std::vector<uint8_t> out;
  out.reserve(jpeg.size() + block->size());
  out.insert(out.end(), jpeg.begin(), jpeg.begin() + 2);
  size_t pos = 2;
  bool replaced = false;
  // Walk the marker segments up to the start of scan; entropy-coded data is copied as is.
  while (pos < jpeg.size()) {
    // Every segment must begin with 0xff; anything else stops the walk and returns the input.
    if (jpeg[pos] != 0xff) return jpeg;
    size_t markerPos = pos;
    while (pos < jpeg.size() && jpeg[pos] == 0xff) ++pos;  // fill bytes
    if (pos >= jpeg.size()) return jpeg;
    uint8_t marker = jpeg[pos++];
    // From start of scan or end of image onward the rest is copied byte for byte. A JPEG that had
    // no Exif segment comes back unchanged, so none is added.
    if (marker == 0xda || marker == 0xd9) {
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(markerPos), jpeg.end());
      return replaced ? out : jpeg;
    }
    // These markers have no length field and are copied alone.
    if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7) || marker == 0x00) {
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(markerPos),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(pos));
      continue;
    }
    if (pos + 2 > jpeg.size()) return jpeg;
    size_t length = bigEndian16(jpeg.data() + pos);
    // The length counts its own two bytes, so it can't be below 2 or run past the data.
    if (length < 2 || pos + length > jpeg.size()) return jpeg;
    size_t end = pos + length;
    // Only APP1 segments whose payload begins with the Exif header are replaced; other APP1
    // segments are kept. Several Exif segments each get their own copy of the block.
    if (marker == 0xe1 && isExifPayload(jpeg.data() + pos + 2, length - 2)) {
      out.insert(out.end(), block->begin(), block->end());
      replaced = true;
    } else {
      out.insert(out.end(), jpeg.begin() + static_cast<std::ptrdiff_t>(markerPos),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    }
    pos = end;
  }
  return replaced ? out : jpeg;
}
