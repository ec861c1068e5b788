#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/foundation/OperationQueue.h"
#include "platform/location/Geocoder.h"
#include "platform/maps/ReverseGeocoder.h"

// Geocoding for the page: an address to places (the platform's geocoder, optionally biased to
// the region of the page's bounds) and a coordinate to addresses (the map component's reverse
// geocoder). The service name is the one config.xml gives the class.
class PluginGeocoder : public OVNPlugin {
 public:
  static constexpr const char* kRequestMessage =
      "geocode needs a request with either \"address\" or \"position\".";
  static constexpr const char* kPositionMessage =
      "geocode needs a \"position\" whose \"lat\" and \"lng\" are numbers.";
  static constexpr const char* kBoundsMessage =
      "geocode needs \"bounds\" as a list of points whose \"lat\" and \"lng\" are numbers.";

  Action actionFor(const std::string& name) override;
  // Builds the country dictionary in the first preferred language and the work queue.
  void pluginInitialize() override;

  // [request]: {"address"} or {"position": {"lat", "lng"}}, "bounds"?, "idx"?
  void geocode(Command command);

  // The page's records for the platform's placemarks, in their order.
  static nlohmann::json geocoder_callback(const std::vector<platform::Placemark>& placemarks);
  // The page's record for one of the reverse geocoder's addresses.
  nlohmann::json reverseRecord(const platform::Address& address) const;

  // The region the forward search is biased to for the page's "bounds" (nothing without a
  // valid point): centred between the corners, the short way round across 180 degrees.
  static std::optional<platform::CircularRegion> regionForBounds(const nlohmann::json& bounds);

  // Country name (first preferred language) to ISO code.
  const std::map<std::string, std::string>& codeForCountryDictionary() const {
    return codeForCountryDictionary_;
  }
  platform::OperationQueue* executeQueue() const { return executeQueue_.get(); }

 private:
  void forward(const Command& command, const nlohmann::json& request);
  void reverse(const Command& command, const nlohmann::json& request);
  void send(const Command& command, std::shared_ptr<class OVNPluginResult> result);

  std::map<std::string, std::string> codeForCountryDictionary_;
  std::shared_ptr<platform::OperationQueue> executeQueue_;
};
