/*
 * Implements the camera plugin. takePicture admits one call at a time and reads device and
 * settings state on the main thread. It then builds options and a picker on the host's background
 * queue and posts the picker back to the main queue to be shown as a popover or modally. The
 * picker's delegate callbacks dismiss it, then build the answer: the picture is redrawn with
 * preparedPicture and encoded as JPEG or PNG. A JPEG camera shot may be held in a location step
 * that waits for one fix or a timeout, so GPS data can be merged into it. The answer goes out as
 * base64 text, a temporary file URL or a photo library URL. The picker's answered flag and
 * callOutstanding_ limit each call to one answer, and pickerController_ is read under pickerMutex_
 * from both queues.
 */
#include "plugins/camera/OVNCamera.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/foundation/Values.h"
#include "platform/media/Camera.h"
#include "platform/media/ImageIO.h"
#include "platform/media/PhotoLibrary.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "plugins/camera/ImageCropScaleOrientation.h"

using nlohmann::json;
using platform::Image;
using platform::ImagePickerInfo;
using platform::ImagePickerSourceType;

namespace {

// Used by tempFilePath to name photo files and by cleanup to find them again, so changing it
// leaves files already written out of cleanup's reach.
constexpr const char* kPhotoPrefix = "ovn_photo_";
// Photo file numbers tried before giving up: the search never runs without end.
constexpr int kMaxPhotoFiles = 100000;
// The platform's URL that opens the app's page in the Settings app.
constexpr const char* kApplicationOpenSettingsURLString = "app-settings:";
// The options' sourceType code for the camera; other sources may use the popover and, when
// untouched, keep full JPEG quality.
constexpr long kCameraSource = 1;

std::shared_ptr<const OVNPluginResult> errorResult(OVNCommandStatus status,
                                                   const std::string& message) {
  return OVNPluginResult::resultWithStatusMessageAsString(status, message);
}

std::shared_ptr<const OVNPluginResult> okResult(const std::string& message) {
  return OVNPluginResult::resultWithStatusMessageAsString(OVNCommandStatusOK, message);
}

// Without a main bundle the key itself is shown, so the English text still appears.
std::string localized(const std::string& key) {
  auto bundle = platform::Bundle::mainBundle();
  return bundle ? bundle->localizedStringForKey(key) : key;
}

// "HH:mm:ss.SSSSSS" or "yyyy:MM:dd" of a time in UTC.
std::string utcText(double secondsSince1970, bool date) {
  double whole = std::floor(secondsSince1970);
  auto t = static_cast<std::time_t>(whole);
  std::tm utc{};
  gmtime_r(&t, &utc);
  if (date)
    return platform::format("%04d:%02d:%02d", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday);
  // The fraction is rounded to microseconds and clamped, since rounding can reach a full second:
  // 12.9999996 gives whole 12 and 999999.6, which rounds to 1000000; the clamp keeps it at 999999,
  // so the text is "…:12.999999" with six digits and the seconds unchanged.
  long micros = std::lround((secondsSince1970 - whole) * 1e6);
  if (micros > 999999) micros = 999999;
  return platform::format("%02d:%02d:%02d.%06ld", utc.tm_hour, utc.tm_min, utc.tm_sec, micros);
}

}  // namespace

// The delegate is detached so the manager cannot call back into a destroyed camera, and a pending
// location timeout is cancelled so it never fires.
OVNCamera::~OVNCamera() {
  if (locationManager_) locationManager_->setDelegate({});
  if (locationStep_ && locationStep_->timeout) locationStep_->timeout->cancel();
}

