/*
 * Answers the photo library control events: adding a photo from a file, setting the access status
 * and listing the library. Each known event returns extra answer fields or an errorAnswer, and any
 * other event name returns nullopt.
 */
#include "platform/desktop/PhotoLibraryEvents.h"

#include "platform/desktop/ControlChannel.h"
#include "platform/media/PhotoLibraryDriver.h"

namespace platform::desktop {

using nlohmann::json;

std::optional<json> handlePhotoLibraryEvent(const std::string& event, const json& message) {
  if (event == "addPhoto") {
    auto path = message.find("path");
    if (path == message.end() || !path->is_string() || path->get<std::string>().empty()) {
      return errorAnswer("addPhoto needs a \"path\" text");
    }
    std::optional<double> date;
    if (auto it = message.find("date"); it != message.end()) {
      // A present "date" must be a number; without one, addPhotoFromFile receives nullopt.
      if (!it->is_number()) return errorAnswer("\"date\" must be seconds since 1970");
      date = it->get<double>();
    }
    auto url = PhotoLibraryDriver::addPhotoFromFile(path->get<std::string>(), date);
    if (!url) return errorAnswer("cannot read " + path->get<std::string>());
    return json{{"url", *url}};
  }
  if (event == "setPhotoLibraryAccess") {
    auto status = message.find("status");
    // An integer from 0 to 3 is cast straight to PhotoLibraryAuthorizationStatus; anything else is
    // refused before the cast.
    if (status == message.end() || !status->is_number_integer() || status->get<int>() < 0 ||
        status->get<int>() > 3) {
      return errorAnswer("setPhotoLibraryAccess needs a \"status\" from 0 to 3");
    }
    PhotoLibraryDriver::setAuthorizationStatus(
        static_cast<PhotoLibraryAuthorizationStatus>(status->get<int>()));
    return json::object();
  }
  if (event == "photos") {
    return json{{"photos", PhotoLibraryDriver::list()},
                {"status", static_cast<int>(PhotoLibrary::authorizationStatus())}};
  }
  return std::nullopt;
}

}  // namespace platform::desktop
