#pragma once

#include "platform/ui/Geometry.h"

namespace platform {

// Keyboard notifications, posted on NotificationCenter::defaultCenter() with userInfo
// {"UIKeyboardFrameBeginUserInfoKey": {x, y, width, height}, "UIKeyboardFrameEndUserInfoKey":
// {...}, "UIKeyboardAnimationDurationUserInfoKey": seconds, "UIKeyboardAnimationCurveUserInfoKey":
// 7} with frames in screen coordinates.
inline constexpr const char* kKeyboardWillShowNotification = "UIKeyboardWillShowNotification";
inline constexpr const char* kKeyboardDidShowNotification = "UIKeyboardDidShowNotification";
inline constexpr const char* kKeyboardWillHideNotification = "UIKeyboardWillHideNotification";
inline constexpr const char* kKeyboardDidHideNotification = "UIKeyboardDidHideNotification";
inline constexpr const char* kKeyboardWillChangeFrameNotification =
    "UIKeyboardWillChangeFrameNotification";
inline constexpr const char* kKeyboardDidChangeFrameNotification =
    "UIKeyboardDidChangeFrameNotification";
inline constexpr const char* kKeyboardFrameBeginUserInfoKey = "UIKeyboardFrameBeginUserInfoKey";
inline constexpr const char* kKeyboardFrameEndUserInfoKey = "UIKeyboardFrameEndUserInfoKey";
inline constexpr const char* kKeyboardAnimationDurationUserInfoKey =
    "UIKeyboardAnimationDurationUserInfoKey";
inline constexpr const char* kKeyboardAnimationCurveUserInfoKey =
    "UIKeyboardAnimationCurveUserInfoKey";

enum class KeyboardAppearance : int { Default = 0, Dark = 1, Light = 2 };

// The on-screen keyboard. Main thread only.
class Keyboard {
 public:
  static Keyboard& shared();

  bool isVisible() const { return visible_; }
  // In screen coordinates; off the bottom of the screen while hidden.
  Rect frame() const { return frame_; }
  KeyboardAppearance appearance() const { return appearance_; }
  void setAppearance(KeyboardAppearance appearance) { appearance_ = appearance; }
  // The content view taking input (0 the WebKit web view's, 1 the fallback's; set by the
  // engine that shows the page). When the keyboard shows it reads that role's appearance
  // and accessory bar (TextInputRoles.h); a bar adds 44 points to its frame.
  int inputRole() const { return inputRole_; }
  void setInputRole(int role) { inputRole_ = role; }

  // --- Driver face ---
  // Shows the keyboard with `height` points: will-change-frame and will-show now, then
  // did-change-frame and did-show once `duration` seconds have passed on the main loop.
  // Showing it again at another height plays only the frame changes.
  void show(double height = 216, double duration = 0.25);
  // Hides it: will-change-frame and will-hide now, did-change-frame and did-hide after
  // `duration`. Nothing when hidden.
  void hide(double duration = 0.25);
  // Hidden, default appearance, nothing pending (for tests).
  void reset();

 private:
  void transition(Rect end, double duration, const char* will, const char* did);

  bool visible_ = false;
  Rect frame_;
  KeyboardAppearance appearance_ = KeyboardAppearance::Default;
  unsigned long generation_ = 0;
  int inputRole_ = 0;
};

}  // namespace platform
