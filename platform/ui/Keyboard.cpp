/*
 * Keeps the on-screen keyboard's visibility, frame and appearance in one shared instance and
 * announces each change on the default notification center. show() and hide() work out the target
 * frame from the main screen's bounds and pass it to transition(). transition() posts the
 * will-notifications at once and schedules the did-notifications on the main queue after the
 * animation's duration. A generation counter, raised by reset(), lets those scheduled posts drop
 * themselves.
 */
#include "platform/ui/Keyboard.h"

#include <nlohmann/json.hpp>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Screen.h"
#include "platform/ui/TextInputRoles.h"

namespace platform {

namespace {
nlohmann::json rectJson(Rect r) {
  return {{"x", r.x()}, {"y", r.y()}, {"width", r.width()}, {"height", r.height()}};
}
}  // namespace

Keyboard& Keyboard::shared() {
  static Keyboard keyboard;
  return keyboard;
}

void Keyboard::transition(Rect end, double duration, const char* will, const char* did) {
  // The begin frame is read before frame_ is overwritten, so observers see the move from the old
  // frame to `end`.
  nlohmann::json info = {{kKeyboardFrameBeginUserInfoKey, rectJson(frame_)},
                         {kKeyboardFrameEndUserInfoKey, rectJson(end)},
                         {kKeyboardAnimationDurationUserInfoKey, duration},
                         {kKeyboardAnimationCurveUserInfoKey, 7}};
  frame_ = end;
  auto& center = NotificationCenter::defaultCenter();
  center.post(kKeyboardWillChangeFrameNotification, nullptr, info);
  if (will) center.post(will, nullptr, info);
  // The did-notifications follow the animation, unless reset() has run since.
  MainQueue::postAfter(duration, [this, info, did, generation = generation_] {
    if (generation != generation_) return;
    auto& c = NotificationCenter::defaultCenter();
    c.post(kKeyboardDidChangeFrameNotification, nullptr, info);
    if (did) c.post(did, nullptr, info);
  });
}

void Keyboard::show(double height, double duration) {
  auto role = static_cast<TextInputRole>(inputRole_);
  const TextInputRoles& roles = TextInputRoles::shared();
  // A role with an accessory bar adds the bar's height, so a 216-point keyboard ends 260 points
  // tall with the 44-point bar.
  if (roles.accessoryBarFor(role)) height += TextInputRoles::kAccessoryBarHeight;
  Rect screen = Screen::main().bounds();
  Rect end{0, screen.height() - height, screen.width(), height};
  if (visible_) {
    // When the keyboard is already up, only a changed frame posts anything, and only the
    // frame-change pair.
    if (!(end == frame_)) transition(end, duration, nullptr, nullptr);
    return;
  }
  // A first show starts just below the screen's bottom edge, so the begin frame slides up from off
  // screen.
  if (frame_.isEmpty()) frame_ = {0, screen.height(), screen.width(), height};
  visible_ = true;
  transition(end, duration, kKeyboardWillShowNotification, kKeyboardDidShowNotification);
  // Drawn after the will-show observers ran, so what they set shows.
  if (auto appearance = roles.appearanceFor(role)) appearance_ = *appearance;
}

void Keyboard::hide(double duration) {
  if (!visible_) return;
  visible_ = false;
  Rect screen = Screen::main().bounds();
  // Keeps the current height and moves the frame's top to the screen's bottom edge.
  transition({0, screen.height(), screen.width(), frame_.height()}, duration,
             kKeyboardWillHideNotification, kKeyboardDidHideNotification);
}

void Keyboard::reset() {
  ++generation_;
  visible_ = false;
  frame_ = {};
  appearance_ = KeyboardAppearance::Default;
  inputRole_ = 0;
}

}  // namespace platform
