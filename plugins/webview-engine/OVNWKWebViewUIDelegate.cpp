/*
 * Shows the page's alert, confirm and prompt dialogs as platform alerts, presented from the
 * topmost controller stacked above the window's root view controller. Each panel puts its
 * completion into one shared slot. Every button action, and the path taken when presentation
 * fails, empties that slot with std::exchange before calling it, so whichever fires first answers
 * the page and later ones do nothing.
 */
#include "plugins/webview-engine/OVNWKWebViewUIDelegate.h"

#include <utility>

#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

// Prefers the application delegate's window and falls back to the key window; null when neither
// exists or the window has no root view controller.
std::shared_ptr<platform::ViewController> presentingController() {
  auto delegate = platform::Application::shared().delegate();
  std::shared_ptr<platform::Window> window = delegate ? delegate->window() : nullptr;
  if (!window) window = platform::Application::shared().keyWindow();
  return window ? window->rootViewController() : nullptr;
}

// The main bundle's default string table has no file on this platform: the key is the text.
std::string localizedString(const std::string& key) {
  return key;
}

// Presents the alert; false when there is nothing to present it from.
bool presentAlert(const std::shared_ptr<platform::AlertController>& alert) {
  std::shared_ptr<platform::ViewController> root = presentingController();
  if (!root) return false;
  // A controller that already presents something cannot present again: present from the top.
  std::shared_ptr<platform::ViewController> presenter = root;
  while (presenter->presentedViewController()) presenter = presenter->presentedViewController();
  presenter->presentViewController(alert, true);
  // Reports whether presentation actually began, so a caller that gets false answers the page
  // itself rather than waiting for a button.
  return alert->isBeingPresented();
}

// Runs a completion once at most, whoever calls first.
template <class F>
std::shared_ptr<F> once(F f) {
  // Every lambda copies this one pointer, so all of them share a single function object; an
  // emptied function marks the completion as already run.
  return std::make_shared<F>(std::move(f));
}

}  // namespace

void OVNWKWebViewUIDelegate::runJavaScriptAlertPanel(platform::WebView&, const std::string& message,
                                                     std::function<void()> completion) {
  auto alert =
      platform::AlertController::create(title_, message, platform::AlertControllerStyle::Alert);
  auto done = once(std::move(completion));
  alert->addAction(platform::AlertAction::create(
      localizedString("OK"), platform::AlertActionStyle::Default, [done](platform::AlertAction&) {
        // The slot is emptied before the call, so a second tap or a re-entrant call finds it null.
        if (*done) std::exchange(*done, nullptr)();
      }));
  // An alert that could not be shown answers as if OK were pressed.
  if (!presentAlert(alert) && *done) std::exchange(*done, nullptr)();
}

void OVNWKWebViewUIDelegate::runJavaScriptConfirmPanel(platform::WebView&,
                                                       const std::string& message,
                                                       std::function<void(bool)> completion) {
  auto alert =
      platform::AlertController::create(title_, message, platform::AlertControllerStyle::Alert);
  auto done = once(std::move(completion));
  alert->addAction(platform::AlertAction::create(
      localizedString("OK"), platform::AlertActionStyle::Default, [done](platform::AlertAction&) {
        if (*done) std::exchange(*done, nullptr)(true);
      }));
  alert->addAction(platform::AlertAction::create(localizedString("Cancel"),
                                                 platform::AlertActionStyle::Default,
                                                 [done](platform::AlertAction&) {
                                                   if (*done) std::exchange(*done, nullptr)(false);
                                                 }));
  // A confirm that could not be shown answers false, the same as Cancel.
  if (!presentAlert(alert) && *done) std::exchange(*done, nullptr)(false);
}

void OVNWKWebViewUIDelegate::runJavaScriptTextInputPanel(
    platform::WebView&, const std::string& prompt, const std::string& defaultText,
    std::function<void(std::optional<std::string>)> completion) {
  auto alert =
      platform::AlertController::create(title_, prompt, platform::AlertControllerStyle::Alert);
  alert->addTextField([&](platform::TextField& field) { field.text = defaultText; });
  auto done = once(std::move(completion));
  // The alert holds its actions, so the OK action reaches the alert weakly to avoid a cycle that
  // would keep both alive.
  std::weak_ptr<platform::AlertController> weakAlert = alert;
  alert->addAction(platform::AlertAction::create(
      localizedString("OK"), platform::AlertActionStyle::Default,
      [done, weakAlert](platform::AlertAction&) {
        std::optional<std::string> text;
        // If the alert is gone or has no text field, the answer stays nullopt, the same as Cancel.
        if (auto strong = weakAlert.lock(); strong && !strong->textFields().empty()) {
          text = strong->textFields().front()->text;
        }
        if (*done) std::exchange(*done, nullptr)(text);
      }));
  alert->addAction(platform::AlertAction::create(localizedString("Cancel"),
                                                 platform::AlertActionStyle::Default,
                                                 [done](platform::AlertAction&) {
                                                   if (*done)
                                                     std::exchange(*done, nullptr)(std::nullopt);
                                                 }));
  // A prompt that could not be shown answers nullopt.
  if (!presentAlert(alert) && *done) std::exchange(*done, nullptr)(std::nullopt);
}
