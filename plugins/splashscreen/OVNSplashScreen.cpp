/*
 * Shows a launch image, with an optional spinner, over the host view from plugin start until the
 * page loads or hide: runs, then fades it out. setVisible decides between building the views
 * (createViews) and a delayed fade that ends in destroyViews. createViews registers a geometry
 * observer, so each layout change runs updateImage: it picks an image name from device height,
 * orientation and the controller's orientation mask, decodes it off the main thread (loadImage),
 * then sizes it (placeImage, updateBounds). While the splash is up, autorotation is held as a
 * value on the controller, which the shouldAutorotate hook installed by
 * registerSplashScreenClasses reads. The destroyed_ flag and the imageLoads_ counter make late
 * timers and decodes do nothing.
 */
#include "plugins/splashscreen/OVNSplashScreen.h"

#include <algorithm>
#include <cmath>

#include "host/OVNViewController.h"
#include "host/bridge/OVNCommandDelegate.h"
#include "host/bridge/OVNInvokedUrlCommand.h"
#include "host/config/OrvanePreferences.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Values.h"
#include "platform/ui/ActivityIndicatorView.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Screen.h"
#include "platform/ui/Window.h"

namespace {

constexpr const char* kAutorotationKey = "enabledAutorotation";

// Yields the main bundle's info value for key only when it exists and is a string; otherwise
// nullopt.
std::optional<std::string> infoText(const char* key) {
  auto bundle = platform::Bundle::mainBundle();
  auto value = bundle ? bundle->objectForInfoDictionaryKey(key) : std::nullopt;
  if (!value || !value->is_string()) return std::nullopt;
  return value->get<std::string>();
}

}  // namespace

// Passes true as boolValue's fallback for when no value was ever stored on the controller.
bool OVNSplashEnabledAutorotation(const OVNViewController& controller) {
  return platform::boolValue(controller.associatedValue(kAutorotationKey), true);
}

void OVNSplashSetEnabledAutorotation(OVNViewController& controller, bool enabled) {
  controller.setAssociatedValue(kAutorotationKey, enabled);
}

// Removes the geometry observer only if the observed view still exists.
OVNSplashScreen::~OVNSplashScreen() {
  if (auto view = observed_.lock()) view->removeGeometryObserver(geometryObserver_);
}

OVNPlugin::Action OVNSplashScreen::actionFor(const std::string& name) {
  static const ActionTable<OVNSplashScreen> table = {
      {"show", &OVNSplashScreen::show},
      {"hide", &OVNSplashScreen::hide},
  };
  // Only show and hide are bound here; every other name goes to the base class.
  if (auto action = bindAction(this, table, name)) return action;
  return OVNPlugin::actionFor(name);
}

// Nullopt when there is no command delegate or it has no settings.
std::optional<nlohmann::json> OVNSplashScreen::setting(const std::string& key) const {
  auto delegate = commandDelegate();
  auto settings = delegate ? delegate->settings() : std::nullopt;
  if (!settings) return std::nullopt;
  return orvaneSettingForKey(*settings, key);
}

std::shared_ptr<platform::View> OVNSplashScreen::hostView() const {
  auto controller = viewController();
  return controller ? controller->view() : nullptr;
}

void OVNSplashScreen::pluginInitialize() {
  std::weak_ptr<OVNSplashScreen> weak =
      std::static_pointer_cast<OVNSplashScreen>(shared_from_this());
  // The observer captures a weak pointer, so it never keeps the plugin alive; the token is kept in
  // pageDidLoadObserver_.
  pageDidLoadObserver_ =
      platform::observe(OVNPageDidLoadNotification, nullptr, [weak](const platform::Notification&) {
        if (auto self = weak.lock()) self->pageDidLoad();
      });
  setVisible(true);
}

void OVNSplashScreen::show(Command) {
  setVisible(true);
}

void OVNSplashScreen::hide(Command) {
  // force makes hide run even when the splash is already hidden, and it selects the shorter
  // fade-only wait in the timing below.
  setVisible(false, true);
}

void OVNSplashScreen::pageDidLoad() {
  if (platform::boolValue(setting("AutoHideSplashScreen"), true)) setVisible(false);
}

