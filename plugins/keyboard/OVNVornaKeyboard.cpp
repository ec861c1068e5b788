/*
 * Adapts the page to the platform keyboard by forwarding each keyboard show and hide notification
 * to the page as a Keyboard.fire* script call. For WK web views it also records a bottom padding
 * that _updateFrame applies in one of two ways: in Native mode it shrinks the web view frame, and
 * in Body or Vorna mode it passes the padding and window height to a script resize call.
 * pluginInitialize has to run first, because it reads the preferences, registers the observers
 * kept in observers_, and sets isWK_, which the handlers and setKeyboardStyle depend on. Keyboard
 * appearance and the accessory bar are changed through process-wide getters in TextInputRoles. The
 * scroll lock takes over the scroll view's delegate slot and hands it back on unlock.
 */
#include "plugins/keyboard/OVNVornaKeyboard.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Application.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/TextInputRoles.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"

using platform::TextInputRole;
using platform::TextInputRoles;

namespace {

// Process-wide, as the replaced methods are.
std::shared_ptr<platform::Timer>& pendingHidingTimer() {
  // Shared by every instance. If a will-show arrives before the zero-delay post from
  // onKeyboardWillHide has run, the page gets no fireOnHiding for that hide.
  static std::shared_ptr<platform::Timer> timer;
  return timer;
}
// Filled only when the accessory bar is hidden and read back when it is shown again. A role that
// had no getter is saved as nullopt and is not restored.
struct SavedAccessoryGetters {
  std::optional<TextInputRoles::AccessoryViewGetter> fallback, webKit;
};
SavedAccessoryGetters& savedAccessoryGetters() {
  static SavedAccessoryGetters saved;
  return saved;
}

// Returns nullopt only when the command has too few arguments. A JSON null that is present comes
// back as a value, so callers test is_null themselves.
std::optional<nlohmann::json> argument(const OVNPlugin::Command& command, size_t index) {
  const auto& args = command->arguments();
  if (index >= args.size()) return std::nullopt;
  return args[index];
}

// Whole points of the keyboard's end frame height, saturating.
int endHeight(const platform::Notification& n) {
  // A missing key or a non-object end frame yields 0, and so do NaN and infinity. The cast
  // truncates, so a height of 291.7 becomes 291, and 1e12 clamps to INT_MAX.
  double h = 0;
  if (auto end = n.userInfo.find(platform::kKeyboardFrameEndUserInfoKey);
      end != n.userInfo.end() && end->is_object()) {
    h = platform::doubleValue(end->value("height", nlohmann::json(0)));
  }
  if (!std::isfinite(h)) return 0;
  return static_cast<int>(std::clamp(h, double(std::numeric_limits<int>::min()),
                                     double(std::numeric_limits<int>::max())));
}

double animationDuration(const platform::Notification& n) {
  // A missing duration counts as 0.
  return platform::doubleValue(
      n.userInfo.value(platform::kKeyboardAnimationDurationUserInfoKey, nlohmann::json(0)));
}

}  // namespace

OVNVornaKeyboard::~OVNVornaKeyboard() {
  // Only a pending delayed frame update is cancelled here; its callback holds just a weak
  // reference to the plugin.
  if (frameUpdate_) frameUpdate_->cancel();
}

