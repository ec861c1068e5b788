#pragma once

// The older alert view: a title, a message and buttons, the cancel button first (index 0).
// It shows on a level of its own above every presented controller, so it never takes a
// controller's presentation slot: a picker presented from the same controller still shows
// under it. Shown alert views reach the alert registry (AlertController's driver face), so
// the desktop window and pressAlertButton see them as any alert.

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

class AlertView;
class AlertController;

class AlertViewDelegate {
 public:
  virtual ~AlertViewDelegate() = default;
  virtual void alertViewClickedButtonAtIndex(AlertView& alertView, long buttonIndex) = 0;
};

class AlertView : public std::enable_shared_from_this<AlertView> {
 public:
  AlertView(std::optional<std::string> title, std::optional<std::string> message,
            std::weak_ptr<AlertViewDelegate> delegate, std::optional<std::string> cancelButtonTitle,
            std::vector<std::string> otherButtonTitles);
  static std::shared_ptr<AlertView> create(std::optional<std::string> title,
                                           std::optional<std::string> message,
                                           std::weak_ptr<AlertViewDelegate> delegate,
                                           std::optional<std::string> cancelButtonTitle,
                                           std::vector<std::string> otherButtonTitles) {
    return std::make_shared<AlertView>(std::move(title), std::move(message), std::move(delegate),
                                       std::move(cancelButtonTitle), std::move(otherButtonTitles));
  }

  const std::optional<std::string>& title() const { return title_; }
  const std::optional<std::string>& message() const { return message_; }
  // The cancel button's index (0) when there is one, else -1.
  long cancelButtonIndex() const { return cancelButtonTitle_ ? 0 : -1; }
  std::vector<std::string> buttonTitles() const;

  // Shows it above everything; the alert view stays alive while it shows. Main thread.
  void show();
  bool isVisible() const;

  // --- Driver ---
  // The alert views on screen, the first shown first.
  static std::vector<std::shared_ptr<AlertView>> visibleAlertViews();
  // Presses a button: the alert view goes, then its delegate hears the index.
  bool pressButton(long index);

 private:
  std::optional<std::string> title_, message_;
  std::weak_ptr<AlertViewDelegate> delegate_;
  std::optional<std::string> cancelButtonTitle_;
  std::vector<std::string> otherButtonTitles_;
  std::shared_ptr<AlertController> controller_;
};

}  // namespace platform