// Times are milliseconds, with defaults of a 500 fade and a 3000 delay; a repeated call with the
// same visibility and no force does nothing.
void OVNSplashScreen::setVisible(bool visible, bool force) {
  if (visible == visible_ && !force) return;
  visible_ = visible;

  double fade = platform::doubleValue(setting("FadeSplashScreenDuration"), 500);
  double delay = platform::doubleValue(setting("SplashScreenDelay"), 3000);
  bool autoHide = platform::boolValue(setting("AutoHideSplashScreen"), true);
  if (!autoHide) delay = 0;
  if (platform::boolValue(setting("FadeSplashScreen"), true)) {
    // Values under 30 are taken as seconds, so a duration of 2 becomes 2000.
    if (fade < 30) fade *= 1000;
  } else {
    fade = 0;
  }

  // Showing only builds views when none exist; visible_ is already updated.
  if (visible) {
    if (!imageView_) createViews();
    return;
  }
  // With no fade and no delay the views go at once, with no timer.
  if (fade == 0 && delay == 0) {
    destroyViews();
    return;
  }
  // On auto-hide without force the fade is started so that it ends at the delay: (3000 - 500) /
  // 1000 = 2.5 s. When forced, or when auto-hide is off, it waits fade / 1000 = 0.5 s.
  double wait = (!autoHide || force) ? fade / 1000 : std::max(0.0, (delay - fade) / 1000);
  auto self = std::static_pointer_cast<OVNSplashScreen>(shared_from_this());
  std::weak_ptr<OVNSplashScreen> weak = self;
  // The strong self keeps the plugin alive until the timer fires; the transition blocks hold only
  // weak pointers.
  platform::MainQueue::postAfter(wait, [self, weak, fade] {
    // Skipped when the views were already torn down, for example by an earlier hide.
    if (self->destroyed_) return;
    auto view = self->hostView();
    platform::transitionWithView(
        view, fade / 1000,
        [weak] {
          if (auto plugin = weak.lock()) plugin->hideViews();
        },
        [weak](bool) {
          auto plugin = weak.lock();
          if (plugin && !plugin->destroyed_) plugin->destroyViews();
        });
  });
}

// h is the screen's longer side, so orientation does not change it: 375x667 gives h = 667, which
// sets isHeight667. Height flags are set only for phone or unspecified idioms.
OVNSplashScreen::CDV_iOSDevice OVNSplashScreen::getCurrentDevice() {
  CDV_iOSDevice d;
  platform::Rect b = platform::Screen::main().bounds();
  int h = static_cast<int>(std::max(b.width(), b.height()));
  auto idiom = platform::Device::current().userInterfaceIdiom();
  bool phone = idiom == platform::UserInterfaceIdiom::Phone ||
               idiom == platform::UserInterfaceIdiom::Unspecified;
  d.isPad = idiom == platform::UserInterfaceIdiom::Pad;
  d.isHeight480 = phone && h == 480;
  d.isHeight568 = phone && h == 568;
  d.isHeight667 = phone && h == 667;
  d.isHeight736 = phone && h == 736;
  d.isHeight812 = phone && h == 812;
  return d;
}

int OVNSplashScreen::getCurrentOrientation() {
  int o = static_cast<int>(platform::Device::current().orientation());
  // Device orientations outside 1 to 4 fall back to the status bar orientation.
  if (o >= 1 && o <= 4) return o;
  return static_cast<int>(platform::Application::shared().statusBarOrientation());
}

bool OVNSplashScreen::isUsingOVNLaunchScreen() {
  return infoText("UILaunchStoryboardName") == std::optional<std::string>("OVNLaunchScreen");
}

// Bits 1 and 2 of mask count as portrait and bits 3 and 4 as landscape; locked means the mask
// lacks one of the two. Example: LaunchImage on an 812 device, held upright, with both allowed,
// becomes LaunchImage-1100-Portrait-2436h. Default on a pad with a landscape-only mask becomes
// Default-Landscape.
std::string OVNSplashScreen::getImageName(int o, unsigned mask, const CDV_iOSDevice& d) {
  if (isUsingOVNLaunchScreen()) return "LaunchStoryboard";
  bool landscape = mask & ((1u << 3) | (1u << 4));
  bool portrait = mask & ((1u << 1) | (1u << 2));
  bool locked = !(portrait && landscape);

  std::string name = "Default";
  if (auto file = infoText("UILaunchImageFile")) {
    // Without its path extension.
    auto slash = file->find_last_of('/');
    auto dot = file->find_last_of('.');
    // A dot counts only after the last slash: "Splash.png" gives "Splash", but "a.b/Splash" stays
    // whole.
    name = (dot != std::string::npos && (slash == std::string::npos || dot > slash))
               ? file->substr(0, dot)
               : *file;
  }
  bool upright = o == 1 || o == 2;
  bool sideways = o == 3 || o == 4;
  if (name == "LaunchImage") {
    if (d.isHeight480 || d.isHeight568 || d.isPad) {
      name += "-700";
    } else if (d.isHeight667) {
      name += "-800";
    } else if (d.isHeight736 || d.isHeight812) {
      name += d.isHeight812 ? "-1100" : "-800";
      if (upright) name += "-Portrait";
    }
  }
  if (d.isHeight568) {
    name += "-568h";
  } else if (d.isHeight667) {
    name += "-667h";
  } else if (d.isHeight736 || d.isHeight812) {
    if (locked) {
      if (landscape) name += "-Landscape";
    } else if (sideways) {
      name += "-Landscape";
    }
    name += d.isHeight812 ? "-2436h" : "-736h";
  } else if (d.isPad) {
    if (locked) {
      name += landscape ? "-Landscape" : "-Portrait";
    } else {
      name += sideways ? "-Landscape" : "-Portrait";
    }
  }
  return name;
}

