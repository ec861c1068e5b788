/*
 * Tests handleMapServiceEvent for two jobs: replacing the shared panorama store from a JSON file,
 * and arranging a failure for the next geocoder request. Every test writes to one fixed file in
 * the temp directory. TearDown deletes that file and resets the panorama store and both geocoders,
 * so a loaded store or an arranged failure never reaches a later test.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop/MapServiceEvents.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Geocoder.h"
#include "platform/maps/PanoramaStore.h"
#include "platform/maps/ReverseGeocoder.h"

using nlohmann::json;
using platform::desktop::handleMapServiceEvent;

namespace {

class MapServiceEventsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::PanoramaStore::shared().reset();
    platform::Geocoder::resetForTesting();
    platform::ReverseGeocoder::resetForTesting();
    std::filesystem::remove(file);
  }
  // Each call overwrites the same path and returns it, so each bad case's file replaces the one
  // before.
  std::string write(const std::string& text) {
    std::ofstream(file) << text;
    return file.string();
  }
  std::filesystem::path file =
      std::filesystem::temp_directory_path() / "orvane-map-service-events.json";
};

TEST_F(MapServiceEventsTest, LoadPanoramasReplacesTheStoreOrChangesNothing) {
  std::string error;
  auto answer = handleMapServiceEvent(
      "loadPanoramas", {{"file", write(R"({"panoramas": [{"id": "p1", "lat": 1, "lng": 2}]})")}},
      error);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(error.empty()) << error;
  // A successful load answers with the ids of the panoramas it loaded.
  EXPECT_EQ((*answer)["panoramas"], json::array({"p1"}));

  // Malformed JSON, a directory, a non-string file and no file at all are each answered with an
  // error. After each one, the store still holds the single panorama loaded before.
  const json bad[] = {
      {{"file", write("{not json")}}, {{"file", "/"}}, {{"file", 3}}, json::object()};
  for (const auto& message : bad) {
    error.clear();
    ASSERT_TRUE(handleMapServiceEvent("loadPanoramas", message, error));
    EXPECT_FALSE(error.empty()) << message.dump();
    EXPECT_EQ(platform::PanoramaStore::shared().panoramas().size(), 1u) << message.dump();
  }
  error.clear();
  // builtIn replaces whatever the store holds with the built-in set.
  handleMapServiceEvent("loadPanoramas", {{"builtIn", true}}, error);
  EXPECT_EQ(platform::PanoramaStore::shared().panoramas(), platform::PanoramaStore::builtIn());
}

TEST_F(MapServiceEventsTest, GeocoderFailureFailsTheNextRequestOfItsKind) {
  std::string error;
  // reverse set to true arranges the failure for reverse geocoding. The next reverse request then
  // gets no response and an error carrying the given description.
  ASSERT_TRUE(handleMapServiceEvent(
      "geocoderFailure", {{"reverse", true}, {"description", "Offline."}, {"withResults", false}},
      error));
  EXPECT_TRUE(error.empty()) << error;
  std::optional<platform::ReverseGeocodeError> failure;
  bool answered = false;
  platform::ReverseGeocoder::geocoder()->reverseGeocodeCoordinate({48.85, 2.35},
                                                                  [&](auto response, auto e) {
                                                                    answered = true;
                                                                    EXPECT_FALSE(response);
                                                                    failure = e;
                                                                  });
  // The answer comes through the main queue, so the test runs the queue until the callback has
  // fired.
  ASSERT_TRUE(platform::MainQueue::runUntil([&] { return answered; }));
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->description, "Offline.");

  error.clear();
  // reverse must be a boolean; "yes" is refused with an error.
  handleMapServiceEvent("geocoderFailure", {{"reverse", "yes"}, {"description", "x"}}, error);
  EXPECT_FALSE(error.empty());
  // An unknown event name gets no answer.
  EXPECT_FALSE(handleMapServiceEvent("somethingElse", json::object(), error));
}

}  // namespace
