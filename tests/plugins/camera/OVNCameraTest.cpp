#include <gtest/gtest.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <exiv2/exiv2.hpp>

#include <filesystem>
#include <fstream>

#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Base64.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/FileUtil.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Url.h"
#include "platform/media/ImageIO.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Application.h"
#include "plugins/camera/ImageCropScaleOrientation.h"
#include "tests/plugins/camera/CameraTestSupport.h"
#include "tests/support/DamagedJpeg.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using platform::Image;
using platform::ImagePickerController;

// ----- Options -----

TEST(OVNPictureOptionsTest, ReadsArgumentsWithTheirDefaults) {
  // Wraps the given argument array in a takePicture command with a fixed callback id.
  auto command = [](json args) {
    return OVNInvokedUrlCommand(std::move(args), "cb", "Camera", "takePicture");
  };
  // An empty array leaves every option at its default: quality 50, destination 1 (file URL),
  // source 1 (camera) and no target size.
  auto none = OVNPictureOptions::createFromTakePictureArguments(command(json::array()));
  EXPECT_EQ(none->quality, 50);
  EXPECT_EQ(none->destinationType, 1u);
  EXPECT_EQ(none->sourceType, 1);
  EXPECT_EQ(none->targetSize, (platform::Size{0, 0}));
  EXPECT_EQ(none->encodingType, 0u);
  EXPECT_EQ(none->mediaType, 0u);
  EXPECT_FALSE(none->allowsEditing || none->correctOrientation || none->saveToPhotoAlbum);
  EXPECT_FALSE(none->popoverOptions);
  EXPECT_EQ(none->cameraDirection, 0);
  EXPECT_FALSE(none->popoverSupported || none->usesGeolocation || none->cropToSize);

  // Nulls fall back to the defaults, and both the string "true" and the number 1 count as true; a
  // width with a null height gives no target size at all.
  auto nulls = OVNPictureOptions::createFromTakePictureArguments(
      command({nullptr, nullptr, 0, 640, nullptr, 1, 2, "true", 1, 0, {{"x", 5}}, 1}));
  EXPECT_EQ(nulls->quality, 50);
  EXPECT_EQ(nulls->destinationType, 1u);
  EXPECT_EQ(nulls->sourceType, 0);
  EXPECT_EQ(nulls->targetSize, (platform::Size{0, 0}));  // width without height
  EXPECT_EQ(nulls->encodingType, 1u);
  EXPECT_TRUE(nulls->allowsEditing);
  EXPECT_TRUE(nulls->correctOrientation);
  EXPECT_EQ(nulls->popoverOptions, (json{{"x", 5}}));
  EXPECT_EQ(nulls->cameraDirection, 1);

  // A numeric string quality is stored unchanged and qualityValue() converts it, truncating 75.5
  // to 75.
  auto quality = OVNPictureOptions::createFromTakePictureArguments(command({"75.5", 0, 0, 10, 20}));
  EXPECT_EQ(quality->quality, "75.5");  // kept as given
  EXPECT_EQ(quality->qualityValue(), 75);
  EXPECT_EQ(quality->targetSize, (platform::Size{10, 20}));
}

TEST(OVNPictureOptionsTest, ConfiguresThePicker) {
  struct Case {
    long source;
    unsigned long mediaType;
    std::vector<std::string> types;
  };
  // The camera source (1) offers only pictures whatever the media type; from source 0, media type
  // 1 gives movies only, 2 gives both, and an unknown 7 falls back to pictures.
  const Case cases[] = {
      {1, 1, {"public.image"}}, {1, 2, {"public.image"}}, {0, 2, {"public.image", "public.movie"}},
      {0, 1, {"public.movie"}}, {0, 7, {"public.image"}},
  };
  for (const Case& c : cases) {
    auto options = std::make_shared<OVNPictureOptions>();
    options->sourceType = c.source;
    options->mediaType = c.mediaType;
    options->cameraDirection = 1;
    auto picker = OVNCameraPicker::createFromPictureOptions(options);
    EXPECT_EQ(picker->mediaTypes(), c.types) << c.source << " " << c.mediaType;
    // cameraDirection 1 gives the front device only for the camera source; the library source
    // reports the rear device.
    EXPECT_EQ(picker->cameraDevice(), c.source == 1 ? platform::ImagePickerCameraDevice::Front
                                                    : platform::ImagePickerCameraDevice::Rear);
  }
}

TEST(OVNPictureOptionsTest, PlacesThePopover) {
  struct Case {
    std::optional<json> record;
    platform::Rect rect;
    unsigned arrows;
  };
  // Without a record the popover sits at 0,32,320,480 with arrow mask 15. arrowDir 3 still gives
  // 15 while 4 is taken. String and fractional sizes are read and truncated, so 100.7 becomes 100.
  // A null y gives 0, not the default 32.
  const Case cases[] = {
      {std::nullopt, {0, 32, 320, 480}, 15},
      {json{{"arrowDir", 3}}, {0, 32, 320, 480}, 15},
      {json{{"arrowDir", 4}}, {0, 32, 320, 480}, 4},
      {json{{"x", 10}, {"width", "200"}, {"height", 100.7}}, {10, 32, 200, 100}, 15},
      {json{{"y", nullptr}}, {0, 0, 320, 480}, 15},
  };
  for (const Case& c : cases) {
    OVNPopoverPlacement placement = OVNPopoverPlacementFromOptions(c.record);
    EXPECT_EQ(placement.rect, c.rect) << (c.record ? c.record->dump() : "none");
    EXPECT_EQ(placement.arrowDirections, c.arrows);
  }
}

// Popovers need both the Pad idiom and a registered UIPopoverController class; the class is
// registered again at the end because the registry is shared across tests.
TEST_F(CameraTest, PopoverSupportedOnATabletWithThePopoverClass) {
  EXPECT_FALSE(plugin->popoverSupported());
  setIdiom(platform::UserInterfaceIdiom::Pad);
  EXPECT_TRUE(plugin->popoverSupported());
  platform::ClassRegistry::shared().unregisterClass("UIPopoverController");
  EXPECT_FALSE(plugin->popoverSupported());
  platform::registerMediaClasses();
}

