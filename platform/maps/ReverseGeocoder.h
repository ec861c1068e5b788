#pragma once

// The map component's reverse geocoder: a coordinate to the addresses of the places around
// it (the gazetteer's cities within 50 km, nearest first). Answers on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/location/Coordinate.h"

namespace platform {

struct Address {
  Coordinate coordinate;
  std::optional<std::string> thoroughfare;
  std::optional<std::string> locality;
  std::optional<std::string> subLocality;
  std::optional<std::string> administrativeArea;
  std::optional<std::string> postalCode;
  std::optional<std::string> country;  // in the user's first preferred language
  std::vector<std::string> lines;
};

struct ReverseGeocodeResponse {
  std::vector<Address> results;
};

struct ReverseGeocodeError {
  std::string description;
};

using ReverseGeocodeCompletion = std::function<void(std::optional<ReverseGeocodeResponse> response,
                                                    std::optional<ReverseGeocodeError> error)>;

// Any thread; the completion runs on the main queue.
class ReverseGeocoder {
 public:
  static constexpr double kSearchRadius = 50000;
  static constexpr std::size_t kMaxResults = 5;

  static std::shared_ptr<ReverseGeocoder> geocoder();

  // Nothing within reach, or an invalid coordinate: an error without a response.
  void reverseGeocodeCoordinate(Coordinate coordinate, ReverseGeocodeCompletion completion);

  // --- Driver ---
  // The next request fails with `description`, with the addresses it finds or without any.
  static void failNextRequest(std::string description, bool withResults);
  static std::vector<Coordinate> requests();
  static void resetForTesting();
};

}  // namespace platform
