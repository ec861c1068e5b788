/*
 * Answers geocode: each request runs as an operation on the plugin's own queue of at most six.
 * Exactly one of "address" or "position" picks the forward or the reverse path; anything else is
 * refused. The forward path can limit the search to a circle derived from "bounds". The reverse
 * path calls the reverse geocoder on the main thread, and its callback hands the record building
 * back to the queue. Both reply OK with {"idx", "results"} or an error message. pluginInitialize
 * also builds a table from country display names to ISO codes, which fills countryCode in reverse
 * records.
 */
#include "plugins/maps/services/PluginGeocoder.h"

#include <cmath>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "platform/maps/MapValues.h"
#include "platform/ui/Locale.h"
#include "plugins/maps/map/PluginUtil.h"

using nlohmann::json;

namespace {

// A point {"lat", "lng"} of two finite numbers, read at single precision as the platform's
// coordinates of the page are; nothing otherwise (a text is no coordinate, not 0).
std::optional<platform::Coordinate> numericCoordinate(const json* point) {
  const json* lat = point ? member(*point, "lat") : nullptr;
  const json* lng = point ? member(*point, "lng") : nullptr;
  if (!lat || !lng || !lat->is_number() || !lng->is_number()) return std::nullopt;
  const double latitude = lat->get<double>(), longitude = lng->get<double>();
  if (!std::isfinite(latitude) || !std::isfinite(longitude)) return std::nullopt;
  // The narrowing to float keeps about seven significant digits, so very fine positions are
  // rounded.
  return platform::Coordinate{static_cast<float>(latitude), static_cast<float>(longitude)};
}

}  // namespace

OVNPlugin::Action PluginGeocoder::actionFor(const std::string& name) {
  static const ActionTable<PluginGeocoder> table = {{"geocode", &PluginGeocoder::geocode}};
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void PluginGeocoder::pluginInitialize() {
  std::string language = platform::Locale::firstPreferredLanguage();
  // The table is cleared so that a second initialisation keeps no names from another language; two
  // codes with the same display name leave the later one.
  codeForCountryDictionary_.clear();
  for (const auto& code : platform::Locale::ISOCountryCodes()) {
    if (auto name = platform::Locale::displayNameForCountry(code, language)) {
      codeForCountryDictionary_[*name] = code;
    }
  }
  executeQueue_ = std::make_shared<platform::OperationQueue>();
  executeQueue_->setMaxConcurrentOperationCount(6);
}

void PluginGeocoder::send(const Command& command, std::shared_ptr<OVNPluginResult> result) {
  if (auto delegate = commandDelegate())
    delegate->sendPluginResult(std::move(result), command->callbackId());
}

void PluginGeocoder::geocode(Command command) {
  // pluginInitialize may not have run yet; the queue doubles as the sign that it has.
  if (!executeQueue_) pluginInitialize();
  auto self = std::static_pointer_cast<PluginGeocoder>(shared_from_this());
  executeQueue_->addOperation([self, command] {
    json request = command->argumentAtIndex(0, json(nullptr));
    // The kind of request is chosen by which keys are present, not by their values.
    bool address = member(request, "address") != nullptr;
    bool position = member(request, "position") != nullptr;
    if (address && !position) {
      self->forward(command, request);
    } else if (position && !address) {
      self->reverse(command, request);
    } else {
      // Both, neither or no request at all: said so rather than left waiting.
      self->send(command, OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError,
                                                                           kRequestMessage));
    }
  });
}

std::optional<platform::CircularRegion> PluginGeocoder::regionForBounds(const json& bounds) {
  // A bounds value that is not an array gives no region, so forward then searches without one.
  if (!bounds.is_array()) return std::nullopt;
  platform::MutablePath path;
  for (const auto& point : bounds) {
    auto coordinate = numericCoordinate(&point);
    if (!coordinate) return std::nullopt;
    path.addCoordinate(*coordinate);
  }
  auto box = platform::CoordinateBounds::fromPath(path);
  if (!box.isValid()) return std::nullopt;
  auto sw = box.southWest(), ne = box.northEast();
  double east = ne.longitude;
  // Across 180 degrees the east corner lies past it: the middle is the short way round.
  if (box.crossesAntimeridian()) east += 360;
  platform::Coordinate centre{
      static_cast<float>((sw.latitude + ne.latitude) / 2),
      static_cast<float>(platform::wrapLongitude((sw.longitude + east) / 2))};
  platform::Location from, to;
  from.coordinate = centre;
  to.coordinate = sw;
  // The radius is half the distance from the centre to the south-west corner.
  return platform::CircularRegion{centre, from.distanceFromLocation(to) / 2, "geocoder"};
}

void PluginGeocoder::forward(const Command& command, const json& request) {
  std::string address = platform::describe(*member(request, "address"));
  // Unlike reverse, which passes idx back as sent, forward reads idx as an integer, with 0 when it
  // is missing.
  int64_t idx = platform::integerValue(member(request, "idx"), 0);
  auto self = std::static_pointer_cast<PluginGeocoder>(shared_from_this());
  auto completion = [self, command, idx](std::vector<platform::Placemark> placemarks,
                                         std::optional<platform::LocationError> error) {
    // An error with placemarks is reported as an error. An error with no placemarks, such as an
    // address that is not found, replies OK with an empty results list.
    if (error && !placemarks.empty()) {
      self->send(command, OVNPluginResult::resultWithStatusMessageAsString(
                              OVNCommandStatusError, error->localizedDescription));
      return;
    }
    json results = error ? json::array() : geocoder_callback(placemarks);
    self->send(command, OVNPluginResult::resultWithStatusMessageAsDictionary(
                            OVNCommandStatusOK, {{"idx", idx}, {"results", std::move(results)}}));
  };
  std::optional<platform::CircularRegion> region;
  if (const json* bounds = member(request, "bounds")) {
    region = regionForBounds(*bounds);
    // Points that are not numbers are refused rather than read as 0.
    if (!region && bounds->is_array() && !bounds->empty()) {
      send(command, OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError,
                                                                     kBoundsMessage));
      return;
    }
  }
  auto geocoder = platform::Geocoder::create();
  if (region) {
    geocoder->geocodeAddressString(address, *region, std::move(completion));
  } else {
    geocoder->geocodeAddressString(address, std::move(completion));
  }
}

