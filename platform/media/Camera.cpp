/*
 * Keeps the camera's process-wide state in one mutex-guarded record, read by Camera and written by
 * CameraDriver. captureFrame copies the chosen frame and any orientation override under the lock,
 * falls back to the test card when no frame is set, and relabels outside the lock. mediaMetadata
 * describes that same frame with the local time. reset puts back the values the record starts
 * with.
 */
#include "platform/media/Camera.h"

#include <cmath>
#include <ctime>
#include <mutex>

#include "platform/foundation/Format.h"

namespace platform {
namespace {

struct State {
  std::mutex mutex;
  bool available = true;
  CaptureAuthorizationStatus authorization = CaptureAuthorizationStatus::Authorized;
  std::shared_ptr<Image> frame;
  std::optional<Image::Orientation> orientation;
};

State& cameraState() {
  // Allocated and never deleted, so no destructor runs at exit and the record stays usable by any
  // thread until the process ends.
  static State* s = new State;
  return *s;
}

constexpr int kCardWidth = 1600, kCardHeight = 1200;

std::shared_ptr<Image> drawTestCard() {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kCardWidth, kCardHeight);
  cairo_t* cr = cairo_create(surface);
  // Drawn in upright coordinates (1200 wide, 1600 tall) onto the stored bitmap, which is
  // the upright picture turned a quarter anticlockwise: upright (u, v) is stored (v, 1200 - u).
  cairo_matrix_t toStored;
  // With this matrix x' = y and y' = 1200 - x: upright (0, 0) lands at stored (0, 1200), the
  // bitmap's bottom left, and upright (1200, 1600) at stored (1600, 0).
  cairo_matrix_init(&toStored, 0, -1, 1, 0, 0, kCardHeight);
  cairo_transform(cr, &toStored);
  // Width and height swap here because the upright card is 1200 wide and 1600 tall.
  const double w = kCardHeight, h = kCardWidth;
  // Background bands, so scaling and cropping show.
  const double bands[][3] = {{0.85, 0.85, 0.85}, {0.95, 0.85, 0.2}, {0.2, 0.75, 0.85},
                             {0.2, 0.7, 0.3},    {0.8, 0.3, 0.7},   {0.85, 0.2, 0.2}};
  for (int i = 0; i < 6; ++i) {
    cairo_set_source_rgb(cr, bands[i][0], bands[i][1], bands[i][2]);
    // Each band is 200 points wide but drawn one point wider, so no gap shows between neighbours;
    // the next band paints over the overlap.
    cairo_rectangle(cr, w * i / 6, 0, w / 6 + 1, h);
    cairo_fill(cr);
  }
  // A white disc with a black arrow pointing up.
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The disc has radius 420 around (600, 800); the arrow's tip, 380 above the centre, stays inside
  // it.
  cairo_arc(cr, w / 2, h / 2, 420, 0, 2 * M_PI);
  cairo_fill(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_move_to(cr, w / 2, h / 2 - 380);
  cairo_line_to(cr, w / 2 + 220, h / 2 - 120);
  cairo_line_to(cr, w / 2 + 80, h / 2 - 120);
  cairo_line_to(cr, w / 2 + 80, h / 2 + 120);
  cairo_line_to(cr, w / 2 - 80, h / 2 + 120);
  cairo_line_to(cr, w / 2 - 80, h / 2 - 120);
  cairo_line_to(cr, w / 2 - 220, h / 2 - 120);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 200);
  cairo_text_extents_t extents;
  cairo_text_extents(cr, "UP", &extents);
  // Subtracting half the width and the x bearing centres the ink; the baseline, 340 below the
  // centre, keeps the text within the disc.
  cairo_move_to(cr, w / 2 - extents.width / 2 - extents.x_bearing, h / 2 + 340);
  cairo_show_text(cr, "UP");
  // A red corner marks the upright top left.
  cairo_set_source_rgb(cr, 0.9, 0, 0);
  // Upright (0..120, 0..120) maps to stored x 0..120, y 1080..1200, so in the raw bitmap the red
  // square sits at the bottom left.
  cairo_rectangle(cr, 0, 0, 120, 120);
  cairo_fill(cr);
  cairo_destroy(cr);
  // Flushed so the drawing reaches the surface's pixel data before Image reads it.
  cairo_surface_flush(surface);
  auto image = std::make_shared<Image>(surface, 1);
  cairo_surface_destroy(surface);
  // Only labels the bitmap as turned right; the pixels stay as drawn.
  return image->withOrientation(Image::Orientation::Right);
}

std::string exifDateNow() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  // localtime_r, not localtime, because the camera is read from any thread and localtime shares
  // one static result.
  localtime_r(&now, &local);
  char text[32];
  // "YYYY:MM:DD HH:MM:SS" is 19 characters plus the terminator, well inside 32.
  std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &local);
  return text;
}

}  // namespace