TEST_F(CameraTest, UsesGeolocationFromThePreference) {
  // The string "true" under camerausesgeolocation turns it on; CameraLocationTest uses the boolean
  // true instead.
  EXPECT_FALSE(plugin->usesGeolocation());
  delegate->settingsValue = {{"camerausesgeolocation", "true"}};
  EXPECT_TRUE(plugin->usesGeolocation());
}

// ----- Scaling, cropping, turning -----

TEST(CropScaleOrientationTest, ScalesToTruncatedSizes) {
  struct Case {
    platform::Size size, target;
    bool crop;
    platform::Size expected;
  };
  // Without cropping the picture keeps its aspect ratio and fits inside the target, scaling up as
  // well as down: 300x200 into 100x100 gives 100x66.67, truncated to 66. With cropping the result
  // is exactly the target, with fractional sides truncated.
  const Case cases[] = {
      {{4000, 3000}, {1000, 1000}, false, {1000, 750}},
      {{1000, 750}, {2000, 2000}, false, {2000, 1500}},
      {{300, 200}, {100, 100}, false, {100, 66}},
      {{300, 200}, {300, 200}, false, {300, 200}},
      {{4000, 3000}, {1000, 1000}, true, {1000, 1000}},
      {{300, 200}, {100.7, 50.2}, true, {100, 50}},
  };
  for (const Case& c : cases) {
    auto image = Image::create(c.size);
    auto scaled = c.crop ? imageByScalingAndCroppingForSize(*image, c.target)
                         : imageByScalingNotCroppingForSize(*image, c.target);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->size(), c.expected) << c.size.width << "x" << c.size.height;
  }
  // The upright size counts: a turned 400x300 bitmap is 300x400.
  auto turned = Image::create({400, 300})->withOrientation(Image::Orientation::Right);
  // Upright the picture is 300x400, so the height limits the fit: 150/400 = 0.375, and 300 × 0.375
  // = 112.5 is truncated to 112.
  EXPECT_EQ(imageByScalingNotCroppingForSize(*turned, {150, 150})->size(),
            (platform::Size{112, 150}));
}

TEST(CropScaleOrientationTest, CropsTheExcessEvenly) {
  // A 40x20 picture: left quarter red, right quarter blue, middle green.
  auto image = Image::create({40, 20});
  // Paints the picture's cairo surface directly: green over everything, then red and blue over the
  // outer ten columns.
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgb(cr, 0, 1, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 10, 20);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_rectangle(cr, 30, 0, 10, 20);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Filling 20x20 needs scale 1, since the height already fits, so ten columns are cut from each
  // side, exactly the red and blue bands; columns 1 and 18 must then be green.
  auto square = imageByScalingAndCroppingForSize(*image, {20, 20});
  ASSERT_TRUE(square);
  EXPECT_EQ(square->pixelAt(1, 10), (Image::Pixel{0, 255, 0, 255}));
  EXPECT_EQ(square->pixelAt(18, 10), (Image::Pixel{0, 255, 0, 255}));
}

// A 4x2 bitmap, black with one red pixel at (1, 0).
std::shared_ptr<Image> markedBitmap() {
  // Black fill, then a single 1x1 red rectangle at column 1 of row 0.
  auto image = Image::create({4, 2});
  cairo_t* cr = cairo_create(image->surface());
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 1, 0, 1, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  return image;
}

std::pair<int, int> markedPixel(const Image& image) {
  // Scans rows top down and returns the first pixel whose red is above 128, or (-1, -1) if there
  // is none.
  for (int y = 0; y < image.pixelHeight(); ++y) {
    for (int x = 0; x < image.pixelWidth(); ++x) {
      if (image.pixelAt(x, y).r > 128) return {x, y};
    }
  }
  return {-1, -1};
}

// Where the marked pixel (1, 0) of the stored 4x2 bitmap lies once the picture stands upright,
// worked out by hand from the Exif orientation's meaning (which stored row and column are the
// picture's top and left side), so no table of the product's is used to check itself.
struct UprightCase {
  Image::Orientation orientation;
  // The Exif orientation tag value this orientation must map to.
  int exif;
  // Pixel size once upright; orientations 5 to 8 swap the 4x2 bitmap to 2x4.
  int width, height;
  // Where the red pixel must land in the upright picture.
  std::pair<int, int> marked;
};
// Example, Right (6): stored row 0 is the right side, so it becomes column 1 of the 2-wide
// picture, and stored column 1 becomes row 1, giving (1, 1).
constexpr UprightCase kUprightCases[] = {
    {Image::Orientation::Up, 1, 4, 2, {1, 0}},             // as stored
    {Image::Orientation::UpMirrored, 2, 4, 2, {2, 0}},     // column 0 is the right side
    {Image::Orientation::Down, 3, 4, 2, {2, 1}},           // a half turn
    {Image::Orientation::DownMirrored, 4, 4, 2, {1, 1}},   // row 0 is the bottom
    {Image::Orientation::LeftMirrored, 5, 2, 4, {0, 1}},   // transposed
    {Image::Orientation::Right, 6, 2, 4, {1, 1}},          // row 0 is the right side
    {Image::Orientation::RightMirrored, 7, 2, 4, {1, 2}},  // row 0 right, column 0 bottom
    {Image::Orientation::Left, 8, 2, 4, {0, 2}},           // row 0 is the left side
};