// Turns each placemark into a record with "position" and only the address fields it has. "extra"
// always holds the description, and holds the radius (as text) and identifier only when the
// placemark has a region.
json PluginGeocoder::geocoder_callback(const std::vector<platform::Placemark>& placemarks) {
  json results = json::array();
  for (const auto& mark : placemarks) {
    json record = {{"position",
                    {{"lat", mark.location.coordinate.latitude},
                     {"lng", mark.location.coordinate.longitude}}}};
    auto put = [](json& into, const char* key, const std::optional<std::string>& value) {
      if (value) into[key] = *value;
    };
    put(record, "adminArea", mark.administrativeArea);
    put(record, "subAdminArea", mark.subAdministrativeArea);
    put(record, "locality", mark.locality);
    put(record, "country", mark.country);
    put(record, "postalCode", mark.postalCode);
    put(record, "subLocality", mark.subLocality);
    put(record, "subThoroughfare", mark.subThoroughfare);
    put(record, "thoroughfare", mark.thoroughfare);
    json extra = json::object();
    put(extra, "ocean", mark.ocean);
    // The address dictionary is added only when it is non-empty.
    if (!mark.addressDictionary.empty()) extra["address"] = mark.addressDictionary;
    extra["description"] = mark.description();
    put(extra, "inlandWater", mark.inlandWater);
    if (mark.region) {
      extra["radius"] = platform::format("%f", mark.region->radius);
      extra["identifier"] = mark.region->identifier;
    }
    put(extra, "name", mark.name);
    record["extra"] = std::move(extra);
    results.push_back(std::move(record));
  }
  return results;
}

void PluginGeocoder::reverse(const Command& command, const json& request) {
  auto found = numericCoordinate(member(request, "position"));
  // A missing position, a text coordinate or a non-finite one is refused here before any lookup.
  if (!found) {
    send(command,
         OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusError, kPositionMessage));
    return;
  }
  const platform::Coordinate coordinate = *found;
  // Passed back as the page sent it.
  json idx = request.contains("idx") && !request["idx"].is_null() ? request["idx"] : json(0);
  auto self = std::static_pointer_cast<PluginGeocoder>(shared_from_this());
  // The reverse geocoder is called from the main thread, and its callback moves the rest onto
  // executeQueue_, so the records and the reply are built there.
  platform::MainQueue::post([self, command, coordinate, idx] {
    platform::ReverseGeocoder::geocoder()->reverseGeocodeCoordinate(
        coordinate, [self, command, idx](std::optional<platform::ReverseGeocodeResponse> response,
                                         std::optional<platform::ReverseGeocodeError> error) {
          self->executeQueue_->addOperation([self, command, idx, response = std::move(response),
                                             error = std::move(error)] {
            bool hasAddresses = response && !response->results.empty();
            // The same rule as forward: an error with results is sent as an error, and an error
            // without results becomes OK with an empty list.
            if (error && hasAddresses) {
              self->send(command, OVNPluginResult::resultWithStatusMessageAsString(
                                      OVNCommandStatusError, error->description));
              return;
            }
            json results = json::array();
            if (!error && response) {
              for (const auto& address : response->results) {
                results.push_back(self->reverseRecord(address));
              }
            }
            self->send(command,
                       OVNPluginResult::resultWithStatusMessageAsDictionary(
                           OVNCommandStatusOK, {{"idx", idx}, {"results", std::move(results)}}));
          });
        });
  });
}

// Every record has the same keys. locale, subAdminArea and subThoroughfare are always empty text,
// and lat/lng appear both at the top level and under "position".
json PluginGeocoder::reverseRecord(const platform::Address& address) const {
  auto text = [](const std::optional<std::string>& value) { return platform::format("%@", value); };
  std::optional<std::string> code;
  // The country code is found by the country's display name, so it is filled only when that name
  // matches the table built in the first preferred language.
  if (address.country) {
    if (auto it = codeForCountryDictionary_.find(*address.country);
        it != codeForCountryDictionary_.end()) {
      code = it->second;
    }
  }
  double lat = address.coordinate.latitude, lng = address.coordinate.longitude;
  return {{"lat", lat},
          {"lng", lng},
          {"position", {{"lat", lat}, {"lng", lng}}},
          {"locality", text(address.locality)},
          {"adminArea", text(address.administrativeArea)},
          {"country", text(address.country)},
          {"countryCode", text(code)},
          {"locale", ""},
          {"postalCode", text(address.postalCode)},
          {"subAdminArea", ""},
          {"subLocality", text(address.subLocality)},
          {"subThoroughfare", ""},
          {"thoroughfare", text(address.thoroughfare)},
          {"extra", {{"lines", address.lines}}}};
}
