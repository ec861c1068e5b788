/*
 * Tracks at most one visible popover in the process through a weak reference, and passes show and
 * hide on to an image picker shown as its content, so the picker's on-screen registry follows the
 * popover. Presenting a second popover closes the first without telling its delegate; a driver tap
 * outside dismisses the visible one and then tells its delegate. registerMediaClasses makes the
 * class constructible by name, given its content controller.
 */
#include "platform/media/PopoverController.h"

#include "platform/foundation/ClassRegistry.h"
#include "platform/media/ImagePickerController.h"

namespace platform {
namespace {

std::weak_ptr<PopoverController>& visible() {
  static std::weak_ptr<PopoverController> popover;
  return popover;
}

}  // namespace

PopoverController::~PopoverController() = default;

// A null view does nothing. Presenting again while visible updates the rect and arrows but does
// not notify the picker a second time.
void PopoverController::presentPopoverFromRect(Rect rect, const std::shared_ptr<View>& view,
                                               unsigned arrowDirections, bool animated) {
  if (!view) return;
  // One popover at a time: another one showing closes without telling its delegate.
  if (auto other = visible().lock(); other && other.get() != this) {
    other->dismissPopoverAnimated(false);
  }
  view_ = view;
  rect_ = rect;
  arrows_ = arrowDirections;
  animated_ = animated;
  bool wasVisible = visible_;
  visible_ = true;
  visible() = weak_from_this();
  if (!wasVisible) {
    if (auto picker = std::dynamic_pointer_cast<ImagePickerController>(content_)) {
      picker->popoverDidShow();
    }
  }
}

// The global slot is cleared only if it still points at this popover.
void PopoverController::dismissPopoverAnimated(bool animated) {
  if (!visible_) return;
  visible_ = false;
  animated_ = animated;
  if (visible().lock().get() == this) visible().reset();
  if (auto picker = std::dynamic_pointer_cast<ImagePickerController>(content_)) {
    picker->popoverDidHide();
  }
}

// The rect is relative to the view and is converted to window coordinates; once the view is gone,
// the stored rect is answered as it is.
Rect PopoverController::rectInWindow() const {
  auto view = view_.lock();
  if (!view) return rect_;
  return view->convertRect(rect_, nullptr);
}

std::shared_ptr<PopoverController> PopoverController::visiblePopover() {
  auto popover = visible().lock();
  return popover && popover->visible_ ? popover : nullptr;
}

std::optional<nlohmann::json> PopoverController::describeVisible() {
  auto popover = visiblePopover();
  if (!popover) return std::nullopt;
  Rect r = popover->rectInWindow();
  return nlohmann::json{{"rect", {r.x(), r.y(), r.width(), r.height()}},
                        {"arrowDirections", popover->arrows_},
                        {"content", popover->content_ ? popover->content_->typeName() : ""}};
}

// Dismisses first, so the delegate sees the popover already hidden.
bool PopoverController::tapOutside() {
  auto popover = visiblePopover();
  if (!popover) return false;
  popover->dismissPopoverAnimated(true);
  if (auto d = popover->delegate()) d->popoverControllerDidDismissPopover(*popover);
  return true;
}

void registerMediaClasses() {
  ClassRegistry::shared().registerFactory<PopoverController, std::shared_ptr<ViewController>>(
      "UIPopoverController", [](std::shared_ptr<ViewController> content) {
        return std::make_shared<PopoverController>(std::move(content));
      });
}

}  // namespace platform
