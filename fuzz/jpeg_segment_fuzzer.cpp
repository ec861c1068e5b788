// Any bytes, taken as JPEG data: splicing an Exif segment in walks the segments within the
// data's bounds and answers either the data unchanged or the data with exactly the new
// segment in place of old APP1 segments, nothing else changed; the
// image I/O reads (and merges) the metadata without crashing. The first byte picks how the
// rest splits into the JPEG and the segment text.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/ImageIO.h"
#include "plugins/camera/OVNJpegHeaderWriter.h"

namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The text's bytes, two hex digits each; a last single character does not count.
std::optional<std::vector<uint8_t>> hexBytes(const std::string& text) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < text.size(); i += 2) {
    int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

// Whether `out` is `in` with one or more of its APP1 segments (with the fill bytes before
// their marker) each replaced by exactly `segment`, and nothing else changed.
bool isInputWithTheSegment(const std::vector<uint8_t>& in, const std::vector<uint8_t>& out,
                           const std::vector<uint8_t>& segment) {
  size_t i = 0, j = 0, replaced = 0;
  while (i < in.size() || j < out.size()) {
    bool segmentHere = j + segment.size() <= out.size() &&
                       std::equal(segment.begin(), segment.end(), out.begin() + j);
    if (segmentHere && i < in.size() && in[i] == 0xff) {
      size_t k = i;
      while (k < in.size() && in[k] == 0xff) ++k;
      if (k + 3 <= in.size() && in[k] == 0xe1) {
        size_t length = size_t(in[k + 1]) << 8 | in[k + 2];
        if (length >= 2 && k + 1 + length <= in.size()) {
          i = k + 1 + length;
          j += segment.size();
          ++replaced;
          continue;
        }
      }
    }
    if (i >= in.size() || j >= out.size() || in[i] != out[j]) return false;
    ++i;
    ++j;
  }
  return replaced > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const OVNJpegHeaderWriter writer;
  size_t split = data[0] % 4 == 0 ? (size - 1) / 2 : size - 1;
  std::vector<uint8_t> jpeg(data + 1, data + 1 + split);
  std::string block(reinterpret_cast<const char*>(data + 1 + split), size - 1 - split);
  // A well-formed segment, and whatever text came.
  static const std::string segment = *writer.createExifAPP1(
      {{"{TIFF}", {{"Make", "fuzz"}, {"XResolution", 72}}}, {"{Exif}", {{"ColorSpace", 1}}}});
  for (const std::string& text : {segment, block}) {
    std::vector<uint8_t> out = writer.spliceExifBlockIntoJpeg(jpeg, text);
    if (out == jpeg) continue;
    // Changed data holds exactly the new segment in place of old ones, and only when the
    // text was one well-formed segment.
    auto bytes = hexBytes(text);
    if (!bytes || !isInputWithTheSegment(jpeg, out, *bytes)) __builtin_trap();
  }
  (void)platform::ImageIO::properties(jpeg);
  (void)platform::ImageIO::mergeProperties(jpeg, {{"Orientation", 6}});
  return 0;
}