// Only the three names in the table are bound here; any other name is passed on to the base
// plugin.
OVNPlugin::Action OVNCamera::actionFor(const std::string& name) {
  static const ActionTable<OVNCamera> table = {
      {"takePicture", &OVNCamera::takePicture},
      {"repositionPopover", &OVNCamera::repositionPopover},
      {"cleanup", &OVNCamera::cleanup},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// ----- Options -----

bool OVNCamera::popoverSupported() const {
  // Both conditions are needed: the popover class must be registered, and the device must be a
  // tablet.
  return platform::ClassRegistry::shared().hasClass("UIPopoverController") &&
         platform::Device::current().userInterfaceIdiom() == platform::UserInterfaceIdiom::Pad;
}

bool OVNCamera::usesGeolocation() const {
  auto delegate = commandDelegate();
  auto settings = delegate ? delegate->settings() : std::nullopt;
  if (!settings || !settings->is_object()) return false;
  // Settings keys are matched in lowercase form; if the settings are missing, are not an object,
  // or lack the key, geolocation stays off.
  auto it = settings->find(platform::asciiLowercase("CameraUsesGeolocation"));
  return it != settings->end() && platform::boolValue(*it, false);
}

// ----- takePicture: -----

void OVNCamera::takePicture(Command command) {
  auto delegate = commandDelegate();
  if (!delegate) return;
  // callOutstanding_ is cleared only in answerCallback, so a new picture can be taken only after
  // the earlier call has had its answer.
  if (callOutstanding_) {
    // One picker at a time: the earlier call keeps its picker and gets its answer.
    delegate->sendPluginResult(
        errorResult(OVNCommandStatusError, "A picture is already being taken."),
        command->callbackId());
    return;
  }
  callOutstanding_ = true;
  // Cleared once the picker is on screen or the call has been answered.
  setHasPendingOperation(true);
  // Read on the main thread, where the device and the settings live; the background step
  // only reads the camera's thread-safe model.
  bool popover = popoverSupported();
  bool geolocation = usesGeolocation();
  std::weak_ptr<platform::View> web = webView();
  // The background step holds only weak pointers, so a plugin released in the meantime makes each
  // later step return without doing anything.
  std::weak_ptr<OVNCamera> weakSelf = std::static_pointer_cast<OVNCamera>(shared_from_this());
  delegate->runInBackground([weakSelf, command, popover, geolocation, web] {
    // A step that throws still answers the call and frees the camera for the next one.
    try {
      preparePicker(weakSelf, command, popover, geolocation, web);
    } catch (const std::exception& e) {
      platform::log("Camera.getPicture failed: %@", std::string(e.what()));
      platform::MainQueue::post([weakSelf, callbackId = command->callbackId()] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->setPickerController(nullptr);
        self->answerCallback(callbackId,
                             errorResult(OVNCommandStatusError, "The picker could not be shown."));
        self->setHasPendingOperation(false);
      });
    }
  });
}

// Runs on the background queue: it parses the options and builds the picker, and it posts every
// step that touches the UI or answers the page back to the main queue.
void OVNCamera::preparePicker(const std::weak_ptr<OVNCamera>& weakSelf, const Command& command,
                              bool popover, bool geolocation,
                              const std::weak_ptr<platform::View>& web) {
  auto options = OVNPictureOptions::createFromTakePictureArguments(*command);
  options->popoverSupported = popover;
  options->usesGeolocation = geolocation;
  // Forced off, so a target size on this call scales the picture to fit without cropping it.
  options->cropToSize = false;
  auto source = static_cast<ImagePickerSourceType>(options->sourceType);
  // An unavailable source is answered before any picker is stored; answerCallback still clears
  // callOutstanding_.
  if (!platform::ImagePickerController::isSourceTypeAvailable(source)) {
    platform::log("Camera.getPicture: source type %lu not available.",
                  static_cast<unsigned long>(options->sourceType));
    platform::MainQueue::post([weakSelf, callbackId = command->callbackId()] {
      auto self = weakSelf.lock();
      if (!self) return;
      self->answerCallback(callbackId, errorResult(OVNCommandStatusError, "No camera available"));
      self->setHasPendingOperation(false);
    });
    return;
  }
  // A denied or restricted camera only brings up the alert. The picker is still built and shown,
  // and the alert's buttons dismiss it and answer "has no access to camera".
  if (options->sourceType == kCameraSource) {
    auto status = platform::Camera::authorizationStatusForVideo();
    if (status == platform::CaptureAuthorizationStatus::Denied ||
        status == platform::CaptureAuthorizationStatus::Restricted) {
      platform::MainQueue::post([weakSelf] {
        if (auto self = weakSelf.lock()) self->showPermissionAlert();
      });
    }
  }
  auto picker = OVNCameraPicker::createFromPictureOptions(options);
  picker->callbackId = command->callbackId();
  picker->webView = web;
  // The picker is stored before it is presented, so delegate callbacks and the alert can find it;
  // if the plugin is gone there is no one to answer, and the step stops.
  if (auto self = weakSelf.lock()) {
    picker->setDelegate(std::static_pointer_cast<platform::ImagePickerControllerDelegate>(self));
    self->setPickerController(picker);
  } else {
    return;
  }
  platform::MainQueue::post([weakSelf, picker] {
    if (auto self = weakSelf.lock()) self->presentPicker(picker);
  });
}

// A popover still visible from the stored picker is closed and detached first, so two popovers are
// never shown at once.
void OVNCamera::presentPicker(std::shared_ptr<OVNCameraPicker> picker) {
  if (auto current = pickerController(); current && current->pickerPopoverController &&
                                         current->pickerPopoverController->isPopoverVisible()) {
    current->pickerPopoverController->dismissPopoverAnimated(true);
    current->pickerPopoverController->setDelegate({});
    current->pickerPopoverController.reset();
  }
  // On tablets, library pickers are shown in a popover created by class name; if creation fails,
  // the code falls through to modal presentation.
  if (popoverSupported() && picker->pictureOptions->sourceType != kCameraSource) {
    if (!picker->pickerPopoverController) {
      picker->pickerPopoverController =
          platform::ClassRegistry::shared()
              .create<platform::PopoverController, std::shared_ptr<platform::ViewController>>(
                  "UIPopoverController", picker);
    }
    if (picker->pickerPopoverController) {
      displayPopover(picker->pictureOptions->popoverOptions);
      setHasPendingOperation(false);
      return;
    }
  }
  picker->setModalPresentationStyle(platform::ModalPresentationStyle::CurrentContext);
  auto host = viewController();
  std::weak_ptr<OVNCamera> weakSelf = std::static_pointer_cast<OVNCamera>(shared_from_this());
  if (host) {
    host->presentViewController(picker, true, [weakSelf] {
      if (auto self = weakSelf.lock()) self->setHasPendingOperation(false);
    });
  }
  // Checked right after the presentation request. Without a host, or if the presentation was
  // refused, the picker has no presenter, so the call is answered with an error and the picker is
  // dropped.
  if (!picker->presentingViewController()) {
    // Nothing could show the picker: the call hears it rather than waiting forever.
    answer(*picker, errorResult(OVNCommandStatusError, "The picker could not be shown."));
    setHasPendingOperation(false);
    dropPicker(*picker);
  }
}

// Anchors the popover to the web view's superview, else to the web view, else to the host's view,
// and places it from the page's placement options.
void OVNCamera::displayPopover(const std::optional<json>& placement) {
  auto picker = pickerController();
  if (!picker || !picker->pickerPopoverController) return;
  OVNPopoverPlacement where = OVNPopoverPlacementFromOptions(placement);
  auto& popover = picker->pickerPopoverController;
  popover->setDelegate(std::static_pointer_cast<platform::PopoverControllerDelegate>(
      std::static_pointer_cast<OVNCamera>(shared_from_this())));
  auto web = webView();
  std::shared_ptr<platform::View> anchor = web ? web->superview() : nullptr;
  if (!anchor) anchor = web;
  if (!anchor) {
    if (auto host = viewController()) anchor = host->view();
  }
  popover->presentPopoverFromRect(where.rect, anchor, where.arrowDirections, true);
}

// Acts only while the popover is visible: it is dismissed without animation and shown again at the
// placement in argument 0. The command itself is never answered.
void OVNCamera::repositionPopover(Command command) {
  auto picker = pickerController();
  if (!picker || !picker->pickerPopoverController ||
      !picker->pickerPopoverController->isPopoverVisible()) {
    return;
  }
  picker->pickerPopoverController->dismissPopoverAnimated(false);
  displayPopover(command->argumentAtIndex(0));
}

// The alert title is the app's display name, or none when that is missing or not a string. OK is
// button 0 and Settings is button 1.
void OVNCamera::showPermissionAlert() {
  auto bundle = platform::Bundle::mainBundle();
  std::optional<std::string> title;
  if (bundle) {
    if (auto name = bundle->objectForInfoDictionaryKey("CFBundleDisplayName");
        name && name->is_string()) {
      title = name->get<std::string>();
    }
  }
  permissionAlert_ = platform::AlertView::create(
      title,
      localized("Access to the camera has been prohibited; please enable it in the Settings app "
                "to continue."),
      std::static_pointer_cast<platform::AlertViewDelegate>(
          std::static_pointer_cast<OVNCamera>(shared_from_this())),
      localized("OK"), {localized("Settings")});
  permissionAlert_->show();
}

// Either button ends the call: Settings first opens the app's settings page, then the picker is
// dismissed and the call hears "has no access to camera".
void OVNCamera::alertViewClickedButtonAtIndex(platform::AlertView& /*alertView*/,
                                              long buttonIndex) {
  permissionAlert_.reset();
  if (buttonIndex == 1) platform::Application::shared().openURL(kApplicationOpenSettingsURLString);
  auto picker = pickerController();
  if (!picker) return;
  if (auto presenter = picker->presentingViewController()) presenter->dismissViewController(true);
  answer(*picker, errorResult(OVNCommandStatusError, "has no access to camera"));
  setHasPendingOperation(false);
  dropPicker(*picker);
}

// ----- Picker answers -----

std::shared_ptr<OVNCameraPicker> OVNCamera::pickerFor(
    platform::ImagePickerController& picker) const {
  auto* camera = dynamic_cast<OVNCameraPicker*>(&picker);
  if (!camera) return nullptr;
  return std::static_pointer_cast<OVNCameraPicker>(camera->shared_from_this());
}

// The answered check stops a second delivery for a picker. The result step runs only after a modal
// picker has finished dismissing, and at once for a popover or a picker with no presenter.
void OVNCamera::imagePickerControllerDidFinishPickingMediaWithInfo(
    platform::ImagePickerController& pickerRef, const ImagePickerInfo& info) {
  auto picker = pickerFor(pickerRef);
  if (!picker || picker->answered) return;
  std::weak_ptr<OVNCamera> weakSelf = std::static_pointer_cast<OVNCamera>(shared_from_this());
  std::weak_ptr<OVNCameraPicker> weakPicker = picker;
  auto resultStep = [weakSelf, weakPicker, info] {
    auto self = weakSelf.lock();
    auto picker = weakPicker.lock();
    if (!self || !picker) return;
    const std::string* mediaType = platform::infoText(info, "UIImagePickerControllerMediaType");
    if (mediaType && *mediaType == platform::kUTTypeImage) {
      // Redrawing and encoding may run out of memory: the call still hears an answer and
      // the camera is free for the next one.
      auto failed = [&](const char* what) {
        platform::log("Camera result failed: %@", std::string(what));
        self->answer(*picker,
                     errorResult(OVNCommandStatusError, "No image data for these options."));
        self->setHasPendingOperation(false);
        self->dropPicker(*picker);
      };
      try {
        self->resultForImage(
            picker->pictureOptions, info, picker->callbackId,
            [weakSelf, weakPicker](std::shared_ptr<const OVNPluginResult> result) {
              auto self = weakSelf.lock();
              auto picker = weakPicker.lock();
              if (!self || !picker) return;
              // A running location step for this call answers it.
              if (self->locationStep_ && self->locationStep_->callbackId == picker->callbackId) {
                return;
              }
              // A null result, from an unknown destination, a failed encoding or a missing image,
              // becomes the "No image data" error.
              self->answer(*picker, result ? result
                                           : errorResult(OVNCommandStatusError,
                                                         "No image data for these options."));
              self->setHasPendingOperation(false);
              self->dropPicker(*picker);
            });
      } catch (const std::exception& e) {
        failed(e.what());
      }
    } else {
      self->answer(*picker, self->resultForVideo(info));
      self->setHasPendingOperation(false);
      self->dropPicker(*picker);
    }
  };
  if (picker->pictureOptions->popoverSupported && picker->pickerPopoverController) {
    picker->pickerPopoverController->dismissPopoverAnimated(true);
    picker->pickerPopoverController->setDelegate({});
    picker->pickerPopoverController.reset();
    resultStep();
  } else if (auto presenter = picker->presentingViewController()) {
    presenter->dismissViewController(true, resultStep);
  } else {
    resultStep();
  }
}

// The message depends on authorization: a camera source that is not authorized gives "has no
// access to camera", an unauthorized library gives "has no access to assets", and anything else
// gives "No Image Selected".
void OVNCamera::imagePickerControllerDidCancel(platform::ImagePickerController& pickerRef) {
  auto picker = pickerFor(pickerRef);
  if (!picker || picker->answered) return;
  std::weak_ptr<OVNCamera> weakSelf = std::static_pointer_cast<OVNCamera>(shared_from_this());
  std::weak_ptr<OVNCameraPicker> weakPicker = picker;
  auto cancelled = [weakSelf, weakPicker] {
    auto self = weakSelf.lock();
    auto picker = weakPicker.lock();
    if (!self || !picker) return;
    std::string message = "No Image Selected";
    if (picker->sourceType() == ImagePickerSourceType::Camera) {
      if (platform::Camera::authorizationStatusForVideo() !=
          platform::CaptureAuthorizationStatus::Authorized) {
        message = "has no access to camera";
      }
    } else if (platform::PhotoLibrary::authorizationStatus() !=
               platform::PhotoLibraryAuthorizationStatus::Authorized) {
      message = "has no access to assets";
    }
    self->answer(*picker, errorResult(OVNCommandStatusError, message));
    self->setHasPendingOperation(false);
    self->dropPicker(*picker);
  };
  if (picker->pickerPopoverController) {
    // A popover has no presenter: it closes by itself.
    picker->pickerPopoverController->dismissPopoverAnimated(true);
    picker->pickerPopoverController->setDelegate({});
    picker->pickerPopoverController.reset();
    cancelled();
  } else if (auto presenter = picker->presentingViewController()) {
    presenter->dismissViewController(true, cancelled);
  } else {
    cancelled();
  }
}

// The title becomes "Videos" only when image is not among the picker's media types.
void OVNCamera::navigationControllerWillShowViewController(platform::ImagePickerController& picker,
                                                           platform::ImagePickerPage& page,
                                                           bool /*animated*/) {
  const auto& types = picker.mediaTypes();
  if (std::find(types.begin(), types.end(), platform::kUTTypeImage) == types.end()) {
    page.navigationTitle = localized("Videos");
  }
}

// Dismissing the popover from outside answers "no image selected" only while the popover is still
// attached. The pick and cancel paths reset it first, so they do not trigger a second answer.
void OVNCamera::popoverControllerDidDismissPopover(platform::PopoverController& popover) {
  popover.dismissPopoverAnimated(true);
  popover.setDelegate({});
  auto picker = pickerController();
  if (picker && picker->callbackId && picker->pickerPopoverController) {
    picker->pickerPopoverController.reset();
    answer(*picker, errorResult(OVNCommandStatusError, "no image selected"));
  }
  setHasPendingOperation(false);
}

// ----- cleanup: -----

void OVNCamera::cleanup(Command command) {
  namespace fs = std::filesystem;
  std::string tmp = platform::Sandbox::temporaryDirectory();
  std::vector<std::string> doomed;
  std::error_code ec;
  if (!tmp.empty()) {
    // Links are listed, never followed: a link named like a photo file is removed itself.
    for (fs::recursive_directory_iterator
             it(tmp, fs::directory_options::skip_permission_denied, ec),
         end;
         !ec && it != end; it.increment(ec)) {
      std::string relative = it->path().lexically_relative(tmp).string();
      // Top-level entries whose names start with the prefix match. Entries inside such a folder
      // match too, because their relative path starts with that folder's name; entries in other
      // folders do not.
      if (relative.rfind(kPhotoPrefix, 0) == 0) doomed.push_back(relative);
    }
  }
  bool failed = false;
  for (const std::string& relative : doomed) {
    std::string path = tmp + "/" + relative;
    int error = platform::FileUtil::removeItem(path);
    // Inside a removed photo folder, its entries are gone with it.
    if (error != 0 && error != ENOENT) {
      platform::log("Failed to delete: %@ (error: %@)", path, std::string(std::strerror(error)));
      failed = true;
    }
  }
  auto delegate = commandDelegate();
  // Without a delegate the files are still removed, but nothing answers the call.
  if (!delegate) return;
  delegate->sendPluginResult(
      failed ? errorResult(OVNCommandStatusIOError, "One or more files failed to be deleted.")
             : OVNPluginResult::resultWithStatus(OVNCommandStatusOK),
      command->callbackId());
}

// ----- Results -----

double OVNCamera::jpegQuality(const OVNPictureOptions& options) {
  bool untouched = !options.allowsEditing && options.targetSize.width <= 0 &&
                   options.targetSize.height <= 0 && !options.correctOrientation;
  if (untouched && (options.qualityValue() == 100 || options.sourceType != kCameraSource)) {
    return 1.0;
  }
  return static_cast<float>(platform::doubleValue(options.quality, 50)) / 100.0f;
}

// The edited image is used when editing is allowed and one exists; otherwise the original is used.
std::shared_ptr<Image> OVNCamera::retrieveImage(const ImagePickerInfo& info,
                                                const OVNPictureOptions& options) {
  std::shared_ptr<Image> image;
  if (options.allowsEditing)
    image = platform::infoImage(info, "UIImagePickerControllerEditedImage");
  if (!image) image = platform::infoImage(info, "UIImagePickerControllerOriginalImage");
  return preparedPicture(std::move(image), options.correctOrientation, options.targetSize,
                         options.cropToSize);
}

// Encoding type 0 is JPEG and 1 is PNG; PNG returns at once, so it never gets location data. Any
// other type yields nothing, which becomes the "No image data" error.
std::optional<std::vector<uint8_t>> OVNCamera::processImage(
    const Image& image, const ImagePickerInfo& info,
    std::shared_ptr<const OVNPictureOptions> options,
    const std::optional<std::string>& callbackId) {
  std::optional<std::vector<uint8_t>> data;
  if (options->encodingType == 0) {
    data = platform::ImageIO::jpegRepresentation(image, jpegQuality(*options));
  } else if (options->encodingType == 1) {
    return platform::ImageIO::pngRepresentation(image);
  } else {
    return std::nullopt;
  }
  const json* mediaMetadata =
      platform::infoDictionary(info, "UIImagePickerControllerMediaMetadata");
  // The location step starts only for JPEG data with geolocation on and media metadata present.
  // Only the metadata's Exif dictionary is kept for the later merge.
  if (data && options->usesGeolocation && mediaMetadata) {
    LocationStep step;
    step.callbackId = callbackId;
    step.options = options;
    step.data = *data;
    step.metadata = json::object();
    if (auto exif = mediaMetadata->find("{Exif}"); exif != mediaMetadata->end()) {
      step.metadata["{Exif}"] = *exif;
    }
    std::weak_ptr<OVNCamera> weakSelf = std::static_pointer_cast<OVNCamera>(shared_from_this());
    // A fix that never comes ends the step without GPS data.
    step.timeout = platform::MainQueue::postAfter(kLocationTimeout, [weakSelf] {
      auto self = weakSelf.lock();
      if (!self || !self->locationStep_) return;
      self->endLocationUpdates();
      self->imagePickerControllerReturnImageResult();
    });
    // Stored before the completion in resultForImage runs, so that completion sees a step with the
    // same callback id and leaves the answer to the step.
    locationStep_ = std::move(step);
    auto& manager = locationManager();
    std::weak_ptr<platform::LocationManager> weakManager = locationManager_;
    // The authorization request is posted rather than run inline. The manager is held weakly, so a
    // step that has already ended by then skips it.
    platform::MainQueue::post([weakManager] {
      if (auto m = weakManager.lock()) m->requestWhenInUseAuthorization();
    });
    manager.startUpdatingLocation();
  }
  return data;
}

// Destination 0 returns base64 text. Any other destination writes a new temporary file with mode
// 0600 and returns its file URL through the URL transformer.
std::shared_ptr<const OVNPluginResult> OVNCamera::resultForData(const std::vector<uint8_t>& data,
                                                                const OVNPictureOptions& options) {
  if (options.destinationType == 0) return okResult(platform::base64Encode(data));
  std::string error;
  auto path = tempFilePath(options.encodingType == 1 ? "png" : "jpg", &error);
  if (!path) return errorResult(OVNCommandStatusIOError, error);
  std::string_view bytes(reinterpret_cast<const char*>(data.data()), data.size());
  if (!platform::FileUtil::writeAtomically(*path, bytes, 0600, &error)) {
    return errorResult(OVNCommandStatusIOError, error);
  }
  return okResult(urlTransformer(platform::Url::fileURLWithPath(*path).absoluteString()));
}

// Destinations 0 and 1 encode the picture. Destination 2 answers with the library's reference URL
// when there is one, else saves the picture and answers from the save callback. Other values
// complete with null.
void OVNCamera::resultForImage(std::shared_ptr<const OVNPictureOptions> options,
                               const ImagePickerInfo& info,
                               const std::optional<std::string>& callbackId,
                               ResultCompletion completion) {
  std::shared_ptr<const OVNPluginResult> result;
  switch (options->destinationType) {
    case 0:
    case 1: {
      auto image = retrieveImage(info, *options);
      if (!image) break;
      // Also saved to the album, with no callback, so a failed save does not change the answer.
      if (options->saveToPhotoAlbum) {
        platform::PhotoLibrary::create()->writeImageToSavedPhotosAlbum(image, image->orientation(),
                                                                       nullptr);
      }
      auto data = processImage(*image, info, options, callbackId);
      if (data) result = resultForData(*data, *options);
      break;
    }
    case 2: {
      if (const std::string* reference =
              platform::infoText(info, "UIImagePickerControllerReferenceURL")) {
        result = okResult(urlTransformer(*reference));
        break;
      }
      auto image = retrieveImage(info, *options);
      if (!image) break;
      std::weak_ptr<OVNCamera> weakSelf = std::static_pointer_cast<OVNCamera>(shared_from_this());
      platform::PhotoLibrary::create()->writeImageToSavedPhotosAlbum(
          image, image->orientation(),
          [weakSelf, completion](std::optional<std::string> url,
                                 std::optional<platform::PhotoLibraryError> error) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (error || !url) {
              completion(errorResult(OVNCommandStatusIOError,
                                     error ? error->localizedDescription : "not saved"));
            } else {
              completion(okResult(self->urlTransformer(*url)));
            }
          });
      // The completion runs later from the save callback; if the plugin is gone by then, it never
      // runs.
      return;
    }
    default:
      break;
  }
  completion(result);
}

