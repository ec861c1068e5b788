#pragma once

#include <string>

// Process-wide records of the keyboard and focus replacements that WebKitGTK has no counterpart
// for (the content view's private focus method): which form was chosen and whether it is in
// place. The replacement lasts for the life of the process.
struct OVNWKContentViewHooks {
  enum class FocusForm {
    None = 0,
    // 13.0 and later: element, user-is-interacting, blur-previous, activity-state changes, user
    // object.
    ElementDidFocusWithActivityStateChanges = 1,
    // 12.2 up to 13.0: ... changing-activity-state flag ...
    ElementDidFocusWithChangingActivityState = 2,
    // 11.3 up to 12.2: start-assisting-element with changing-activity-state flag.
    StartAssistingElementWithChangingActivityState = 3,
    // below 11.3: start-assisting-element without activity state.
    StartAssistingElement = 4,
  };
  static FocusForm focusFormForSystemVersion(const std::string& version);
  // The form installed, None before the first installation.
  static FocusForm installedFocusForm();
  // What the replaced focus method passes on: user-is-interacting forced to YES, the other
  // flags reduced to their lowest bit.
  struct FocusCall {
    bool userIsInteracting;
    bool blurPreviousNode;
    bool activityStateChanges;
  };
  static FocusCall forwardedFocusCall(bool userIsInteracting, long blurPreviousNode,
                                      long activityStateChanges);
  static void installFocusWithoutUserAction(FocusForm form);
  // Test helper.
  static void resetForTesting();
};
