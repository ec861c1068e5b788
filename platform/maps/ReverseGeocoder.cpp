/*
 * Answers reverse geocode requests from the shared gazetteer on a global queue and passes the
 * result to the completion on the main queue. One process-wide driver state, guarded by its mutex,
 * records every requested coordinate and holds at most one injected failure, which the next
 * request takes and clears. failNextRequest, requests and resetForTesting read or change that same
 * state. A completion gets a response, an error, or both when an injected failure keeps its
 * results.
 */
#include "platform/maps/ReverseGeocoder.h"

#include <exception>
#include <mutex>

#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Gazetteer.h"
#include "platform/ui/Locale.h"

namespace platform {

namespace {

struct Failure {
  std::string description;
  // When set, the addresses found are kept next to the injected error.
  bool withResults = false;
};

struct DriverState {
  std::mutex mutex;
  std::optional<Failure> nextFailure;
  std::vector<Coordinate> requests;
};

DriverState& driver() {
  // A function-local static is built on first use, and its initialisation is thread-safe.
  static DriverState state;
  return state;
}

// With a name N, a region R and a country C, the lines become ["N", "R, C"]; a missing region or
// country is left out without a stray comma.
Address addressFor(const Place& place, const std::string& language) {
  Address address;
  address.coordinate = place.coordinate;
  address.locality = place.name;
  if (!place.regionName.empty()) address.administrativeArea = place.regionName;
  address.country = Locale::displayNameForCountry(place.countryCode, language);
  address.lines.push_back(place.name);
  std::string second = place.regionName;
  if (address.country) second += (second.empty() ? "" : ", ") + *address.country;
  if (!second.empty()) address.lines.push_back(second);
  return address;
}

}  // namespace

std::shared_ptr<ReverseGeocoder> ReverseGeocoder::geocoder() {
  return std::make_shared<ReverseGeocoder>();
}

void ReverseGeocoder::reverseGeocodeCoordinate(Coordinate coordinate,
                                               ReverseGeocodeCompletion completion) {
  std::optional<Failure> failure;
  {
    auto& state = driver();
    std::lock_guard lock(state.mutex);
    state.requests.push_back(coordinate);
    // The failure is taken and cleared under the lock, so only one request gets it even when
    // callers run concurrently.
    failure = std::move(state.nextFailure);
    state.nextFailure.reset();
  }
  // The language is read on the calling thread, before the work moves to the background.
  std::string language = Locale::firstPreferredLanguage();
  GlobalQueue::defaultPriority().async([coordinate, language, failure = std::move(failure),
                                        completion = std::move(completion)]() mutable {
    std::optional<ReverseGeocodeResponse> response;
    std::optional<ReverseGeocodeError> error;
    // An invalid coordinate skips the search and gives only an error.
    if (!isValidCoordinate(coordinate)) {
      error = ReverseGeocodeError{"The coordinate is not valid."};
    } else {
      // A search that throws (out of memory) still answers, as a lookup that failed.
      try {
        ReverseGeocodeResponse found;
        for (const auto& [place, distance] :
             Gazetteer::shared().nearest(coordinate, kSearchRadius, kMaxResults)) {
          found.results.push_back(addressFor(*place, language));
        }
        // No places within the radius means no response, only an error.
        if (!found.results.empty()) response = std::move(found);
        if (!response) error = ReverseGeocodeError{"No address was found for the coordinate."};
      } catch (const std::exception& e) {
        response.reset();
        error = ReverseGeocodeError{e.what()};
      }
    }
    // An injected failure replaces any error; the response survives only with withResults and only
    // if addresses were found.
    if (failure) {
      error = ReverseGeocodeError{failure->description};
      if (!failure->withResults) response.reset();
    }
    MainQueue::post([response = std::move(response), error = std::move(error),
                     completion = std::move(completion)]() mutable {
      // An empty completion is skipped, but the lookup still runs.
      if (completion) completion(std::move(response), std::move(error));
    });
  });
}

void ReverseGeocoder::failNextRequest(std::string description, bool withResults) {
  auto& state = driver();
  std::lock_guard lock(state.mutex);
  state.nextFailure = Failure{std::move(description), withResults};
}

std::vector<Coordinate> ReverseGeocoder::requests() {
  auto& state = driver();
  std::lock_guard lock(state.mutex);
  // The vector is copied while the lock is held, so callers get a snapshot.
  return state.requests;
}

void ReverseGeocoder::resetForTesting() {
  auto& state = driver();
  std::lock_guard lock(state.mutex);
  state.nextFailure.reset();
  state.requests.clear();
}

}  // namespace platform
