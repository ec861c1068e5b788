// Base map file bytes through the reader: whatever the bytes, no crash, no hang and no
// sanitizer report; a file it refuses says why, and one it takes holds what the tile
// renderer reads without checking: every run of 3 points or more (land) or 2 or more
// (borders), inside the points read and inside its own box.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/maps/BaseMapData.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "basemap reader fuzzer: %s\n", what);
  std::abort();
}

void check(const std::vector<platform::BaseMapRun>& runs, const std::vector<std::int32_t>& points,
           std::uint32_t minPoints) {
  for (const auto& run : runs) {
    if (run.count < minPoints) fail("a run too short to draw");
    if (std::size_t{run.first} + run.count > points.size() / 2) fail("a run past the points");
    for (std::uint32_t i = run.first; i < run.first + run.count; ++i) {
      std::int32_t x = points[2 * std::size_t{i}], y = points[2 * std::size_t{i} + 1];
      if (x < run.minX || x > run.maxX || y < run.minY || y > run.maxY) {
        fail("a point outside its run's box");
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto map = platform::BaseMapData::parse(std::string(reinterpret_cast<const char*>(data), size),
                                          &error);
  if (!map) {
    if (error.empty()) fail("a refusal without a reason");
    return 0;
  }
  if (map->levels().empty()) fail("no level");
  for (const auto& level : map->levels()) {
    check(level.land, map->points(), 3);
    check(level.borders, map->points(), 2);
  }
  return 0;
}
