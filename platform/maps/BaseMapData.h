#pragma once

// The offline base map's data: Natural Earth's land and the borders between countries at
// three scales, and each country's name and label point, in the file scripts/setup converts
// from npm's world-atlas (scripts/basemap/make-basemap.js says its layout). Read once, whole,
// then only read: safe to share between threads.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"

namespace platform {

// World points (zoom 0) per stored unit.
inline constexpr double kBaseMapUnit = 1.0 / (1 << 22);

// A land ring or a border line: its bounding box and its points in `BaseMapData::points`.
struct BaseMapRun {
  std::int32_t minX = 0, minY = 0, maxX = 0, maxY = 0;
  std::uint32_t first = 0, count = 0;  // in (x, y) pairs
};

struct BaseMapLevel {
  std::vector<BaseMapRun> land;
  std::vector<BaseMapRun> borders;
};

struct BaseMapCountry {
  std::string name;          // English, from the data
  std::uint16_t numericCode;  // ISO 3166 numeric, 0 when the data has none
  Point labelPoint;           // world point
  double area;                // world points squared
};

class BaseMapData {
 public:
  // Nothing, with the reason in `error`, when the file cannot be read or is not a base map.
  static std::shared_ptr<const BaseMapData> read(const std::string& path, std::string* error);
  // The same from the file's bytes; `error` then says what is wrong ("is damaged").
  static std::shared_ptr<const BaseMapData> parse(const std::string& bytes, std::string* error);
  // The file named by the environment variable ORVANE_BASEMAP_FILE, else the one scripts/setup
  // made; read on first use (any thread). Nothing when it is missing or unreadable, which is
  // logged once.
  static std::shared_ptr<const BaseMapData> shared();
  static std::string defaultPath();

  // Coarse (1:110m) to fine (1:10m).
  const std::vector<BaseMapLevel>& levels() const { return levels_; }
  // (x, y) pairs in base map units.
  const std::vector<std::int32_t>& points() const { return points_; }
  const std::vector<BaseMapCountry>& countries() const { return countries_; }

 private:
  std::vector<BaseMapLevel> levels_;
  std::vector<std::int32_t> points_;
  std::vector<BaseMapCountry> countries_;
};

}  // namespace platform