TEST(CropScaleOrientationTest, TurnsAndMirrorsEveryOrientationUpright) {
  auto bitmap = markedBitmap();
  for (const UprightCase& c : kUprightCases) {
    // Traces by the Exif number, so a failure names the orientation.
    SCOPED_TRACE(c.exif);
    EXPECT_EQ(Image::exifOrientation(c.orientation), c.exif);
    // The correction must turn the pixels themselves and report Up, so the result reads the same
    // when no orientation is applied.
    auto corrected = imageCorrectedForCaptureOrientation(*bitmap->withOrientation(c.orientation));
    ASSERT_TRUE(corrected);
    EXPECT_EQ(corrected->orientation(), Image::Orientation::Up);
    EXPECT_EQ(corrected->pixelWidth(), c.width);
    EXPECT_EQ(corrected->pixelHeight(), c.height);
    EXPECT_EQ(markedPixel(*corrected), c.marked);
  }
}

TEST(CropScaleOrientationTest, DrawsUprightForEveryOrientation) {
  auto bitmap = markedBitmap();
  for (const UprightCase& c : kUprightCases) {
    SCOPED_TRACE(c.exif);
    // draw() applies the orientation, so drawing at the origin must place the red pixel where the
    // correction does.
    auto turned = bitmap->withOrientation(c.orientation);
    // size() is the upright size, as the turned 400x300 case above shows.
    auto upright = Image::create(turned->size());
    cairo_t* cr = cairo_create(upright->surface());
    turned->draw(cr, platform::Point{0, 0});
    cairo_destroy(cr);
    EXPECT_EQ(upright->pixelWidth(), c.width);
    EXPECT_EQ(upright->pixelHeight(), c.height);
    EXPECT_EQ(markedPixel(*upright), c.marked);
  }
}

// gdk-pixbuf reads the Exif tag the same way.
TEST(CropScaleOrientationTest, GdkPixbufAgreesWithTheUprightTable) {
  for (const UprightCase& c : kUprightCases) {
    SCOPED_TRACE(c.exif);
    // A 4x2 RGB pixbuf without alpha, 3 bytes per pixel.
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 2);
    // In gdk-pixbuf's RGBA fill value, 0x000000ff is opaque black.
    gdk_pixbuf_fill(pixbuf, 0x000000ff);
    // Byte 3 is the first byte, red, of pixel 1 in row 0, at 3 bytes per pixel.
    gdk_pixbuf_get_pixels(pixbuf)[3] = 255;  // (1, 0) red
    gdk_pixbuf_set_option(pixbuf, "orientation", std::to_string(c.exif).c_str());
    // Returns a separately referenced pixbuf, which is why both are unreferenced below.
    GdkPixbuf* turned = gdk_pixbuf_apply_embedded_orientation(pixbuf);
    EXPECT_EQ(gdk_pixbuf_get_width(turned), c.width);
    EXPECT_EQ(gdk_pixbuf_get_height(turned), c.height);
    const guchar* p = gdk_pixbuf_read_pixels(turned);
    int stride = gdk_pixbuf_get_rowstride(turned);
    // Rows can be padded, so the offset uses the rowstride; ×3 is bytes per pixel, and the byte
    // read is the red channel.
    EXPECT_GT(p[c.marked.second * stride + c.marked.first * 3], 128);
    g_object_unref(turned);
    g_object_unref(pixbuf);
  }
}

// ----- Quality -----

TEST(OVNCameraQualityTest, FollowsTheQualityRule) {
  struct Case {
    int quality;
    long source;
    platform::Size target;
    double expected;
  };
  // The camera source uses quality/100; the library source keeps 1.0 unless a target size is set,
  // as 50 with 100x100 gives 0.5.
  const Case cases[] = {
      {100, 1, {0, 0}, 1.0},
      {50, 1, {0, 0}, 0.5},
      {50, 0, {0, 0}, 1.0},
      {50, 0, {100, 100}, 0.5},
  };
  for (const Case& c : cases) {
    OVNPictureOptions options;
    options.quality = c.quality;
    options.sourceType = c.source;
    options.targetSize = c.target;
    EXPECT_DOUBLE_EQ(OVNCamera::jpegQuality(options), c.expected) << c.quality << " " << c.source;
  }
}

// ----- Files -----

TEST_F(CameraTest, TempFilePathTakesTheFirstFreeNumber) {
  // Existing 001 and 002 push the next name to 003; removing 001 frees the lowest number again,
  // and numbering is counted per extension.
  std::string tmp = platform::Sandbox::temporaryDirectory();
  std::ofstream(tmp + "/ovn_photo_001.jpg") << "a";
  std::ofstream(tmp + "/ovn_photo_002.jpg") << "b";
  EXPECT_EQ(OVNCamera::tempFilePath("jpg"), tmp + "/ovn_photo_003.jpg");
  fs::remove(tmp + "/ovn_photo_001.jpg");
  EXPECT_EQ(OVNCamera::tempFilePath("jpg"), tmp + "/ovn_photo_001.jpg");
  EXPECT_EQ(OVNCamera::tempFilePath("png"), tmp + "/ovn_photo_001.png");
}

TEST_F(CameraTest, APhotoPathThatCannotBeCheckedAnswersTheCameraError) {
  // tmp is a file: every name below it fails with ENOTDIR, not ENOENT.
  std::string tmp = platform::Sandbox::temporaryDirectory();
  // Replaces the temporary directory with a plain file of the same name.
  fs::remove_all(tmp);
  std::ofstream(tmp) << "not a folder";
  std::string error;
  // tempFilePath fails and puts the system's error text in the out string.
  EXPECT_FALSE(OVNCamera::tempFilePath("jpg", &error));
  EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;

  // The same failure reached through takePicture answers status 6 with that text and leaves
  // nothing pending.
  call("takePicture", pictureArgs(50, 1, 1), "photo");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(last().status, 6);
  EXPECT_NE(last().message->get<std::string>().find("Not a directory"), std::string::npos);
  EXPECT_FALSE(plugin->hasPendingOperation());
  // Puts the directory back so TearDown and later steps find it.
  fs::remove(tmp);
  fs::create_directory(tmp);
}

