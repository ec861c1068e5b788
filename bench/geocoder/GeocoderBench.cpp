// The gazetteer's two lookups over the real place table (scripts/setup), each against a
// library index over the same places, timed in the same run:
//  - Nearest place for 100,000 random coordinates: the gazetteer's k-d tree against
//    Boost.Geometry's R-tree (bulk loaded) over the same unit-sphere vectors, whose straight
//    distances order places as the great-circle distance does. Both must give every query a
//    place at the same distance (two places at the same distance are both right).
//  - Places of a name for 20,000 names taken from the table (none with a comma, which an
//    address reads as the start of its region part): Gazetteer::search (case- and
//    accent-blind, the most populous first, at most 10) against SQLite's FTS5 with its
//    unicode61 tokenizer removing diacritics, one row per name or alternate name, the whole
//    name matched (anchored at the start and closed by an end token), joined to the places
//    and ordered by population, at most 10. Both must find every name; the two fold names
//    differently in places (ICU keeps hyphens, unicode61 drops them), so the answers whose
//    first place differs are counted and printed.
// Building either index is outside the timings.

#include <sqlite3.h>

#include <algorithm>
#include <boost/geometry.hpp>
#include <boost/geometry/index/rtree.hpp>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/support/BenchReport.h"
#include "platform/location/Gazetteer.h"

using platform::Coordinate;
using platform::Place;

namespace {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using Point3 = bg::model::point<double, 3, bg::cs::cartesian>;
using Entry = std::pair<Point3, std::uint32_t>;

constexpr std::size_t kNearestQueries = 100'000;
constexpr std::size_t kNameQueries = 20'000;
constexpr std::size_t kLimit = 10;
// Closes every indexed name, so a phrase ending in it matches whole names only.
constexpr const char* kEndToken = "zqzend";

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

Point3 pointOf(Coordinate coordinate) {
  double v[3];
  platform::unitVector(coordinate, v);
  return Point3(v[0], v[1], v[2]);
}

void check(int code, sqlite3* db, const char* what) {
  if (code != SQLITE_OK && code != SQLITE_DONE && code != SQLITE_ROW)
    throw std::runtime_error(std::string(what) + ": " + sqlite3_errmsg(db));
}

// The places and their names in an in-memory database with an FTS5 index of the names.
class NameIndex {
 public:
  explicit NameIndex(const std::vector<Place>& places) {
    check(sqlite3_open(":memory:", &db_), db_, "open");
    exec(
        "CREATE TABLE places(id INTEGER PRIMARY KEY, population INTEGER);"
        "CREATE VIRTUAL TABLE names USING fts5(name, place UNINDEXED, "
        "tokenize = 'unicode61 remove_diacritics 2');"
        "BEGIN;");
    sqlite3_stmt* place = prepare("INSERT INTO places VALUES (?1, ?2)");
    sqlite3_stmt* name = prepare("INSERT INTO names VALUES (?1, ?2)");
    for (std::size_t i = 0; i < places.size(); ++i) {
      sqlite3_bind_int64(place, 1, static_cast<sqlite3_int64>(i));
      sqlite3_bind_int64(place, 2, places[i].population);
      check(sqlite3_step(place), db_, "insert place");
      sqlite3_reset(place);
      auto addName = [&](const std::string& text) {
        const std::string closed = text + " " + kEndToken;
        sqlite3_bind_text(name, 1, closed.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(name, 2, static_cast<sqlite3_int64>(i));
        check(sqlite3_step(name), db_, "insert name");
        sqlite3_reset(name);
      };
      addName(places[i].name);
      for (const std::string& alternate : places[i].alternateNames) addName(alternate);
    }
    sqlite3_finalize(place);
    sqlite3_finalize(name);
    exec("COMMIT; INSERT INTO names(names) VALUES ('optimize');");
    lookup_ = prepare(
        "SELECT DISTINCT p.id, p.population FROM names JOIN places p ON p.id = names.place "
        "WHERE names MATCH ?1 ORDER BY p.population DESC, p.id LIMIT 10");
  }
  ~NameIndex() {
    sqlite3_finalize(lookup_);
    sqlite3_close(db_);
  }

  // The FTS5 query for a whole name: the name's words as one phrase from the column's start
  // to the end token.
  static std::string queryFor(const std::string& name) {
    std::string phrase;
    for (char c : name) phrase += c == '"' ? std::string("\"\"") : std::string(1, c);
    return "name : ^ \"" + phrase + " " + kEndToken + "\"";
  }

  // The ids of the places of `query` (made by queryFor), the most populous first.
  std::vector<std::uint32_t> find(const std::string& query) {
    std::vector<std::uint32_t> ids;
    sqlite3_bind_text(lookup_, 1, query.c_str(), static_cast<int>(query.size()), SQLITE_STATIC);
    int code;
    while ((code = sqlite3_step(lookup_)) == SQLITE_ROW) {
      ids.push_back(static_cast<std::uint32_t>(sqlite3_column_int64(lookup_, 0)));
    }
    check(code, db_, "lookup");
    sqlite3_reset(lookup_);
    return ids;
  }

 private:
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr), db_, sql); }
  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* statement = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr), db_, sql);
    return statement;
  }

  sqlite3* db_ = nullptr;
  sqlite3_stmt* lookup_ = nullptr;
};

