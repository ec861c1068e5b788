/*
 * Checks Geocoder and Gazetteer against the real place table, which SetUp loads into
 * Gazetteer::shared(). Each test pins the preferred language to English and resets the geocoder
 * before and after. geocode() sends one request and runs the main queue until the completion,
 * required to arrive on the main thread, has stored its answer. The later tests compare the
 * gazetteer's nearest-place search with a brute-force scan, and check that the table reader copes
 * with a missing file and with rows that lack a feature code.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "platform/foundation/MainQueue.h"
#include "platform/location/Gazetteer.h"
#include "platform/location/Geocoder.h"
#include "platform/ui/Locale.h"

using platform::Coordinate;
using platform::Gazetteer;
using platform::Geocoder;
using platform::Placemark;

namespace {

// The real place table that scripts/setup makes.
class GeocoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // scripts/setup makes the table: without it these tests fail rather than pass unseen.
    ASSERT_TRUE(Gazetteer::shared().load()) << Gazetteer::shared().loadError();
    platform::Locale::setPreferredLanguages({"en"});
    // Resetting here and in TearDown gives each test a clean Geocoder, so requests() holds only
    // this test's requests.
    Geocoder::resetForTesting();
  }
  void TearDown() override {
    platform::Locale::setPreferredLanguages({});
    Geocoder::resetForTesting();
  }
  struct Answer {
    std::vector<Placemark> placemarks;
    std::optional<platform::LocationError> error;
  };
  Answer geocode(const std::string& address,
                 std::optional<platform::CircularRegion> region = std::nullopt) {
    // Left empty until the completion runs, so runUntil can tell "not answered yet" from "answered
    // with nothing".
    std::optional<Answer> answer;
    auto done = [&](std::vector<Placemark> p, std::optional<platform::LocationError> e) {
      EXPECT_TRUE(platform::MainQueue::isMainThread());
      answer = Answer{std::move(p), std::move(e)};
    };
    if (region) {
      Geocoder::create()->geocodeAddressString(address, *region, done);
    } else {
      Geocoder::create()->geocodeAddressString(address, done);
    }
    // If runUntil gives up, value_or returns an empty Answer, and the checks that follow fail
    // rather than read a missing value.
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return answer.has_value(); }));
    return answer.value_or(Answer{});
  }
};

TEST_F(GeocoderTest, NamesFindPlacesMostPopulousFirstFilteredByLaterParts) {
  struct Case {
    std::string address;
    std::string country;  // of the first placemark
    std::string region;   // of the first placemark
    std::string locality;
  };
  // An empty locality marks a case that must come back with no placemarks and the no-result error.
  const Case cases[] = {
      {"Paris", "France", "Île-de-France", "Paris"},
      {"Paris, Texas", "United States", "Texas", "Paris"},
      {"paris, tx, us", "", "", ""},  // "tx" is no region name: nothing
      {"Sao Paulo", "Brazil", "São Paulo", "São Paulo"},
      {"  SÃO PAULO ,  brazil ", "Brazil", "São Paulo", "São Paulo"},
      {"Paris, CA", "Canada", "Ontario", "Paris"},  // ISO code of the country
  };
  // Only the first placemark is checked. It must be the most populous match that fits any later
  // parts of the address.
  for (const auto& c : cases) {
    auto answer = geocode(c.address);
    if (c.locality.empty()) {
      EXPECT_TRUE(answer.placemarks.empty()) << c.address;
      ASSERT_TRUE(answer.error) << c.address;
      EXPECT_EQ(answer.error->code, platform::kLocationErrorGeocodeFoundNoResult);
      continue;
    }
    ASSERT_FALSE(answer.placemarks.empty()) << c.address;
    EXPECT_FALSE(answer.error) << c.address;
    const auto& first = answer.placemarks.front();
    EXPECT_EQ(first.country, c.country) << c.address;
    EXPECT_EQ(first.administrativeArea, c.region) << c.address;
    EXPECT_EQ(first.locality, c.locality) << c.address;
    // Gazetteer places carry no postal code.
    EXPECT_FALSE(first.postalCode) << c.address;
  }
}

TEST_F(GeocoderTest, ARegionPutsThePlacesInsideItFirst) {
  // Around Paris, Texas (33.66 N, 95.56 W).
  platform::CircularRegion texas{{33.66, -95.56}, 20000, "geocoder"};
  auto answer = geocode("Paris", texas);
  ASSERT_GE(answer.placemarks.size(), 2u);
  EXPECT_EQ(answer.placemarks[0].administrativeArea, "Texas");
  // The French Paris still follows, so the region reorders results without removing those outside
  // it.
  EXPECT_EQ(answer.placemarks[1].country, "France");
  ASSERT_EQ(Geocoder::requests().size(), 1u);
  EXPECT_EQ(Geocoder::requests()[0].region->identifier, "geocoder");
}

TEST_F(GeocoderTest, TheDriverFailsTheNextRequestWithOrWithoutResults) {
  // true keeps the results along with the error. The false below drops them.
  Geocoder::failNextRequest("The network went away.", true);
  auto with = geocode("Paris");
  EXPECT_FALSE(with.placemarks.empty());
  ASSERT_TRUE(with.error);
  EXPECT_EQ(with.error->localizedDescription, "The network went away.");
  Geocoder::failNextRequest("Again.", false);
  auto without = geocode("Paris");
  EXPECT_TRUE(without.placemarks.empty());
  ASSERT_TRUE(without.error);
  // Only the next one.
  EXPECT_FALSE(geocode("Paris").error);
}

TEST_F(GeocoderTest, NearestThroughTheTreeAgreesWithAScanAcross180Degrees) {
  auto& gazetteer = Gazetteer::shared();
  const auto& places = gazetteer.places();
  // The fixed seed makes the 40 random queries the same on every run. Latitudes stop at ±89, and
  // the fixed queries straddle longitude ±180.
  std::mt19937 random(17);
  std::uniform_real_distribution<double> lat(-89, 89), lng(-180, 180);
  std::vector<Coordinate> queries = {{-16.5, 179.99}, {-16.5, -179.99}, {64.7, -180}, {0, 0}};
  for (int i = 0; i < 40; ++i) queries.push_back({lat(random), lng(random)});
  for (auto q : queries) {
    // Brute-force minimum over every place. Distances are compared instead of places, so an
    // equally near place counts as a match.
    double best = 1e300;
    for (const auto& p : places) best = std::min(best, platform::geometryDistance(q, p.coordinate));
    const platform::Place* found = gazetteer.nearestPlace(q);
    ASSERT_NE(found, nullptr);
    EXPECT_NEAR(platform::geometryDistance(q, found->coordinate), best, 1e-6)
        << q.latitude << "," << q.longitude;
  }
  // At most five places within 50,000 of central Paris, nearest first.
  auto around = gazetteer.nearest({48.8566, 2.3522}, 50000, 5);
  ASSERT_EQ(around.size(), 5u);
  EXPECT_EQ(around[0].first->name, "Paris");
  for (std::size_t i = 1; i < around.size(); ++i) {
    EXPECT_LE(around[i - 1].second, around[i].second);
    EXPECT_LE(around[i].second, 50000);
  }
  EXPECT_TRUE(gazetteer.nearest({-30, -130}, 50000, 5).empty());  // the South Pacific
}

TEST(GazetteerTableTest, AMissingOrDamagedTableFindsNothing) {
  // An unreadable path makes load() fail with a message, after which search returns nothing and
  // nearestPlace returns null.
  Gazetteer missing("/nonexistent/places.tsv");
  EXPECT_FALSE(missing.load());
  EXPECT_NE(missing.loadError().find("cannot be read"), std::string::npos);
  EXPECT_TRUE(missing.search("Paris", std::nullopt, "en").empty());
  EXPECT_EQ(missing.nearestPlace({0, 0}), nullptr);
}

TEST(GazetteerTableTest, CapitalsAreMarkedAndATableWithoutFeatureCodesStillReads) {
  // The "#" header line is not counted, so four lines give three places. Only the first row
  // carries PPLC, and the third row ends after its coordinates with no feature column.
  auto path = std::filesystem::temp_directory_path() / "orvane-gazetteer-test.tsv";
  std::ofstream(path) << "# header\n"
                         "Ljubljana\t\tSI\t61\tLjubljana\t272220\t46.05108\t14.50513\tPPLC\n"
                         "Maribor\t\tSI\t98\tMaribor\t111550\t46.55472\t15.64667\tPPLA\n"
                         "Celje\t\tSI\t11\tCelje\t37834\t46.23092\t15.26044\n";
  Gazetteer table(path.string());
  ASSERT_TRUE(table.load()) << table.loadError();
  ASSERT_EQ(table.places().size(), 3u);
  EXPECT_TRUE(table.places()[0].capital);
  EXPECT_FALSE(table.places()[1].capital);
  EXPECT_FALSE(table.places()[2].capital);
  std::filesystem::remove(path);
}

}  // namespace
