/*
 * Carries out the page's status bar commands: `actionFor` maps each command name to a member, and
 * `pluginInitialize` must run first, since it sets up the observers, the strip view behind the bar
 * and the tap-catching scroll view. An Info dictionary flag decides the route for style and
 * visibility. When it is set they become associated values on the host controller, read back by
 * the answers installed in `registerStatusBarClasses`; otherwise they go straight to the
 * application. Events reach the page only through the callback id stored by `_ready` and cleared
 * by `onReset`.
 */
#include "plugins/statusbar/OVNStatusBar.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <map>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/bridge/OVNPluginResult.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Application.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace {

// Written by `hideStatusBar`/`showStatusBar` and `setStyleForStatusBar`, and read by the lambdas
// in `registerStatusBarClasses`; both sides must use the same keys.
constexpr const char* kHideKey = "sb_hideStatusBar";
constexpr const char* kStyleKey = "sb_statusBarStyle";

// Past the last argument this gives nothing, so a command sent without arguments falls back to
// each caller's default.
std::optional<nlohmann::json> argument(const OVNPlugin::Command& command, size_t index) {
  const auto& args = command->arguments();
  if (index >= args.size()) return std::nullopt;
  return args[index];
}

}  // namespace

OVNPlugin::Action OVNStatusBar::actionFor(const std::string& name) {
  static const ActionTable<OVNStatusBar> table = {
      {"_ready", &OVNStatusBar::_ready},
      {"overlaysWebView", &OVNStatusBar::overlaysWebView},
      {"styleDefault", &OVNStatusBar::styleDefault},
      {"styleLightContent", &OVNStatusBar::styleLightContent},
      {"styleBlackTranslucent", &OVNStatusBar::styleBlackTranslucent},
      {"styleBlackOpaque", &OVNStatusBar::styleBlackOpaque},
      {"backgroundColorByName", &OVNStatusBar::backgroundColorByName},
      {"backgroundColorByHexString", &OVNStatusBar::backgroundColorByHexString},
      {"hide", &OVNStatusBar::hide},
      {"show", &OVNStatusBar::show},
  };
  // Names not in the table are passed to the base class.
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// Gives nothing when there is no command delegate or it has no settings.
std::optional<nlohmann::json> OVNStatusBar::settingForKey(const std::string& key) const {
  auto delegate = commandDelegate();
  auto settings = delegate ? delegate->settings() : std::nullopt;
  if (!settings) return std::nullopt;
  return orvaneSettingForKey(*settings, key);
}

std::shared_ptr<platform::View> OVNStatusBar::hostView() const {
  auto controller = viewController();
  return controller ? controller->view() : nullptr;
}

void OVNStatusBar::pluginInitialize() {
  auto bundle = platform::Bundle::mainBundle();
  auto based = bundle
                   ? bundle->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance")
                   : std::nullopt;
  // True routes style and hiding through the view controller's associated values, false through
  // the application; true is passed as the default.
  uiviewControllerBasedStatusBarAppearance_ = platform::boolValue(based, true);

  // The observers and the delayed block hold only a weak pointer, so they never keep the plugin
  // alive; each one locks it and does nothing once it is gone.
  std::weak_ptr<OVNStatusBar> weak = std::static_pointer_cast<OVNStatusBar>(shared_from_this());
  observers_.push_back(platform::observe(
      platform::kApplicationStatusBarHiddenDidChangeNotification, nullptr,
      [weak](const platform::Notification& n) {
        auto self = weak.lock();
        if (!self) return;
        // The notification's "new" value is the hidden flag, so it is negated and sent to the page
        // as a bare boolean event.
        self->updateIsVisible(!platform::boolValue(n.userInfo.value("new", nlohmann::json())));
      }));
  observers_.push_back(platform::observe(platform::kApplicationDidChangeStatusBarFrameNotification,
                                         nullptr, [weak](const platform::Notification&) {
                                           // The resize runs 0.1 seconds after the frame change,
                                           // on the main queue.
                                           platform::MainQueue::postAfter(0.1, [weak] {
                                             if (auto self = weak.lock()) {
                                               self->resizeStatusBarBackgroundView();
                                               self->resizeWebView();
                                             }
                                           });
                                         }));
  observers_.push_back(platform::observe(OVNViewWillAppearNotification, nullptr,
                                         [weak](const platform::Notification&) {
                                           if (auto self = weak.lock()) self->resizeWebView();
                                         }));

  // Starting at true leaves the new strip out of the view tree; a later
  // `setStatusBarOverlaysWebView(false)` is then a real change and adds it.
  statusBarOverlaysWebView_ = true;
  initializeStatusBarBackgroundView();
  if (auto view = hostView()) view->setAutoresizesSubviews(true);

  if (auto color = settingForKey("StatusBarBackgroundColor"); color && color->is_string()) {
    // Written with or without "#": only a "#" is skipped, so "FF0000" stays red.
    std::string text = color->get<std::string>();
    _backgroundColorByHexString(!text.empty() && text[0] == '#' ? text : "#" + text);
  }
  if (auto style = settingForKey("StatusBarStyle"); style && style->is_string()) {
    setStatusBarStyle(style->get<std::string>());
  }
  auto web = webView();
  if (auto scroll = web ? web->scrollView() : nullptr) {
    scroll->setScrollsToTop(platform::boolValue(settingForKey("StatusBarDefaultScrollToTop")));
  }

  // A tap on the status bar reaches this scroll view, which never scrolls.
  platform::Rect screen = platform::Screen::main().bounds();
  tapCatcher_ = std::make_shared<platform::ScrollView>(screen);
  // The delegate answer (`scrollViewShouldScrollToTop`) turns a status bar tap into a "tap" event.
  tapCatcher_->setDelegate(weak);
  tapCatcher_->setScrollsToTop(true);
  if (auto view = hostView()) {
    view->addSubview(tapCatcher_);
    view->sendSubviewToBack(tapCatcher_);
  }
  // The content is twice the screen's height and the offset sits at its second half, so the view
  // is away from its top. For example, a screen 812 high gives content 1624 high and offset 812.
  tapCatcher_->setContentSize({screen.width(), screen.height() * 2});
  tapCatcher_->setContentOffset({0, screen.height()});
}

void OVNStatusBar::onReset() {
  // Until the next `_ready`, `sendEvent` drops every event.
  eventsCallbackId_.reset();
}

bool OVNStatusBar::scrollViewShouldScrollToTop(platform::ScrollView&) {
  fireTappedEvent();
  // False refuses the scroll, so the catcher's offset never changes.
  return false;
}

void OVNStatusBar::sendEvent(nlohmann::json message) {
  if (!eventsCallbackId_) return;
  auto delegate = commandDelegate();
  if (!delegate) return;
  auto result = std::make_shared<OVNPluginResult>(OVNCommandStatusOK, std::move(message));
  // Kept so the same callback can receive every later event.
  result->setKeepCallback(true);
  delegate->sendPluginResult(result, eventsCallbackId_);
}

void OVNStatusBar::fireTappedEvent() {
  sendEvent({{"type", "tap"}});
}

void OVNStatusBar::updateIsVisible(bool visible) {
  sendEvent(visible);
}

void OVNStatusBar::_ready(Command command) {
  eventsCallbackId_ = command->callbackId();
  // The page hears the current visibility at once.
  updateIsVisible(!platform::Application::shared().isStatusBarHidden());
  // The overlay setting applies only when present. The extra resize is needed because
  // `setStatusBarOverlaysWebView` returns early when the value is unchanged, and it starts as
  // true.
  if (auto overlays = settingForKey("StatusBarOverlaysWebView")) {
    setStatusBarOverlaysWebView(platform::boolValue(*overlays));
    if (statusBarOverlaysWebView_) resizeWebView();
  }
}

void OVNStatusBar::initializeStatusBarBackgroundView() {
  auto& app = platform::Application::shared();
  platform::Rect frame = app.statusBarFrame();
  auto view = hostView();
  auto window = view ? view->window() : nullptr;
  // In upside-down portrait, a bar frame touching the window's bottom is moved to the top. For
  // example, window height 568 with frame y 548 and height 20 gives 568, so y becomes 0.
  if (app.statusBarOrientation() == platform::InterfaceOrientation::PortraitUpsideDown && window &&
      frame.y() + frame.height() == window->bounds().height()) {
    frame.origin.y = 0;
  }
  statusBarBackgroundView_ = platform::View::create(frame);
  // Each call builds a new view, so the stored hexadecimal colour is applied again; a named colour
  // is not stored and is not carried over.
  if (statusBarBackgroundColor_)
    statusBarBackgroundView_->setBackgroundColor(*statusBarBackgroundColor_);
  statusBarBackgroundView_->setAutoresizingMask(platform::AutoresizingFlexibleWidth |
                                                platform::AutoresizingFlexibleBottomMargin);
  statusBarBackgroundView_->setAutoresizesSubviews(true);
}

void OVNStatusBar::setStatusBarOverlaysWebView(bool overlays) {
  // An unchanged value does nothing, not even a resize.
  if (overlays == statusBarOverlaysWebView_) return;
  statusBarOverlaysWebView_ = overlays;
  resizeWebView();
  // Turning overlay off builds a fresh strip and adds it to the web view's parent; turning it on
  // removes the existing strip.
  if (!overlays) {
    initializeStatusBarBackgroundView();
    auto web = webView();
    if (auto parent = web ? web->superview() : nullptr)
      parent->addSubview(statusBarBackgroundView_);
  } else if (statusBarBackgroundView_) {
    statusBarBackgroundView_->removeFromSuperview();
  }
}

void OVNStatusBar::overlaysWebView(Command command) {
  auto value = argument(command, 0);
  // A value that is not a number counts as true.
  bool overlays =
      value && (value->is_number() || value->is_boolean()) ? platform::boolValue(*value) : true;
  setStatusBarOverlaysWebView(overlays);
}

void OVNStatusBar::resizeStatusBarBackgroundView() {
  if (!statusBarBackgroundView_) return;
  platform::Rect frame = statusBarBackgroundView_->frame();
  // Only the size follows the bar; the origin set at creation stays.
  frame.size = platform::Application::shared().statusBarFrame().size;
  statusBarBackgroundView_->setFrame(frame);
}

void OVNStatusBar::resizeWebView() {
  auto view = hostView();
  auto web = webView();
  if (!view || !web) return;
  auto window = view->window();
  platform::Rect bounds = window ? window->bounds() : platform::Rect();
  // With no window, or empty window bounds, the screen's bounds are used.
  if (bounds == platform::Rect()) bounds = platform::Screen::main().bounds();
  view->setFrame(bounds);
  web->setFrame(bounds);
  // The web view is placed at y and shortened by y. The height is read after the frame was set to
  // the full bounds. Without overlay, y is the bar's height: bounds 812 high with a bar 44 high
  // give y 44 and height 768.
  double h = platform::Application::shared().statusBarFrame().height();
  platform::Rect frame = web->frame();
  double y = h;
  if (statusBarOverlaysWebView_) {
    float top = static_cast<float>(web->safeAreaInsets().top);
    // With overlay, a missing top inset or one taller than the bar gives y 0. An inset of 40 gives
    // 20, and any other gives bar height minus inset: 44 minus 44 gives 0.
    if (top <= 0 || h < top) {
      y = 0;
    } else {
      y = top == 40 ? 20 : h - top;
    }
  }
  web->setFrame({frame.x(), y, frame.width(), frame.height() - y});
}

void OVNStatusBar::refreshStatusBarAppearance() {
  if (auto controller = viewController()) controller->setNeedsStatusBarAppearanceUpdate();
}

void OVNStatusBar::setStyleForStatusBar(platform::StatusBarStyle style) {
  if (uiviewControllerBasedStatusBarAppearance_) {
    if (auto controller = viewController()) {
      // Read back by the `preferredStatusBarStyle` answer; `refreshStatusBarAppearance` then makes
      // the controller ask again.
      controller->setAssociatedValue(kStyleKey, static_cast<int>(style));
    }
    refreshStatusBarAppearance();
  } else {
    platform::Application::shared().setStatusBarStyle(style);
  }
}

void OVNStatusBar::setStatusBarStyle(const std::string& name) {
  std::string lower = name;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Matching ignores case, so "LightContent" works; any other name is ignored.
  if (lower == "default") {
    setStyleForStatusBar(platform::StatusBarStyle::Default);
  } else if (lower == "lightcontent" || lower == "blacktranslucent" || lower == "blackopaque") {
    // All three light names give the same style.
    setStyleForStatusBar(platform::StatusBarStyle::LightContent);
  }
}

void OVNStatusBar::styleDefault(Command) {
  setStyleForStatusBar(platform::StatusBarStyle::Default);
}
void OVNStatusBar::styleLightContent(Command) {
  setStyleForStatusBar(platform::StatusBarStyle::LightContent);
}
void OVNStatusBar::styleBlackTranslucent(Command) {
  setStyleForStatusBar(platform::StatusBarStyle::LightContent);
}
void OVNStatusBar::styleBlackOpaque(Command) {
  setStyleForStatusBar(platform::StatusBarStyle::LightContent);
}

std::optional<platform::Color> OVNStatusBar::namedColor(const std::string& name) {
  using platform::Color;
  // A fixed table: nothing of the page's text is turned into a call.
  static const std::map<std::string, Color> colors = {
      {"black", Color::black()},         {"darkGray", Color::darkGray()},
      {"lightGray", Color::lightGray()}, {"white", Color::white()},
      {"gray", Color::gray()},           {"red", Color::red()},
      {"green", Color::green()},         {"blue", Color::blue()},
      {"cyan", Color::cyan()},           {"yellow", Color::yellow()},
      {"magenta", Color::magenta()},     {"orange", Color::orange()},
      {"purple", Color::purple()},       {"brown", Color::brown()},
      {"clear", Color::clear()},
  };
  // Lookup is case-sensitive: "darkGray" is found, "darkgray" is not.
  auto it = colors.find(name);
  if (it == colors.end()) return std::nullopt;
  return it->second;
}

void OVNStatusBar::backgroundColorByName(Command command) {
  auto value = argument(command, 0);
  // A missing or non-text argument means "black". An unknown name changes nothing, and a named
  // colour is not kept for a rebuilt strip.
  std::string name = value && value->is_string() ? value->get<std::string>() : "black";
  auto color = namedColor(name);
  if (color && statusBarBackgroundView_) statusBarBackgroundView_->setBackgroundColor(*color);
}

std::optional<platform::Color> OVNStatusBar::colorFromHexString(const std::string& text) {
  // Read as an unsigned hexadecimal number from the second character on; an overflow
  // saturates and only the low 24 bits count.
  unsigned long long v = 0;
  // Reading stops at the first character that is not hexadecimal. This function always gives a
  // colour; the "#" and length checks are made by `backgroundColorByHexString`.
  for (std::size_t i = 1; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i]));
       ++i) {
    char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    unsigned digit = c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10);
    // The guard keeps v × 16 + digit within range; a saturated value has all bits set and gives
    // white.
    if (v > (std::numeric_limits<unsigned long long>::max() - digit) / 16) {
      v = std::numeric_limits<unsigned long long>::max();
      break;
    }
    v = v * 16 + digit;
  }
  // For example, "#FF8000" gives 0xFF8000: red 1, green 128/255, blue 0; "#1FF8000" keeps only the
  // low 24 bits and gives the same colour.
  return platform::Color::rgba(((v >> 16) & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0,
                               (v & 0xFF) / 255.0, 1);
}

