/*
 * Shows native alert, confirm and prompt dialogs and plays a beep a given number of times. Each
 * dialog call builds an alert controller with one action per button label. Each action answers the
 * call's callback with its 1-based button number; a prompt also sends the text typed. Dialogs are
 * appended to a process-wide waiting list. Only the first one starts a presentation. The
 * completion of each presentation removes it and presents the next, so dialogs stack one on
 * another. A dialog that cannot be presented is answered with an error and skipped.
 */
#include "plugins/dialogs/OVNNotification.h"

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Values.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/SystemSound.h"
#include "platform/ui/Window.h"

namespace {

// A dialog waiting for (or in) its presentation, with whom to tell if it cannot be shown.
struct Waiting {
  std::shared_ptr<platform::AlertController> alert;
  std::optional<std::string> callbackId;
  // Held weakly, so a waiting dialog does not keep the plugin alive. It is used to find the host
  // controller and the delegate for the error answer.
  std::weak_ptr<OVNNotification> plugin;
};

// Process-wide and main-thread only, as the presentations it orders.
std::vector<Waiting>& waitingList() {
  static std::vector<Waiting> list;
  return list;
}

// A text argument as the dialog shows it: texts as they are, other values by their
// description, null and absent as no text.
std::optional<std::string> textOf(const std::optional<nlohmann::json>& value) {
  if (!value || value->is_null()) return std::nullopt;
  // A string is shown as it is. A number, boolean, object or array is shown by its description, so
  // 3 appears as its described text.
  return value->is_string() ? value->get<std::string>() : platform::describe(*value);
}

// Button labels: one "OK" button when there is no label list (or an empty one), so every
// dialog can be closed and answers.
std::vector<std::string> labelsOf(const std::optional<nlohmann::json>& value) {
  std::vector<std::string> labels;
  if (value && value->is_array()) {
    // Each label goes through textOf. A null label becomes an empty string.
    for (const auto& label : *value) labels.push_back(textOf(label).value_or(""));
  }
  if (labels.empty()) labels.push_back("OK");
  return labels;
}

std::optional<nlohmann::json> argument(const OVNPlugin::Command& command, size_t index) {
  const auto& args = command->arguments();
  // An index past the end of the arguments gives nothing, the same as a null argument does to
  // textOf.
  if (index >= args.size()) return std::nullopt;
  return args[index];
}

}  // namespace

