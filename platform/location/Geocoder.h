#pragma once

// Forward geocoding: an address (optionally biased to a circular region) to placemarks,
// from the gazetteer's real place data. Answers on the main queue.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/location/Location.h"
#include "platform/location/LocationManager.h"

namespace platform {

struct Place;

// One place found. The gazetteer knows cities: street, postal code and water fields stay
// empty.
struct Placemark {
  Location location;
  std::optional<std::string> name;
  std::optional<std::string> thoroughfare;
  std::optional<std::string> subThoroughfare;
  std::optional<std::string> locality;
  std::optional<std::string> subLocality;
  std::optional<std::string> administrativeArea;
  std::optional<std::string> subAdministrativeArea;
  std::optional<std::string> postalCode;
  std::optional<std::string> ISOcountryCode;
  std::optional<std::string> country;
  std::optional<std::string> inlandWater;
  std::optional<std::string> ocean;
  // The area the place covers.
  std::optional<CircularRegion> region;
  // "Name", "City", "State", "Country", "CountryCode", "FormattedAddressLines".
  nlohmann::json addressDictionary = nlohmann::json::object();
  // "Paris, Île-de-France, France @ <+48.85341000,+2.34880000>".
  std::string description() const;

  // A placemark for a gazetteer place, with the country named in `language`.
  static Placemark fromPlace(const Place& place, const std::string& language);
};

using GeocodeCompletion =
    std::function<void(std::vector<Placemark> placemarks, std::optional<LocationError> error)>;

// Any thread; the completion runs on the main queue.
class Geocoder {
 public:
  static std::shared_ptr<Geocoder> create();

  // Nothing found (or no place data): error kLocationErrorGeocodeFoundNoResult without
  // placemarks.
  void geocodeAddressString(const std::string& address, GeocodeCompletion completion);
  void geocodeAddressString(const std::string& address, const CircularRegion& region,
                            GeocodeCompletion completion);

  // --- Driver ---
  struct Request {
    std::string address;
    std::optional<CircularRegion> region;
  };
  // The next request fails with `description`, with the placemarks it finds or without any.
  static void failNextRequest(std::string description, bool withResults);
  static std::vector<Request> requests();
  static void resetForTesting();

 private:
  Geocoder() = default;
  void geocode(std::string address, std::optional<CircularRegion> region,
               GeocodeCompletion completion);
};

}  // namespace platform
