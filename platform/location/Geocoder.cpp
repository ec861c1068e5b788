/*
 * Answers geocoding requests from the gazetteer. Each request is recorded in a process-wide driver
 * state, searched on a background queue and answered on the main queue with placemarks built by
 * fromPlace(). Every Geocoder shares the driver state, which holds the list of requests and at
 * most one pending failure. failNextRequest() sets that failure and the next geocode() consumes
 * it. The language is read on the calling thread before the search moves to the background.
 */
#include "platform/location/Geocoder.h"

#include <cmath>
#include <exception>

#include "platform/foundation/Format.h"
#include "platform/foundation/GlobalQueue.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/Gazetteer.h"
#include "platform/ui/Locale.h"

namespace platform {

namespace {

// An injected failure; withResults keeps the placemarks that were found alongside the error.
struct Failure {
  std::string description;
  bool withResults = false;
};

struct DriverState {
  std::mutex mutex;
  std::optional<Failure> nextFailure;
  std::vector<Geocoder::Request> requests;
};

// A function-local static, created on first use and shared by every Geocoder.
DriverState& driver() {
  static DriverState state;
  return state;
}

constexpr std::size_t kMaxResults = 10;

}  // namespace

std::string Placemark::description() const {
  std::string text;
  // Missing or empty parts are skipped, so a place without a region name gives "Paris, France".
  for (const auto& part : {name, administrativeArea, country}) {
    if (!part || part->empty()) continue;
    if (!text.empty()) text += ", ";
    text += *part;
  }
  return format("%@ @ <%+.8f,%+.8f>", text, location.coordinate.latitude,
                location.coordinate.longitude);
}

Placemark Placemark::fromPlace(const Place& place, const std::string& language) {
  Placemark mark;
  mark.location.coordinate = place.coordinate;
  mark.location.horizontalAccuracy = 100;
  mark.location.verticalAccuracy = -1;
  mark.name = place.name;
  mark.locality = place.name;
  if (!place.regionName.empty()) mark.administrativeArea = place.regionName;
  mark.ISOcountryCode = place.countryCode;
  mark.country = Locale::displayNameForCountry(place.countryCode, language);
  // A city covers more ground the more people live there: from 1 km to 30 km across.
  double radius =
      std::clamp(std::sqrt(static_cast<double>(std::max<int64_t>(place.population, 0))) * 10.0,
                 1000.0, 30000.0);
  // With the radius above: a population of 1,000,000 gives sqrt 1000 times 10, so 10000 m; 100
  // people give 100 m, raised to 1000; 25,000,000 give 50000, cut to 30000.
  mark.region = CircularRegion{place.coordinate, radius,
                               format("<%+.8f,%+.8f> radius %.2f", place.coordinate.latitude,
                                      place.coordinate.longitude, radius)};
  // The address lines hold the name, the region and the country in that order, leaving out any
  // that are missing.
  nlohmann::json lines = nlohmann::json::array();
  lines.push_back(place.name);
  if (mark.administrativeArea) lines.push_back(*mark.administrativeArea);
  if (mark.country) lines.push_back(*mark.country);
  mark.addressDictionary = {{"Name", place.name},
                            {"City", place.name},
                            {"CountryCode", place.countryCode},
                            {"FormattedAddressLines", lines}};
  // State and Country are set only when known, so neither key is ever present without a value.
  if (mark.administrativeArea) mark.addressDictionary["State"] = *mark.administrativeArea;
  if (mark.country) mark.addressDictionary["Country"] = *mark.country;
  return mark;
}

std::shared_ptr<Geocoder> Geocoder::create() {
  // Built with new because the constructor is private.
  return std::shared_ptr<Geocoder>(new Geocoder());
}

void Geocoder::geocodeAddressString(const std::string& address, GeocodeCompletion completion) {
  geocode(address, std::nullopt, std::move(completion));
}

void Geocoder::geocodeAddressString(const std::string& address, const CircularRegion& region,
                                    GeocodeCompletion completion) {
  geocode(address, region, std::move(completion));
}

void Geocoder::geocode(std::string address, std::optional<CircularRegion> region,
                       GeocodeCompletion completion) {
  std::optional<Failure> failure;
  {
    auto& state = driver();
    std::lock_guard lock(state.mutex);
    // The request is recorded and the pending failure taken under one lock, so each injected
    // failure goes to exactly one request.
    state.requests.push_back({address, region});
    failure = std::move(state.nextFailure);
    state.nextFailure.reset();
  }
  // Read here, on the calling thread, and carried into the task.
  std::string language = Locale::firstPreferredLanguage();
  GlobalQueue::defaultPriority().async([address = std::move(address), region, language,
                                        failure = std::move(failure),
                                        completion = std::move(completion)]() mutable {
    std::vector<Placemark> placemarks;
    std::optional<LocationError> error;
    // A search that throws (out of memory) still answers, as a lookup that failed.
    try {
      // search() loads the table on first use, so that first load runs on this background thread
      // rather than on the caller's.
      for (const Place* place :
           Gazetteer::shared().search(address, region, language, kMaxResults)) {
        placemarks.push_back(Placemark::fromPlace(*place, language));
      }
    } catch (const std::exception& e) {
      placemarks.clear();
      error = LocationError::make(kLocationErrorNetwork, e.what());
    }
    // The precedence is a thrown search first, then an injected failure, then no results. For
    // example, failNextRequest("offline", false) gives a network error with no placemarks even
    // when places were found.
    if (!error && failure) {
      error = LocationError::make(kLocationErrorNetwork, failure->description);
      if (!failure->withResults) placemarks.clear();
    } else if (!error && placemarks.empty()) {
      error = LocationError::make(kLocationErrorGeocodeFoundNoResult);
    }
    MainQueue::post([placemarks = std::move(placemarks), error = std::move(error),
                     completion = std::move(completion)]() mutable {
      // An empty completion is simply not called.
      if (completion) completion(std::move(placemarks), std::move(error));
    });
  });
}

void Geocoder::failNextRequest(std::string description, bool withResults) {
  auto& state = driver();
  std::lock_guard lock(state.mutex);
  // Replaces any failure that no request has consumed yet.
  state.nextFailure = Failure{std::move(description), withResults};
}

std::vector<Geocoder::Request> Geocoder::requests() {
  auto& state = driver();
  std::lock_guard lock(state.mutex);
  // Returns a copy taken under the lock, so callers can read it while new requests keep arriving.
  return state.requests;
}

void Geocoder::resetForTesting() {
  auto& state = driver();
  std::lock_guard lock(state.mutex);
  // Clears both the pending failure and the recorded requests, so the next test starts from the
  // same state as a fresh process.
  state.nextFailure.reset();
  state.requests.clear();
}

}  // namespace platform
