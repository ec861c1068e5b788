#pragma once

// Native alert, confirm and prompt dialogs for the page, and a short beep. Dialogs asked for
// while another is being presented wait in one process-wide list and are presented one after
// another, each on top of the previous.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/OVNPlugin.h"

namespace platform {
class AlertController;
class ViewController;
}  // namespace platform

class OVNNotification : public OVNPlugin {
 public:
  Action actionFor(const std::string& name) override;

  void alert(Command command);
  void confirm(Command command);
  void prompt(Command command);
  void beep(Command command);

  void showDialogWithMessage(const std::optional<std::string>& message,
                             const std::optional<std::string>& title,
                             const std::vector<std::string>& buttons,
                             const std::optional<std::string>& defaultText,
                             const std::optional<std::string>& callbackId,
                             const std::string& dialogType);
  std::shared_ptr<platform::ViewController> getTopPresentedViewController() const;

  // The dialogs waiting to be presented, the one being presented first (for tests).
  static std::size_t waitingCount();

 private:
  void presentAlertcontroller();
  void playBeep(long remaining);
};

void registerDialogsClasses();