TEST_F(CameraTest, CleanupRemovesPhotoFilesOnlyAndFollowsNoLink) {
  std::string tmp = platform::Sandbox::temporaryDirectory();
  std::string outside = home.path() + "/Documents/keep.jpg";
  std::ofstream(tmp + "/ovn_photo_001.jpg") << "a";
  std::ofstream(tmp + "/ovn_photo_002.png") << "b";
  std::ofstream(tmp + "/other.jpg") << "c";
  std::ofstream(outside) << "d";
  // A directory link and a file link both match the photo prefix and point outside; cleanup must
  // remove the links themselves and keep their targets.
  fs::create_directory_symlink(home.path() + "/Documents", tmp + "/ovn_photo_dir");
  fs::create_symlink(outside, tmp + "/ovn_photo_003.jpg");
  call("cleanup", json::array(), "clean");
  EXPECT_EQ(last().status, 1);
  EXPECT_FALSE(last().message);
  EXPECT_FALSE(fs::exists(tmp + "/ovn_photo_001.jpg"));
  EXPECT_FALSE(fs::exists(tmp + "/ovn_photo_002.png"));
  EXPECT_FALSE(fs::is_symlink(tmp + "/ovn_photo_dir"));
  EXPECT_FALSE(fs::is_symlink(tmp + "/ovn_photo_003.jpg"));
  // Names without the ovn_photo_ prefix are kept.
  EXPECT_TRUE(fs::exists(tmp + "/other.jpg"));
  EXPECT_TRUE(fs::exists(outside));
  // A second cleanup with nothing left to remove still answers status 1.
  call("cleanup", json::array(), "again");
  EXPECT_EQ(last().status, 1);
}

// ----- The flow -----

TEST_F(CameraTest, NoCameraAnswersAndLeavesNothingPending) {
  // With no camera, the call is answered with status 9 by the end of call(), and no picker is
  // shown.
  platform::CameraDriver::setAvailable(false);
  // Captures the log so the availability message can be checked.
  platform::LogCapture log(true);
  call("takePicture", json::array(), "cb1");
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(last().status, 9);
  EXPECT_EQ(last().message, "No camera available");
  EXPECT_EQ(last().callbackId, "cb1");
  EXPECT_FALSE(plugin->hasPendingOperation());
  EXPECT_TRUE(log.contains("Camera.getPicture: source type 1 not available."));
}

TEST_F(CameraTest, PendingFromTheCallUntilThePickerShows) {
  // Invoked directly instead of through call(), so the pending state can be seen before the
  // background step runs.
  plugin->actionFor("takePicture")(
      std::make_shared<OVNInvokedUrlCommand>(pictureArgs(50, 1, 0), "cb", "Camera", "takePicture"));
  // Pending is set as soon as the action starts.
  EXPECT_TRUE(plugin->hasPendingOperation());
  runBackground();
  // Once the background step and the main queue have run, the picker is presented in
  // CurrentContext style, pending is cleared and no answer has been sent yet.
  EXPECT_EQ(host->presentedViewController(), plugin->pickerController());
  EXPECT_EQ(plugin->pickerController()->modalPresentationStyle(),
            platform::ModalPresentationStyle::CurrentContext);
  EXPECT_FALSE(plugin->hasPendingOperation());
  EXPECT_TRUE(delegate->sent.empty());
}

// The picker covers the screen: the status bar (and its clock) goes while it shows and
// comes back with the page.
TEST_F(CameraTest, TheStatusBarIsHiddenWhileThePickerShows) {
  auto& application = platform::Application::shared();
  application.setStatusBarHidden(false);
  // Both the camera (1) and library (0) sources hide the status bar.
  for (int source : {1, 0}) {
    SCOPED_TRACE(source);
    call("takePicture", pictureArgs(50, 1, source), "picker");
    ASSERT_EQ(host->presentedViewController(), plugin->pickerController());
    EXPECT_TRUE(application.isStatusBarHidden());
    EXPECT_TRUE(application.statusBarFrame().isEmpty());
    // Cancelling dismisses the picker on the main queue, and the status bar comes back.
    EXPECT_FALSE(ImagePickerController::cancel());
    platform::MainQueue::runUntilIdle();
    EXPECT_FALSE(host->presentedViewController());
    EXPECT_FALSE(application.isStatusBarHidden());
  }
}

TEST_F(CameraTest, ASecondCallWhileOneIsOutstandingIsRefused) {
  call("takePicture", pictureArgs(50, 1, 0), "first");
  auto picker = plugin->pickerController();
  // While the first picker is up, the second call is refused with status 9 under its own id and
  // the picker stays the same; the cancel then answers the first call.
  call("takePicture", pictureArgs(50, 1, 0), "second");
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(last().status, 9);
  EXPECT_EQ(last().callbackId, "second");
  EXPECT_EQ(plugin->pickerController(), picker);
  EXPECT_FALSE(ImagePickerController::cancel());
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(last().callbackId, "first");
  EXPECT_EQ(last().message, "No Image Selected");
}

TEST_F(CameraTest, DeniedCameraShowsTheAlertAbovePicker) {
  platform::CameraDriver::setAuthorization(platform::CaptureAuthorizationStatus::Denied);
  platform::Application::shared().reset();
  call("takePicture", pictureArgs(50, 1, 1), "cb");
  auto alerts = platform::AlertView::visibleAlertViews();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message(),
            "Access to the camera has been prohibited; please enable it in the Settings app to "
            "continue.");
  EXPECT_EQ(alerts[0]->buttonTitles(), (std::vector<std::string>{"OK", "Settings"}));
  // The picker is presented all the same, under the alert.
  EXPECT_EQ(host->presentedViewController(), plugin->pickerController());
  EXPECT_EQ(platform::AlertController::topAlert()->message(), alerts[0]->message());
  // No photo while access is denied.
  EXPECT_TRUE(ImagePickerController::takePhoto());
  // Button 1 is Settings: it opens app-settings:, dismisses the picker and answers the call with
  // the camera access message.
  ASSERT_TRUE(alerts[0]->pressButton(1));
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(last().message, "has no access to camera");
  EXPECT_EQ(host->presentedViewController(), nullptr);
  ASSERT_FALSE(platform::Application::shared().openedURLs().empty());
  EXPECT_EQ(platform::Application::shared().openedURLs().back().url, "app-settings:");
  EXPECT_FALSE(plugin->pickerController());
}

