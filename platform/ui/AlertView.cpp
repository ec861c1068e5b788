/*
 * Builds the older alert view on top of AlertController. show creates an Alert-style controller
 * with one action per button title, cancel first, and presents it from the top of a separate
 * window's presentation chain. It also keeps the view in a static list so that it lives while it
 * shows. Each action's handler takes the view off that list and then tells the delegate which
 * button index was pressed.
 */
#include "platform/ui/AlertView.h"

#include <algorithm>

#include "platform/ui/AlertController.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// The level above every presented controller: a window of its own that is never the key
// window, whose controllers present the alert views one above the other.
std::shared_ptr<ViewController> alertLevelTop() {
  // The window is created on first use and kept for the rest of the process.
  static std::shared_ptr<Window> level;
  if (!level) {
    level = Window::create();
    level->setRootViewController(ViewController::create());
  }
  // The walk goes to the deepest presented controller, so each new alert view is presented above
  // the one before it.
  auto top = level->rootViewController();
  while (top->presentedViewController()) top = top->presentedViewController();
  return top;
}

std::vector<std::shared_ptr<AlertView>>& shownViews() {
  static std::vector<std::shared_ptr<AlertView>> views;
  return views;
}

}  // namespace

AlertView::AlertView(std::optional<std::string> title, std::optional<std::string> message,
                     std::weak_ptr<AlertViewDelegate> delegate,
                     std::optional<std::string> cancelButtonTitle,
                     std::vector<std::string> otherButtonTitles)
    : title_(std::move(title)),
      message_(std::move(message)),
      delegate_(std::move(delegate)),
      cancelButtonTitle_(std::move(cancelButtonTitle)),
      otherButtonTitles_(std::move(otherButtonTitles)) {}

// The cancel title comes first, so index 0 is the cancel button when there is one. Example: cancel
// "No" with others {"Yes", "Later"} gives {"No", "Yes", "Later"}; with no cancel title, "Yes" is
// index 0.
std::vector<std::string> AlertView::buttonTitles() const {
  std::vector<std::string> titles;
  if (cancelButtonTitle_) titles.push_back(*cancelButtonTitle_);
  titles.insert(titles.end(), otherButtonTitles_.begin(), otherButtonTitles_.end());
  return titles;
}

void AlertView::show() {
  // Showing a view that is still visible does nothing; showing it again after dismissal builds a
  // new controller.
  if (isVisible()) return;
  controller_ = AlertController::create(title_, message_, AlertControllerStyle::Alert);
  // The handlers capture a weak pointer, so the controller's actions do not keep the alert view
  // alive.
  std::weak_ptr<AlertView> weak = weak_from_this();
  std::vector<std::string> titles = buttonTitles();
  for (size_t i = 0; i < titles.size(); ++i) {
    auto style = static_cast<long>(i) == cancelButtonIndex() ? AlertActionStyle::Cancel
                                                             : AlertActionStyle::Default;
    controller_->addAction(AlertAction::create(titles[i], style, [weak, i](AlertAction&) {
      auto self = weak.lock();
      if (!self) return;
      // The view leaves the shown list before the delegate hears the press; the local self keeps
      // it alive until the call returns.
      std::erase(shownViews(), self);
      if (auto delegate = self->delegate_.lock()) {
        delegate->alertViewClickedButtonAtIndex(*self, static_cast<long>(i));
      }
    }));
  }
  alertLevelTop()->presentViewController(controller_, true);
  // This strong reference is what keeps the alert view alive while it is on screen.
  shownViews().push_back(shared_from_this());
}

bool AlertView::isVisible() const {
  return controller_ && controller_->isVisible();
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlertViews() {
  std::vector<std::shared_ptr<AlertView>> out;
  for (const auto& view : shownViews()) {
    // Entries whose controller is no longer visible are skipped here but not removed.
    if (view->isVisible()) out.push_back(view);
  }
  return out;
}

bool AlertView::pressButton(long index) {
  // A negative index is refused before the cast to size_t; pressAction checks the upper bound,
  // visibility and whether the action is enabled.
  return controller_ && index >= 0 && controller_->pressAction(static_cast<size_t>(index));
}

}  // namespace platform
