// Any bytes, taken as JPEG data: splicing an Exif segment in walks the segments within the
// data's bounds and answers either the data unchanged or data holding the new segment; the
// image I/O reads (and merges) the metadata without crashing. The first byte picks how the
// rest splits into the JPEG and the segment text.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/media/ImageIO.h"
#include "plugins/camera/OVNJpegHeaderWriter.h"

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
    if (out != jpeg && out.size() < 2) __builtin_trap();
  }
  (void)platform::ImageIO::properties(jpeg);
  (void)platform::ImageIO::mergeProperties(jpeg, {{"Orientation", 6}});
  return 0;
}
