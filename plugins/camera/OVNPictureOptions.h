#pragma once

// The options of one takePicture: call, read from its twelve positional arguments, and the
// picker made from them.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/media/ImagePickerController.h"
#include "platform/media/PopoverController.h"
#include "platform/ui/Geometry.h"

class OVNInvokedUrlCommand;

class OVNPictureOptions {
 public:
  // Never fails: an argument missing or null takes its default.
  static std::shared_ptr<OVNPictureOptions> createFromTakePictureArguments(
      const OVNInvokedUrlCommand& command);

  // The value given (read through the shared value readings where it is used).
  nlohmann::json quality = 50;
  unsigned long destinationType = 1;  // 0 Base64 text, 1 file URL, 2 photo-library URL
  long sourceType = 1;                // 0 photo library, 1 camera, 2 saved-photos album
  platform::Size targetSize{0, 0};    // (0, 0): no scaling
  unsigned long encodingType = 0;     // 0 JPEG, 1 PNG
  unsigned long mediaType = 0;        // 0 pictures, 1 videos, 2 everything
  bool allowsEditing = false;
  bool correctOrientation = false;
  bool saveToPhotoAlbum = false;
  std::optional<nlohmann::json> popoverOptions;  // the placement record (an object)
  long cameraDirection = 0;                      // 0 rear, 1 front
  bool popoverSupported = false;
  bool usesGeolocation = false;
  bool cropToSize = false;

  // The integer reading of `quality`.
  int64_t qualityValue() const;
};

// The popover placement from a record: defaults x 0, y 32, width 320, height 480, arrows
// 15; an arrow value other than 1, 2, 4, 8 and 15 becomes 15.
struct OVNPopoverPlacement {
  platform::Rect rect;
  unsigned arrowDirections = 15;
};
OVNPopoverPlacement OVNPopoverPlacementFromOptions(const std::optional<nlohmann::json>& record);

class OVNCameraPicker : public platform::ImagePickerController {
 public:
  static std::shared_ptr<OVNCameraPicker> createFromPictureOptions(
      std::shared_ptr<const OVNPictureOptions> options);
  std::string typeName() const override { return "OVNCameraPicker"; }

  // The picker decides itself (no child answers), and the bar stays hidden while it shows.
  bool prefersStatusBarHidden() const override { return true; }
  std::shared_ptr<platform::ViewController> childViewControllerForStatusBarHidden() const override {
    return nullptr;
  }
  // Asks for the status bar update on the next turn, then appears as any picker does.
  void viewWillAppear(bool animated) override;

  // Set when the picker is made, before it is handed to the main thread.
  std::shared_ptr<const OVNPictureOptions> pictureOptions;
  std::optional<std::string> callbackId;
  std::optional<std::string> postUrl;  // never set or read
  bool cropToSize = false;             // never set or read (the options' flag is used)
  std::weak_ptr<platform::View> webView;

  // Main thread.
  std::shared_ptr<platform::PopoverController> pickerPopoverController;
  // Whether the call this picker stands for has been answered.
  bool answered = false;
};