TEST_F(CameraTest, CancelTexts) {
  using platform::CaptureAuthorizationStatus;
  using platform::PhotoLibraryAuthorizationStatus;
  struct Case {
    int source;
    CaptureAuthorizationStatus camera;
    PhotoLibraryAuthorizationStatus library;
    std::string message;
  };
  // The cancel text names missing access only for the source in use: a denied library counts for
  // source 0 and an undetermined camera for source 1; otherwise it is No Image Selected.
  const Case cases[] = {
      {0, CaptureAuthorizationStatus::Authorized, PhotoLibraryAuthorizationStatus::Authorized,
       "No Image Selected"},
      {0, CaptureAuthorizationStatus::Authorized, PhotoLibraryAuthorizationStatus::Denied,
       "has no access to assets"},
      {1, CaptureAuthorizationStatus::Authorized, PhotoLibraryAuthorizationStatus::Denied,
       "No Image Selected"},
      {1, CaptureAuthorizationStatus::NotDetermined, PhotoLibraryAuthorizationStatus::Authorized,
       "has no access to camera"},
  };
  for (const Case& c : cases) {
    platform::CameraDriver::setAuthorization(c.camera);
    platform::PhotoLibraryDriver::setAuthorizationStatus(c.library);
    call("takePicture", pictureArgs(50, 1, c.source), "cb");
    EXPECT_FALSE(ImagePickerController::cancel());
    platform::MainQueue::runUntilIdle();
    EXPECT_EQ(last().status, 9);
    EXPECT_EQ(last().message, c.message) << c.source;
    EXPECT_FALSE(plugin->hasPendingOperation());
    EXPECT_FALSE(plugin->pickerController());
  }
}

TEST_F(CameraTest, TabletLibraryInAPopoverCameraFullScreen) {
  setIdiom(platform::UserInterfaceIdiom::Pad);
  // On a tablet the library opens in a popover at the default placement instead of as a presented
  // controller.
  call("takePicture", pictureArgs(50, 1, 0), "library");
  auto popover = platform::PopoverController::visiblePopover();
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->rectInWindow(), platform::Rect(0, 32, 320, 480));
  EXPECT_EQ(popover->permittedArrowDirections(), 15u);
  EXPECT_EQ(host->presentedViewController(), nullptr);
  EXPECT_FALSE(plugin->hasPendingOperation());

  // repositionPopover takes the placement record as its first argument, moves the popover that is
  // showing and sends no answer.
  call("repositionPopover", json::array({{{"x", 10}, {"arrowDir", 2}}}), "moved");
  EXPECT_EQ(popover->rectInWindow(), platform::Rect(10, 32, 320, 480));
  EXPECT_TRUE(delegate->sent.empty());

  // Tapping outside answers in lower case, "no image selected", unlike the picker's cancel text.
  EXPECT_TRUE(platform::PopoverController::tapOutside());
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(last().message, "no image selected");
  EXPECT_EQ(last().callbackId, "library");
  EXPECT_FALSE(plugin->hasPendingOperation());

  // The camera source is still presented as a controller on a tablet, with no popover.
  call("takePicture", pictureArgs(50, 1, 1), "camera");
  EXPECT_FALSE(platform::PopoverController::visiblePopover());
  EXPECT_EQ(host->presentedViewController(), plugin->pickerController());
}

TEST_F(CameraTest, RepositionWithoutAPopoverDoesNothing) {
  // With no popover showing, repositionPopover sends nothing.
  call("repositionPopover", json::array(), "none");
  EXPECT_TRUE(delegate->sent.empty());
}

// ----- Answers -----

std::vector<uint8_t> readBytes(const std::string& path) {
  // An unreadable file gives an empty vector, which the decodes that follow then fail on.
  auto text = platform::FileUtil::readFile(path);
  return text ? std::vector<uint8_t>(text->begin(), text->end()) : std::vector<uint8_t>{};
}

std::string pathOf(const std::string& fileURL) {
  // Turns a file URL back into a decoded filesystem path, assuming it parses.
  return platform::Url::parse(fileURL)->decodedPath();
}