std::shared_ptr<const OVNPluginResult> OVNCamera::resultForVideo(const ImagePickerInfo& info) {
  const std::string* url = platform::infoText(info, "UIImagePickerControllerMediaURL");
  // A success without a URL would leave the page nothing to open.
  if (!url || url->empty())
    return errorResult(OVNCommandStatusError, "No video URL in the picker's answer.");
  return okResult(*url);
}

// Tries names in order and takes the first one that does not exist. With "/tmp/" the trailing
// slash is stripped, giving "/tmp/ovn_photo_001.jpg"; the number is padded to three digits, so
// 1000 becomes "ovn_photo_1000".
std::optional<std::string> OVNCamera::tempFilePath(const std::string& extension,
                                                   std::string* error) {
  std::string directory =
      std::filesystem::path(platform::Sandbox::temporaryDirectory()).lexically_normal().string();
  while (directory.size() > 1 && directory.back() == '/') directory.pop_back();
  for (int counter = 1; counter <= kMaxPhotoFiles; ++counter) {
    std::string path =
        platform::format("%@/%@%03d.%@", directory, kPhotoPrefix, counter, extension);
    struct stat info {};
    // A dangling link counts as taken: writing there would follow it.
    if (lstat(path.c_str(), &info) == 0) continue;
    if (errno == ENOENT) return path;
    // Any other failure (no access, a file in place of the folder) would fail for every
    // number alike.
    if (error) *error = "cannot use " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  if (error) *error = "no free photo file name in " + directory;
  return std::nullopt;
}

// Returns the URL unchanged when there is no delegate or no transformer.
std::string OVNCamera::urlTransformer(const std::string& url) const {
  auto delegate = commandDelegate();
  if (!delegate) return url;
  OVNUrlTransformer transformer = delegate->urlTransformer();
  return transformer ? transformer(url) : url;
}

// ----- Location step -----

platform::LocationManager& OVNCamera::locationManager() {
  if (!locationManager_) {
    locationManager_ = platform::LocationManager::create();
    locationManager_->setDesiredAccuracy(platform::kLocationAccuracyNearestTenMeters);
    locationManager_->setDelegate(std::static_pointer_cast<platform::LocationManagerDelegate>(
        std::static_pointer_cast<OVNCamera>(shared_from_this())));
  }
  return *locationManager_;
}

void OVNCamera::endLocationUpdates() {
  if (!locationManager_) return;
  locationManager_->stopUpdatingLocation();
  locationManager_->setDelegate({});
  locationManager_.reset();
}

// Callbacks from any manager other than the current one are ignored. Updates end at the first fix,
// so each step uses exactly one location.
void OVNCamera::didUpdateToLocation(platform::LocationManager& manager,
                                    const platform::Location& newLocation,
                                    const std::optional<platform::Location>& /*oldLocation*/) {
  if (!locationManager_ || locationManager_.get() != &manager) return;
  endLocationUpdates();
  if (!locationStep_) return;
  json gps = json::object();
  double latitude = newLocation.coordinate.latitude;
  double longitude = newLocation.coordinate.longitude;
  // References come from the signs and the values are absolute: latitude -33.86 gives "S" and
  // 33.86. A NaN altitude is left out, and an altitude below zero gives AltitudeRef "1".
  gps["LatitudeRef"] = latitude < 0 ? "S" : "N";
  gps["Latitude"] = static_cast<float>(std::fabs(latitude));
  gps["LongitudeRef"] = longitude < 0 ? "W" : "E";
  gps["Longitude"] = static_cast<float>(std::fabs(longitude));
  if (!std::isnan(newLocation.altitude)) {
    gps["AltitudeRef"] = newLocation.altitude < 0 ? "1" : "0";
    gps["Altitude"] = static_cast<float>(std::fabs(newLocation.altitude));
  }
  gps["TimeStamp"] = utcText(newLocation.timestamp, false);
  gps["DateStamp"] = utcText(newLocation.timestamp, true);
  locationStep_->metadata["{GPS}"] = std::move(gps);
  imagePickerControllerReturnImageResult();
}

// A failed fix ends the step without GPS data, but the picture is still delivered.
void OVNCamera::didFailWithError(platform::LocationManager& manager,
                                 const platform::LocationError& /*error*/) {
  if (!locationManager_ || locationManager_.get() != &manager) return;
  endLocationUpdates();
  if (locationStep_) imagePickerControllerReturnImageResult();
}

// The step is moved out and reset before answering, so whichever comes second of a fix and the
// timeout finds no step and returns.
void OVNCamera::imagePickerControllerReturnImageResult() {
  if (!locationStep_) return;
  LocationStep step = std::move(*locationStep_);
  locationStep_.reset();
  if (step.timeout) step.timeout->cancel();
  std::vector<uint8_t> data = std::move(step.data);
  if (!step.metadata.empty()) {
    // A new buffer; the data that was read stays untouched.
    if (auto merged = platform::ImageIO::mergeProperties(data, step.metadata)) data = *merged;
  }
  auto result = resultForData(data, *step.options);
  auto picker = pickerController();
  // Answers through the stored picker when it belongs to this call; otherwise the answer goes
  // straight to the call's callback id.
  if (picker && picker->callbackId == step.callbackId) {
    answer(*picker, result);
    dropPicker(*picker);
  } else {
    answerCallback(step.callbackId, result);
  }
  setHasPendingOperation(false);
}

// ----- State -----

std::shared_ptr<OVNCameraPicker> OVNCamera::pickerController() const {
  // Read and written from both the background step and the main queue, hence the lock.
  std::lock_guard lock(pickerMutex_);
  return pickerController_;
}

void OVNCamera::setPickerController(std::shared_ptr<OVNCameraPicker> picker) {
  std::lock_guard lock(pickerMutex_);
  pickerController_ = std::move(picker);
}

// Clears the slot only if it still holds this picker, so a late answer for an old picker cannot
// remove a newer one.
void OVNCamera::dropPicker(const OVNCameraPicker& picker) {
  std::lock_guard lock(pickerMutex_);
  if (pickerController_.get() == &picker) pickerController_.reset();
}

// Returns a copy of the pending step's metadata, or nothing when no step is running.
std::optional<json> OVNCamera::metadata() const {
  if (!locationStep_) return std::nullopt;
  return locationStep_->metadata;
}

// Sends at most one answer per picker.
void OVNCamera::answer(OVNCameraPicker& picker, std::shared_ptr<const OVNPluginResult> result) {
  if (picker.answered) return;
  picker.answered = true;
  answerCallback(picker.callbackId, std::move(result));
}

// Clears callOutstanding_ even when there is no delegate, so the next takePicture is accepted.
void OVNCamera::answerCallback(const std::optional<std::string>& callbackId,
                               std::shared_ptr<const OVNPluginResult> result) {
  callOutstanding_ = false;
  if (auto delegate = commandDelegate()) delegate->sendPluginResult(std::move(result), callbackId);
}

// Registers the plugin under the class name "OVNCamera".
void registerCameraClasses() {
  registerPluginClass<OVNCamera>("OVNCamera");
}
