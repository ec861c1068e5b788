#pragma once

// JPEG files damaged on purpose, made from a sound one: the header still reads, but the
// decode fails outright, as libjpeg stops at a table that a scan or a component names and no
// segment defines.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

// A marker segment of a JPEG file: where its 0xFF is, its marker byte, its whole length.
struct JpegSegment {
  std::size_t at;
  uint8_t marker;
  std::size_t length;
};

// The file's marker segments after SOI, in order, skipping entropy-coded data (and its
// stuffed bytes and restart markers) up to EOI.
inline std::vector<JpegSegment> jpegSegments(const std::vector<uint8_t>& jpeg) {
  std::vector<JpegSegment> out;
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    const uint8_t marker = jpeg[i + 1];
    if (jpeg[i] != 0xFF || marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7)) {
      i += jpeg[i] == 0xFF ? 2 : 1;
      continue;
    }
    if (marker == 0xFF) {  // fill byte
      ++i;
      continue;
    }
    if (marker == 0xD9) break;
    const std::size_t length = 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
    out.push_back({i, marker, length});
    i += length;
  }
  return out;
}

// The file without its quantization tables (every DQT segment left out).
inline std::vector<uint8_t> withoutQuantizationTables(std::vector<uint8_t> jpeg) {
  auto segments = jpegSegments(jpeg);
  for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
    if (it->marker == 0xDB) {
      jpeg.erase(jpeg.begin() + static_cast<std::ptrdiff_t>(it->at),
                 jpeg.begin() + static_cast<std::ptrdiff_t>(it->at + it->length));
    }
  }
  return jpeg;
}

// The file with its last scan naming Huffman tables 3, which no segment defines: the only
// scan of a baseline file, a later scan of a progressive one.
inline std::vector<uint8_t> lastScanNamingMissingHuffmanTables(std::vector<uint8_t> jpeg) {
  const JpegSegment* last = nullptr;
  auto segments = jpegSegments(jpeg);
  for (const JpegSegment& s : segments) {
    if (s.marker == 0xDA) last = &s;
  }
  if (!last) return {};
  const std::size_t components = jpeg[last->at + 4];
  for (std::size_t c = 0; c < components; ++c) jpeg[last->at + 6 + 2 * c] = 0x33;
  return jpeg;
}

}  // namespace testsupport