TEST_F(CameraTest, TakenPhotoAnswersAFileThatShowsTheCardUpright) {
  call("takePicture", pictureArgs(50, 1, 1), "photo");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  ASSERT_EQ(last().status, 1);
  // For destination 1 the answer is a file URL of the first free temporary name.
  std::string url = last().message->get<std::string>();
  std::string tmp = platform::Sandbox::temporaryDirectory();
  EXPECT_EQ(url, platform::Url::fileURLWithPath(tmp + "/ovn_photo_001.jpg").absoluteString());
  // The written photo may be read and written by its owner only.
  EXPECT_EQ(fs::status(pathOf(url)).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // Decoded with its orientation, the card stands upright: portrait, red corner top left.
  auto decoded = Image::fromData(readBytes(pathOf(url)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->pixelWidth(), 1200);
  EXPECT_EQ(decoded->pixelHeight(), 1600);
  Image::Pixel corner = decoded->pixelAt(30, 30);
  EXPECT_GT(corner.r, 180);
  EXPECT_LT(corner.g, 80);
  EXPECT_FALSE(plugin->hasPendingOperation());
}

TEST_F(CameraTest, ATargetBeyondTheDecoderLimitsIsClamped) {
  // A single large side is capped at 16384, two large sides come down to 8192 each, and sizes
  // within the limits pass through unchanged.
  EXPECT_EQ(boundedTargetSize({20000, 20000}), (platform::Size{8192, 8192}));
  EXPECT_EQ(boundedTargetSize({1e9, 1e9}), (platform::Size{8192, 8192}));
  EXPECT_EQ(boundedTargetSize({1e9, 10}), (platform::Size{16384, 10}));
  EXPECT_EQ(boundedTargetSize({640, 480}), (platform::Size{640, 480}));
  // Asked for at each size, the upright 1200x1600 card fills the clamped target's height.
  for (double side : {20000.0, 1e9}) {
    SCOPED_TRACE(side);
    json args = pictureArgs(50, 1, 1);
    args[3] = side;
    args[4] = side;
    call("takePicture", args, "photo");
    EXPECT_FALSE(ImagePickerController::takePhoto());
    platform::MainQueue::runUntilIdle();
    ASSERT_EQ(last().status, 1);
    std::string path = pathOf(last().message->get<std::string>());
    auto decoded = Image::fromData(readBytes(path));
    ASSERT_TRUE(decoded);
    // Scale 8192/1600 = 5.12 for the height, so the width is 1200 × 5.12 = 6144.
    EXPECT_EQ(decoded->size(), (platform::Size{6144, 8192}));
    fs::remove(path);
  }
}

TEST_F(CameraTest, EachDestinationWithAURLTransformer) {
  // The transformer prefixes URLs, so the test can see which answers pass through it.
  delegate->transformer = [](const std::string& url) { return "transformed:" + url; };
  std::string picture = home.path() + "/pick.png";
  Image::create({8, 6})->writePNG(picture);

  // 0: Base64 text, not transformed.
  call("takePicture", pictureArgs(100, 0, 0, 1), "base64");
  // With encoding 1 and quality 100, the Base64 answer must decode as a picture.
  EXPECT_FALSE(ImagePickerController::pickFile(picture));
  platform::MainQueue::runUntilIdle();
  auto png = platform::base64Decode(last().message->get<std::string>());
  ASSERT_TRUE(png);
  EXPECT_TRUE(Image::fromData(*png));

  // 1: a file URL, transformed.
  call("takePicture", pictureArgs(100, 1, 0, 1), "file");
  EXPECT_FALSE(ImagePickerController::pickFile(picture));
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(last().message,
            "transformed:" + platform::Url::fileURLWithPath(
                                 platform::Sandbox::temporaryDirectory() + "/ovn_photo_001.png")
                                 .absoluteString());

  // 2 from the library: the picked item's own URL, transformed.
  call("takePicture", {50, 2, 0, 100, 100, 0, 0, true}, "library");
  // This call also sets a 100x100 target and allowsEditing, yet the answer is still the library
  // item's URL.
  EXPECT_FALSE(ImagePickerController::pickFile(picture));
  platform::MainQueue::runUntilIdle();
  std::string itemURL = platform::PhotoLibraryDriver::list().back()["url"];
  EXPECT_EQ(last().message, "transformed:" + itemURL);

  // 2 from the camera: a new library item, transformed.
  call("takePicture", pictureArgs(50, 2, 1), "camera");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  // Saving to the library finishes later, so the queue runs until this call's answer arrives, with
  // a limit of 10.
  platform::MainQueue::runUntil([&] { return last().callbackId == "camera"; }, 10);
  std::string savedURL = platform::PhotoLibraryDriver::list().back()["url"];
  // The new item's URL has the library's JPG asset form.
  EXPECT_EQ(savedURL.rfind("assets-library://asset/asset.JPG?id=", 0), 0u);
  EXPECT_EQ(last().message, "transformed:" + savedURL);

  // 2 from the camera with failing writes: status 6.
  platform::PhotoLibraryDriver::setWritesFail(true);
  call("takePicture", pictureArgs(50, 2, 1), "failing");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntil([&] { return last().callbackId == "failing"; }, 10);
  EXPECT_EQ(last().status, 6);

  // A video: its URL as it is.
  std::string video = home.path() + "/clip.mov";
  std::ofstream(video) << "movie";
  // Media type 1 with the library source asks for movies.
  call("takePicture", {50, 1, 0, nullptr, nullptr, 0, 1}, "video");
  EXPECT_FALSE(ImagePickerController::pickFile(video));
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(last().status, 1);
  std::string videoURL = last().message->get<std::string>();
  // The video is answered as a file URL inside the temporary directory, not at its picked path.
  EXPECT_EQ(videoURL.rfind("file://", 0), 0u);
  EXPECT_EQ(pathOf(videoURL).rfind(platform::Sandbox::temporaryDirectory(), 0), 0u);
}

// A picked camera JPEG (stored 400x300, its tag saying it was held upright) answers the same
// upright picture whether it is decoded reduced for a target, whole to be turned, or sent as
// stored with its tag.
TEST_F(CameraTest, APickedCameraJpegAnswersUprightEveryWay) {
  auto stored = Image::create({400, 300});
  cairo_t* cr = cairo_create(stored->surface());
  // Green everywhere, with red over the stored top-left quarter.
  cairo_set_source_rgb(cr, 0, 0.8, 0);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 1, 0, 0);
  cairo_rectangle(cr, 0, 0, 200, 150);  // upright, the red quarter is top right
  cairo_fill(cr);
  cairo_destroy(cr);
  cairo_surface_mark_dirty(stored->surface());
  // Encodes at 0.9 and tags Orientation 6, so readers that apply the tag see a 300x400 picture.
  auto tagged = platform::ImageIO::mergeProperties(*stored->jpegData(0.9), {{"Orientation", 6}});
  ASSERT_TRUE(tagged);
  const std::string picture = home.path() + "/photo.jpg";
  std::ofstream(picture, std::ios::binary)
      .write(reinterpret_cast<const char*>(tagged->data()), std::streamsize(tagged->size()));

  const struct {
    json target;
    bool correct;
    int width, height;
  } cases[] = {
      {150, true, 112, 150},   // decoded at half its size, scaled and turned in one pass
      {150, false, 112, 150},  // scaling draws it upright as well
      {nullptr, true, 300, 400},
      {nullptr, false, 300, 400},  // stored, the tag written again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.target << " " << c.correct);
    // Destination 0 answers Base64 data, so each path's result can be decoded here.
    json args = pictureArgs(50, 0, 0);
    args[3] = c.target;
    args[4] = c.target;
    // Index 8 is correctOrientation.
    args[8] = c.correct;
    call("takePicture", args, "photo");
    EXPECT_FALSE(ImagePickerController::pickFile(picture));
    platform::MainQueue::runUntilIdle();
    ASSERT_EQ(last().status, 1);
    auto bytes = platform::base64Decode(last().message->get<std::string>());
    ASSERT_TRUE(bytes);
    auto answer = Image::fromData(*bytes);  // applies a tag it finds
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->pixelWidth(), c.width);
    EXPECT_EQ(answer->pixelHeight(), c.height);
    // Samples 5 pixels in from the edges: only the top-right corner may be red.
    Image::Pixel topRight = answer->pixelAt(c.width - 5, 5), topLeft = answer->pixelAt(5, 5);
    Image::Pixel bottomRight = answer->pixelAt(c.width - 5, c.height - 5);
    EXPECT_GT(topRight.r, 180);
    EXPECT_LT(topRight.g, 80);
    EXPECT_LT(topLeft.r, 80);
    EXPECT_LT(bottomRight.r, 80);
  }
}

