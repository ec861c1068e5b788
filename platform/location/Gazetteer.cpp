/*
 * Loads a tab-separated place table once, on first use from any thread, and answers two kinds of
 * query over it. Loading fills places_ and builds an Index. The Index holds collation keys that
 * map each place's names to its position in places_, and a k-d tree over each place's unit-sphere
 * vector. search() looks names up by key, filters by region and country, and orders the hits;
 * nearest() and nearestPlace() query the tree. Every public query first calls load(), so loading
 * always comes before any read of places_ or index_, and afterwards both are only read.
 */
#include "platform/location/Gazetteer.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nanoflann.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/foundation/Log.h"
#include "platform/ui/Locale.h"

#ifndef ORVANE_GAZETTEER_DEFAULT_TABLE
#define ORVANE_GAZETTEER_DEFAULT_TABLE ""
#endif

namespace platform {

namespace {

// Always gives at least one part: "a,,b" gives a, an empty part and b, and an empty text gives one
// empty part, which search() relies on when it reads parts[0].
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = text.find(separator, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

template <class T>
bool readNumber(std::string_view text, T& out) {
  auto result = std::from_chars(text.data(), text.data() + text.size(), out);
  return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

// The points of the k-d tree: unit-sphere vectors, so that chord length grows with the
// spherical distance everywhere, across 180 degrees and the poles too.
struct Cloud {
  // points[i] belongs to places_[i]; the tree stores only these indices.
  std::vector<std::array<double, 3>> points;
  std::size_t kdtree_get_point_count() const { return points.size(); }
  double kdtree_get_pt(std::size_t index, std::size_t dim) const { return points[index][dim]; }
  template <class BBox>
  bool kdtree_get_bbox(BBox&) const {
    // Returning false lets nanoflann compute the bounding box from the points itself.
    return false;
  }
};

using Tree = nanoflann::KDTreeSingleIndexAdaptor<nanoflann::L2_Simple_Adaptor<double, Cloud>, Cloud,
                                                 3, std::uint32_t>;

// The squared chord between two points of the unit sphere `metres` apart along it.
double squaredChord(double metres) {
  // A chord over angle a on the unit sphere is 2 sin(a/2). For example, 6371009 m is 1 radian,
  // which gives a chord of about 0.959, squared about 0.919. Angles are capped at pi, where the
  // chord reaches its maximum of 2, so any larger distance covers the whole sphere.
  double angle = std::min(metres / kEarthRadius, std::numbers::pi);
  double chord = 2 * std::sin(angle / 2);
  return chord * chord;
}

}  // namespace

// Example: 0 N 90 E gives (0, 1, 0), and either pole gives (0, 0, ±1) whatever the longitude.
void unitVector(Coordinate coordinate, double out[3]) {
  double lat = coordinate.latitude * std::numbers::pi / 180;
  double lng = coordinate.longitude * std::numbers::pi / 180;
  out[0] = std::cos(lat) * std::cos(lng);
  out[1] = std::cos(lat) * std::sin(lng);
  out[2] = std::sin(lat);
}

struct Gazetteer::Index {
  // Names compared at the collator's primary strength: case and accents do not count.
  std::unique_ptr<icu::Collator> collator;
  // key() can run on any thread after loading, so every sort-key call on the shared collator is
  // made under this lock.
  std::mutex collatorMutex;
  // Maps a collation key to a position in places_: one entry for each distinct key of a place, and
  // several places may share a key.
  std::unordered_multimap<std::string, std::uint32_t> names;
  Cloud cloud;
  std::unique_ptr<Tree> tree;

  std::string key(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    std::lock_guard lock(collatorMutex);
    // The first call, without a buffer, asks for the length and the second fills the buffer; a
    // zero or negative length leaves the key empty.
    int32_t length = collator->getSortKey(unicode, nullptr, 0);
    std::string bytes(static_cast<std::size_t>(std::max(length, 0)), '\0');
    if (length > 0) {
      collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(bytes.data()), length);
    }
    // Without the terminating zero; an empty key means "no letters to compare".
    while (!bytes.empty() && bytes.back() == '\0') bytes.pop_back();
    return bytes;
  }
};

Gazetteer& Gazetteer::shared() {
  // Never destroyed: a worker thread can still be loading the table (for the geocoders or the
  // map's town names) when the process exits, and must not find it freed under it.
  static Gazetteer* gazetteer = new Gazetteer([] {
    const char* path = std::getenv("ORVANE_GAZETTEER_TABLE");
    return path && *path ? std::string(path) : defaultTablePath();
  }());
  return *gazetteer;
}

std::string Gazetteer::defaultTablePath() {
  return ORVANE_GAZETTEER_DEFAULT_TABLE;
}

Gazetteer::Gazetteer(std::string tablePath) : path_(std::move(tablePath)) {}

Gazetteer::~Gazetteer() = default;

// call_once makes concurrent first callers wait for a single loadLocked(); a failed load is never
// retried, and error_ stays set from then on.
bool Gazetteer::load() {
  std::call_once(once_, [this] { loadLocked(); });
  return error_.empty();
}

const std::string& Gazetteer::loadError() {
  load();
  return error_;
}

const std::vector<Place>& Gazetteer::places() {
  load();
  return places_;
}

void Gazetteer::loadLocked() {
  std::ifstream in(path_);
  if (path_.empty() || !in) {
    error_ = "The place table \"" + path_ + "\" cannot be read; scripts/setup makes it.";
    log("Gazetteer: %@", error_);
    return;
  }
  std::string line;
  std::size_t lineNumber = 0;
  // Each line holds these tab-separated fields: name, comma-separated alternate names, country
  // code, region code, region name, population, latitude, longitude and, optionally, the feature
  // code. Empty lines and lines starting with # are skipped.
  while (std::getline(in, line)) {
    ++lineNumber;
    if (line.empty() || line[0] == '#') continue;
    auto fields = split(line, '\t');
    Place place;
    // The ninth field, GeoNames' feature code, is new: a table without it still reads.
    if (fields.size() < 8 || fields.size() > 9 || fields[0].empty() ||
        !readNumber(fields[5], place.population) ||
        !readNumber(fields[6], place.coordinate.latitude) ||
        !readNumber(fields[7], place.coordinate.longitude) ||
        !isValidCoordinate(place.coordinate)) {
      // One bad line throws away the whole table, so places_ is never half-loaded; lineNumber also
      // counts skipped lines, so it matches the file's own line numbers.
      error_ = "The place table is damaged at line " + std::to_string(lineNumber) + ".";
      log("Gazetteer: %@", error_);
      places_.clear();
      return;
    }
    place.name = fields[0];
    if (!fields[1].empty()) {
      for (auto alternate : split(fields[1], ',')) {
        // Blank entries, like the middle one in "a,,b", are dropped, and the others are stored
        // trimmed.
        if (!trimmed(alternate).empty()) place.alternateNames.emplace_back(trimmed(alternate));
      }
    }
    place.countryCode = fields[2];
    place.regionCode = fields[3];
    place.regionName = fields[4];
    // A table without the ninth field marks no place as a capital.
    place.capital = fields.size() > 8 && fields[8] == "PPLC";
    places_.push_back(std::move(place));
  }

  auto index = std::make_unique<Index>();
  UErrorCode status = U_ZERO_ERROR;
  // The root locale at primary strength compares base letters only, so keys match across case and
  // accents.
  index->collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !index->collator) {
    error_ = "No collator for place names.";
    places_.clear();
    return;
  }
  index->collator->setStrength(icu::Collator::PRIMARY);
  index->cloud.points.resize(places_.size());
  for (std::uint32_t i = 0; i < places_.size(); ++i) {
    const Place& place = places_[i];
    unitVector(place.coordinate, index->cloud.points[i].data());
    // The set collapses a name that is repeated among the alternates into one map entry, so
    // search() cannot return the same place twice for it.
    std::unordered_set<std::string> keys;
    keys.insert(index->key(place.name));
    for (const auto& alternate : place.alternateNames) keys.insert(index->key(alternate));
    for (auto& key : keys) {
      // search() refuses empty name keys, so empty keys are never stored.
      if (!key.empty()) index->names.emplace(std::move(key), i);
    }
  }
  // Built only once every point is in place, because the tree indexes the cloud as it stands; 16
  // is the leaf size.
  index->tree =
      std::make_unique<Tree>(3, index->cloud, nanoflann::KDTreeSingleIndexAdaptorParams(16));
  // Set only on success: on each failure path index_ stays null and error_ is non-empty, so load()
  // returns false before anything reads index_.
  index_ = std::move(index);
}

std::vector<const Place*> Gazetteer::search(const std::string& address,
                                            const std::optional<CircularRegion>& region,
                                            const std::string& language, std::size_t limit) {
  // A limit of 0 returns before any key is computed.
  if (!load() || limit == 0) return {};
  auto parts = split(address, ',');
  // Example: for "sao paulo, sp, br" the name key comes from "sao paulo", and "sp" and "br" become
  // filters; blank parts, as in "x,,y", add no filter.
  std::string nameKey = index_->key(trimmed(parts[0]));
  if (nameKey.empty()) return {};
  std::vector<std::string> filters;
  for (std::size_t i = 1; i < parts.size(); ++i) {
    if (auto part = trimmed(parts[i]); !part.empty()) filters.push_back(index_->key(part));
  }

  // Keys of each country's code and names, made once per search.
  std::unordered_map<std::string, std::vector<std::string>> countryKeys;
  // Each country code's keys are computed at most once per search: the code itself, then its
  // English name and its name in `language` whenever Locale gives one.
  auto countryMatches = [&](const std::string& code, const std::string& filter) {
    auto [it, added] = countryKeys.try_emplace(code);
    if (added) {
      it->second.push_back(index_->key(code));
      for (const auto& lang : {std::string("en"), language}) {
        if (auto name = Locale::displayNameForCountry(code, lang)) {
          it->second.push_back(index_->key(*name));
        }
      }
    }
    return std::find(it->second.begin(), it->second.end(), filter) != it->second.end();
  };

  std::vector<std::uint32_t> found;
  auto range = index_->names.equal_range(nameKey);
  for (auto it = range.first; it != range.second; ++it) {
    const Place& place = places_[it->second];
    // Each filter must match either the region name or the country; with no filters all_of is
    // true, so the name alone decides.
    bool all = std::all_of(filters.begin(), filters.end(), [&](const std::string& filter) {
      return (!place.regionName.empty() && index_->key(place.regionName) == filter) ||
             countryMatches(place.countryCode, filter);
    });
    if (all) found.push_back(it->second);
  }
  auto inside = [&](std::uint32_t i) {
    return region && region->containsCoordinate(places_[i].coordinate);
  };
  // Orders places inside `region` first (no place counts as inside when there is no region), then
  // by higher population, then by table order, which keeps ties in the same order on every run.
  std::sort(found.begin(), found.end(), [&](std::uint32_t a, std::uint32_t b) {
    bool ia = inside(a), ib = inside(b);
    if (ia != ib) return ia;
    if (places_[a].population != places_[b].population) {
      return places_[a].population > places_[b].population;
    }
    return a < b;
  });
  if (found.size() > limit) found.resize(limit);
  std::vector<const Place*> out;
  for (auto i : found) out.push_back(&places_[i]);
  return out;
}

std::vector<std::pair<const Place*, double>> Gazetteer::nearest(Coordinate coordinate,
                                                                double maxDistance,
                                                                std::size_t limit) {
  // Writing !(maxDistance >= 0) refuses NaN as well as negative distances.
  if (!load() || places_.empty() || !isValidCoordinate(coordinate) || !(maxDistance >= 0))
    return {};
  double query[3];
  unitVector(coordinate, query);
  std::vector<std::pair<std::uint32_t, double>> matches;
  nanoflann::SearchParams params;
  params.sorted = true;
  // The L2 adaptor measures squared distances, so the radius is a squared chord; `sorted` puts the
  // nearest matches first.
  index_->tree->radiusSearch(query, squaredChord(maxDistance), matches, params);
  std::vector<std::pair<const Place*, double>> out;
  // Each squared chord is replaced by the great-circle distance in metres; with a limit of 0
  // nothing is added, because the size check comes first.
  for (const auto& [i, chord] : matches) {
    if (out.size() == limit) break;
    out.emplace_back(&places_[i], geometryDistance(coordinate, places_[i].coordinate));
  }
  return out;
}

const Place* Gazetteer::nearestPlace(Coordinate coordinate) {
  // The table must not be empty, because a one-neighbour search over no points would leave `index`
  // at 0 with no place behind it.
  if (!load() || places_.empty() || !isValidCoordinate(coordinate)) return nullptr;
  double query[3];
  unitVector(coordinate, query);
  std::uint32_t index = 0;
  double distance = 0;
  // With a non-empty table the one-neighbour search fills `index`; the squared chord written to
  // `distance` is not used.
  nanoflann::KNNResultSet<double, std::uint32_t> result(1);
  result.init(&index, &distance);
  index_->tree->findNeighbors(result, query, nanoflann::SearchParams());
  return &places_[index];
}

}  // namespace platform
