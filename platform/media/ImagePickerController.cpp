/*
 * Keeps a process-wide list of the image pickers now on screen and lets static driver functions
 * act as the user on the newest of them. Appearing, disappearing and popover show or hide calls
 * add a picker to that list or take it out; the list holds weak references, so a destroyed picker
 * drops out on the next pass. pickFile, pickAsset and takePhoto check the shown picker's source
 * and media types, turn a file, a library item or a camera frame into an info record and hand it
 * to the delegate, while cancel only tells the delegate. Each driver call answers an error text
 * when it cannot go ahead, and nothing otherwise.
 */
#include "platform/media/ImagePickerController.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Url.h"
#include "platform/media/Camera.h"
#include "platform/media/ImageIO.h"
#include "platform/media/PhotoLibraryDriver.h"

namespace platform {
namespace {

// Weak references, so the registry never keeps a picker alive; the last entry is the picker shown
// most recently.
std::vector<std::weak_ptr<ImagePickerController>>& onScreen() {
  static std::vector<std::weak_ptr<ImagePickerController>> pickers;
  return pickers;
}

// Exact string match against the picker's media types, so a picker whose type list is empty offers
// nothing.
bool offers(const ImagePickerController& picker, const char* type) {
  const auto& types = picker.mediaTypes();
  return std::find(types.begin(), types.end(), type) != types.end();
}

// Only the last dot counts and case is ignored: "clip.MOV" is a video, "a.mov.jpg" is not, and a
// path without a dot is treated as a picture.
bool isVideoFile(const std::string& path) {
  auto dot = path.find_last_of('.');
  if (dot == std::string::npos) return false;
  std::string ext = asciiLowercase(path.substr(dot + 1));
  return ext == "mov" || ext == "mp4" || ext == "m4v";
}

// Everything after the last slash, or the whole path when there is none: "/a/b.jpg" gives "b.jpg".
std::string fileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

// Answers nullptr both when the key is missing and when its value holds an image or a dictionary
// instead of text.
const std::string* infoText(const ImagePickerInfo& info, const std::string& key) {
  auto it = info.find(key);
  return it == info.end() ? nullptr : std::get_if<std::string>(&it->second);
}

// Missing key, a value of another kind and a stored null image all give nullptr.
std::shared_ptr<Image> infoImage(const ImagePickerInfo& info, const std::string& key) {
  auto it = info.find(key);
  if (it == info.end()) return nullptr;
  auto* image = std::get_if<std::shared_ptr<Image>>(&it->second);
  return image ? *image : nullptr;
}

const nlohmann::json* infoDictionary(const ImagePickerInfo& info, const std::string& key) {
  auto it = info.find(key);
  return it == info.end() ? nullptr : std::get_if<nlohmann::json>(&it->second);
}

ImagePickerController::ImagePickerController() : page_(std::make_shared<ImagePickerPage>()) {}

ImagePickerController::~ImagePickerController() = default;

// The library sources are always there; only the camera depends on the device. The final return is
// reached only by a value outside the enum.
bool ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType source) {
  switch (source) {
    case ImagePickerSourceType::PhotoLibrary:
    case ImagePickerSourceType::SavedPhotosAlbum:
      return true;
    case ImagePickerSourceType::Camera:
      return Camera::isAvailable();
  }
  return false;
}

// Every available source offers both pictures and movies; an unavailable camera offers none.
std::vector<std::string> ImagePickerController::availableMediaTypesForSourceType(
    ImagePickerSourceType source) {
  if (!isSourceTypeAvailable(source)) return {};
  return {kUTTypeImage, kUTTypeMovie};
}

// The delegate hears first, so a title it sets on the page is already there when the picker
// registers and describeShown reads it.
void ImagePickerController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  if (auto d = delegate()) d->navigationControllerWillShowViewController(*this, *page_, animated);
  setOnScreen(true);
}

void ImagePickerController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  setOnScreen(false);
}

// The popover path mirrors viewWillAppear, always with animation, and records inPopover_ for
// describeShown.
void ImagePickerController::popoverDidShow() {
  inPopover_ = true;
  if (auto d = delegate()) d->navigationControllerWillShowViewController(*this, *page_, true);
  setOnScreen(true);
}

void ImagePickerController::popoverDidHide() {
  inPopover_ = false;
  setOnScreen(false);
}

// Drops expired entries and any earlier entry for this picker, so each picker is listed at most
// once; when shown it goes to the end and becomes the one shown() answers. shared_from_this needs
// the picker to be owned by a shared_ptr by then.
void ImagePickerController::setOnScreen(bool shownNow) {
  auto& list = onScreen();
  std::erase_if(list, [this](const auto& w) { return w.expired() || w.lock().get() == this; });
  if (shownNow) {
    list.push_back(std::static_pointer_cast<ImagePickerController>(shared_from_this()));
  }
}

std::shared_ptr<ImagePickerController> ImagePickerController::shown() {
  auto& list = onScreen();
  std::erase_if(list, [](const auto& w) { return w.expired(); });
  return list.empty() ? nullptr : list.back().lock();
}

std::optional<nlohmann::json> ImagePickerController::describeShown() {
  auto picker = shown();
  if (!picker) return std::nullopt;
  // Enums go out as their numbers, for example source 1 for the camera.
  return nlohmann::json{{"source", static_cast<int>(picker->sourceType_)},
                        {"mediaTypes", picker->mediaTypes_},
                        {"allowsEditing", picker->allowsEditing_},
                        {"cameraDevice", static_cast<int>(picker->cameraDevice_)},
                        {"title", picker->page_->navigationTitle},
                        {"inPopover", picker->inPopover_}};
}

void ImagePickerController::resetRegistry() {
  onScreen().clear();
}

