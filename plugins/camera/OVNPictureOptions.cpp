/*
 * Turns the positional arguments of a takePicture call into an options record, reads a popover
 * placement from a record of numbers, and builds the image picker those options describe. The
 * options are made first and the picker keeps a shared pointer to them; source type, editing,
 * camera direction and media type are read once, when the picker is made. Missing or null
 * arguments take defaults, so making the options does not fail. When the picker is about to
 * appear, it asks for a status bar update on the next main-queue turn.
 */
#include "plugins/camera/OVNPictureOptions.h"

#include "host/bridge/OVNInvokedUrlCommand.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"

#include <set>

using nlohmann::json;

namespace {

// A missing argument and a JSON null both count as absent. A null width therefore behaves like no
// width at all.
bool present(const OVNInvokedUrlCommand& command, size_t index) {
  auto value = command.argumentAtIndex(index);
  return value && !value->is_null();
}

// The accepted arrow values, made once.
bool isAcceptedArrow(int64_t value) {
  // Built on the first call only, as a function-local static, and read by every later call.
  static const std::set<int64_t> accepted = {1, 2, 4, 8, 15};
  return accepted.count(value) > 0;
}

}  // namespace

std::shared_ptr<OVNPictureOptions> OVNPictureOptions::createFromTakePictureArguments(
    const OVNInvokedUrlCommand& command) {
  auto options = std::make_shared<OVNPictureOptions>();
  // Reads argument `index` as an integer, with `fallback` used when the argument is absent, and
  // widens it to unsigned long for the option fields.
  auto unsignedAt = [&](size_t index, int64_t fallback) {
    return static_cast<unsigned long>(
        platform::integerValue(command.argumentAtIndex(index, fallback)));
  };
  options->quality = command.argumentAtIndex(0, 50);
  options->destinationType = unsignedAt(1, 1);
  // The source type goes through the same unsigned reading as the other codes and is then narrowed
  // back to long.
  options->sourceType = static_cast<long>(unsignedAt(2, 1));
  options->targetSize = {0, 0};
  // Both sizes must be present, or the size stays (0, 0), which means no scaling. A width alone is
  // ignored. Each value is rounded to float precision before it is stored as a double.
  if (present(command, 3) && present(command, 4)) {
    options->targetSize = {
        static_cast<double>(static_cast<float>(platform::doubleValue(command.argumentAtIndex(3)))),
        static_cast<double>(static_cast<float>(platform::doubleValue(command.argumentAtIndex(4))))};
  }
  options->encodingType = unsignedAt(5, 0);
  options->mediaType = unsignedAt(6, 0);
  options->allowsEditing = platform::boolValue(command.argumentAtIndex(7, false));
  options->correctOrientation = platform::boolValue(command.argumentAtIndex(8, false));
  options->saveToPhotoAlbum = platform::boolValue(command.argumentAtIndex(9, false));
  // A popover record that is not an object, such as a string or an array, leaves popoverOptions
  // empty, so the placement falls back to all its defaults.
  if (auto record = command.argumentAtIndex(10); record && record->is_object()) {
    options->popoverOptions = *record;
  }
  options->cameraDirection = static_cast<long>(unsignedAt(11, 0));
  // Both flags are set to false here, whatever the call's arguments say.
  options->popoverSupported = false;
  options->usesGeolocation = false;
  return options;
}

int64_t OVNPictureOptions::qualityValue() const {
  return platform::integerValue(quality, 50);
}

OVNPopoverPlacement OVNPopoverPlacementFromOptions(const std::optional<json>& record) {
  int64_t x = 0, y = 32, width = 320, height = 480, arrows = 15;
  if (record && record->is_object()) {
    // Looks up `key`. An absent key keeps the default. For example, {"x": 10, "y": null} gives x
    // 10, y 0, width 320 and height 480.
    auto read = [&](const char* key, int64_t fallback) {
      auto it = record->find(key);
      // A present value that has no integer reading (null, an array) counts as 0.
      return it == record->end() ? fallback : platform::integerValue(*it, 0);
    };
    x = read("x", x);
    y = read("y", y);
    width = read("width", width);
    height = read("height", height);
    arrows = read("arrowDir", arrows);
  }
  // Any arrow value outside the accepted set falls back to 15. This includes 0 read from a null.
  // For example, an arrowDir of 3 becomes 15.
  if (!isAcceptedArrow(arrows)) arrows = 15;
  return {platform::Rect(static_cast<double>(x), static_cast<double>(y), static_cast<double>(width),
                         static_cast<double>(height)),
          static_cast<unsigned>(arrows)};
}

std::shared_ptr<OVNCameraPicker> OVNCameraPicker::createFromPictureOptions(
    std::shared_ptr<const OVNPictureOptions> options) {
  using platform::ImagePickerSourceType;
  auto picker = std::make_shared<OVNCameraPicker>();
  picker->pictureOptions = options;
  // The stored long is cast straight to the platform enum, so the numbers in sourceType must match
  // that enum's values.
  auto source = static_cast<ImagePickerSourceType>(options->sourceType);
  picker->setSourceType(source);
  picker->setAllowsEditing(options->allowsEditing);
  // A camera source always offers pictures only, whatever mediaType says.
  if (source == ImagePickerSourceType::Camera) {
    picker->setMediaTypes({platform::kUTTypeImage});
    picker->setCameraDevice(
        static_cast<platform::ImagePickerCameraDevice>(options->cameraDirection));
  } else if (options->mediaType == 2) {
    picker->setMediaTypes(
        platform::ImagePickerController::availableMediaTypesForSourceType(source));
  } else {
    picker->setMediaTypes(
        {options->mediaType == 1 ? platform::kUTTypeMovie : platform::kUTTypeImage});
  }
  return picker;
}

void OVNCameraPicker::viewWillAppear(bool animated) {
  // On the next turn, once the picker is presented, so the application asks it.
  std::weak_ptr<platform::ViewController> weakSelf = weak_from_this();
  platform::MainQueue::post([weakSelf] {
    if (auto self = weakSelf.lock()) self->setNeedsStatusBarAppearanceUpdate();
  });
  platform::ImagePickerController::viewWillAppear(animated);
}