OVNPlugin::Action OVNNotification::actionFor(const std::string& name) {
  static const ActionTable<OVNNotification> table = {
      {"alert", &OVNNotification::alert},
      {"confirm", &OVNNotification::confirm},
      {"prompt", &OVNNotification::prompt},
      {"beep", &OVNNotification::beep},
  };
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

void OVNNotification::alert(Command command) {
  std::vector<std::string> labels;
  // An alert takes one label text from argument 2, not a list. A missing or null label gives the
  // single "OK" button.
  if (auto label = textOf(argument(command, 2))) labels.push_back(*label);
  if (labels.empty()) labels.push_back("OK");
  showDialogWithMessage(textOf(argument(command, 0)), textOf(argument(command, 1)), labels,
                        std::nullopt, command->callbackId(), "alert");
}

void OVNNotification::confirm(Command command) {
  // Confirm uses the "alert" type, so its answer is the plain button number rather than a record.
  showDialogWithMessage(textOf(argument(command, 0)), textOf(argument(command, 1)),
                        labelsOf(argument(command, 2)), std::nullopt, command->callbackId(),
                        "alert");
}

void OVNNotification::prompt(Command command) {
  showDialogWithMessage(textOf(argument(command, 0)), textOf(argument(command, 1)),
                        labelsOf(argument(command, 2)), textOf(argument(command, 3)),
                        command->callbackId(), "prompt");
}

void OVNNotification::showDialogWithMessage(const std::optional<std::string>& message,
                                            const std::optional<std::string>& title,
                                            const std::vector<std::string>& buttons,
                                            const std::optional<std::string>& defaultText,
                                            const std::optional<std::string>& callbackId,
                                            const std::string& dialogType) {
  auto alert =
      platform::AlertController::create(title, message, platform::AlertControllerStyle::Alert);
  std::weak_ptr<platform::AlertController> weakAlert = alert;
  std::weak_ptr<OVNNotification> weakSelf =
      std::static_pointer_cast<OVNNotification>(shared_from_this());
  // Each button's closure captures its own index n and answers n + 1. A first button answers 1.
  for (std::size_t n = 0; n < buttons.size(); ++n) {
    alert->addAction(platform::AlertAction::create(
        buttons[n], platform::AlertActionStyle::Default,
        [weakAlert, weakSelf, callbackId, dialogType, n](platform::AlertAction&) {
          auto self = weakSelf.lock();
          if (!self) return;
          nlohmann::json answer = static_cast<int>(n + 1);
          if (dialogType == "prompt") {
            // The alert is read through a weak pointer. The alert holds its actions and each
            // action holds this closure, so a strong capture would form a cycle.
            auto shown = weakAlert.lock();
            std::string input;
            if (shown && !shown->textFields().empty()) input = shown->textFields()[0]->text;
            // A prompt answers a record such as {"buttonIndex": 2, "input1": "typed text"}. The
            // input is empty if the alert or its field is gone.
            answer = {{"buttonIndex", static_cast<int>(n + 1)}, {"input1", input}};
          }
          if (auto delegate = self->commandDelegate()) {
            delegate->sendPluginResult(
                std::make_shared<OVNPluginResult>(OVNCommandStatusOK, std::move(answer)),
                callbackId);
          }
        }));
  }
  if (dialogType == "prompt") {
    // The prompt's single field starts with the default text, or with an empty text when none was
    // given.
    alert->addTextField([&](platform::TextField& field) { field.text = defaultText.value_or(""); });
  }
  auto& list = waitingList();
  list.push_back({alert, callbackId, weakSelf});
  // A size of 1 means no other dialog is being presented, so presentation starts now. Otherwise
  // this dialog waits until the presentations before it complete.
  if (list.size() == 1) presentAlertcontroller();
}

namespace {

// The controller to present on: the plugin's host controller when its view is in the key
// window, else the key window's root; then up through what each presents.
std::shared_ptr<platform::ViewController> topControllerFor(const OVNNotification* plugin) {
  std::shared_ptr<platform::ViewController> top =
      plugin ? std::static_pointer_cast<platform::ViewController>(plugin->viewController())
             : nullptr;
  auto key = platform::Application::shared().keyWindow();
  // The root of the key window is used instead when there is no host controller, its view is not
  // loaded, there is no key window, or the host's view is in another window.
  if (!top || !top->isViewLoaded() || !key || top->view()->window() != key) {
    top = key ? key->rootViewController() : nullptr;
  }
  while (top && top->presentedViewController()) top = top->presentedViewController();
  return top;
}

void presentHead() {
  auto& list = waitingList();
  while (!list.empty()) {
    // A copy, not a reference. The erase further down would invalidate a reference to the front
    // element.
    Waiting head = list.front();
    auto plugin = head.plugin.lock();
    auto top = topControllerFor(plugin.get());
    // The completion runs after this presentation finishes. It removes the first entry, which is
    // this dialog, and presents the next waiting one.
    bool presented = top && top->presentViewController(head.alert, true, [] {
      auto& waiting = waitingList();
      if (!waiting.empty()) waiting.erase(waiting.begin());
      presentHead();
    });
    if (presented) return;
    // A dialog that cannot be shown would hold up every later one: its caller learns, the
    // next one goes on.
    platform::log("OVNNotification: the dialog could not be presented");
    // The failed entry is removed before its caller is answered, and the loop tries the next
    // dialog.
    list.erase(list.begin());
    if (auto delegate = plugin ? plugin->commandDelegate() : nullptr) {
      delegate->sendPluginResult(
          std::make_shared<OVNPluginResult>(OVNCommandStatusError,
                                            std::string("The dialog could not be presented")),
          head.callbackId);
    }
  }
}

}  // namespace

std::shared_ptr<platform::ViewController> OVNNotification::getTopPresentedViewController() const {
  return topControllerFor(this);
}

void OVNNotification::presentAlertcontroller() {
  presentHead();
}

std::size_t OVNNotification::waitingCount() {
  return waitingList().size();
}

void OVNNotification::beep(Command command) {
  auto count = argument(command, 0);
  // An absent or null count gives one beep. A value with no integer reading also gives 1 through
  // the fallback.
  long n = (count && !count->is_null()) ? static_cast<long>(platform::integerValue(*count, 1)) : 1;
  playBeep(n);
}

void OVNNotification::playBeep(long n) {
  auto bundle = platform::Bundle::mainBundle();
  auto path = bundle ? bundle->pathForResource("OVNNotification.bundle/beep", "wav") : std::nullopt;
  // Without a main bundle or the beep sound resource, nothing plays and nothing is reported.
  if (!path) return;
  platform::SystemSound::SoundID sound = platform::SystemSound::create(*path);
  // A sound id of 0 means no sound was made, so nothing plays.
  if (sound == 0) return;
  // Counts the beeps still to come after this one. For n = 3: the first call leaves 2, the second
  // leaves 1, the third leaves 0 and stops, giving three beeps. Any n of 1 or less plays once.
  long remaining = n - 1;
  std::weak_ptr<OVNNotification> weakSelf =
      std::static_pointer_cast<OVNNotification>(shared_from_this());
  platform::SystemSound::setCompletion(sound, [sound, remaining, weakSelf] {
    // The handler is cleared and the sound disposed before the next beep starts. Each beep makes
    // and frees its own sound id.
    platform::SystemSound::setCompletion(sound, nullptr);
    platform::SystemSound::dispose(sound);
    if (remaining > 0) {
      if (auto self = weakSelf.lock()) self->playBeep(remaining);
    }
  });
  platform::SystemSound::play(sound);
}

void registerDialogsClasses() {
  registerPluginClass<OVNNotification>("OVNNotification");
}
