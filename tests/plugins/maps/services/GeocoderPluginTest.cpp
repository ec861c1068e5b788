/*
 * Tests the Geocoder plugin's geocode action against the real place table loaded in SetUp, with
 * English as the preferred language and both geocoders reset before and after each test. The
 * geocode helper sends one command and waits on the main queue for one new answer from the
 * recording delegate; ok also expects success and returns the message. Requests with an address go
 * to the forward geocoder and requests with a position to the reverse geocoder; both keep a list
 * of the requests they received, which tests read to check what was asked. A failure can be
 * injected for the next request of either geocoder.
 */
#include <gtest/gtest.h>

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Gazetteer.h"
#include "platform/location/Location.h"
#include "platform/ui/Locale.h"
#include "plugins/maps/services/PluginGeocoder.h"
#include "tests/support/RecordingCommandDelegate.h"

using nlohmann::json;

namespace {

// Over the real place table that scripts/setup makes.
class GeocoderPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // scripts/setup makes the table: without it these tests fail rather than pass unseen.
    ASSERT_TRUE(platform::Gazetteer::shared().load()) << platform::Gazetteer::shared().loadError();
    platform::Locale::setPreferredLanguages({"en"});
    platform::Geocoder::resetForTesting();
    platform::ReverseGeocoder::resetForTesting();
    delegate = std::make_shared<testsupport::RecordingCommandDelegate>();
    plugin = std::make_shared<PluginGeocoder>();
    plugin->setCommandDelegate(delegate);
    plugin->pluginInitialize();
  }
  void TearDown() override {
    // Waiting for the plugin's queue to drain keeps a request from running after the language and
    // the geocoders have been reset for the next test.
    if (plugin) plugin->executeQueue()->waitUntilAllOperationsAreFinished();
    platform::Locale::setPreferredLanguages({});
    platform::Geocoder::resetForTesting();
    platform::ReverseGeocoder::resetForTesting();
  }
  // The one answer to geocode: with `args`.
  testsupport::RecordingCommandDelegate::Sent geocode(json args) {
    // Counting the answers before the call tells the new answer from older ones; if none arrives
    // the failed expectation is reported and an empty Sent is returned, so the caller's own checks
    // still run.
    std::size_t before = delegate->sent.size();
    plugin->actionFor("geocode")(
        std::make_shared<OVNInvokedUrlCommand>(std::move(args), "cb", "Geocoder", "geocode"));
    EXPECT_TRUE(platform::MainQueue::runUntil([&] { return delegate->sent.size() > before; }));
    return delegate->sent.size() > before ? delegate->sent.back()
                                          : testsupport::RecordingCommandDelegate::Sent{};
  }
  json ok(json request) {
    auto sent = geocode(json::array({std::move(request)}));
    // On failure the error message is printed to show why the call was refused.
    EXPECT_EQ(sent.status, 1) << (sent.message ? sent.message->dump() : "");
    return sent.message.value_or(json());
  }

  std::shared_ptr<testsupport::RecordingCommandDelegate> delegate;
  std::shared_ptr<PluginGeocoder> plugin;
};

// The dictionary maps a country's name in the first preferred language to its code, with one entry
// for each ISO country code.
TEST_F(GeocoderPluginTest, TheDictionaryNamesEveryIsoCountryInTheFirstLanguage) {
  const auto& dictionary = plugin->codeForCountryDictionary();
  EXPECT_EQ(dictionary.size(), platform::Locale::ISOCountryCodes().size());
  EXPECT_EQ(dictionary.at("France"), "FR");
  EXPECT_EQ(dictionary.at("Germany"), "DE");
}

