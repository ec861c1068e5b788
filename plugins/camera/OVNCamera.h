#pragma once

// Takes a photo with the camera or picks a picture or video from the photo library for the
// page: the takePicture: flow from the call to the answer, the camera-permission alert, the
// picker full screen or in a tablet popover, the answers as Base64 text, a file in the
// app's tmp folder or a photo-library URL, and GPS data added to camera photos.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/OVNPlugin.h"
#include "platform/foundation/MainQueue.h"
#include "platform/location/LocationManager.h"
#include "platform/media/ImagePickerController.h"
#include "platform/media/PopoverController.h"
#include "platform/ui/AlertView.h"
#include "plugins/camera/OVNPictureOptions.h"

class OVNPluginResult;

class OVNCamera : public OVNPlugin,
                  public platform::ImagePickerControllerDelegate,
                  public platform::PopoverControllerDelegate,
                  public platform::LocationManagerDelegate,
                  public platform::AlertViewDelegate {
 public:
  using ResultCompletion = std::function<void(std::shared_ptr<const OVNPluginResult>)>;
  // How long the location step waits for a fix before answering without one.
  static constexpr double kLocationTimeout = 15;

  ~OVNCamera() override;
  Action actionFor(const std::string& name) override;

  void takePicture(Command command);
  void repositionPopover(Command command);
  void cleanup(Command command);

  // Derived option flags.
  bool popoverSupported() const;
  bool usesGeolocation() const;
  void displayPopover(const std::optional<nlohmann::json>& placement);

  // Platform callbacks (main thread).
  void imagePickerControllerDidFinishPickingMediaWithInfo(
      platform::ImagePickerController& picker, const platform::ImagePickerInfo& info) override;
  void imagePickerControllerDidCancel(platform::ImagePickerController& picker) override;
  void navigationControllerWillShowViewController(platform::ImagePickerController& picker,
                                                  platform::ImagePickerPage& page,
                                                  bool animated) override;
  void popoverControllerDidDismissPopover(platform::PopoverController& popover) override;
  void alertViewClickedButtonAtIndex(platform::AlertView& alertView, long buttonIndex) override;
  void didUpdateToLocation(platform::LocationManager& manager,
                           const platform::Location& newLocation,
                           const std::optional<platform::Location>& oldLocation) override;
  void didFailWithError(platform::LocationManager& manager,
                        const platform::LocationError& error) override;

  // Results and photo metadata. The completion runs once, at once or after a library write,
  // with the answer or nothing (no image data).
  void resultForImage(std::shared_ptr<const OVNPictureOptions> options,
                      const platform::ImagePickerInfo& info,
                      const std::optional<std::string>& callbackId, ResultCompletion completion);
  std::shared_ptr<const OVNPluginResult> resultForVideo(const platform::ImagePickerInfo& info);
  std::shared_ptr<platform::Image> retrieveImage(const platform::ImagePickerInfo& info,
                                                 const OVNPictureOptions& options);
  // The encoded data; starts the location step for a camera JPEG when asked to, which then
  // answers `callbackId`.
  std::optional<std::vector<uint8_t>> processImage(const platform::Image& image,
                                                   const platform::ImagePickerInfo& info,
                                                   std::shared_ptr<const OVNPictureOptions> options,
                                                   const std::optional<std::string>& callbackId);
  // A free photo file path in the app's tmp folder ("ovn_photo_001.jpg" and on); nothing
  // (with the reason in `error`) when a name cannot be checked or none is free.
  static std::optional<std::string> tempFilePath(const std::string& extension,
                                                 std::string* error = nullptr);
  std::string urlTransformer(const std::string& url) const;
  // The quality a JPEG is encoded at (0-1).
  static double jpegQuality(const OVNPictureOptions& options);

  // Ends the location step: merges the metadata and answers its call.
  void imagePickerControllerReturnImageResult();

  std::shared_ptr<OVNCameraPicker> pickerController() const;
  // The metadata waiting for a location (set exactly while a location step runs).
  std::optional<nlohmann::json> metadata() const;
  const std::shared_ptr<platform::LocationManager>& locationManagerIfMade() const {
    return locationManager_;
  }

 private:
  struct LocationStep {
    std::optional<std::string> callbackId;
    std::shared_ptr<const OVNPictureOptions> options;
    std::vector<uint8_t> data;
    nlohmann::json metadata;
    std::shared_ptr<platform::Timer> timeout;
  };

  void setPickerController(std::shared_ptr<OVNCameraPicker> picker);
  platform::LocationManager& locationManager();
  void endLocationUpdates();
  void showPermissionAlert();
  void presentPicker(std::shared_ptr<OVNCameraPicker> picker);
  // takePicture's background step: the options read, the picker made and handed to the main
  // thread (or the call answered when the source is missing).
  static void preparePicker(const std::weak_ptr<OVNCamera>& weakSelf, const Command& command,
                            bool popover, bool geolocation,
                            const std::weak_ptr<platform::View>& web);
  // Sends the call's one answer; later ones for the same picker are dropped.
  void answer(OVNCameraPicker& picker, std::shared_ptr<const OVNPluginResult> result);
  void answerCallback(const std::optional<std::string>& callbackId,
                      std::shared_ptr<const OVNPluginResult> result);
  std::shared_ptr<const OVNPluginResult> resultForData(const std::vector<uint8_t>& data,
                                                       const OVNPictureOptions& options);
  void dropPicker(const OVNCameraPicker& picker);
  std::shared_ptr<OVNCameraPicker> pickerFor(platform::ImagePickerController& picker) const;

  mutable std::mutex pickerMutex_;
  std::shared_ptr<OVNCameraPicker> pickerController_;
  // A takePicture: call is waiting for its answer (main thread).
  bool callOutstanding_ = false;
  std::shared_ptr<platform::LocationManager> locationManager_;
  std::optional<LocationStep> locationStep_;
  std::shared_ptr<platform::AlertView> permissionAlert_;
};

void registerCameraClasses();
