#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace platform {

enum class AlertControllerStyle : int { ActionSheet = 0, Alert = 1 };
enum class AlertActionStyle : int { Default = 0, Cancel = 1, Destructive = 2 };

class AlertAction {
 public:
  using Handler = std::function<void(AlertAction&)>;
  AlertAction(std::string title, AlertActionStyle style, Handler handler)
      : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
  static std::shared_ptr<AlertAction> create(std::string title, AlertActionStyle style,
                                             Handler handler = nullptr) {
    return std::make_shared<AlertAction>(std::move(title), style, std::move(handler));
  }
  const std::string& title() const { return title_; }
  AlertActionStyle style() const { return style_; }
  bool isEnabled() const { return enabled_; }
  void setEnabled(bool enabled) { enabled_ = enabled; }
  const Handler& handler() const { return handler_; }

 private:
  std::string title_;
  AlertActionStyle style_;
  Handler handler_;
  bool enabled_ = true;
};

// A one-line text input, as alerts hold them.
class TextField : public View {
 public:
  using View::View;
  std::string typeName() const override { return "TextField"; }
  std::string text;
  std::string placeholder;
  bool secureTextEntry = false;
};

// An alert or action sheet, presented like any view controller. Presented alerts are kept in
// a registry (in presentation order) that the driver face, the desktop window and tests use.
class AlertController : public ViewController {
 public:
  AlertController(std::optional<std::string> title, std::optional<std::string> message,
                  AlertControllerStyle style);
  static std::shared_ptr<AlertController> create(std::optional<std::string> title,
                                                 std::optional<std::string> message,
                                                 AlertControllerStyle style) {
    return std::make_shared<AlertController>(std::move(title), std::move(message), style);
  }
  std::string typeName() const override { return "AlertController"; }

  const std::optional<std::string>& title() const { return title_; }
  void setTitle(std::optional<std::string> title) { title_ = std::move(title); }
  const std::optional<std::string>& message() const { return message_; }
  void setMessage(std::optional<std::string> message) { message_ = std::move(message); }
  AlertControllerStyle preferredStyle() const { return style_; }

  void addAction(std::shared_ptr<AlertAction> action);
  const std::vector<std::shared_ptr<AlertAction>>& actions() const { return actions_; }
  std::shared_ptr<AlertAction> preferredAction() const { return preferredAction_; }
  void setPreferredAction(std::shared_ptr<AlertAction> action) {
    preferredAction_ = std::move(action);
  }

  // Text fields are for alerts only; an action sheet ignores them.
  void addTextField(const std::function<void(TextField&)>& configure = nullptr);
  const std::vector<std::shared_ptr<TextField>>& textFields() const { return textFields_; }

  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;

  // --- Driver face ---
  // Alerts on screen now, the first presented first.
  static std::vector<std::shared_ptr<AlertController>> presentedAlerts();
  static std::shared_ptr<AlertController> topAlert();
  // The user presses a button: the alert is dismissed, then the action's handler runs.
  // False (nothing happens) when the alert is not on screen, the index or title names no
  // action, or the action is disabled.
  bool pressAction(std::size_t index);
  bool pressAction(const std::string& title);
  // Forgets every registered alert (for tests).
  static void resetRegistry();

 private:
  bool press(const std::shared_ptr<AlertAction>& action);

  std::optional<std::string> title_, message_;
  AlertControllerStyle style_;
  std::vector<std::shared_ptr<AlertAction>> actions_;
  std::shared_ptr<AlertAction> preferredAction_;
  std::vector<std::shared_ptr<TextField>> textFields_;
};

}  // namespace platform