void OVNSplashScreen::createViews() {
  auto controller = viewController();
  auto parent = hostView();
  if (!controller || !parent) return;
  CDV_iOSDevice d = getCurrentDevice();
  // Rotation follows the host only on pads and 736 or 812 devices; on the other devices it is off
  // while the splash shows.
  OVNSplashSetEnabledAutorotation(*controller, (d.isPad || d.isHeight736 || d.isHeight812)
                                                   ? controller->hostShouldAutorotate()
                                                   : false);

  auto styleSetting = setting("TopActivityIndicator");
  std::string style =
      styleSetting && styleSetting->is_string() ? styleSetting->get<std::string>() : "gray";
  auto spinnerStyle = style == "whiteLarge" ? platform::ActivityIndicatorViewStyle::WhiteLarge
                      : style == "white"    ? platform::ActivityIndicatorViewStyle::White
                                            : platform::ActivityIndicatorViewStyle::Gray;

  // Touches on the host view stay off until destroyViews turns them back on.
  parent->setUserInteractionEnabled(false);
  activityView_ = platform::ActivityIndicatorView::create(spinnerStyle);
  platform::Rect b = parent->bounds();
  activityView_->setCenter({b.width() / 2, b.height() / 2});
  activityView_->setAutoresizingMask(
      platform::AutoresizingFlexibleLeftMargin | platform::AutoresizingFlexibleRightMargin |
      platform::AutoresizingFlexibleTopMargin | platform::AutoresizingFlexibleBottomMargin);
  activityView_->startAnimating();

  imageView_ = platform::ImageView::create();
  parent->addSubview(imageView_);
  // The spinner is always created and animating, but it is added, after the image view, only when
  // ShowSplashScreenSpinner allows.
  if (platform::boolValue(setting("ShowSplashScreenSpinner"), true))
    parent->addSubview(activityView_);

  std::weak_ptr<OVNSplashScreen> weak =
      std::static_pointer_cast<OVNSplashScreen>(shared_from_this());
  // Any earlier observer is removed first, so only one geometry observer is registered at a time.
  if (auto old = observed_.lock()) old->removeGeometryObserver(geometryObserver_);
  geometryObserver_ = parent->addGeometryObserver([weak] {
    if (auto self = weak.lock()) self->updateImage();
  });
  observed_ = parent;

  updateImage();
  // Cleared so that a fade timer scheduled from now on is allowed to act.
  destroyed_ = false;
}

void OVNSplashScreen::hideViews() {
  // Only sets alpha, inside the transition's animation block; removal waits for the completion.
  if (imageView_) imageView_->setAlpha(0);
  if (activityView_) activityView_->setAlpha(0);
}

// Sets destroyed_ first, so pending fade timers and completions do nothing. Clears curImageName_
// and imageLoading_, so the next createViews loads the image again.
void OVNSplashScreen::destroyViews() {
  destroyed_ = true;
  auto controller = viewController();
  if (controller) {
    OVNSplashSetEnabledAutorotation(*controller, controller->hostShouldAutorotate());
  }
  if (imageView_) imageView_->removeFromSuperview();
  if (activityView_) activityView_->removeFromSuperview();
  imageView_.reset();
  activityView_.reset();
  curImageName_.reset();
  imageLoading_ = false;
  if (auto view = hostView()) view->setUserInteractionEnabled(true);
  if (auto view = observed_.lock()) view->removeGeometryObserver(geometryObserver_);
  observed_.reset();
  geometryObserver_ = 0;
}