// The side is the shorter dimension rounded down: for a 640×480 image it is 480, and the image is
// drawn at (-80, 0), so 80 points fall off each side. A side under 1, such as 0.5, floors to 0 and
// answers nullptr.
std::shared_ptr<Image> ImagePickerController::centredSquare(const Image& image) {
  Size size = image.size();
  double side = std::floor(std::min(size.width, size.height));
  // Without a bitmap the square would be blank.
  if (side <= 0 || !image.hasBitmap()) return nullptr;
  auto square = Image::create({side, side});
  if (!square) return nullptr;
  cairo_t* cr = cairo_create(square->surface());
  image.draw(cr, Rect((side - size.width) / 2, (side - size.height) / 2, size.width, size.height));
  cairo_destroy(cr);
  cairo_surface_mark_dirty(square->surface());
  return square;
}

// Expects a non-null image. With editing allowed, the edited-image key is set even when
// centredSquare answers nullptr. Nothing is answered when there is no delegate as well.
std::optional<std::string> ImagePickerController::deliverPicture(
    std::shared_ptr<Image> image, std::optional<std::string> referenceURL,
    std::optional<nlohmann::json> mediaMetadata) {
  if (!offers(*this, kUTTypeImage)) return "the picker does not offer pictures";
  ImagePickerInfo info;
  info["UIImagePickerControllerMediaType"] = std::string(kUTTypeImage);
  info["UIImagePickerControllerOriginalImage"] = image;
  if (allowsEditing_) info["UIImagePickerControllerEditedImage"] = centredSquare(*image);
  if (referenceURL) info["UIImagePickerControllerReferenceURL"] = *referenceURL;
  if (mediaMetadata) info["UIImagePickerControllerMediaMetadata"] = *mediaMetadata;
  if (auto d = delegate()) d->imagePickerControllerDidFinishPickingMediaWithInfo(*this, info);
  return std::nullopt;
}

// Camera pickers refuse files. A video is copied into the app's tmp folder; a picture is read,
// decoded, imported into the library and delivered with its library URL.
std::optional<std::string> ImagePickerController::pickFile(const std::string& path) {
  auto picker = shown();
  if (!picker) return "no picker is shown";
  if (picker->sourceType_ == ImagePickerSourceType::Camera) return "the picker shows the camera";
  if (isVideoFile(path)) {
    if (!offers(*picker, kUTTypeMovie)) return "the picker does not offer videos";
    std::string tmp = Sandbox::temporaryDirectory();
    if (tmp.empty()) return "the app has no tmp folder";
    // A fresh name in the app's own tmp folder: the picked video is the app's copy.
    std::string name = fileName(path);
    std::string target = tmp + "/" + name;
    // Tries "clip.mov", then "1-clip.mov", "2-clip.mov" and so on, until access finds nothing at
    // the target.
    for (int i = 1; access(target.c_str(), F_OK) == 0; ++i) {
      target = tmp + "/" + std::to_string(i) + "-" + name;
    }
    // copyItem answers an errno-style code, with 0 for success.
    if (int error = FileUtil::copyItem(path, target); error != 0) {
      return "the video cannot be copied: " + std::string(std::strerror(error));
    }
    ImagePickerInfo info;
    info["UIImagePickerControllerMediaType"] = std::string(kUTTypeMovie);
    info["UIImagePickerControllerMediaURL"] = Url::fileURLWithPath(target).absoluteString();
    if (auto d = picker->delegate())
      d->imagePickerControllerDidFinishPickingMediaWithInfo(*picker, info);
    return std::nullopt;
  }
  std::optional<std::string> content = FileUtil::readFile(path);
  if (!content) return "the file cannot be read";
  std::vector<uint8_t> bytes(content->begin(), content->end());
  // Decoding comes before the import, so a file that is not a picture never enters the library.
  auto image = ImageIO::imageKeepingOrientation(bytes);
  if (!image) return "the file is not a picture";
  // The file name keeps its extension, from which the library takes the item's type.
  std::string url = PhotoLibraryDriver::addPhoto(std::move(bytes), fileName(path));
  return picker->deliverPicture(image, url, std::nullopt);
}

// Reads the item directly through the driver, in this call, rather than through PhotoLibrary's
// queue; the given URL becomes the reference URL.
std::optional<std::string> ImagePickerController::pickAsset(const std::string& url) {
  auto picker = shown();
  if (!picker) return "no picker is shown";
  if (picker->sourceType_ == ImagePickerSourceType::Camera) return "the picker shows the camera";
  auto item = PhotoLibraryDriver::itemAt(url);
  if (!item) return "no library item has that URL";
  auto image = ImageIO::imageKeepingOrientation(item->first);
  if (!image) return "the item is not a picture";
  return picker->deliverPicture(image, url, std::nullopt);
}

// Checks run in order: source, hardware, then access. NotDetermined passes, and only camera photos
// carry media metadata.
std::optional<std::string> ImagePickerController::takePhoto() {
  auto picker = shown();
  if (!picker) return "no picker is shown";
  if (picker->sourceType_ != ImagePickerSourceType::Camera) return "the picker is not the camera";
  if (!Camera::isAvailable()) return "there is no camera";
  auto status = Camera::authorizationStatusForVideo();
  if (status == CaptureAuthorizationStatus::Denied ||
      status == CaptureAuthorizationStatus::Restricted) {
    return "camera access is denied";
  }
  return picker->deliverPicture(Camera::captureFrame(), std::nullopt, Camera::mediaMetadata());
}

// Works for every source; with no delegate it still answers nothing.
std::optional<std::string> ImagePickerController::cancel() {
  auto picker = shown();
  if (!picker) return "no picker is shown";
  if (auto d = picker->delegate()) d->imagePickerControllerDidCancel(*picker);
  return std::nullopt;
}

}  // namespace platform