TEST_F(GeocoderPluginTest, ForwardRecordsCarryWhatThePlacemarkHas) {
  json answer = ok({{"address", "Paris"}, {"idx", "3"}});
  // idx is sent as the string "3" and comes back as the number 3.
  EXPECT_EQ(answer["idx"], 3);
  ASSERT_GE(answer["results"].size(), 2u);
  json paris = answer["results"][0];
  EXPECT_EQ(paris["country"], "France");
  EXPECT_EQ(paris["locality"], "Paris");
  EXPECT_EQ(paris["adminArea"], "Île-de-France");
  EXPECT_NEAR(paris["position"]["lat"].get<double>(), 48.85, 0.01);
  // The gazetteer has no streets or postal codes: those keys are left out.
  EXPECT_FALSE(paris.contains("postalCode"));
  EXPECT_FALSE(paris.contains("thoroughfare"));
  const json& extra = paris["extra"];
  EXPECT_EQ(extra["name"], "Paris");
  EXPECT_EQ(extra["address"]["CountryCode"], "FR");
  // The region's radius as "%f" writes it: six decimals.
  ASSERT_TRUE(extra["radius"].is_string());
  std::string radius = extra["radius"];
  ASSERT_NE(radius.find('.'), std::string::npos);
  // Counting from the point to the end, seven characters means the point plus six digits, as in
  // "1234.567890".
  EXPECT_EQ(radius.size() - radius.find('.'), 7u);
  EXPECT_GT(std::stod(radius), 1000);
  EXPECT_FALSE(extra.contains("ocean"));

  json texas = ok({{"address", "Paris, Texas"}});
  // Without an idx in the request the answer's idx is 0.
  EXPECT_EQ(texas["idx"], 0);
  EXPECT_EQ(texas["results"][0]["adminArea"], "Texas");
}

TEST_F(GeocoderPluginTest, BoundsBiasTheSearchToTheirCircle) {
  // The centre is the midpoint of the two corners and the radius half the distance from that
  // midpoint to the first corner, so corners 10,20 and 12,24 give centre 11,22.
  auto region = PluginGeocoder::regionForBounds(
      json::array({{{"lat", 10}, {"lng", 20}}, {{"lat", 12}, {"lng", 24}}}));
  ASSERT_TRUE(region);
  EXPECT_EQ(region->center, (platform::Coordinate{11, 22}));
  EXPECT_DOUBLE_EQ(region->radius, platform::geometryDistance({11, 22}, {10, 20}) / 2);
  EXPECT_EQ(region->identifier, "geocoder");

  // Across 180 degrees the centre lies the short way round.
  auto pacific = PluginGeocoder::regionForBounds(
      json::array({{{"lat", -10}, {"lng", 170}}, {{"lat", 10}, {"lng", -170}}}));
  ASSERT_TRUE(pacific);
  // Longitudes 170 and -170 meet at 180 rather than averaging to 0, so the centre's longitude is
  // 180 in absolute value and the radius stays under 2000 km instead of spanning most of the
  // globe.
  EXPECT_DOUBLE_EQ(std::abs(pacific->center.longitude), 180);
  EXPECT_LT(pacific->radius, 2000000);

  // An empty bounds array gives no region.
  EXPECT_FALSE(PluginGeocoder::regionForBounds(json::array()));

  // Around Paris, Texas the Texan one comes first.
  json answer =
      ok({{"address", "Paris"},
          {"bounds",
           json::array({{{"lat", 33.5}, {"lng", -95.8}}, {{"lat", 33.8}, {"lng", -95.3}}})}});
  EXPECT_EQ(answer["results"][0]["adminArea"], "Texas");
  // Exactly one forward request was made, and it carried the region built from the bounds.
  ASSERT_EQ(platform::Geocoder::requests().size(), 1u);
  EXPECT_TRUE(platform::Geocoder::requests()[0].region);
}

TEST_F(GeocoderPluginTest, ReverseRecordsFormatEveryText) {
  json answer = ok({{"position", {{"lat", 48.8566}, {"lng", 2.3522}}}});
  EXPECT_EQ(answer["idx"], 0);
  ASSERT_FALSE(answer["results"].empty());
  json first = answer["results"][0];
  EXPECT_EQ(first["locality"], "Paris");
  EXPECT_EQ(first["country"], "France");
  EXPECT_EQ(first["countryCode"], "FR");
  // Fields the place lacks come back as the text "(null)" for postal code and thoroughfare, but as
  // empty strings for locale, sub-admin area and sub-thoroughfare.
  EXPECT_EQ(first["postalCode"], "(null)");
  EXPECT_EQ(first["thoroughfare"], "(null)");
  EXPECT_EQ(first["locale"], "");
  EXPECT_EQ(first["subAdminArea"], "");
  EXPECT_EQ(first["subThoroughfare"], "");
  // The position object repeats the record's top-level lat and lng.
  EXPECT_EQ(first["position"], json({{"lat", first["lat"]}, {"lng", first["lng"]}}));
  EXPECT_TRUE(first["extra"]["lines"].is_array());
  // Asked at single precision.
  ASSERT_EQ(platform::ReverseGeocoder::requests().size(), 1u);
  // The latitude sent is 48.8566 rounded to float and widened back to double, not the double that
  // was asked for.
  EXPECT_EQ(platform::ReverseGeocoder::requests()[0].latitude, static_cast<double>(48.8566f));

  // Mid-ocean: nothing within reach.
  json ocean = ok({{"position", {{"lat", -30}, {"lng", -130}}}, {"idx", "abc"}});
  // A non-numeric idx is passed back unchanged, and no place in reach gives an empty results array
  // rather than an error.
  EXPECT_EQ(ocean, json({{"idx", "abc"}, {"results", json::array()}}));
}