void OVNSplashScreen::updateImage() {
  if (!imageView_) return;
  auto controller = viewController();
  unsigned mask = controller ? controller->supportedInterfaceOrientations() : 0;
  std::string name = getImageName(getCurrentOrientation(), mask, getCurrentDevice());
  // A new name starts a load; the same name while a load is pending waits for it; otherwise the
  // current image is only laid out again for the new geometry.
  if (name != curImageName_) {
    curImageName_ = name;
    loadImage(name);
    return;
  }
  if (imageLoading_) return;  // placed when it arrives
  placeImage(name);
}

void OVNSplashScreen::loadImage(const std::string& name) {
  // Decoding a launch image takes milliseconds (tens for a large one) at the busiest moment
  // of the start: it is read in the background and shown from the main thread once decoded.
  // The newest name wins; an image arriving for an older name or after the splash has gone
  // is dropped.
  const std::uint64_t load = ++imageLoads_;
  imageLoading_ = true;
  std::weak_ptr<OVNSplashScreen> weak =
      std::static_pointer_cast<OVNSplashScreen>(shared_from_this());
  auto arrive = [weak, load, name](std::shared_ptr<platform::Image> image) {
    platform::MainQueue::post([weak, load, name, image = std::move(image)] {
      auto self = weak.lock();
      if (!self || load != self->imageLoads_ || !self->imageView_) return;
      self->imageLoading_ = false;
      self->imageView_->setImage(image);
      self->placeImage(name);
    });
  };
  // Launch images are the bundle's own: a name never reaches outside it.
  if (name.empty() || name.front() == '/') {
    // A null image is still posted, so imageLoading_ clears and placeImage logs the not-found
    // warning.
    arrive(nullptr);
  } else if (auto delegate = commandDelegate()) {
    delegate->runInBackground([arrive, name] { arrive(platform::Image::named(name)); });
  } else {
    // Without a delegate the decode runs on the caller's thread, but the image still arrives
    // through the main queue.
    arrive(platform::Image::named(name));
  }
}

void OVNSplashScreen::placeImage(const std::string& name) {
  // Callers guarantee imageView_ is set.
  if (imageView_->image()) {
    updateBounds();
  } else {
    platform::log("WARNING: The splashscreen image named %@ was not found", name);
  }
}

void OVNSplashScreen::updateBounds() {
  auto parent = hostView();
  if (!imageView_ || !parent) return;
  // The OVN launch screen fills the window, or the main screen's bounds when there is no window,
  // using aspect-fill.
  if (isUsingOVNLaunchScreen()) {
    auto delegate = platform::Application::shared().delegate();
    auto window = delegate ? delegate->window() : nullptr;
    if (!window) window = platform::Window::keyWindow();
    platform::Rect wb = window ? window->bounds() : platform::Screen::main().bounds();
    imageView_->setFrame({0, 0, wb.width(), wb.height()});
    imageView_->setContentMode(platform::ContentMode::ScaleAspectFill);
    return;
  }
  auto image = imageView_->image();
  platform::Rect frame = image ? platform::Rect({0, 0}, image->size()) : platform::Rect();
  platform::Size screen = parent->convertRectFrom(platform::Screen::main().bounds(), nullptr).size;
  int turns = 0;
  CDV_iOSDevice d = getCurrentDevice();
  // Small phones in landscape show the portrait image turned a quarter turn, with width and height
  // swapped.
  if (platform::isLandscape(platform::Application::shared().statusBarOrientation()) &&
      !(d.isHeight736 || d.isPad || d.isHeight812)) {
    turns = 1;
    std::swap(frame.size.width, frame.size.height);
  }
  // The width check avoids dividing by zero when there is no image. Example: a 640x1136 frame in a
  // 320x568 view has equal ratios, so scale = 568 / 1136 = 0.5, which gives 320x568.
  if (!(frame.size == screen) && frame.width() > 0) {
    platform::Rect vb = parent->bounds();
    double imageRatio = frame.width() / frame.height();
    double viewRatio = vb.width() / vb.height();
    double scale =
        imageRatio < viewRatio ? vb.width() / frame.width() : vb.height() / frame.height();
    frame.size = {frame.width() * scale, frame.height() * scale};
  }
  imageView_->setQuarterTurns(turns);
  imageView_->setFrame(frame);
}

void registerSplashScreenClasses() {
  registerPluginClass<OVNSplashScreen>("OVNSplashScreen");
  // Every view controller's autorotation then follows the flag the splash stores, and is true
  // where none is stored.
  OVNViewController::extensions().shouldAutorotate = [](const OVNViewController& controller) {
    return OVNSplashEnabledAutorotation(controller);
  };
}
