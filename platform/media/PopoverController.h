#pragma once

// The tablet's popover: a controller's view shown in a bubble anchored at a rectangle of a
// view, with an arrow in one of the permitted directions. Tapping outside closes it and
// tells the delegate. Registered by name as "UIPopoverController" (registerMediaClasses),
// so code finds it the way it would on a device that may not have it.

#include <memory>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/ui/Geometry.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform {

enum PopoverArrowDirection : unsigned {
  PopoverArrowDirectionUp = 1,
  PopoverArrowDirectionDown = 2,
  PopoverArrowDirectionLeft = 4,
  PopoverArrowDirectionRight = 8,
  PopoverArrowDirectionAny = 15,
};

class PopoverController;

class PopoverControllerDelegate {
 public:
  virtual ~PopoverControllerDelegate() = default;
  // The user closed the popover (it is already gone).
  virtual void popoverControllerDidDismissPopover(PopoverController& popover) = 0;
};

class PopoverController : public std::enable_shared_from_this<PopoverController> {
 public:
  explicit PopoverController(std::shared_ptr<ViewController> content)
      : content_(std::move(content)) {}
  ~PopoverController();

  const std::shared_ptr<ViewController>& contentViewController() const { return content_; }
  std::shared_ptr<PopoverControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate) {
    delegate_ = std::move(delegate);
  }

  // Shows the popover at `rect` in `view`'s coordinates (nothing happens without a view).
  void presentPopoverFromRect(Rect rect, const std::shared_ptr<View>& view,
                              unsigned arrowDirections, bool animated);
  void dismissPopoverAnimated(bool animated);
  bool isPopoverVisible() const { return visible_; }
  // Where it is anchored, in the view's coordinates and in the window's.
  Rect presentationRect() const { return rect_; }
  Rect rectInWindow() const;
  unsigned permittedArrowDirections() const { return arrows_; }
  bool presentedAnimated() const { return animated_; }

  // --- Driver ---
  static std::shared_ptr<PopoverController> visiblePopover();
  // {"rect": [x, y, w, h] in the window, "arrowDirections", "content"}, or nothing.
  static std::optional<nlohmann::json> describeVisible();
  // A tap outside the visible popover: it closes and its delegate hears. False when none.
  static bool tapOutside();

 private:
  std::shared_ptr<ViewController> content_;
  std::weak_ptr<PopoverControllerDelegate> delegate_;
  std::weak_ptr<View> view_;
  Rect rect_;
  unsigned arrows_ = PopoverArrowDirectionAny;
  bool visible_ = false;
  bool animated_ = false;
};

// Registers "UIPopoverController" (made with its content view controller).
void registerMediaClasses();

}  // namespace platform