// A picture whose decode fails outright (here a JPEG whose header reads but names tables no
// segment defines) is refused at the pick as a file that is no picture is, from a file or
// from the library and whatever the options: the call is not answered with a picture, and
// the page hears "No Image Selected" when the picker is cancelled.
TEST_F(CameraTest, APictureThatCannotBeDecodedIsRefusedAsNoPicture) {
  // A valid 40x30 JPEG that the damaged variants are built from.
  const std::vector<uint8_t> sound = *Image::create({40, 30})->jpegData(0.9);
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } pictures[] = {
      {"no quantization table", testsupport::withoutQuantizationTables(sound)},
      {"a scan naming Huffman tables no segment defines",
       testsupport::lastScanNamingMissingHuffmanTables(sound)},
      {"no picture at all", {'n', 'o', 'n', 'e'}},
  };
  const struct {
    json target;
    bool correct;
    int destination;
  } options[] = {
      {nullptr, false, 0},
      {nullptr, true, 1},
      {150, false, 1},
      {150, true, 0},
  };
  const std::string file = home.path() + "/damaged.jpg";
  for (const auto& picture : pictures) {
    std::ofstream(file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(picture.bytes.data()),
               std::streamsize(picture.bytes.size()));
    // The same bytes are also stored as a library item, so pickAsset can offer them.
    const std::string asset = platform::PhotoLibraryDriver::addPhoto(picture.bytes, "IMG.JPG");
    for (const auto& o : options) {
      for (bool fromLibrary : {false, true}) {
        SCOPED_TRACE(testing::Message() << picture.name << ", target " << o.target << ", correct "
                                        << o.correct << ", destination " << o.destination
                                        << (fromLibrary ? ", library" : ", file"));
        json args = pictureArgs(50, o.destination, 0);
        args[3] = o.target;
        args[4] = o.target;
        args[8] = o.correct;
        call("takePicture", args, "pick");
        // Counts answers before the pick, so any answer the pick sends would show.
        const std::size_t sent = delegate->sent.size();
        if (fromLibrary) {
          EXPECT_EQ(ImagePickerController::pickAsset(asset), "the item is not a picture");
        } else {
          EXPECT_EQ(ImagePickerController::pickFile(file), "the file is not a picture");
        }
        platform::MainQueue::runUntilIdle();
        // A refused pick sends nothing and leaves the picker up; only the cancel answers.
        EXPECT_EQ(delegate->sent.size(), sent);
        EXPECT_FALSE(ImagePickerController::cancel());
        platform::MainQueue::runUntilIdle();
        ASSERT_EQ(delegate->sent.size(), sent + 1);
        EXPECT_EQ(last().callbackId, "pick");
        EXPECT_EQ(last().status, 9);
        EXPECT_EQ(last().message, "No Image Selected");
      }
    }
  }
}

TEST_F(CameraTest, AVideoWithoutAURLAnswersAnError) {
  // With no media URL, or an empty one, the result has status 9; a non-empty URL is passed through
  // unchanged with status 1.
  platform::ImagePickerInfo info;
  info["UIImagePickerControllerMediaType"] = std::string("public.movie");
  auto none = plugin->resultForVideo(info);
  EXPECT_EQ(none->status(), 9);
  EXPECT_EQ(none->message(), json("No video URL in the picker's answer."));
  info["UIImagePickerControllerMediaURL"] = std::string("");
  EXPECT_EQ(plugin->resultForVideo(info)->status(), 9);
  info["UIImagePickerControllerMediaURL"] = std::string("file:///tmp/a.mov");
  auto found = plugin->resultForVideo(info);
  EXPECT_EQ(found->status(), 1);
  EXPECT_EQ(found->message(), json("file:///tmp/a.mov"));
}

TEST_F(CameraTest, UnknownEncodingAnswersAnError) {
  // Encoding 7 matches no known encoding; the call still ends with status 9 and nothing left
  // pending.
  call("takePicture", pictureArgs(50, 1, 1, 7), "odd");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(last().status, 9);
  EXPECT_FALSE(plugin->hasPendingOperation());
}

TEST_F(CameraTest, EditingAnswersTheCentredSquare) {
  // Editing with a Base64 PNG answer gives a 1200x1200 square, the short side of the upright
  // 1200x1600 photo.
  call("takePicture", {50, 0, 1, nullptr, nullptr, 1, 0, true}, "edit");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntilIdle();
  auto png = platform::base64Decode(last().message->get<std::string>());
  ASSERT_TRUE(png);
  auto image = Image::fromData(*png);
  ASSERT_TRUE(image);
  EXPECT_EQ(image->size(), (platform::Size{1200, 1200}));
}