bool Camera::isAvailable() {
  std::lock_guard lock(cameraState().mutex);
  return cameraState().available;
}

CaptureAuthorizationStatus Camera::authorizationStatusForVideo() {
  std::lock_guard lock(cameraState().mutex);
  return cameraState().authorization;
}

std::shared_ptr<Image> Camera::testCard() {
  // A function-local static: drawn on the first call only, with initialisation the language makes
  // thread-safe, and every caller shares the same image.
  static std::shared_ptr<Image> card = drawTestCard();
  return card;
}

std::shared_ptr<Image> Camera::captureFrame() {
  std::shared_ptr<Image> frame;
  std::optional<Image::Orientation> orientation;
  {
    std::lock_guard lock(cameraState().mutex);
    // Both values are copied under the lock so a concurrent setter cannot change them mid-read;
    // drawing the test card and relabelling then happen unlocked.
    frame = cameraState().frame;
    orientation = cameraState().orientation;
  }
  if (!frame) frame = testCard();
  // An override replaces the frame's own orientation; without one the frame keeps it (the test
  // card's is right).
  return orientation ? frame->withOrientation(*orientation) : frame;
}

nlohmann::json Camera::mediaMetadata() {
  auto frame = captureFrame();
  // Taken from the frame as returned, so an orientation override shows in the metadata.
  int orientation = Image::exifOrientation(frame->orientation());
  std::string date = exifDateNow();
  return {
      {"{Exif}",
       {{"PixelXDimension", frame->pixelWidth()},
        {"PixelYDimension", frame->pixelHeight()},
        {"DateTimeOriginal", date},
        {"DateTimeDigitized", date},
        {"ColorSpace", 1},
        {"ExposureMode", 0},
        {"Flash", 16},
        {"WhiteBalance", 0}}},
      {"{TIFF}", {{"Make", "Orvane"}, {"Model", "Desktop camera"}, {"Orientation", orientation}}},
      {"Orientation", orientation}};
}

void CameraDriver::setAvailable(bool available) {
  std::lock_guard lock(cameraState().mutex);
  cameraState().available = available;
}

void CameraDriver::setAuthorization(CaptureAuthorizationStatus status) {
  std::lock_guard lock(cameraState().mutex);
  cameraState().authorization = status;
}

void CameraDriver::setFrame(std::shared_ptr<Image> frame) {
  std::lock_guard lock(cameraState().mutex);
  cameraState().frame = std::move(frame);
}

void CameraDriver::setFrameOrientation(std::optional<Image::Orientation> orientation) {
  std::lock_guard lock(cameraState().mutex);
  cameraState().orientation = orientation;
}

nlohmann::json CameraDriver::state() {
  std::lock_guard lock(platform::cameraState().mutex);
  auto& s = cameraState();
  nlohmann::json out = {{"available", s.available},
                        {"authorization", static_cast<int>(s.authorization)},
                        {"frame", s.frame ? "chosen" : "test card"}};
  // Without an override the frame's own orientation is reported, the test card's when no frame is
  // set; testCard takes no lock, so calling it while holding the mutex cannot deadlock.
  out["orientation"] = s.orientation
                           ? nlohmann::json(static_cast<int>(*s.orientation))
                           : nlohmann::json(static_cast<int>(
                                 (s.frame ? s.frame : Camera::testCard())->orientation()));
  return out;
}

// The same values the record's fields start with.
void CameraDriver::reset() {
  std::lock_guard lock(cameraState().mutex);
  cameraState().available = true;
  cameraState().authorization = CaptureAuthorizationStatus::Authorized;
  cameraState().frame.reset();
  cameraState().orientation.reset();
}

}  // namespace platform
