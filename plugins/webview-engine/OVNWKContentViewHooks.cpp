/*
 * Chooses the private focus-method form that fits a system version and records, under one mutex,
 * the form installed for the process. installFocusWithoutUserAction writes the record,
 * installedFocusForm reads it and resetForTesting puts it back to None. forwardedFocusCall turns
 * the arguments of a replaced focus call into the values passed on.
 */
#include "plugins/webview-engine/OVNWKContentViewHooks.h"

#include <mutex>

#include "platform/ui/Device.h"

namespace {
std::mutex gHooksMutex;
OVNWKContentViewHooks::FocusForm gInstalledForm = OVNWKContentViewHooks::FocusForm::None;
}  // namespace

// Thresholds are tested from newest to oldest, so the first match wins: "12.4" fails 13.0 and
// passes 12.2, giving ElementDidFocusWithChangingActivityState, while "11.0" falls through to
// StartAssistingElement.
OVNWKContentViewHooks::FocusForm OVNWKContentViewHooks::focusFormForSystemVersion(
    const std::string& version) {
  if (platform::Device::compareVersions(version, "13.0") >= 0) {
    return FocusForm::ElementDidFocusWithActivityStateChanges;
  }
  if (platform::Device::compareVersions(version, "12.2") >= 0) {
    return FocusForm::ElementDidFocusWithChangingActivityState;
  }
  if (platform::Device::compareVersions(version, "11.3") >= 0) {
    return FocusForm::StartAssistingElementWithChangingActivityState;
  }
  return FocusForm::StartAssistingElement;
}

OVNWKContentViewHooks::FocusForm OVNWKContentViewHooks::installedFocusForm() {
  std::lock_guard lock(gHooksMutex);
  return gInstalledForm;
}

OVNWKContentViewHooks::FocusCall OVNWKContentViewHooks::forwardedFocusCall(
    bool, long blurPreviousNode, long activityStateChanges) {
  // The incoming user-is-interacting value is ignored; only bit 0 of each long counts, so
  // blurPreviousNode 2 gives false and 3 gives true.
  return {true, (blurPreviousNode & 1) != 0, (activityStateChanges & 1) != 0};
}

void OVNWKContentViewHooks::installFocusWithoutUserAction(FocusForm form) {
  std::lock_guard lock(gHooksMutex);
  gInstalledForm = form;
}

void OVNWKContentViewHooks::resetForTesting() {
  std::lock_guard lock(gHooksMutex);
  gInstalledForm = FocusForm::None;
}