// ----- Location -----

class CameraLocationTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    // Turns geolocation on with a boolean setting and grants when-in-use access; the drain runs
    // whatever that change scheduled before each test begins.
    delegate->settingsValue = {{"camerausesgeolocation", true}};
    platform::LocationWorld::shared().setAuthorizationStatus(
        platform::AuthorizationStatus::AuthorizedWhenInUse);
    platform::MainQueue::runUntilIdle();
  }
  Exiv2::ExifData exifOfAnswer() {
    // Reads the Exif data of the answered file, so the last answer must be a file URL.
    auto path = pathOf(last().message->get<std::string>());
    auto bytes = readBytes(path);
    auto image = Exiv2::ImageFactory::open(bytes.data(), static_cast<long>(bytes.size()));
    image->readMetadata();
    return image->exifData();
  }
  // Every fix has accuracy 5 and the same timestamp; the GPS date stamp checked below comes from
  // that timestamp.
  static platform::Location fix(double lat, double lon, double alt) {
    platform::Location location;
    location.coordinate = {lat, lon};
    location.altitude = alt;
    location.horizontalAccuracy = 5;
    location.timestamp = 1700000000.5;
    return location;
  }
};

TEST_F(CameraLocationTest, AFixAddsGPSData) {
  call("takePicture", pictureArgs(50, 1, 1), "geo");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntilIdle();
  // With geolocation on, a JPEG answer waits for a location: nothing is sent, and the metadata is
  // held until a fix arrives.
  EXPECT_TRUE(delegate->sent.empty());
  EXPECT_TRUE(plugin->metadata());
  platform::LocationWorld::shared().playFix(fix(-33.9, 151.2, -5));
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(last().callbackId, "geo");
  EXPECT_FALSE(plugin->metadata());
  // Once answered, the metadata is dropped and no location manager remains.
  EXPECT_FALSE(plugin->locationManagerIfMade());
  auto exif = exifOfAnswer();
  auto value = [&](const char* key) { return exif.findKey(Exiv2::ExifKey(key)); };
  // A southern latitude is stored as a positive value with ref S; in the same way, altitude -5
  // becomes 5 with altitude ref 1.
  ASSERT_NE(value("Exif.GPSInfo.GPSLatitudeRef"), exif.end());
  EXPECT_EQ(value("Exif.GPSInfo.GPSLatitudeRef")->toString(), "S");
  // Exif stores degrees, minutes and seconds as three values; this sums them back to decimal
  // degrees.
  auto degrees = [&](const char* key) {
    const Exiv2::Value& v = value(key)->value();
    return v.toFloat(0) + v.toFloat(1) / 60 + v.toFloat(2) / 3600;
  };
  EXPECT_NEAR(degrees("Exif.GPSInfo.GPSLatitude"), 33.9, 1e-4);
  EXPECT_EQ(value("Exif.GPSInfo.GPSLongitudeRef")->toString(), "E");
  EXPECT_NEAR(degrees("Exif.GPSInfo.GPSLongitude"), 151.2, 1e-4);
  EXPECT_EQ(value("Exif.GPSInfo.GPSAltitudeRef")->toLong(), 1);
  EXPECT_NEAR(value("Exif.GPSInfo.GPSAltitude")->toFloat(), 5, 1e-4);
  EXPECT_EQ(value("Exif.GPSInfo.GPSDateStamp")->toString(), "2023:11:14");
  // The camera's Exif data is merged too, and the orientation stays.
  EXPECT_NE(value("Exif.Photo.PixelXDimension"), exif.end());
  EXPECT_EQ(value("Exif.Image.Orientation")->toLong(), 6);
}

TEST_F(CameraLocationTest, AnErrorAnswersWithoutGPS) {
  call("takePicture", pictureArgs(50, 1, 1), "geo");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntilIdle();
  // A location failure answers the photo with status 1 and without GPS tags.
  platform::LocationWorld::shared().fail(1);
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(last().status, 1);
  auto exif = exifOfAnswer();
  EXPECT_EQ(exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")), exif.end());
  EXPECT_FALSE(plugin->hasPendingOperation());
}

TEST_F(CameraLocationTest, NoFixEndsAfterFifteenSeconds) {
  // A manual clock lets the timeout pass without waiting in real time.
  platform::ScopedManualClock clock;
  call("takePicture", pictureArgs(50, 1, 1), "geo");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntilIdle();
  // One unit short of kLocationTimeout nothing is sent; the last unit ends the wait, and the photo
  // is answered without a fix.
  clock->advance(OVNCamera::kLocationTimeout - 1);
  platform::MainQueue::runUntilIdle();
  EXPECT_TRUE(delegate->sent.empty());
  clock->advance(1);
  platform::MainQueue::runUntilIdle();
  ASSERT_EQ(delegate->sent.size(), 1u);
  EXPECT_EQ(last().status, 1);
  // A late fix finds nothing to do.
  platform::LocationWorld::shared().playFix(fix(1, 2, 3));
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(delegate->sent.size(), 1u);
}

TEST_F(CameraLocationTest, PngAndLibraryURLsAnswerAtOnce) {
  // A PNG answer (encoding 1) is sent without waiting for a location, and no metadata is kept.
  call("takePicture", pictureArgs(50, 1, 1, 1), "png");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntilIdle();
  EXPECT_EQ(last().callbackId, "png");
  EXPECT_FALSE(plugin->metadata());
  // Destination 2 saves to the library and answers its URL without waiting for a location either.
  call("takePicture", pictureArgs(50, 2, 1), "library");
  EXPECT_FALSE(ImagePickerController::takePhoto());
  platform::MainQueue::runUntil([&] { return last().callbackId == "library"; }, 10);
  EXPECT_FALSE(plugin->metadata());
}

}  // namespace
