/*
 * Checks the Exif writer from its smallest pieces up: hex and number formatting, encoding of
 * single entries and their data, rational approximation, directory building and the whole APP1
 * segment, each against exact hex strings. The splicing tests turn hex into bytes and check two
 * things: only the Exif APP1 segment ahead of the scan is replaced, and malformed input comes back
 * unchanged. The last two tests build a segment from one full property set and splice it into a
 * real JPEG that already has an Exif block. Exiv2 and exiftool then read the result back.
 */
#include <gtest/gtest.h>

#include <exiv2/exiv2.hpp>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/foundation/Sandbox.h"
#include "platform/ui/Image.h"
#include "plugins/camera/OVNJpegHeaderWriter.h"

namespace {

using json = nlohmann::json;

// "ffe1", the length, "Exif\0\0", the big-endian TIFF header and the first directory's offset.
std::string segment(const std::string& lengthHex, const std::string& directories) {
  // Offsets inside the segment count from the TIFF header, so the first directory sits at 8, right
  // after the header's eight bytes.
  return "ffe1" + lengthHex + "457869660000" + "4d4d002a" + "00000008" + directories;
}

// Worked length: IFD0 is 2 + 2×12 + 4 = 30 bytes and ends at 38. The empty Exif directory adds 6,
// for 44 bytes of TIFF data. The 6-byte Exif header and the 2-byte length field itself bring this
// to 52, which is 0x34.
TEST(OVNJpegHeaderWriterTest, BuildsTheSegmentOfAShortText) {
  OVNJpegHeaderWriter writer;
  // IFD0: two entries (Make inline, the Exif offset 38), no next directory; an empty Exif
  // directory at 38.
  EXPECT_EQ(writer.createExifAPP1({{"{TIFF}", {{"Make", "ab"}}}}), segment("0034",
                                                                           "0002"
                                                                           "010f000200000002"
                                                                           "61620000"
                                                                           "8769000400000001"
                                                                           "00000026"
                                                                           "00000000"
                                                                           "0000"
                                                                           "00000000"));
}

// XResolution takes eight bytes, more than an entry's four-byte value holds, so its entry carries
// the offset 38 instead. The Exif directory then starts at 38 + 8 = 46 (0x2e) and is 2 + 12 + 4 =
// 18 bytes long. That gives 64 bytes of TIFF data and a length of 64 + 8 = 72, which is 0x48.
TEST(OVNJpegHeaderWriterTest, PutsLongValuesInTheDataArea) {
  OVNJpegHeaderWriter writer;
  // XResolution's eight bytes go to 38, after the directory; the Exif directory follows them.
  EXPECT_EQ(
      writer.createExifAPP1({{"{TIFF}", {{"XResolution", 72}}}, {"{Exif}", {{"ColorSpace", 1}}}}),
      segment("0048",
              "0002"
              "011a000500000001"
              "00000026"
              "8769000400000001"
              "0000002e"
              "00000000"
              "0000004800000001"
              "0001"
              "a001000300000001"
              "00010000"
              "00000000"));
}

// The date is 19 characters plus a terminating zero, which makes the count of 20 (0x14) in the
// entry head.
TEST(OVNJpegHeaderWriterTest, WritesDatesAsTwentyBytes) {
  OVNJpegHeaderWriter writer;
  const auto& format = writer.IFD0TagFormatDict().at("DateTime");
  std::string date = "2026:12:13 20:30:00";
  std::string hex;
  // Each character becomes two hex digits, so with the zero byte the expected data is 40 digits.
  for (char c : date) hex += OVNJpegHeaderWriter::formattedHexStringFromDecimalNumber(c, 2);
  EXPECT_EQ(writer.createIFDElementDataWithFormat(format, date), hex + "00");
  EXPECT_EQ(writer.createIFDElement("DateTime", &format, date), "0132000200000014");
  // Too long is cut, too short padded, so the count of 20 holds.
  EXPECT_EQ(writer.createIFDElementDataWithFormat(format, date + " extra"), hex + "00");
  // A four-character input still yields 40 hex digits, that is 20 bytes.
  EXPECT_EQ(writer.createIFDElementDataWithFormat(format, "2026").size(), 40u);
}

// Values up to four bytes are padded to four, so "ab" becomes 61620000. The five-character
// Software string and the eight-byte rational are not padded here, since a larger value's data is
// written outside the entry.
TEST(OVNJpegHeaderWriterTest, EncodesEachType) {
  OVNJpegHeaderWriter writer;
  const auto& ifd0 = writer.IFD0TagFormatDict();
  const auto& sub = writer.SubIFDTagFormatDict();
  struct Case {
    const OVNJpegHeaderWriter::TagFormat& format;
    json value;
    std::string head, data;
  };
  const Case cases[] = {
      {ifd0.at("Make"), "ab", "010f000200000002", "61620000"},
      // Counted in UTF-8 bytes: "é" is two.
      {ifd0.at("Model"), "\xc3\xa9", "0110000200000002", "c3a90000"},
      {ifd0.at("Software"), "abcde", "0131000200000005", "6162636465"},
      {ifd0.at("XResolution"), 72, "011a000500000001", "0000004800000001"},
      {sub.at("ColorSpace"), 1, "a001000300000001", "00010000"},
      {sub.at("PixelXDimension"), 1600, "a002000400000001", "00000640"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writer.createIFDElement("", &c.format, c.value), c.head) << c.value;
    EXPECT_EQ(writer.createIFDElementDataWithFormat(c.format, c.value), c.data) << c.value;
  }
  // Without a format no entry is produced, whatever the name.
  EXPECT_EQ(writer.createIFDElement("Unknown", nullptr, 1), std::nullopt);
}

// The terms are the continued-fraction expansion of the value. For 1.75 = 1 + 1/(1 + 1/3) they are
// 1, 1, 3, which fold back to 7/4. For 0.3 = 1/(3 + 1/3) they are 0, 3, 3, giving 3/10.
TEST(OVNJpegHeaderWriterTest, ApproximatesRationals) {
  struct Case {
    double value;
    std::vector<uint32_t> terms;
    uint32_t numerator, denominator;
  };
  const Case cases[] = {
      {0.5, {0, 2}, 1, 2},     {72.5, {72, 2}, 145, 2}, {72, {72}, 72, 1},
      {0.3, {0, 3, 3}, 3, 10}, {1.75, {1, 1, 3}, 7, 4}, {1.0 / 3, {0, 3}, 1, 3},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> terms;
    OVNJpegHeaderWriter::continuedFraction(c.value, terms, 8);
    EXPECT_EQ(terms, c.terms) << c.value;
    // n and d start at zero, so a call that left them untouched fails the check instead of passing
    // on leftover values.
    uint32_t n = 0, d = 0;
    OVNJpegHeaderWriter::decimalToUnsignedRational(c.value, n, d);
    EXPECT_EQ(n, c.numerator) << c.value;
    EXPECT_EQ(d, c.denominator) << c.value;
  }
}

TEST(OVNJpegHeaderWriterTest, LeavesUnknownNamesOutAndSortsByTag) {
  OVNJpegHeaderWriter writer;
  uint32_t offset = 100;
  // Listed by name, the entries would be ColorSpace, ExposureMode, Flash; by tag Flash
  // (9209) comes first.
  std::string directory = writer.createExifIFDFromDict(
      {{"ColorSpace", 1}, {"Flash", 16}, {"ExposureMode", 0}, {"Unknown", 7}},
      writer.SubIFDTagFormatDict(), false, offset);
  // The unknown name is dropped, so the count is three, not four.
  EXPECT_EQ(directory,
            "0003"
            "9209000300000001"
            "00100000"
            "a001000300000001"
            "00010000"
            "a402000300000001"
            "00000000"
            "00000000");
  // The offset moves past the directory: 2 bytes for the count, 12 per entry and 4 for the
  // next-directory offset, so 42 here.
  EXPECT_EQ(offset, 100u + 3 * 12 + 6);
}

TEST(OVNJpegHeaderWriterTest, RefusesASegmentOverItsLimit) {
  OVNJpegHeaderWriter writer;
  // 70000 characters push the segment past what its 16-bit length field can state, so no segment
  // is returned.
  EXPECT_EQ(writer.createExifAPP1({{"{TIFF}", {{"Make", std::string(70000, 'a')}}}}), std::nullopt);
}

TEST(OVNJpegHeaderWriterTest, FormatsNumbers) {
  EXPECT_EQ(OVNJpegHeaderWriter::formattedHexStringFromDecimalNumber(255, 4), "00ff");
  // The width is a minimum: a value that needs five digits keeps all five.
  EXPECT_EQ(OVNJpegHeaderWriter::formattedHexStringFromDecimalNumber(0x12345, 4), "12345");
  EXPECT_EQ(OVNJpegHeaderWriter::formatNumberWithLeadingZeroes(5, 4), "0005");
  EXPECT_EQ(OVNJpegHeaderWriter::hexStringFromData({0xff, 0xe1, 0x00}), "ffe1");
  EXPECT_EQ(OVNJpegHeaderWriter::numericFromHexString("ffe1"), 0xffe1u);
}

// --- Splicing ---

std::vector<uint8_t> bytes(const std::string& hex) {
  // Reads the text two hex digits at a time. A lone final digit is dropped, and a pair std::stoi
  // cannot parse throws.
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

const std::string kSoi = "ffd8";
const std::string kExif = "ffe1000a457869660000aabb";  // an old Exif segment
const std::string kXmp = "ffe10008687474703a2f";       // APP1 that is not Exif ("http:/")
const std::string kApp0 = "ffe00006aabbccdd";
// The bytes after SOS hold an APP1 marker and EOI that every expected output keeps, so the search
// for the Exif segment has to stop at SOS.
const std::string kScan =
    "ffda0004aabb"
    "ffe10000ffd9";                               // scan data may hold anything
// Its length of 0x0008 covers the two length bytes and the six header bytes, making it a
// well-formed block for the splice to accept.
const std::string kNew = "ffe10008457869660000";  // the new segment

TEST(OVNJpegHeaderWriterTest, SplicesInPlaceOfTheExifSegment) {
  OVNJpegHeaderWriter writer;
  struct Case {
    const char* name;
    std::string jpeg, block, expected;
  };
  // Only the Exif APP1 is replaced. A non-Exif APP1 before it stays, and the 0xff fill byte before
  // the odd-offset segment is absent from the expected output. These cases return the input
  // unchanged: no Exif segment, a length running past the end, a non-hex block, a block whose
  // length field says 9 for 8 bytes, and a file without SOI. A file that ends before SOS still has
  // its segment replaced.
  const Case cases[] = {
      {"right after SOI", kSoi + kExif + kApp0 + kScan, kNew, kSoi + kNew + kApp0 + kScan},
      {"after APP0, at an odd offset", kSoi + kApp0 + "ff" + kExif + kScan, kNew,
       kSoi + kApp0 + kNew + kScan},
      {"XMP stays", kSoi + kXmp + kExif + kScan, kNew, kSoi + kXmp + kNew + kScan},
      {"no Exif segment", kSoi + kApp0 + kScan, kNew, kSoi + kApp0 + kScan},
      {"length past the end", kSoi + "ffe1ff00457869660000", kNew, kSoi + "ffe1ff00457869660000"},
      {"not hex", kSoi + kExif + kScan, "ffe10008zz", kSoi + kExif + kScan},
      {"block length wrong", kSoi + kExif + kScan, "ffe10009457869660000", kSoi + kExif + kScan},
      {"not a JPEG", kExif + kScan, kNew, kExif + kScan},
      {"truncated before SOS", kSoi + kExif, kNew, kSoi + kNew},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(writer.spliceExifBlockIntoJpeg(bytes(c.jpeg), c.block), bytes(c.expected)) << c.name;
  }
}

// --- Read back by independent readers ---

const json kFullProperties = {
    {"{TIFF}",
     {{"DateTime", "2026:12:13 20:30:00"},
      {"Make", "Orvane"},
      {"Model", "Test card"},
      {"Software", "orvane-shell"},
      {"XResolution", 72},
      {"YResolution", 72.5}}},
    {"{Exif}",
     {{"ColorSpace", 1},
      {"DateTimeDigitized", "2026:12:13 20:30:01"},
      {"DateTimeOriginal", "2026:12:13 20:30:02"},
      {"ExposureMode", 0},
      {"ExposureProgram", 2},
      {"Flash", 16},
      {"FocalLenIn35mmFilm", 28},
      {"MeteringMode", 5},
      {"PixelXDimension", 1600},
      {"PixelYDimension", 1200},
      {"SceneType", 1},
      {"SensingMethod", 2},
      {"WhiteBalance", 0}}},
};

// A real JPEG with an Exif segment of its own to replace.
std::vector<uint8_t> cameraJpeg() {
  // Encodes an 8×6 image and has Exiv2 write an Exif block with Make set to Old, so the splice has
  // a real segment to replace.
  auto image = platform::Image::create({8, 6});
  auto jpeg = image->jpegData(0.9);
  EXPECT_TRUE(jpeg);
  auto exiv = Exiv2::ImageFactory::open(jpeg->data(), static_cast<long>(jpeg->size()));
  exiv->readMetadata();
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = "Old";
  exiv->setExifData(exif);
  exiv->writeMetadata();
  Exiv2::BasicIo& io = exiv->io();
  // Rewinds before reading so the buffer holds the whole rewritten file from its first byte.
  io.seek(0, Exiv2::BasicIo::beg);
  Exiv2::DataBuf buf = io.read(static_cast<long>(io.size()));
  return std::vector<uint8_t>(buf.pData_, buf.pData_ + buf.size_);
}

// Expected ASCII counts leave out the terminating zero for names (Orvane is 6) but include it for
// dates (20), as in the encoding tests. YResolution 72.5 comes back as 145/2 through the rational
// approximation.
TEST(OVNJpegHeaderWriterTest, FullDictionariesReadBackWithExiv2) {
  OVNJpegHeaderWriter writer;
  auto block = writer.createExifAPP1(kFullProperties);
  ASSERT_TRUE(block);
  std::vector<uint8_t> jpeg = writer.spliceExifBlockIntoJpeg(cameraJpeg(), *block);
  auto exiv = Exiv2::ImageFactory::open(jpeg.data(), static_cast<long>(jpeg.size()));
  exiv->readMetadata();
  const Exiv2::ExifData& exif = exiv->exifData();
  struct Tag {
    const char* key;
    Exiv2::TypeId type;
    long count;
    std::string value;
  };
  const Tag tags[] = {
      {"Exif.Image.DateTime", Exiv2::asciiString, 20, "2026:12:13 20:30:00"},
      {"Exif.Image.Make", Exiv2::asciiString, 6, "Orvane"},
      {"Exif.Image.Model", Exiv2::asciiString, 9, "Test card"},
      {"Exif.Image.Software", Exiv2::asciiString, 12, "orvane-shell"},
      {"Exif.Image.XResolution", Exiv2::unsignedRational, 1, "72/1"},
      {"Exif.Image.YResolution", Exiv2::unsignedRational, 1, "145/2"},
      {"Exif.Photo.ColorSpace", Exiv2::unsignedShort, 1, "1"},
      {"Exif.Photo.DateTimeDigitized", Exiv2::asciiString, 20, "2026:12:13 20:30:01"},
      {"Exif.Photo.DateTimeOriginal", Exiv2::asciiString, 20, "2026:12:13 20:30:02"},
      {"Exif.Photo.ExposureMode", Exiv2::unsignedShort, 1, "0"},
      {"Exif.Photo.ExposureProgram", Exiv2::unsignedShort, 1, "2"},
      {"Exif.Photo.Flash", Exiv2::unsignedShort, 1, "16"},
      {"Exif.Photo.FocalLengthIn35mmFilm", Exiv2::unsignedShort, 1, "28"},
      {"Exif.Photo.MeteringMode", Exiv2::unsignedShort, 1, "5"},
      {"Exif.Photo.PixelXDimension", Exiv2::unsignedLong, 1, "1600"},
      {"Exif.Photo.PixelYDimension", Exiv2::unsignedLong, 1, "1200"},
      {"Exif.Photo.SceneType", Exiv2::unsignedShort, 1, "1"},
      {"Exif.Photo.SensingMethod", Exiv2::unsignedShort, 1, "2"},
      {"Exif.Photo.WhiteBalance", Exiv2::unsignedShort, 1, "0"},
  };
  for (const Tag& tag : tags) {
    auto it = exif.findKey(Exiv2::ExifKey(tag.key));
    ASSERT_NE(it, exif.end()) << tag.key;
    EXPECT_EQ(it->typeId(), tag.type) << tag.key;
    EXPECT_EQ(it->count(), tag.count) << tag.key;
    std::string value = it->toString();
    // Only the first tag.value.size() characters are compared, so anything Exiv2 prints after them
    // is ignored.
    EXPECT_EQ(value.substr(0, tag.value.size()), tag.value) << tag.key;
  }
}

TEST(OVNJpegHeaderWriterTest, FullDictionariesPassExiftoolsValidation) {
  OVNJpegHeaderWriter writer;
  auto block = writer.createExifAPP1(kFullProperties);
  ASSERT_TRUE(block);
  std::vector<uint8_t> jpeg = writer.spliceExifBlockIntoJpeg(cameraJpeg(), *block);
  platform::ScopedTestHome home;
  std::string path = home.path() + "/spliced.jpg";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
  // Needs exiftool on the shell's PATH. stderr is merged into the output so warnings arrive in the
  // same stream.
  std::string command = "exiftool -validate -warning -a '" + path + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[512];
  while (fgets(buffer, sizeof buffer, pipe)) output += buffer;
  // A nonzero exit fails the test and prints whatever exiftool wrote.
  ASSERT_EQ(pclose(pipe), 0) << output;
  std::istringstream lines(output);
  std::string line;
  bool validated = false;
  while (std::getline(lines, line)) {
    // A line starting with Validate shows that validation actually ran. Without one the test fails
    // at the end even if no warning appeared.
    if (line.rfind("Validate", 0) == 0) {
      validated = true;
      continue;
    }
    if (line.rfind("Warning", 0) != 0) continue;
    // Three kinds of warning are tolerated: an odd offset, SceneType stored as int16u, and a
    // missing required tag. Any other warning line fails the test.
    bool allowed = line.find("[minor] Odd offset") != std::string::npos ||
                   (line.find("Non-standard format (int16u)") != std::string::npos &&
                    line.find("SceneType") != std::string::npos) ||
                   line.find("Missing required") != std::string::npos;
    EXPECT_TRUE(allowed) << line;
  }
  EXPECT_TRUE(validated) << output;
}

}  // namespace