// Nearest place: answers whether the two indexes agree on every query.
bool benchNearest(platform::Gazetteer& gazetteer) {
  const std::vector<Place>& places = gazetteer.places();
  // Uniform over the sphere: sine of the latitude uniform.
  std::mt19937_64 rng(17);
  std::uniform_real_distribution<double> z(-1, 1), lng(-180, 180);
  std::vector<Coordinate> queries(kNearestQueries);
  for (auto& q : queries) q = {std::asin(z(rng)) * 180 / M_PI, lng(rng)};

  std::vector<Entry> entries;
  entries.reserve(places.size());
  for (std::uint32_t i = 0; i < places.size(); ++i)
    entries.emplace_back(pointOf(places[i].coordinate), i);
  const bgi::rtree<Entry, bgi::rstar<16>> rtree(entries.begin(), entries.end());  // packed

  std::vector<const Place*> ours(kNearestQueries);
  std::vector<std::uint32_t> theirs(kNearestQueries);
  // Each side three times, taking turns; the fastest of each counts.
  double ourTime = INFINITY, rtreeTime = INFINITY;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kNearestQueries; ++i) ours[i] = gazetteer.nearestPlace(queries[i]);
    ourTime = std::min(ourTime, seconds(start));
    start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kNearestQueries; ++i) {
      Entry found;
      rtree.query(bgi::nearest(pointOf(queries[i]), 1), &found);
      theirs[i] = found.second;
    }
    rtreeTime = std::min(rtreeTime, seconds(start));
  }

  std::size_t disagreements = 0;
  for (std::size_t i = 0; i < kNearestQueries; ++i) {
    const double a =
        ours[i] ? platform::geometryDistance(queries[i], ours[i]->coordinate) : INFINITY;
    const double b = platform::geometryDistance(queries[i], places[theirs[i]].coordinate);
    if (!(std::abs(a - b) <= 1e-6)) ++disagreements;
  }
  const double ourRate = kNearestQueries / ourTime, rtreeRate = kNearestQueries / rtreeTime;
  std::printf(
      "nearest place among %zu places, %zu random coordinates: k-d tree %.0f/s, "
      "Boost.Geometry R-tree %.0f/s, disagreements %zu\n",
      places.size(), kNearestQueries, ourRate, rtreeRate, disagreements);
  bench::reportResult("nearest place, queries/s vs Boost.Geometry R-tree", ourRate, rtreeRate,
                      "1/s", ">= 1");
  return disagreements == 0;
}

// Places of a name: answers whether both sides found every name.
bool benchNames(platform::Gazetteer& gazetteer) {
  const std::vector<Place>& places = gazetteer.places();
  NameIndex index(places);
  std::mt19937_64 rng(23);
  std::uniform_int_distribution<std::size_t> pick(0, places.size() - 1);
  std::vector<std::string> names(kNameQueries), queries(kNameQueries);
  for (std::size_t i = 0; i < kNameQueries; ++i) {
    // An address's comma starts its region part, so the few names with one are not asked.
    do names[i] = places[pick(rng)].name;
    while (names[i].find(',') != std::string::npos);
    queries[i] = NameIndex::queryFor(names[i]);
  }

  std::vector<std::vector<const Place*>> ours(kNameQueries);
  std::vector<std::vector<std::uint32_t>> theirs(kNameQueries);
  double ourTime = INFINITY, ftsTime = INFINITY;
  for (int round = 0; round < 3; ++round) {
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kNameQueries; ++i)
      ours[i] = gazetteer.search(names[i], std::nullopt, "en", kLimit);
    ourTime = std::min(ourTime, seconds(start));
    start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < kNameQueries; ++i) theirs[i] = index.find(queries[i]);
    ftsTime = std::min(ftsTime, seconds(start));
  }

  std::size_t ourMisses = 0, ftsMisses = 0, firstDiffers = 0, ourFound = 0, ftsFound = 0;
  for (std::size_t i = 0; i < kNameQueries; ++i) {
    ourMisses += ours[i].empty();
    ftsMisses += theirs[i].empty();
    ourFound += ours[i].size();
    ftsFound += theirs[i].size();
    if (!ours[i].empty() && !theirs[i].empty() && ours[i][0] != &places[theirs[i][0]])
      ++firstDiffers;
  }
  const double ourRate = kNameQueries / ourTime, ftsRate = kNameQueries / ftsTime;
  std::printf(
      "places of a name, %zu names from the table: ours %.0f/s (%zu places, %zu names "
      "not found), SQLite FTS5 %.0f/s (%zu places, %zu names not found), first place "
      "differs for %zu names\n",
      kNameQueries, ourRate, ourFound, ourMisses, ftsRate, ftsFound, ftsMisses, firstDiffers);
  bench::reportResult("places of a name, queries/s vs SQLite FTS5", ourRate, ftsRate, "1/s",
                      ">= 1");
  return ourMisses == 0 && ftsMisses == 0;
}

}  // namespace

int main() try {
  auto& gazetteer = platform::Gazetteer::shared();
  if (!gazetteer.load()) {
    std::fprintf(stderr, "%s\n", gazetteer.loadError().c_str());
    return 1;
  }
  const bool nearestRight = benchNearest(gazetteer);
  const bool namesRight = benchNames(gazetteer);
  return nearestRight && namesRight ? 0 : 1;
} catch (const std::exception& e) {
  std::fprintf(stderr, "geocoder_bench: %s\n", e.what());
  return 1;
}
