/*
 * Keeps a process-wide list of the alerts on screen, in the order they appeared, and simulates
 * button presses on them. viewWillAppear appends the alert after dropping dead entries and any
 * earlier entry for the same alert, so presenting it again moves it to the end. viewDidDisappear
 * removes it, and presentedAlerts and topAlert read the list. A press dismisses the alert before
 * the action's handler runs.
 */
#include "platform/ui/AlertController.h"

#include <algorithm>

namespace platform {

namespace {
// The registry holds weak pointers, so it never keeps an alert alive; entries whose alert is gone
// are skipped or pruned.
std::vector<std::weak_ptr<AlertController>>& registry() {
  static std::vector<std::weak_ptr<AlertController>> alerts;
  return alerts;
}
}  // namespace

AlertController::AlertController(std::optional<std::string> title,
                                 std::optional<std::string> message, AlertControllerStyle style)
    : title_(std::move(title)), message_(std::move(message)), style_(style) {}

void AlertController::addAction(std::shared_ptr<AlertAction> action) {
  if (action) actions_.push_back(std::move(action));
}

void AlertController::addTextField(const std::function<void(TextField&)>& configure) {
  // On an action sheet the call does nothing, and configure is not called.
  if (style_ != AlertControllerStyle::Alert) return;
  auto field = std::make_shared<TextField>();
  if (configure) configure(*field);
  textFields_.push_back(field);
}

void AlertController::viewWillAppear(bool animated) {
  ViewController::viewWillAppear(animated);
  // This needs the alert to be owned by a shared_ptr, as create does.
  auto self = std::static_pointer_cast<AlertController>(shared_from_this());
  auto& list = registry();
  list.erase(std::remove_if(list.begin(), list.end(),
                            [&](const auto& w) { return w.expired() || w.lock() == self; }),
             list.end());
  list.push_back(self);
}

void AlertController::viewDidDisappear(bool animated) {
  ViewController::viewDidDisappear(animated);
  auto& list = registry();
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [this](const auto& w) { return w.expired() || w.lock().get() == this; }),
      list.end());
}

std::vector<std::shared_ptr<AlertController>> AlertController::presentedAlerts() {
  std::vector<std::shared_ptr<AlertController>> out;
  for (auto& w : registry()) {
    if (auto alert = w.lock()) out.push_back(alert);
  }
  return out;
}

std::shared_ptr<AlertController> AlertController::topAlert() {
  auto alerts = presentedAlerts();
  // The last entry is the alert presented most recently.
  return alerts.empty() ? nullptr : alerts.back();
}

void AlertController::resetRegistry() {
  registry().clear();
}

bool AlertController::pressAction(std::size_t index) {
  // An out-of-range index returns false instead of throwing.
  return index < actions_.size() && press(actions_[index]);
}

bool AlertController::pressAction(const std::string& title) {
  // Only the first action with a matching title can be pressed by title.
  auto it = std::find_if(actions_.begin(), actions_.end(),
                         [&](const auto& a) { return a->title() == title; });
  return it != actions_.end() && press(*it);
}

bool AlertController::press(const std::shared_ptr<AlertAction>& action) {
  // A disabled action, an alert not on screen, or an alert with no presenter gives false, and no
  // handler runs.
  if (!action->isEnabled() || !isVisible() || !presentingViewController()) return false;
  auto self = shared_from_this();  // the handler may drop the last other owner
  // Dismissal starts before the handler runs, so the handler can present something else from the
  // same presenter.
  dismissViewController(true);
  if (action->handler()) action->handler()(*action);
  return true;
}

}  // namespace platform
