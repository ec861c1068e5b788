/*
 * Answers the picker, camera, popover, photo-write and device control events by calling the media
 * and device drivers directly. Each known event returns extra answer fields or an errorAnswer. Any
 * other event name returns nullopt.
 */
#include "platform/desktop/PickerEvents.h"

#include "platform/desktop/ControlChannel.h"
#include "platform/foundation/FileUtil.h"
#include "platform/media/Camera.h"
#include "platform/media/ImageIO.h"
#include "platform/media/ImagePickerController.h"
#include "platform/media/PhotoLibraryDriver.h"
#include "platform/media/PopoverController.h"
#include "platform/ui/Device.h"

namespace platform::desktop {

using nlohmann::json;

namespace {

// Turns a driver's optional problem text into an errorAnswer, or into an empty object when there
// is none.
std::optional<json> done(const std::optional<std::string>& problem) {
  if (problem) return errorAnswer(*problem);
  return json::object();
}

// Each field is optional and applied in order: available, authorization, frame, orientation. A bad
// field returns an error at once and leaves the fields before it applied:
// {"available":false,"orientation":9} makes the camera unavailable and then fails.
std::optional<json> camera(const json& message) {
  if (auto it = message.find("available"); it != message.end()) {
    if (!it->is_boolean()) return errorAnswer("\"available\" must be true or false");
    CameraDriver::setAvailable(it->get<bool>());
  }
  if (auto it = message.find("authorization"); it != message.end()) {
    if (!it->is_number_integer() || it->get<int>() < 0 || it->get<int>() > 3) {
      return errorAnswer("\"authorization\" must be 0 to 3");
    }
    CameraDriver::setAuthorization(static_cast<CaptureAuthorizationStatus>(it->get<int>()));
  }
  if (auto it = message.find("frame"); it != message.end()) {
    // A null "frame" removes the frame; a text is read as a file path and decoded with its
    // orientation kept.
    if (it->is_null()) {
      CameraDriver::setFrame(nullptr);
    } else if (!it->is_string()) {
      return errorAnswer("\"frame\" must be a picture file's path or null");
    } else {
      auto bytes = FileUtil::readFile(it->get<std::string>());
      auto image =
          bytes
              ? ImageIO::imageKeepingOrientation(std::vector<uint8_t>(bytes->begin(), bytes->end()))
              : nullptr;
      if (!image) return errorAnswer("cannot read a picture from " + it->get<std::string>());
      CameraDriver::setFrame(image);
    }
  }
  if (auto it = message.find("orientation"); it != message.end()) {
    // A null "orientation" clears it; an integer from 0 to 7 is cast to Image::Orientation.
    if (it->is_null()) {
      CameraDriver::setFrameOrientation(std::nullopt);
    } else if (!it->is_number_integer() || it->get<int>() < 0 || it->get<int>() > 7) {
      return errorAnswer("\"orientation\" must be 0 to 7 or null");
    } else {
      CameraDriver::setFrameOrientation(static_cast<Image::Orientation>(it->get<int>()));
    }
  }
  return json{{"camera", CameraDriver::state()}};
}

}  // namespace

std::optional<json> handlePickerEvent(const std::string& event, const json& message) {
  if (event == "picker") {
    auto picker = ImagePickerController::describeShown();
    auto popover = PopoverController::describeVisible();
    // Each part is JSON null when nothing of that kind is shown.
    return json{{"picker", picker ? *picker : json()}, {"popover", popover ? *popover : json()}};
  }
  if (event == "pickMedia") {
    auto file = message.find("file");
    auto asset = message.find("asset");
    // A "file" text wins over an "asset" when both are given.
    if (file != message.end() && file->is_string()) {
      return done(ImagePickerController::pickFile(file->get<std::string>()));
    }
    if (asset != message.end() && asset->is_string()) {
      return done(ImagePickerController::pickAsset(asset->get<std::string>()));
    }
    return errorAnswer("pickMedia needs a \"file\" path or an \"asset\" URL");
  }
  if (event == "takePhoto") return done(ImagePickerController::takePhoto());
  if (event == "cancelPicker") return done(ImagePickerController::cancel());
  if (event == "dismissPopover") {
    // A false result from tapOutside becomes the error that no popover is shown.
    if (!PopoverController::tapOutside()) return errorAnswer("no popover is shown");
    return json::object();
  }
  if (event == "camera") return camera(message);
  if (event == "photoLibraryWrites") {
    auto fail = message.find("fail");
    if (fail == message.end() || !fail->is_boolean()) {
      return errorAnswer("photoLibraryWrites needs \"fail\" true or false");
    }
    PhotoLibraryDriver::setWritesFail(fail->get<bool>());
    return json::object();
  }
  if (event == "device") {
    auto idiom = message.find("idiom");
    if (idiom == message.end() || !idiom->is_string() || (*idiom != "pad" && *idiom != "phone")) {
      return errorAnswer("device needs \"idiom\" \"pad\" or \"phone\"");
    }
    // Only the idiom changes; the rest of the current profile is written back as it was.
    DeviceProfile profile = Device::current().profile();
    profile.userInterfaceIdiom =
        *idiom == "pad" ? UserInterfaceIdiom::Pad : UserInterfaceIdiom::Phone;
    Device::current().setProfile(profile);
    return json{{"idiom", *idiom}};
  }
  return std::nullopt;
}

}  // namespace platform::desktop
