#pragma once

// The device's camera as the system sees it: whether there is one, whether the app may use
// it, and the frame a photo takes. Readable on any thread (the camera plugin asks from a
// background queue).
//
// The stand-in's frame is a 1600x1200 test card stored turned (orientation right, as a
// phone held upright reports it) with an arrow and "UP" drawn upright, so a picture turned
// the wrong way shows; the driver can put a chosen image in its place.

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/ui/Image.h"

namespace platform {

enum class CaptureAuthorizationStatus : int {
  NotDetermined = 0,
  Restricted = 1,
  Denied = 2,
  Authorized = 3,
};

class Camera {
 public:
  static bool isAvailable();
  // The authorisation for capturing video (which photos use too).
  static CaptureAuthorizationStatus authorizationStatusForVideo();
  // The picture a photo taken now holds.
  static std::shared_ptr<Image> captureFrame();
  // The photo's media metadata: {"{Exif}": {...}, "{TIFF}": {...}, "Orientation": 1-8}.
  static nlohmann::json mediaMetadata();
  // The test card, drawn once.
  static std::shared_ptr<Image> testCard();
};

// The outside world of the camera: tests, the desktop shell and the control socket.
class CameraDriver {
 public:
  static void setAvailable(bool available);
  static void setAuthorization(CaptureAuthorizationStatus status);
  // A chosen frame in place of the test card (nullptr: the test card again).
  static void setFrame(std::shared_ptr<Image> frame);
  // Relabels the frame's orientation (how the bitmap is turned); nothing keeps the frame's.
  static void setFrameOrientation(std::optional<Image::Orientation> orientation);
  // {"available", "authorization", "frame": "test card" or "chosen", "orientation"}.
  static nlohmann::json state();
  // A camera, authorised, showing the test card.
  static void reset();
};

}  // namespace platform