OVNPlugin::Action OVNVornaKeyboard::actionFor(const std::string& name) {
  static const ActionTable<OVNVornaKeyboard> table = {
      {"hideFormAccessoryBar", &OVNVornaKeyboard::hideFormAccessoryBar},
      {"hide", &OVNVornaKeyboard::hide},
      {"setResizeMode", &OVNVornaKeyboard::setResizeMode},
      {"keyboardStyle", &OVNVornaKeyboard::keyboardStyle},
      {"disableScroll", &OVNVornaKeyboard::disableScroll},
  };
  // Names that are not in the table fall back to the base plugin's lookup.
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

std::optional<nlohmann::json> OVNVornaKeyboard::setting(const std::string& key) const {
  auto delegate = commandDelegate();
  // Returns nullopt when there is no delegate or the delegate has no settings.
  auto settings = delegate ? delegate->settings() : std::nullopt;
  if (!settings) return std::nullopt;
  return orvaneSettingForKey(*settings, key);
}

void OVNVornaKeyboard::evalJs(const std::string& script) {
  if (auto delegate = commandDelegate()) delegate->evalJs(script);
}

void OVNVornaKeyboard::pluginInitialize() {
  auto self = std::static_pointer_cast<OVNVornaKeyboard>(shared_from_this());
  std::weak_ptr<OVNVornaKeyboard> weak = self;
  // The three text-input classes are known by role (platform::TextInputRoles).
  setDisableScroll(!platform::boolValue(setting("ScrollEnabled"), false));

  // The status bar size feeds the extra padding in _updateFrame, so a change of its frame
  // recomputes the layout.
  observers_.push_back(platform::observe(platform::kApplicationDidChangeStatusBarFrameNotification,
                                         nullptr, [weak](const platform::Notification&) {
                                           if (auto s = weak.lock()) s->_updateFrame();
                                         }));

  // KeyboardResize defaults to true. Only "vorna" and "body" change the mode; any other string or
  // a non-string keeps Native. Choosing None makes setKeyboardHeight ignore every height.
  keyboardResizes_ = Native;
  if (platform::boolValue(setting("KeyboardResize"), true)) {
    auto mode = setting("KeyboardResizeMode");
    if (mode && mode->is_string()) {
      if (*mode == "vorna") {
        keyboardResizes_ = Vorna;
      } else if (*mode == "body") {
        keyboardResizes_ = Body;
      }
    }
    platform::log("OVNVornaKeyboard: resize mode %lu",
                  static_cast<unsigned long>(keyboardResizes_));
  } else {
    keyboardResizes_ = None;
    platform::log("OVNVornaKeyboard: no resize");
  }

  // hideFormAccessoryBar_ starts false, so the default of true does go through and saves the
  // original getters.
  setHideFormAccessoryBar(platform::boolValue(setting("HideKeyboardFormAccessoryBar"), true));

  if (auto style = setting("KeyboardStyle"); style && style->is_string()) {
    setKeyboardStyle(style->get<std::string>());
  }
  // Because this runs after KeyboardStyle, KeyboardAppearanceDark wins. isWK_ is still false at
  // this point, so these calls target the fallback content role; onKeyboardWillShow reapplies the
  // stored style with the final role.
  if (platform::boolValue(setting("KeyboardAppearanceDark"), false)) setKeyboardStyle("dark");

  using Handler = void (OVNVornaKeyboard::*)(const platform::Notification&);
  const std::pair<const char*, Handler> handlers[] = {
      {platform::kKeyboardWillHideNotification, &OVNVornaKeyboard::onKeyboardWillHide},
      {platform::kKeyboardDidHideNotification, &OVNVornaKeyboard::onKeyboardDidHide},
      {platform::kKeyboardWillShowNotification, &OVNVornaKeyboard::onKeyboardWillShow},
      {platform::kKeyboardDidShowNotification, &OVNVornaKeyboard::onKeyboardDidShow},
  };
  for (auto [name, handler] : handlers) {
    observers_.push_back(
        platform::observe(name, nullptr, [weak, handler](const platform::Notification& n) {
          // The handlers are called through a weak lock, so the observers never keep the plugin
          // alive.
          if (auto s = weak.lock()) ((*s).*handler)(n);
        }));
  }

  auto web = std::dynamic_pointer_cast<platform::WebView>(webView());
  // isWK_ is true only when the view reports the WKWebView class name.
  isWK_ = web && web->standsForClass() == "WKWebView";
  if (!isWK_) {
    platform::log("OVNVornaKeyboard: WARNING!!: Keyboard plugin works better with WK");
  } else {
    // The web view stops reacting to the keyboard on its own.
    auto& center = platform::NotificationCenter::defaultCenter();
    for (const char* name :
         {platform::kKeyboardWillHideNotification, platform::kKeyboardWillShowNotification,
          platform::kKeyboardWillChangeFrameNotification,
          platform::kKeyboardDidChangeFrameNotification}) {
      // These are the four keyboard notifications the web view itself listens to.
      center.removeObserver(web.get(), name);
    }
  }
}

// ----- Keyboard notifications -----

void OVNVornaKeyboard::onKeyboardWillShow(const platform::Notification& n) {
  if (auto& timer = pendingHidingTimer()) {
    timer->cancel();
    timer.reset();
  }
  int height = endHeight(n);
  if (isWK_) {
    // For example, a 0.25 s animation applies the new frame after 0.45 s. Height and padding are
    // touched only for WK views.
    setKeyboardHeight(height, animationDuration(n) + 0.2);
    resetScrollView();
  }
  // Reapplies the stored style on every show so the getters follow isWK_.
  setKeyboardStyle(keyboardStyle_);
  // The page receives the height before the delayed frame change lands.
  evalJs(platform::format("Keyboard.fireOnShowing(%d);", height));
}

void OVNVornaKeyboard::onKeyboardDidShow(const platform::Notification& n) {
  if (isWK_) resetScrollView();
  evalJs(platform::format("Keyboard.fireOnShow(%d);", endHeight(n)));
}

void OVNVornaKeyboard::onKeyboardWillHide(const platform::Notification&) {
  if (isWK_) {
    // The delay of 0.01 is not 0, so the padding change goes through a posted timer rather than
    // running immediately.
    setKeyboardHeight(0, 0.01);
    resetScrollView();
  }
  std::weak_ptr<OVNVornaKeyboard> weak =
      std::static_pointer_cast<OVNVornaKeyboard>(shared_from_this());
  // The post is stored in the shared timer so a following will-show can cancel it.
  pendingHidingTimer() = platform::MainQueue::postAfter(0, [weak] {
    if (auto s = weak.lock()) s->fireOnHiding();
  });
}

void OVNVornaKeyboard::onKeyboardDidHide(const platform::Notification&) {
  evalJs("Keyboard.fireOnHide();");
  // Unlike the will-hide path, this runs whether or not isWK_ is set.
  resetScrollView();
}

void OVNVornaKeyboard::fireOnHiding() {
  evalJs("Keyboard.fireOnHiding();");
}

// ----- Padding and frame -----

void OVNVornaKeyboard::setKeyboardHeight(int height, double delay) {
  if (keyboardResizes_ != None) setPaddingBottom(height, delay);
}

void OVNVornaKeyboard::setPaddingBottom(int padding, double delay) {
  // A repeated show with the same height reschedules nothing. Otherwise any earlier pending update
  // is cancelled so only the latest one runs.
  if (padding == paddingBottom_) return;
  paddingBottom_ = padding;
  if (frameUpdate_) frameUpdate_->cancel();
  frameUpdate_.reset();
  // Only a delay of exactly 0 updates at once; any other delay posts the update.
  if (delay == 0) {
    _updateFrame();
    return;
  }
  std::weak_ptr<OVNVornaKeyboard> weak =
      std::static_pointer_cast<OVNVornaKeyboard>(shared_from_this());
  frameUpdate_ = platform::MainQueue::postAfter(delay, [weak] {
    if (auto s = weak.lock()) s->_updateFrame();
  });
}

void OVNVornaKeyboard::_updateFrame() {
  platform::Rect bar = platform::Application::shared().statusBarFrame();
  int shortSide = static_cast<int>(std::min(bar.width(), bar.height()));
  // A status bar whose short side is 40 adds 20, so a padding of 300 becomes 320. Only the script
  // modes use this sum; Native subtracts paddingBottom_ alone.
  int padding = paddingBottom_ + (shortSide == 40 ? 20 : 0);
  platform::log("OVNVornaKeyboard: updating frame");
  auto delegate = platform::Application::shared().delegate();
  auto window = delegate ? delegate->window() : nullptr;
  // Uses the app delegate's window, else the key window. With no window, the rect is empty and its
  // width and height read as zero.
  if (!window) window = platform::Window::keyWindow();
  platform::Rect w = window ? window->bounds() : platform::Rect();
  auto web = webView();
  switch (keyboardResizes_) {
    case Native:
      if (web) {
        platform::Rect f = web->frame();
        // Keeps the origin and stretches the view to the window's right and bottom edges, minus
        // the padding. For example, a 390×844 window with origin (0,0) and padding 300 gives a
        // 390×544 frame.
        web->setFrame({f.x(), f.y(), w.width() - f.x(), w.height() - f.y() - paddingBottom_});
      }
      break;
    case Body:
      evalJs(platform::format("Keyboard.fireOnResize(%d, %d, document.body);", padding,
                              static_cast<int>(w.height())));
      break;
    case Vorna:
      evalJs(platform::format("Keyboard.fireOnResize(%d, %d, document.querySelector('vrn-app'));",
                              padding, static_cast<int>(w.height())));
      break;
    // None changes no layout; the scroll reset below still runs.
    default:
      break;
  }
  resetScrollView();
}

void OVNVornaKeyboard::resetScrollView() {
  auto web = webView();
  // Sets an empty inset.
  if (auto scroll = web ? web->scrollView() : nullptr) scroll->setContentInset({});
}

// ----- Appearance, accessory bar, scroll lock -----

void OVNVornaKeyboard::setKeyboardStyle(const std::optional<std::string>& style) {
  // Only the exact text "dark" selects Dark; nullopt or any other text selects Light.
  auto appearance = style == std::optional<std::string>("dark")
                        ? platform::KeyboardAppearance::Dark
                        : platform::KeyboardAppearance::Light;
  auto& roles = TextInputRoles::shared();
  TextInputRole content =
      isWK_ ? TextInputRole::WebKitContentView : TextInputRole::FallbackContentView;
  // An absent class is left alone.
  for (auto role : {content, TextInputRole::TextInputTraits}) {
    roles.setAppearanceGetter(role, [appearance] { return appearance; });
  }
  // Stored so onKeyboardWillShow can reapply it.
  keyboardStyle_ = style;
}

void OVNVornaKeyboard::setHideFormAccessoryBar(bool hide) {
  // Without this guard, a second hide would save the "none" getters over the originals.
  if (hide == hideFormAccessoryBar_) return;
  auto& roles = TextInputRoles::shared();
  auto& saved = savedAccessoryGetters();
  if (hide) {
    saved.fallback = roles.accessoryViewGetter(TextInputRole::FallbackContentView);
    saved.webKit = roles.accessoryViewGetter(TextInputRole::WebKitContentView);
    auto none = [] { return false; };
    roles.setAccessoryViewGetter(TextInputRole::FallbackContentView, none);
    roles.setAccessoryViewGetter(TextInputRole::WebKitContentView, none);
  } else {
    if (saved.fallback)
      roles.setAccessoryViewGetter(TextInputRole::FallbackContentView, *saved.fallback);
    if (saved.webKit) roles.setAccessoryViewGetter(TextInputRole::WebKitContentView, *saved.webKit);
  }
  hideFormAccessoryBar_ = hide;
}

void OVNVornaKeyboard::setDisableScroll(bool disable) {
  if (disable == disableScroll_) return;
  auto web = webView();
  auto scroll = web ? web->scrollView() : nullptr;
  // Without a scroll view, only the flag is recorded.
  if (scroll) {
    scroll->setScrollEnabled(!disable);
    if (disable) {
      // The lock takes the delegate place and gives it back on unlock, so the maps' page
      // layer, which also holds that place, keeps scrolling.
      previousDelegate_ = scroll->delegate();
      lockedScrollView_ = scroll;
      scroll->setDelegate(std::static_pointer_cast<OVNVornaKeyboard>(shared_from_this()));
    } else if (lockedScrollView_.lock() == scroll) {
      auto current = scroll->delegate();
      if (current.get() == static_cast<platform::ScrollViewDelegate*>(this)) {
        scroll->setDelegate(previousDelegate_);
      }
      lockedScrollView_.reset();
      previousDelegate_.reset();
    }
  }
  disableScroll_ = disable;
}

void OVNVornaKeyboard::scrollViewDidScroll(platform::ScrollView& scrollView) {
  // Any nonzero offset snaps back to the origin while the lock holds the delegate slot.
  if (!(scrollView.contentOffset() == platform::Point{})) scrollView.setContentOffset({0, 0});
}

// ----- Actions -----

void OVNVornaKeyboard::hideFormAccessoryBar(Command command) {
  // With no argument the state stays as it is and the current flag is reported. Strings and
  // objects set false.
  if (auto value = argument(command, 0)) {
    // A value that is not a number counts as false.
    setHideFormAccessoryBar((value->is_number() || value->is_boolean()) &&
                            platform::boolValue(*value));
  }
  if (auto delegate = commandDelegate()) {
    delegate->sendPluginResult(
        std::make_shared<OVNPluginResult>(OVNCommandStatusOK, hideFormAccessoryBar_),
        command->callbackId());
  }
}

void OVNVornaKeyboard::hide(Command) {
  // Ending editing: the page's focused element gives up the focus and the keyboard goes.
  if (auto engine = webViewEngine()) {
    // Blurs the focused element and then asks the keyboard to hide. No plugin result is sent.
    engine->evaluateJavaScript(
        "document.activeElement && document.activeElement.blur && document.activeElement.blur()",
        nullptr);
  }
  platform::Keyboard::shared().hide();
}

void OVNVornaKeyboard::setResizeMode(Command command) {
  auto value = argument(command, 0);
  if (!value || !value->is_string()) return;
  const std::string mode = value->get<std::string>();
  // An unknown string selects None, while a missing or non-string argument leaves the mode
  // unchanged. The new mode takes effect at the next frame update.
  keyboardResizes_ = mode == "vorna"    ? Vorna
                     : mode == "body"   ? Body
                     : mode == "native" ? Native
                                        : None;
}

void OVNVornaKeyboard::keyboardStyle(Command command) {
  auto value = argument(command, 0);
  if (!value) return;
  // A non-string argument selects "light". Text is lowercased, so "DARK" becomes dark.
  std::string style = "light";
  if (value->is_string()) {
    style = value->get<std::string>();
    std::transform(style.begin(), style.end(), style.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  }
  setKeyboardStyle(style);
}

void OVNVornaKeyboard::disableScroll(Command command) {
  auto value = argument(command, 0);
  // A missing or null argument changes nothing, and no result is sent.
  if (!value || value->is_null()) return;
  setDisableScroll(platform::boolValue(*value));
}

void registerKeyboardClasses() {
  // The plugin is registered under the name the bridge looks up.
  registerPluginClass<OVNVornaKeyboard>("OVNVornaKeyboard");
}
