#pragma once

// The platform's picker of pictures and videos: from the photo library, the saved-photos
// album or the camera. It is a view controller, presented full screen or shown in a
// popover; what the user does comes back through its delegate on the main thread.
//
// The driver face (the static functions under "Driver") plays the user: tests, the desktop
// window and the control socket pick a file or a library item, take a photo, or cancel.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/Image.h"
#include "platform/ui/ViewController.h"

namespace platform {

enum class ImagePickerSourceType : int { PhotoLibrary = 0, Camera = 1, SavedPhotosAlbum = 2 };
enum class ImagePickerCameraDevice : int { Rear = 0, Front = 1 };
enum class ModalPresentationStyle : int {
  FullScreen = 0,
  PageSheet = 1,
  FormSheet = 2,
  CurrentContext = 3,
};

inline constexpr const char* kUTTypeImage = "public.image";
inline constexpr const char* kUTTypeMovie = "public.movie";

// The info record of a picked item, under the platform's key names:
// "UIImagePickerControllerMediaType" (text), "UIImagePickerControllerOriginalImage" and
// "UIImagePickerControllerEditedImage" (images), "UIImagePickerControllerReferenceURL" and
// "UIImagePickerControllerMediaURL" (texts), "UIImagePickerControllerMediaMetadata" (a
// property dictionary, camera photos only).
using ImagePickerInfoValue = std::variant<std::string, std::shared_ptr<Image>, nlohmann::json>;
using ImagePickerInfo = std::map<std::string, ImagePickerInfoValue>;
const std::string* infoText(const ImagePickerInfo& info, const std::string& key);
std::shared_ptr<Image> infoImage(const ImagePickerInfo& info, const std::string& key);
const nlohmann::json* infoDictionary(const ImagePickerInfo& info, const std::string& key);

class ImagePickerController;

// A page the picker shows, with its navigation title.
class ImagePickerPage : public ViewController {
 public:
  std::string typeName() const override { return "ImagePickerPage"; }
  std::string navigationTitle;
};

class ImagePickerControllerDelegate {
 public:
  virtual ~ImagePickerControllerDelegate() = default;
  virtual void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                                  const ImagePickerInfo& info) = 0;
  virtual void imagePickerControllerDidCancel(ImagePickerController& picker) = 0;
  // Before the picker shows its page (the delegate may set the page's title).
  virtual void navigationControllerWillShowViewController(ImagePickerController& /*picker*/,
                                                          ImagePickerPage& /*page*/,
                                                          bool /*animated*/) {}
};

class ImagePickerController : public ViewController {
 public:
  ImagePickerController();
  ~ImagePickerController() override;
  std::string typeName() const override { return "ImagePickerController"; }

  static bool isSourceTypeAvailable(ImagePickerSourceType source);
  // The media types the source offers; empty when it is not available.
  static std::vector<std::string> availableMediaTypesForSourceType(ImagePickerSourceType source);

  ImagePickerSourceType sourceType() const { return sourceType_; }
  void setSourceType(ImagePickerSourceType source) { sourceType_ = source; }
  const std::vector<std::string>& mediaTypes() const { return mediaTypes_; }
  void setMediaTypes(std::vector<std::string> types) { mediaTypes_ = std::move(types); }
  bool allowsEditing() const { return allowsEditing_; }
  void setAllowsEditing(bool allows) { allowsEditing_ = allows; }
  ImagePickerCameraDevice cameraDevice() const { return cameraDevice_; }
  void setCameraDevice(ImagePickerCameraDevice device) { cameraDevice_ = device; }
  ModalPresentationStyle modalPresentationStyle() const { return presentationStyle_; }
  void setModalPresentationStyle(ModalPresentationStyle style) { presentationStyle_ = style; }

  std::shared_ptr<ImagePickerControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<ImagePickerControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  // The page shown now (its title is what the picker's bar shows).
  const std::shared_ptr<ImagePickerPage>& page() const { return page_; }

  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  // Presented, the picker covers the screen and answers for the status bar.
  bool modalPresentationCapturesStatusBarAppearance() const override { return true; }
  // Shown in a popover (the popover reports it, as it has no presentation of its own).
  void popoverDidShow();
  void popoverDidHide();

  // --- Driver ---
  // The picker on screen (the last shown), or nothing.
  static std::shared_ptr<ImagePickerController> shown();
  // {"source", "mediaTypes", "allowsEditing", "cameraDevice", "title", "inPopover"} of the
  // picker on screen, or nothing.
  static std::optional<nlohmann::json> describeShown();
  // What the user does with the picker on screen. Each answers an error text when it cannot
  // happen (no picker, a source or media type that does not allow it, a file that cannot
  // be read), and nothing when the delegate heard of it.
  // A picture file is imported into the library and picked with its library URL; a video
  // file is copied into the app's tmp folder and picked with its file URL.
  static std::optional<std::string> pickFile(const std::string& path);
  // An item of the photo library by its URL.
  static std::optional<std::string> pickAsset(const std::string& url);
  // A photo of the camera's frame; refused while camera access is denied or restricted.
  static std::optional<std::string> takePhoto();
  static std::optional<std::string> cancel();
  // Forgets the pickers on screen (for tests).
  static void resetRegistry();

  // The centred square of a picture, upright: what editing gives.
  static std::shared_ptr<Image> centredSquare(const Image& image);

 private:
  void setOnScreen(bool onScreen);
  std::optional<std::string> deliverPicture(std::shared_ptr<Image> image,
                                            std::optional<std::string> referenceURL,
                                            std::optional<nlohmann::json> mediaMetadata);

  ImagePickerSourceType sourceType_ = ImagePickerSourceType::PhotoLibrary;
  std::vector<std::string> mediaTypes_{kUTTypeImage};
  bool allowsEditing_ = false;
  ImagePickerCameraDevice cameraDevice_ = ImagePickerCameraDevice::Rear;
  ModalPresentationStyle presentationStyle_ = ModalPresentationStyle::FullScreen;
  std::weak_ptr<ImagePickerControllerDelegate> delegate_;
  std::shared_ptr<ImagePickerPage> page_;
  bool inPopover_ = false;
};

}  // namespace platform
