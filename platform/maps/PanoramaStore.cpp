/*
 * Keeps the panoramas shared by the whole process behind one mutex, starting from a built-in set
 * that JSON text or a file replaces as a whole. Loading first parses and checks every record
 * outside the lock: readPanorama checks each one, then parsePanoramas checks for duplicate ids and
 * unknown link targets. Only a list that passes all checks is swapped in, so readers see either
 * the old set or the new one. Lookups scan the list under the lock and return copies.
 */
#include "platform/maps/PanoramaStore.h"

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/foundation/Format.h"

namespace platform {

namespace {

// These limits are also spelled out in the error texts below, so a change here needs the matching
// message changed too.
constexpr std::size_t kMaxPanoramas = 10000;
constexpr std::size_t kMaxIdLength = 200;
constexpr std::size_t kMaxStreetLength = 200;
constexpr long long kMaxFileSize = 8 * 1024 * 1024;

// Rejects NaN and infinities as well as non-numbers, so the range checks and arithmetic later only
// see real values.
bool finiteNumber(const nlohmann::json& value) {
  return value.is_number() && std::isfinite(value.get<double>());
}

bool validId(const nlohmann::json& value) {
  return value.is_string() && !value.get_ref<const std::string&>().empty() &&
         value.get_ref<const std::string&>().size() <= kMaxIdLength;
}

// A panorama from one JSON record, links not yet checked against the others.
std::optional<Panorama> readPanorama(const nlohmann::json& record, std::size_t index,
                                     std::string& error) {
  // Each failure names the record's zero-based index, e.g. "panorama 3: not an object", and yields
  // no panorama.
  auto fail = [&](const std::string& what) {
    error = format("panorama %lu: %@", static_cast<unsigned long>(index), what);
    return std::nullopt;
  };
  if (!record.is_object()) return fail("not an object");
  auto id = record.find("id");
  if (id == record.end() || !validId(*id)) return fail("\"id\" must be a text of 1 to 200 bytes");
  auto lat = record.find("lat");
  auto lng = record.find("lng");
  if (lat == record.end() || lng == record.end() || !finiteNumber(*lat) || !finiteNumber(*lng)) {
    return fail("\"lat\" and \"lng\" must be numbers");
  }
  Panorama panorama;
  panorama.panoramaID = id->get<std::string>();
  panorama.coordinate = {lat->get<double>(), lng->get<double>()};
  if (!isValidCoordinate(panorama.coordinate)) return fail("the coordinate is out of range");
  if (auto outdoor = record.find("outdoor"); outdoor != record.end()) {
    if (!outdoor->is_boolean()) return fail("\"outdoor\" must be true or false");
    panorama.outdoor = outdoor->get<bool>();
  }
  if (auto street = record.find("street"); street != record.end()) {
    if (!street->is_string() || street->get_ref<const std::string&>().size() > kMaxStreetLength) {
      return fail("\"street\" must be a text of at most 200 bytes");
    }
    panorama.street = street->get<std::string>();
  }
  // Link targets are only checked for form here; whether they exist is checked in parsePanoramas
  // once every id is known.
  if (auto links = record.find("links"); links != record.end()) {
    if (!links->is_array() || links->size() > 16)
      return fail("\"links\" must be a list of at most 16");
    for (const auto& link : *links) {
      if (!link.is_object()) return fail("a link is not an object");
      auto to = link.find("id");
      auto heading = link.find("heading");
      if (to == link.end() || !validId(*to)) return fail("a link's \"id\" must be a panorama id");
      if (heading == link.end() || !finiteNumber(*heading)) {
        return fail("a link's \"heading\" must be a number");
      }
      // Brings headings into [0, 360): 725 gives 5, and -90 stays -90 after fmod, then becomes
      // 270.
      double h = std::fmod(heading->get<double>(), 360.0);
      panorama.links.push_back({to->get<std::string>(), h < 0 ? h + 360.0 : h});
    }
  }
  return panorama;
}

std::optional<std::vector<Panorama>> parsePanoramas(const std::string& text, std::string& error) {
  // Parsing without exceptions marks bad text as discarded instead of throwing.
  nlohmann::json root = nlohmann::json::parse(text, nullptr, false);
  if (root.is_discarded()) {
    error = "not JSON";
    return std::nullopt;
  }
  auto list = root.is_object() ? root.find("panoramas") : root.end();
  if (list == root.end() || !list->is_array()) {
    error = "expected {\"panoramas\": [...]}";
    return std::nullopt;
  }
  if (list->size() > kMaxPanoramas) {
    error = "more than 10000 panoramas";
    return std::nullopt;
  }
  std::vector<Panorama> panoramas;
  std::set<std::string> ids;
  // Stops at the first bad record; by then error already holds the message readPanorama wrote.
  for (std::size_t i = 0; i < list->size(); ++i) {
    auto panorama = readPanorama((*list)[i], i, error);
    if (!panorama) return std::nullopt;
    // A repeated id is reported at its second occurrence: ids a, b, a fail at panorama 2.
    if (!ids.insert(panorama->panoramaID).second) {
      error = format("panorama %lu: the id is used twice", static_cast<unsigned long>(i));
      return std::nullopt;
    }
    panoramas.push_back(std::move(*panorama));
  }
  // Links are checked in a second pass, so a panorama may link to one listed after it, or to
  // itself.
  for (const auto& panorama : panoramas) {
    for (const auto& link : panorama.links) {
      if (!ids.count(link.panoramaID)) {
        error = format("panorama \"%@\" links to an unknown panorama", panorama.panoramaID);
        return std::nullopt;
      }
    }
  }
  return panoramas;
}

}  // namespace

PanoramaStore::PanoramaStore() : panoramas_(builtIn()) {}

PanoramaStore& PanoramaStore::shared() {
  // The function-local static is built once, on first use, even when several threads call this at
  // the same time.
  static PanoramaStore store;
  return store;
}

std::vector<Panorama> PanoramaStore::builtIn() {
  // Along the promenade of the St. Pauli piers, west to east, and down into the old Elbe
  // tunnel's hall (taken indoors). Links point along the great circle to their neighbour.
  std::vector<Panorama> p = {
      {"hh-piers-west", {53.54570, 9.96520}, true, "Bei den St. Pauli-Landungsbrücken", {}},
      {"hh-piers-clock", {53.54555, 9.96680}, true, "Bei den St. Pauli-Landungsbrücken", {}},
      {"hh-piers-bridge-3", {53.54540, 9.96840}, true, "Bei den St. Pauli-Landungsbrücken", {}},
      {"hh-piers-east", {53.54525, 9.97000}, true, "Bei den St. Pauli-Landungsbrücken", {}},
      {"hh-elbe-tunnel-hall", {53.54590, 9.96630}, false, "Alter Elbtunnel", {}},
  };
  auto link = [&p](std::size_t from, std::size_t to) {
    p[from].links.push_back(
        {p[to].panoramaID, geometryHeading(p[from].coordinate, p[to].coordinate)});
  };
  // Joins the four pier panoramas both ways (0 and 1, 1 and 2, 2 and 3), then joins index 1 to the
  // tunnel hall at index 4, so index 1 ends up with three links.
  for (std::size_t i = 0; i + 1 < 4; ++i) {
    link(i, i + 1);
    link(i + 1, i);
  }
  link(1, 4);
  link(4, 1);
  return p;
}

bool PanoramaStore::loadJSON(const std::string& text, std::string* error) {
  std::string why;
  // Parses before taking the lock, so a large text does not hold up readers; on failure error is
  // written only when given, and the stored set stays as it was.
  auto panoramas = parsePanoramas(text, why);
  if (!panoramas) {
    if (error) *error = why;
    return false;
  }
  std::lock_guard lock(mutex_);
  panoramas_ = std::move(*panoramas);
  return true;
}

bool PanoramaStore::loadFile(const std::string& path, std::string* error) {
  struct stat st {};
  // Calls stat first, so directories and devices are turned away and an oversized file is refused
  // before any of it is read.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (error) *error = "not a regular file";
    return false;
  }
  if (st.st_size > kMaxFileSize) {
    if (error) *error = "the file is larger than 8 MB";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  // An open failure leaves the input stream failed, which this test catches.
  if (!in) {
    if (error) *error = "the file cannot be read";
    return false;
  }
  return loadJSON(text.str(), error);
}

void PanoramaStore::reset() {
  std::lock_guard lock(mutex_);
  panoramas_ = builtIn();
}

// A linear scan; it returns a copy, so the caller holds nothing inside the store once the lock is
// released.
std::optional<Panorama> PanoramaStore::panoramaWithID(const std::string& panoramaID) const {
  std::lock_guard lock(mutex_);
  for (const auto& panorama : panoramas_) {
    if (panorama.panoramaID == panoramaID) return panorama;
  }
  return std::nullopt;
}

std::optional<Panorama> PanoramaStore::nearest(Coordinate coordinate, double radius,
                                               bool outdoorOnly) const {
  // The negated test also turns away a NaN radius, for which every comparison is false.
  if (!isValidCoordinate(coordinate) || !(radius >= 0)) return std::nullopt;
  std::lock_guard lock(mutex_);
  const Panorama* best = nullptr;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const auto& panorama : panoramas_) {
    if (outdoorOnly && !panorama.outdoor) continue;
    double d = geometryDistance(coordinate, panorama.coordinate);
    // The distance may equal the radius; the strict < keeps the earliest panorama in store order
    // when two are equally near.
    if (d <= radius && d < bestDistance) {
      best = &panorama;
      bestDistance = d;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

std::vector<Panorama> PanoramaStore::panoramas() const {
  std::lock_guard lock(mutex_);
  return panoramas_;
}

}  // namespace platform
