/*
 * Loads the base map file into one immutable BaseMapData. read pulls the whole file into memory
 * under a size cap and hands the bytes to parse, which walks them with a bounds-checked Reader.
 * The layout is a signature, a level count of 1 to 8, each level's land runs and then its border
 * runs, and last the country records. The points of every run, across all levels, go into one flat
 * array that runs index by pair. Any short read, out-of-range count or point outside its run's box
 * rejects the whole file, and shared does all this once per process for defaultPath.
 */
#include "platform/maps/BaseMapData.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "platform/foundation/Log.h"
#include "platform/maps/MapValues.h"

#ifndef ORVANE_BASEMAP_DEFAULT_FILE
// Empty when the build names no file, which leaves the environment variable as the only source.
#define ORVANE_BASEMAP_DEFAULT_FILE ""
#endif

namespace platform {

namespace {

// Only its first 8 bytes are compared; the terminating null is not part of the file.
constexpr char kMagic[] = "ORVBMAP1";
// Far above the real data (4.7 MB), so a damaged count cannot make a huge allocation.
constexpr std::size_t kMaxFileBytes = 256u << 20;

// Reads little-endian values from the file's bytes; every read checks the bounds.
class Reader {
 public:
  explicit Reader(const std::string& bytes) : p_(bytes.data()), end_(bytes.data() + bytes.size()) {}
  bool ok() const { return ok_; }
  std::size_t remaining() const { return static_cast<std::size_t>(end_ - p_); }
  template <class T>
  T get() {
    // On a short read nothing is consumed, a zero value comes back and ok_ never turns true again,
    // so a caller may make several reads and check ok() once afterwards.
    T v{};
    if (remaining() < sizeof(T)) {
      ok_ = false;
      return v;
    }
    // memcpy rather than a cast, since the read position may sit at any byte alignment.
    std::memcpy(&v, p_, sizeof(T));
    p_ += sizeof(T);
    return v;
  }
  std::string bytes(std::size_t n) {
    if (remaining() < n) {
      ok_ = false;
      return {};
    }
    std::string s(p_, n);
    p_ += n;
    return s;
  }

 private:
  const char* p_;
  const char* end_;
  bool ok_ = true;
};

// A run's points, all inside its box; land rings have 3 points or more, border lines 2, as the
// converter writes them, so the renderer may read a run's first points without checking.
bool readRuns(Reader& in, std::vector<BaseMapRun>& runs, std::vector<std::int32_t>& points,
              std::uint32_t minPoints) {
  auto count = in.get<std::uint32_t>();
  // Each run takes at least 20 bytes.
  if (!in.ok() || count > in.remaining() / 20) return false;
  // The check above bounds this reserve: with 100 bytes left, at most 5 runs are accepted.
  runs.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    BaseMapRun run;
    run.minX = in.get<std::int32_t>(), run.minY = in.get<std::int32_t>();
    run.maxX = in.get<std::int32_t>(), run.maxY = in.get<std::int32_t>();
    run.count = in.get<std::uint32_t>();
    // Each point is two int32 values, 8 bytes, so 80 bytes left allow at most 10 points.
    if (!in.ok() || run.count < minPoints || run.count > in.remaining() / 8) return false;
    // Counted in pairs over the shared array, so a run in a later level starts after every earlier
    // run's points.
    run.first = static_cast<std::uint32_t>(points.size() / 2);
    std::size_t at = points.size();
    points.resize(at + 2 * std::size_t{run.count});
    // Cannot come up short after the count check, so the copy fills exactly the space just added.
    std::string raw = in.bytes(8 * std::size_t{run.count});
    std::memcpy(points.data() + at, raw.data(), raw.size());
    for (std::size_t p = at; p < points.size(); p += 2) {
      if (points[p] < run.minX || points[p] > run.maxX || points[p + 1] < run.minY ||
          points[p + 1] > run.maxY) {
        return false;
      }
    }
    runs.push_back(run);
  }
  return in.ok();
}

}  // namespace

std::shared_ptr<const BaseMapData> BaseMapData::read(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return nullptr;
  };
  std::ifstream file(path, std::ios::binary);
  if (!file) return fail("cannot open " + path);
  file.seekg(0, std::ios::end);
  // A failed tellg gives -1, which becomes a size of 0; parse then rejects the empty bytes at the
  // signature check.
  auto size = static_cast<std::size_t>(std::max<std::streamoff>(file.tellg(), 0));
  if (size > kMaxFileBytes) return fail(path + " is too large for a base map");
  file.seekg(0);
  std::string bytes(size, '\0');
  if (!file.read(bytes.data(), static_cast<std::streamsize>(size))) return fail("cannot read " + path);
  std::string why;
  auto data = parse(bytes, &why);
  // The path is prefixed, giving for example "/data/base.bin is damaged".
  if (!data) return fail(path + " " + why);
  return data;
}

std::shared_ptr<const BaseMapData> BaseMapData::parse(const std::string& bytes, std::string* error) {
  auto fail = [&](const char* why) {
    if (error) *error = why;
    return nullptr;
  };
  if (bytes.size() > kMaxFileBytes) return fail("is too large for a base map");
  auto data = std::make_shared<BaseMapData>();
  Reader in(bytes);
  // A file shorter than 8 bytes yields an empty string here, which fails the comparison.
  if (in.bytes(8) != std::string(kMagic, 8)) return fail("is not a base map file");
  auto levels = in.get<std::uint32_t>();
  if (!in.ok() || levels == 0 || levels > 8) return fail("is damaged");
  data->levels_.resize(levels);
  for (auto& level : data->levels_) {
    if (!readRuns(in, level.land, data->points_, 3) ||
        !readRuns(in, level.borders, data->points_, 2)) {
      return fail("is damaged");
    }
  }
  auto countries = in.get<std::uint32_t>();
  // Each country takes at least 16 bytes: two int32, a float and two uint16, before its name.
  if (!in.ok() || countries > in.remaining() / 16) return fail("is damaged");
  for (std::uint32_t i = 0; i < countries; ++i) {
    BaseMapCountry c;
    auto x = in.get<std::int32_t>(), y = in.get<std::int32_t>();
    // Stored units scale down by 2^22, so a stored x of 4194304 is world x 1.0.
    c.labelPoint = {x * kBaseMapUnit, y * kBaseMapUnit};
    c.area = in.get<float>();
    c.numericCode = in.get<std::uint16_t>();
    // The uint16 length is read before the name bytes, because the argument is evaluated before
    // bytes runs.
    c.name = in.bytes(in.get<std::uint16_t>());
    // A label point off the world or an area that is no size would place a name nowhere.
    if (!in.ok() || !std::isfinite(c.area) || c.area < 0 || c.labelPoint.y < 0 ||
        c.labelPoint.y > kWorldSize) {
      return fail("is damaged");
    }
    data->countries_.push_back(std::move(c));
  }
  return data;
}

std::string BaseMapData::defaultPath() {
  // An empty value counts as unset and falls through to the build's default.
  if (const char* env = std::getenv("ORVANE_BASEMAP_FILE"); env && *env) return env;
  return ORVANE_BASEMAP_DEFAULT_FILE;
}

std::shared_ptr<const BaseMapData> BaseMapData::shared() {
  static std::once_flag once;
  static std::shared_ptr<const BaseMapData> data;
  // Runs once even after a failure: later calls return the same null without reading again.
  std::call_once(once, [] {
    std::string error;
    data = read(defaultPath(), &error);
    if (!data) log("Base map: " + error + "; the map draws a plain ground (scripts/setup makes the data)");
  });
  return data;
}

}  // namespace platform