void OVNStatusBar::_backgroundColorByHexString(const std::string& text) {
  auto color = colorFromHexString(text);
  // Stored so that a strip rebuilt by `initializeStatusBarBackgroundView` gets the colour again.
  statusBarBackgroundColor_ = color;
  if (statusBarBackgroundView_ && color) statusBarBackgroundView_->setBackgroundColor(*color);
}

void OVNStatusBar::backgroundColorByHexString(Command command) {
  auto value = argument(command, 0);
  std::string text = value && value->is_string() ? value->get<std::string>() : "#000000";
  // Needs a leading "#" and at least seven characters, so "#FFF" is ignored. No result is sent
  // either way.
  if (!text.empty() && text[0] == '#' && text.size() > 6) _backgroundColorByHexString(text);
}

void OVNStatusBar::hideStatusBar() {
  if (uiviewControllerBasedStatusBarAppearance_) {
    // Read back by the `prefersStatusBarHidden` answer installed in `registerStatusBarClasses`.
    if (auto controller = viewController()) controller->setAssociatedValue(kHideKey, true);
    refreshStatusBarAppearance();
  } else {
    platform::Application::shared().setStatusBarHidden(true);
  }
}

void OVNStatusBar::showStatusBar() {
  if (uiviewControllerBasedStatusBarAppearance_) {
    if (auto controller = viewController()) controller->setAssociatedValue(kHideKey, false);
    refreshStatusBarAppearance();
  } else {
    platform::Application::shared().setStatusBarHidden(false);
  }
}

