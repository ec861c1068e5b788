#pragma once

// The three text-input classes the keyboard consults when it shows, by role: the WebKit web
// view's content view, the fallback web view's content view, and the class carrying
// text-input traits. Any role may be absent (its class does not exist on this platform);
// a present role's appearance and accessory-view getters can be replaced, or added when it
// has none. Main thread only.

#include <functional>
#include <optional>

#include "platform/ui/Keyboard.h"

namespace platform {

enum class TextInputRole : int {
  WebKitContentView = 0,
  FallbackContentView = 1,
  TextInputTraits = 2
};

class TextInputRoles {
 public:
  // The appearance a role answers.
  using AppearanceGetter = std::function<KeyboardAppearance()>;
  // Whether a role's input accessory view (the 44-point bar above the keyboard) shows.
  using AccessoryViewGetter = std::function<bool()>;
  static constexpr double kAccessoryBarHeight = 44;

  static TextInputRoles& shared();

  bool isPresent(TextInputRole role) const;
  std::optional<AppearanceGetter> appearanceGetter(TextInputRole role) const;
  // Replaces or adds the getter; false (nothing changes) when the role is absent.
  bool setAppearanceGetter(TextInputRole role, AppearanceGetter getter);
  std::optional<AccessoryViewGetter> accessoryViewGetter(TextInputRole role) const;
  bool setAccessoryViewGetter(TextInputRole role, AccessoryViewGetter getter);

  // What the keyboard shows for input in `role`'s content view: the content view's
  // appearance getter, else the traits' one, else nothing (the keyboard's own).
  std::optional<KeyboardAppearance> appearanceFor(TextInputRole role) const;
  // Whether the accessory bar shows above the keyboard for input in that content view.
  bool accessoryBarFor(TextInputRole role) const;

  // --- Driver face ---
  // A role's class exists or not (absent roles lose their getters).
  void setPresent(TextInputRole role, bool present);
  // Every role present; the content views show the bar; no appearance getters.
  void reset();

 private:
  TextInputRoles();
  struct Entry {
    bool present = true;
    std::optional<AppearanceGetter> appearance;
    std::optional<AccessoryViewGetter> accessory;
  };
  Entry entries_[3];
};

}  // namespace platform