TEST_F(GeocoderPluginTest, ACountryTheDictionaryLacksHasNoCode) {
  // The dictionary was made in English; the reverse geocoder now names countries in German.
  platform::Locale::setPreferredLanguages({"de"});
  json answer = ok({{"position", {{"lat", 48.8566}, {"lng", 2.3522}}}});
  EXPECT_EQ(answer["results"][0]["country"], "Frankreich");
  // The code is looked up by country name in the English dictionary, so the German name finds no
  // entry and the code is "(null)".
  EXPECT_EQ(answer["results"][0]["countryCode"], "(null)");
}

// With the second argument true the injected error is answered as status 9 with its text; with
// false the call succeeds with the request's idx and an empty results array.
TEST_F(GeocoderPluginTest, InjectedErrorsAnswerByWhetherResultsCameWithThem) {
  json paris = {{"address", "Paris"}};
  json there = {{"position", {{"lat", 48.8566}, {"lng", 2.3522}}}, {"idx", 7}};
  platform::Geocoder::failNextRequest("Forward failed.", true);
  auto sent = geocode(json::array({paris}));
  EXPECT_EQ(sent.status, 9);
  EXPECT_EQ(sent.message, json("Forward failed."));
  platform::Geocoder::failNextRequest("Forward failed.", false);
  EXPECT_EQ(ok(paris), json({{"idx", 0}, {"results", json::array()}}));

  platform::ReverseGeocoder::failNextRequest("Reverse failed.", true);
  sent = geocode(json::array({there}));
  EXPECT_EQ(sent.status, 9);
  EXPECT_EQ(sent.message, json("Reverse failed."));
  platform::ReverseGeocoder::failNextRequest("Reverse failed.", false);
  EXPECT_EQ(ok(there), json({{"idx", 7}, {"results", json::array()}}));
}

TEST_F(GeocoderPluginTest, CoordinatesThatAreNotNumbersAreRefused) {
  // Coordinates given as strings, a missing lng, or a position that is not an object are refused
  // with the position message; a bound with a string lng is refused with the bounds message.
  const std::pair<json, const char*> cases[] = {
      {{{"position", {{"lat", 48.8566}, {"lng", "2.3522"}}}}, PluginGeocoder::kPositionMessage},
      {{{"position", {{"lat", "north"}, {"lng", 2.3522}}}}, PluginGeocoder::kPositionMessage},
      {{{"position", {{"lat", 48.8566}}}}, PluginGeocoder::kPositionMessage},
      {{{"position", "Paris"}}, PluginGeocoder::kPositionMessage},
      {{{"address", "Paris"}, {"bounds", json::array({{{"lat", 1}, {"lng", "2"}}})}},
       PluginGeocoder::kBoundsMessage},
  };
  for (const auto& [request, message] : cases) {
    auto sent = geocode(json::array({request}));
    EXPECT_EQ(sent.status, 9) << request.dump();
    EXPECT_EQ(sent.message, json(message)) << request.dump();
  }
  // None of the refused requests reached either geocoder, so the checks run before any request is
  // made.
  EXPECT_TRUE(platform::ReverseGeocoder::requests().empty());
  EXPECT_TRUE(platform::Geocoder::requests().empty());
}

TEST_F(GeocoderPluginTest, ARequestWithBothNeitherOrNoneIsAnError) {
  // Both address and position, neither of them, both null, no request at all, and a bare string
  // instead of an object all get the same request error.
  const json cases[] = {
      json::array({{{"address", "Paris"}, {"position", {{"lat", 1}, {"lng", 2}}}}}),
      json::array({{{"idx", 1}}}),
      json::array({{{"address", nullptr}, {"position", nullptr}}}),
      json::array(),
      json::array({"Paris"}),
  };
  for (const auto& args : cases) {
    auto sent = geocode(args);
    EXPECT_EQ(sent.status, 9) << args.dump();
    EXPECT_EQ(sent.message, json(PluginGeocoder::kRequestMessage)) << args.dump();
  }
}

}  // namespace
