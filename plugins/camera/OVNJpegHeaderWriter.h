#pragma once

// Builds an Exif APP1 segment from image properties ({"{TIFF}": {...}, "{Exif}": {...}}) as
// lower-case hex text, two digits a byte, and splices such a segment into JPEG data in place
// of the Exif segment it has.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

class OVNJpegHeaderWriter {
 public:
  // One tag's template: tag as four hex digits, TIFF field type, count (0: from the value),
  // and a terminator appended to text values.
  struct TagFormat {
    std::string tag;
    int type = 0;
    uint32_t count = 0;
    std::string terminator;
  };
  using FormatDict = std::map<std::string, TagFormat>;

  OVNJpegHeaderWriter();

  const FormatDict& IFD0TagFormatDict() const { return ifd0TagFormatDict_; }
  const FormatDict& SubIFDTagFormatDict() const { return subIFDTagFormatDict_; }

  // The APP1 segment for the properties; nothing when it would not fit a segment (65,535
  // bytes of length).
  std::optional<std::string> createExifAPP1(const nlohmann::json& imageProperties) const;
  // The JPEG with every Exif APP1 segment replaced by the segment; the data unchanged when
  // it is not a JPEG whose segments can be walked, has no Exif segment, or the segment text
  // is not one well-formed APP1 segment in hex.
  std::vector<uint8_t> spliceExifBlockIntoJpeg(const std::vector<uint8_t>& jpeg,
                                               const std::string& exifBlock) const;

  // One directory. `currentDataOffset` comes in as where the directory starts (from the TIFF
  // header) and goes out as where the next one starts.
  std::string createExifIFDFromDict(const nlohmann::json& properties, const FormatDict& formats,
                                    bool isIFD0, uint32_t& currentDataOffset) const;
  // The 8-byte head of an entry (tag, type, count) for the value; nothing without a
  // template.
  std::optional<std::string> createIFDElement(const std::string& name, const TagFormat* format,
                                              const nlohmann::json& elementData) const;
  // The encoded value.
  std::string createIFDElementDataWithFormat(const TagFormat& format,
                                             const nlohmann::json& data) const;
  void appendExifOffsetTagTo(std::string& directory, uint32_t offset) const;

  static void decimalToUnsignedRational(double value, uint32_t& numerator, uint32_t& denominator);
  // Continued-fraction terms of the value: at most horizon + 1 of them.
  static void continuedFraction(double value, std::vector<uint32_t>& fractionList, int horizon);
  static void expandContinuedFraction(const std::vector<uint32_t>& fractionList,
                                      uint32_t& numerator, uint32_t& denominator);
  static void splitDouble(double value, int64_t& intComponent, double& floatRemainder);

  static std::string formattedHexStringFromDecimalNumber(uint64_t number, int places);
  static std::string formatNumberWithLeadingZeroes(int64_t number, int places);
  // The first two bytes as four hex digits.
  static std::string hexStringFromData(const std::vector<uint8_t>& data);
  // The hex number the text holds (0 when it holds none).
  static uint64_t numericFromHexString(const std::string& text);

 private:
  FormatDict ifd0TagFormatDict_;
  FormatDict subIFDTagFormatDict_;
  TagFormat exifOffsetFormat_;
};