void OVNStatusBar::hide(Command) {
  // Does nothing when the bar is already hidden. The web view is resized after the strip leaves
  // the view tree.
  if (platform::Application::shared().isStatusBarHidden()) return;
  hideStatusBar();
  if (statusBarBackgroundView_) statusBarBackgroundView_->removeFromSuperview();
  resizeWebView();
  if (statusBarBackgroundView_) statusBarBackgroundView_->setHidden(true);
}

void OVNStatusBar::show(Command) {
  if (!platform::Application::shared().isStatusBarHidden()) return;
  showStatusBar();
  resizeWebView();
  // The strip goes back only when it does not overlay the web view, resized first to the bar's
  // current size.
  if (!statusBarOverlaysWebView_ && statusBarBackgroundView_) {
    resizeStatusBarBackgroundView();
    auto web = webView();
    if (auto parent = web ? web->superview() : nullptr)
      parent->addSubview(statusBarBackgroundView_);
  }
  if (statusBarBackgroundView_) statusBarBackgroundView_->setHidden(false);
}

void registerStatusBarClasses() {
  registerPluginClass<OVNStatusBar>("OVNStatusBar");
  auto& extensions = OVNViewController::extensions();
  // Both answers read the keys written by this plugin's style and hide methods.
  extensions.prefersStatusBarHidden = [](const OVNViewController& controller) {
    return platform::boolValue(controller.associatedValue(kHideKey));
  };
  extensions.preferredStatusBarStyle = [](const OVNViewController& controller) {
    return static_cast<platform::StatusBarStyle>(
        platform::integerValue(controller.associatedValue(kStyleKey)));
  };
}
