#include "platform/desktop/Shell.h"

#include <sys/stat.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "platform/desktop/ControlChannel.h"
#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/FakeInput.h"
#include "platform/desktop/HomeLock.h"
#include "platform/desktop/KeyboardLayer.h"
#include "platform/desktop/LocationEvents.h"
#include "platform/desktop/MapControlEvents.h"
#include "platform/desktop/MapServiceEvents.h"
#include "platform/desktop/MapViewEvents.h"
// What the map views draw: mapOverlays.
#include "platform/desktop/MapOverlayEvents.h"
#include "platform/desktop/NotificationBanner.h"
#include "platform/desktop/NotificationEvents.h"
#include "platform/desktop/PhotoLibraryEvents.h"
#include "platform/desktop/PickerEvents.h"
// URL loading: extra trusted certificates.
#include "platform/desktop/ShellOptions.h"
#include "platform/desktop/StatusBarLayer.h"
#include "platform/desktop/URLLoadingEvents.h"
#include "platform/desktop/ViewRenderer.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Sandbox.h"
#include "platform/foundation/Url.h"
#include "platform/maps/MapServices.h"
#include "platform/maps/OnlineTiles.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Locale.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"

namespace platform::desktop {

// The example bundle of the source tree the shell was built from (DefaultBundle.cpp).
extern const char* const kDefaultBundle;

namespace {

using json = nlohmann::json;
using Reply = ControlServer::Reply;

const char* stateName(ApplicationState state) {
  switch (state) {
    case ApplicationState::Active:
      return "active";
    case ApplicationState::Inactive:
      return "inactive";
    case ApplicationState::Background:
      return "background";
  }
  return "inactive";
}

json okAnswer(json extra = json::object()) {
  json answer = {{"ok", true}, {"state", stateName(Application::shared().applicationState())}};
  for (auto& [key, value] : extra.items()) answer[key] = value;
  return answer;
}

// A screenshot name from the control channel: a plain file name ending ".png", so the file
// lands in the control folder and nowhere else.
bool isScreenshotName(const std::string& name) {
  if (name.size() < 5 || name.size() > 100 || name[0] == '.' ||
      name.compare(name.size() - 4, 4, ".png") != 0)
    return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// True in a page whose bridge calls have all been answered, or that has no bridge.
constexpr const char* kBridgeCallsAnswered =
    "!(window.orvane && orvane.exec && orvane.exec.callbacks) ||"
    " Object.keys(orvane.exec.callbacks).length === 0";

std::optional<double> number(const json& message, const char* key) {
  auto it = message.find(key);
  if (it == message.end() || !it->is_number()) return std::nullopt;
  return it->get<double>();
}

// The events the stand-ins' handlers answer (photo library, picker and camera, map controls,
// location, URL loading, map services, notifications, map views and their overlays).
const std::set<std::string>& standInEvents() {
  static const std::set<std::string> names = {
      "addPhoto", "setPhotoLibraryAccess", "photos",
      "picker", "pickMedia", "takePhoto", "cancelPicker", "dismissPopover", "camera",
      "photoLibraryWrites", "device",
      "orientation", "indoorBuilding",
      "locationFix", "locationRoute", "locationServices", "locationAuthorization",
      "locationServicesPrompt", "locationFailure", "locationRegionExit", "locationPause",
      "locationResume", "locationState", "expireBackgroundTasks", "sounds",
      "localNotifications",
      "trustCertificates",
      "loadPanoramas", "geocoderFailure",
      "push", "tapNotification", "voipPush", "voipToken", "messagingToken",
      "pushRegistration", "notificationPermission", "notifications",
      "mapPOITap", "indoorLevel",
      "mapOverlays",
  };
  return names;
}

class Shell {
 public:
  Shell(const RunOptions& options, const ShellConfig& config, std::string home)
      : options_(options), config_(config), home_(std::move(home)) {}

  int run() {
    auto bundle = Bundle::mainBundle();
    std::string title = "Orvane";
    for (const char* key : {"CFBundleDisplayName", "CFBundleName", "CFBundleIdentifier"}) {
      auto value = bundle->objectForInfoDictionaryKey(key);
      if (value && value->is_string() && !value->get<std::string>().empty()) {
        title = value->get<std::string>();
        break;
      }
    }
    window_ = std::make_unique<DesktopWindow>(options_.size, title);
    window_->setCloseHandler([this] { end(); });
    gtk_widget_realize(window_->widget());
    showLocationPrompts(GTK_WINDOW(window_->widget()));
    // Remote notifications: the permission dialog, the banner and the badge in the title.
    showNotificationPrompts(GTK_WINDOW(window_->widget()), title);
    // The status bar lies under the banner: the banner's layer is added after it.
    statusBar_ = std::make_unique<StatusBarLayer>(*window_);
    keyboard_ = std::make_unique<KeyboardLayer>(*window_);
    banner_ = std::make_unique<NotificationBanner>(*window_, title);

    // The user's languages come from the environment, as a desktop session sets them.
    auto fromEnvironment = [](const char* name) {
      const char* value = std::getenv(name);
      return std::string(value ? value : "");
    };
    auto languages =
        Locale::languagesFromEnvironment(fromEnvironment("LANGUAGE"), fromEnvironment("LANG"));
    if (!languages.empty()) Locale::setPreferredLanguages(std::move(languages));

    DeviceProfile profile = Device::current().profile();
    profile.screenSize = options_.size;
    profile.screenScale = gtk_widget_get_scale_factor(window_->widget());
    // The hardware identifier is the machine's own, as a phone's "hw.machine" is.
    if (struct utsname names; ::uname(&names) == 0 && names.machine[0]) {
      profile.machine = names.machine;
    }
    Device::current().setProfile(profile);

    if (auto problem = control_.start(home_, [this](const json& m, Reply r) { handle(m, r); })) {
      log("orvane-shell: no control socket: %@", *problem);
    }
    if (!config_.pageLoadedNotification.empty()) {
      pageLoaded_ = observe(config_.pageLoadedNotification, nullptr,
                            [this](const Notification&) { onPageLoaded(); });
    }
    if (options_.exitAfter) {
      MainQueue::postAfter(*options_.exitAfter, [this] {
        if (options_.screenshot && !screenshotTaken_) {
          log("orvane-shell: the page did not load in time; screenshot as it is");
          takeScreenshot();
        } else {
          end();
        }
      });
    }
    window_->show();
    // Remote notifications: a cold start from a notification answers it while inactive.
    int status = Application::main(
        config_.delegateClassName, launchOptionsForNotification(options_.launchNotification),
        [this] {
          respondToLaunchNotification(options_.launchNotification, options_.launchAction);
        });
    control_.stop();
    pageLoaded_.reset();
    banner_.reset();
    statusBar_.reset();
    keyboard_.reset();
    window_.reset();
    return status == 0 ? exitStatus_ : status;
  }

 private:
  void end() {
    if (ending_) return;
    ending_ = true;
    Application::shared().terminate();
    MainQueue::quit();
  }

  void onPageLoaded() {
    pageLoadedHeard_ = true;
    log("orvane-shell: page loaded");
    if (options_.screenshot && !screenshotTaken_ && !screenshotPending_) takeScreenshot();
  }

  // The root view controller's view, once it is loaded.
  static std::shared_ptr<View> rootView() {
    auto root = Window::keyWindow();
    auto controller = root ? root->rootViewController() : nullptr;
    return controller && controller->isViewLoaded() ? controller->view() : nullptr;
  }

  // A splash screen covers the page and holds the root view's touches until it is gone.
  static bool splashCovers() {
    auto view = rootView();
    return view && !view->isUserInteractionEnabled();
  }

  // Where the page is, for `state`: "loaded" once the host has said the start page loaded
  // and the web view is not loading another; and whether the splash screen still covers it.
  json pageState() const {
    auto view = rootView();
    auto webs = view ? shownWebViews(*view) : std::vector<std::shared_ptr<WebView>>{};
    bool heard = pageLoadedHeard_ || config_.pageLoadedNotification.empty();
    bool loaded = heard && !webs.empty() && !webs.front()->isLoading();
    return {{"page", loaded ? "loaded" : "loading"}, {"splash", splashCovers()}};
  }

  // --screenshot: written once the page shows, then the shell ends. The page's first bridge
  // calls go out as it loads; the picture waits (briefly, bounded) for their answers so it
  // shows them rather than their placeholders.
  void takeScreenshot() {
    screenshotPending_ = true;
    // The picture waits for a splash screen to go (at most kSplashWaitSeconds), so it shows
    // the page.
    if (splashCovers() && splashWaited_ < kSplashWaitSeconds) {
      splashWaited_ += 0.1;
      MainQueue::postAfter(0.1, [this] {
        if (!ending_) takeScreenshot();
      });
      return;
    }
    window_->captureWhenSettled(
        [this](GdkPixbuf* pixbuf) {
          screenshotTaken_ = true;
          std::string error;
          std::string path = std::filesystem::absolute(*options_.screenshot).string();
          if (savePng(pixbuf, path, error)) {
            std::cout << path << std::endl;
          } else {
            log("orvane-shell: no screenshot: %@", error);
            exitStatus_ = 1;
          }
          end();
        },
        kBridgeCallsAnswered);
  }

  void handle(const json& message, const Reply& reply) {
    auto event = message.find("event");
    if (event == message.end() || !event->is_string()) {
      reply(errorAnswer("the message has no \"event\" text"));
      return;
    }
    const auto& actions = shellActions();
    // An event neither the shell nor a stand-in's table names is refused here, so the two
    // tables are the whole of what the socket takes.
    if (!actions.count(event->get<std::string>()) &&
        !standInEvents().count(event->get<std::string>())) {
      reply(errorAnswer("unknown event"));
      return;
    }
    auto action = actions.find(event->get<std::string>());
    // Photo library stand-in: addPhoto, setPhotoLibraryAccess, photos.
    if (action == actions.end() && !ending_) {
      if (auto answer = handlePhotoLibraryEvent(event->get<std::string>(), message)) {
        reply(answer->value("ok", true) ? okAnswer(*answer) : *answer);
        return;
      }
    }
    // Picker, camera and popover stand-ins: picker, pickMedia, takePhoto, cancelPicker,
    // dismissPopover, camera, photoLibraryWrites, device.
    if (action == actions.end() && !ending_) {
      if (auto answer = handlePickerEvent(event->get<std::string>(), message)) {
        // The dialogs follow at once, so the answer's state is what the window shows.
        window_->sync();
        reply(answer->value("ok", true) ? okAnswer(*answer) : *answer);
        return;
      }
    }
    if (action == actions.end()) {
      const std::string name = event->get<std::string>();
      for (const StandInHandler& standIn : standInHandlers()) {
        if (ending_ && !standIn.whileEnding) continue;
        std::string error;
        if (auto extra = standIn.handle(name, message, error)) {
          reply(error.empty() ? okAnswer(*extra) : errorAnswer(error));
          return;
        }
      }
      // Map views: the overlays they draw (read-only).
      if (auto extra = handleMapOverlayEvent(*event, message)) {
        reply(okAnswer(*extra));
        return;
      }
      reply(errorAnswer("unknown event"));
      return;
    }
    if (ending_) {
      reply(errorAnswer("the application is ending"));
      return;
    }
    action->second(*this, message, reply);
  }

  // The stand-ins' event handlers that answer with an error text, in the order they are asked.
  struct StandInHandler {
    std::optional<json> (*handle)(const std::string& event, const json& message,
                                  std::string& error);
    bool whileEnding;  // still answers while the application ends
  };
  static const std::vector<StandInHandler>& standInHandlers() {
    static const std::vector<StandInHandler> handlers = {
        {handleMapControlEvent, false},   // map stand-ins: orientation, indoorBuilding
        {handleLocationEvent, true},      // location world, background time, sounds, notices
        {handleURLLoadingEvent, true},    // authorities trusted besides the system's
        {handleMapServiceEvent, true},    // the panorama store, geocoder failures
        {handleNotificationEvent, true},  // pushes, taps, tokens, registration, permission
        {handleMapViewEvent, true},       // points of interest and indoor levels
    };
    return handlers;
  }

  using Action = std::function<void(Shell&, const json&, const Reply&)>;

 public:
  // The events the shell answers itself.
  static const std::map<std::string, Action>& shellActions() {
    static const std::map<std::string, Action> actions = {
        {"state", [](Shell& s, const json&, const Reply& r) { r(okAnswer(s.pageState())); }},
        {"resignActive",
         [](Shell&, const json&, const Reply& r) {
           Application::shared().resignActive();
           r(okAnswer());
         }},
        {"becomeActive",
         [](Shell&, const json&, const Reply& r) {
           Application::shared().becomeActive();
           r(okAnswer());
         }},
        {"enterBackground",
         [](Shell&, const json&, const Reply& r) {
           Application::shared().enterBackground();
           r(okAnswer());
         }},
        {"enterForeground",
         [](Shell&, const json&, const Reply& r) {
           Application::shared().enterForeground();
           r(okAnswer());
         }},
        {"memoryWarning",
         [](Shell&, const json&, const Reply& r) {
           Application::shared().receiveMemoryWarning();
           r(okAnswer());
         }},
        {"openURL", &Shell::openURL},
        {"terminate",
         [](Shell& s, const json&, const Reply& r) {
           r(okAnswer());
           // The answer is out before the application ends.
           MainQueue::post([&s] { s.end(); });
         }},
        {"screenshot", &Shell::screenshot},
        {"click", &Shell::click},
        {"alert",
         [](Shell& s, const json&, const Reply& r) {
           s.window_->alerts().sync();
           auto top = s.window_->alerts().describeTop();
           r(okAnswer({{"alert", top ? *top : json()}}));
         }},
        {"pressAlertButton", &Shell::pressAlertButton},
        // Pointer play for the page layer: drags, wheel turns and where a press would go.
        {"drag", &Shell::drag},
        {"wheel", &Shell::wheel},
        {"hitTest", &Shell::hitTest},
        // Keyboard: shown with a height (points, without its accessory bar) or hidden.
        {"keyboardShow",
         [](Shell&, const json& m, const Reply& r) {
           auto h = m.find("height");
           double height = 216;
           if (h != m.end()) {
             if (!h->is_number() || !(h->get<double>() > 0 && h->get<double>() <= 600)) {
               r(errorAnswer("keyboardShow takes a \"height\" above 0 and up to 600"));
               return;
             }
             height = h->get<double>();
           }
           Keyboard::shared().show(height);
           Rect f = Keyboard::shared().frame();
           r(okAnswer({{"keyboard", {{"y", f.y()}, {"height", f.height()}}}}));
         }},
        {"keyboardHide",
         [](Shell&, const json&, const Reply& r) {
           Keyboard::shared().hide();
           r(okAnswer());
         }},
        // Status bar: a tap on it, and its height (20, 40 during a call, 44 on a notch).
        {"statusBarTap",
         [](Shell&, const json&, const Reply& r) {
           Application::shared().tapStatusBar();
           r(okAnswer());
         }},
        {"statusBarHeight",
         [](Shell&, const json& m, const Reply& r) {
           auto h = m.find("height");
           if (h == m.end() || !h->is_number() ||
               !(h->get<double>() == 20 || h->get<double>() == 40 || h->get<double>() == 44)) {
             r(errorAnswer("statusBarHeight needs a \"height\" of 20, 40 or 44"));
             return;
           }
           Application::shared().setStatusBarHeight(h->get<double>());
           r(okAnswer());
         }},
    };
    return actions;
  }

 private:
  void openURL(const json& message, const Reply& reply) {
    auto url = message.find("url");
    if (url == message.end() || !url->is_string() || url->get<std::string>().empty()) {
      reply(errorAnswer("openURL needs a \"url\" text"));
      return;
    }
    json options = json::object();
    if (auto it = message.find("options"); it != message.end()) {
      if (!it->is_object()) {
        reply(errorAnswer("\"options\" must be an object"));
        return;
      }
      options = *it;
    }
    // The platform hands an app only URLs it could read; the app's open-URL handler drops any
    // other, so saying it was handled would be wrong.
    if (!Url::parse(url->get<std::string>())) {
      reply(errorAnswer("not a URL the application can be given"));
      return;
    }
    bool handled = Application::shared().deliverOpenURL(url->get<std::string>(), options);
    reply(okAnswer({{"handled", handled}}));
  }

  void screenshot(const json& message, const Reply& reply) {
    std::string name = "screenshot.png";
    if (auto it = message.find("file"); it != message.end()) {
      if (!it->is_string() || !isScreenshotName(it->get<std::string>())) {
        reply(errorAnswer("\"file\" must be a plain file name ending in .png"));
        return;
      }
      name = it->get<std::string>();
    }
    std::string path = ControlServer::folderPath(home_) + "/" + name;
    window_->captureWhenSettled([reply, path](GdkPixbuf* pixbuf) {
      std::string error;
      if (!savePng(pixbuf, path, error)) {
        reply(errorAnswer(error));
        return;
      }
      reply(okAnswer({{"path", path},
                      {"width", gdk_pixbuf_get_width(pixbuf)},
                      {"height", gdk_pixbuf_get_height(pixbuf)}}));
    });
  }

  void click(const json& message, const Reply& reply) {
    auto x = number(message, "x"), y = number(message, "y");
    if (!x || !y || *x < 0 || *y < 0 || *x >= options_.size.width || *y >= options_.size.height) {
      reply(errorAnswer("click needs \"x\" and \"y\" inside the window"));
      return;
    }
    window_->sync();
    GtkWidget* content = window_->content();
    for (auto action : {FakeButton::Move, FakeButton::Press, FakeButton::Release}) {
      if (auto problem = fakePointer(content, *x, *y, action)) {
        reply(errorAnswer(*problem));
        return;
      }
    }
    reply(okAnswer());
  }

  // ----- Pointer play for the page layer -----

  bool insideWindow(double x, double y) const {
    return x >= 0 && y >= 0 && x < options_.size.width && y < options_.size.height;
  }

  std::optional<Point> pointIn(const json& message, const char* key) const {
    auto it = message.find(key);
    if (it == message.end() || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() ||
        !(*it)[1].is_number())
      return std::nullopt;
    Point p{(*it)[0].get<double>(), (*it)[1].get<double>()};
    if (!insideWindow(p.x, p.y)) return std::nullopt;
    return p;
  }

  // {"event":"drag","from":[x,y],"to":[x,y],"steps":n,"hold":seconds}: presses at `from`,
  // holds, moves to `to` in `steps` steps (one per main-loop turn) and releases there.
  void drag(const json& message, const Reply& reply) {
    auto from = pointIn(message, "from"), to = pointIn(message, "to");
    double steps = number(message, "steps").value_or(10);
    double hold = number(message, "hold").value_or(0);
    if (!from || !to || steps < 1 || steps > 1000 || hold < 0 || hold > 10) {
      reply(
          errorAnswer("drag needs \"from\" and \"to\" [x, y] inside the window, \"steps\" "
                      "1-1000 and \"hold\" 0-10 seconds"));
      return;
    }
    window_->sync();
    GtkWidget* content = window_->content();
    for (auto action : {FakeButton::Move, FakeButton::Press}) {
      if (auto problem = fakePointer(content, from->x, from->y, action)) {
        reply(errorAnswer(*problem));
        return;
      }
    }
    auto step = std::make_shared<std::function<void(int)>>();
    int total = static_cast<int>(steps);
    *step = [this, content, from = *from, to = *to, total, reply, step](int i) {
      double t = static_cast<double>(i) / total;
      double x = from.x + (to.x - from.x) * t, y = from.y + (to.y - from.y) * t;
      bool last = i == total;
      auto problem = fakePointer(content, x, y, FakeButton::Move);
      if (!problem && last) problem = fakePointer(content, x, y, FakeButton::Release);
      if (problem || last) {
        reply(problem ? errorAnswer(*problem) : okAnswer());
        MainQueue::post([step] { *step = nullptr; });  // lets the chain go
        return;
      }
      MainQueue::post([step, i] { (*step)(i + 1); });
    };
    MainQueue::postAfter(hold, [step] { (*step)(1); });
  }

  // {"event":"wheel","x":x,"y":y,"dx":steps,"dy":steps}: turns the wheel at a point.
  void wheel(const json& message, const Reply& reply) {
    auto x = number(message, "x"), y = number(message, "y");
    double dx = number(message, "dx").value_or(0), dy = number(message, "dy").value_or(0);
    if (!x || !y || !insideWindow(*x, *y) || std::abs(dx) > 100 || std::abs(dy) > 100) {
      reply(
          errorAnswer("wheel needs \"x\" and \"y\" inside the window and \"dx\", \"dy\" "
                      "of at most 100 steps"));
      return;
    }
    window_->sync();
    if (auto problem =
            fakeScroll(window_->content(), *x, *y, static_cast<int>(dx), static_cast<int>(dy))) {
      reply(errorAnswer(*problem));
      return;
    }
    reply(okAnswer());
  }

  // {"event":"hitTest","x":x,"y":y}: where a press there would go: "page", "native" (with
  // the view's type) or "nobody".
  void hitTest(const json& message, const Reply& reply) {
    auto x = number(message, "x"), y = number(message, "y");
    auto root = Window::keyWindow();
    if (!x || !y || !insideWindow(*x, *y) || !root) {
      reply(errorAnswer("hitTest needs \"x\" and \"y\" inside the window"));
      return;
    }
    PointerRoute route = routePointer(*root, {*x, *y});
    switch (route.target) {
      case PointerRoute::Target::Page:
        reply(okAnswer({{"target", "page"}}));
        break;
      case PointerRoute::Target::Native:
        reply(okAnswer({{"target", "native"}, {"view", route.view->typeName()}}));
        break;
      case PointerRoute::Target::Nobody:
        reply(okAnswer({{"target", "nobody"}}));
        break;
    }
  }

  void pressAlertButton(const json& message, const Reply& reply) {
    window_->alerts().sync();
    // "textFields": texts typed into the top dialog's fields before the press.
    if (auto f = message.find("textFields"); f != message.end()) {
      std::vector<std::string> texts;
      bool allTexts = f->is_array();
      for (const auto& t : allTexts ? *f : json::array()) {
        if (!t.is_string()) allTexts = false;
        if (allTexts) texts.push_back(t.get<std::string>());
      }
      if (!allTexts) {
        reply(errorAnswer("\"textFields\" must be an array of texts"));
        return;
      }
      if (!window_->alerts().typeIntoTop(texts)) {
        reply(errorAnswer("no dialog shows that many text fields"));
        return;
      }
    }
    bool pressed = false;
    if (auto t = message.find("title"); t != message.end() && t->is_string()) {
      pressed = window_->alerts().clickTop(t->get<std::string>());
    } else if (auto i = message.find("index"); i != message.end() && i->is_number_unsigned()) {
      pressed = window_->alerts().clickTop(i->get<std::size_t>());
    } else {
      reply(errorAnswer("pressAlertButton needs a \"title\" text or an \"index\""));
      return;
    }
    if (!pressed) {
      reply(errorAnswer("no dialog shows such a button"));
      return;
    }
    reply(okAnswer());
  }

  RunOptions options_;
  ShellConfig config_;
  std::string home_;
  std::unique_ptr<DesktopWindow> window_;
  std::unique_ptr<NotificationBanner> banner_;
  std::unique_ptr<StatusBarLayer> statusBar_;
  std::unique_ptr<KeyboardLayer> keyboard_;
  static constexpr double kSplashWaitSeconds = 8;
  double splashWaited_ = 0;
  ControlServer control_;
  ObservationToken pageLoaded_;
  bool ending_ = false;
  bool pageLoadedHeard_ = false;
  bool screenshotPending_ = false;
  bool screenshotTaken_ = false;
  int exitStatus_ = 0;
};

// The bundle folder a shell runs, and send reaches the home of, when given none: the demo.
std::string bundlePathOr(const std::string& given) {
  return given.empty() ? kDefaultBundle : given;
}

// The home a shell on `bundle` takes when given no --home; nothing, said in the log, when the
// bundle's identifier makes none.
std::optional<std::string> defaultHomeOf(const Bundle& bundle, const char* who) {
  auto home = defaultHome(bundle.bundleIdentifier().value_or(""));
  if (!home) log("%@: the bundle has no usable CFBundleIdentifier for its home; pass --home", who);
  return home;
}

int send(const SendOptions& options) {
  // Without --home, the home a shell started on the same bundle takes.
  std::string home = options.home;
  if (home.empty()) {
    std::string path = bundlePathOr(options.bundle);
    auto bundle = Bundle::bundleWithPath(path);
    if (!bundle) {
      log("orvane-shell send: %@ is not an app bundle folder", path);
      return 2;
    }
    auto fallback = defaultHomeOf(*bundle, "orvane-shell send");
    if (!fallback) return 2;
    home = *fallback;
  }
  SendResult result = sendControlMessage(home, options.message);
  if (!result.delivered) {
    std::cerr << "orvane-shell send: " << result.error << std::endl;
    return 2;
  }
  std::cout << result.answer << std::endl;
  json answer = json::parse(result.answer, nullptr, false);
  return answer.is_object() && answer.value("ok", false) ? 0 : 1;
}

}  // namespace

std::vector<std::string> controlEventNames() {
  std::vector<std::string> names;
  for (const auto& [name, action] : Shell::shellActions()) names.push_back(name);
  names.insert(names.end(), standInEvents().begin(), standInEvents().end());
  std::sort(names.begin(), names.end());
  return names;
}

int runApplication(int argc, char** argv, const ShellConfig& config) {
  std::vector<std::string> args(argv, argv + argc);
  ParsedArguments parsed = parseArguments(args);
  if (std::holds_alternative<HelpRequest>(parsed)) {
    std::cout << usageText();
    return 0;
  }
  if (auto* error = std::get_if<UsageError>(&parsed)) {
    std::cerr << "orvane-shell: " << error->message << "\n" << usageText();
    return 2;
  }
  if (auto* sendOptions = std::get_if<SendOptions>(&parsed)) return send(*sendOptions);
  const RunOptions& options = std::get<RunOptions>(parsed);
  // An app's data is private to its user, as on a phone: what the shell and WebKit create
  // (folders, web storage, caches, settings) is readable by the owner only.
  ::umask(077);

  std::string bundlePath = bundlePathOr(options.bundle);
  if (!Bundle::setMainBundlePath(bundlePath)) {
    log("orvane-shell: %@ is not an app bundle folder", bundlePath);
    return 2;
  }
  std::string home = options.home;
  if (home.empty()) {
    auto fallback = defaultHomeOf(*Bundle::mainBundle(), "orvane-shell");
    if (!fallback) return 2;
    home = *fallback;
  }
  home = std::filesystem::absolute(home).lexically_normal().string();
  if (!Sandbox::setHome(home)) {
    log("orvane-shell: cannot make the app's home at %@", home);
    return 2;
  }
  HomeLock lock;
  switch (lock.acquire(home)) {
    case HomeLock::Result::Locked:
      break;
    case HomeLock::Result::HeldElsewhere:
      log("orvane-shell: another shell is running with the home %@", home);
      return 2;
    case HomeLock::Result::Failed:
      log("orvane-shell: cannot lock the home %@", home);
      return 2;
  }
  if (options.mapTiles || options.mapTilesSatellite) {
    // Only a source the user names: there is none built in.
    OnlineTileSource source;
    source.tiles = options.mapTiles.value_or("");
    source.satellite = options.mapTilesSatellite.value_or("");
    source.attribution = options.mapTilesAttribution.value_or("");
    if (options.mapTilesMaxZoom) source.maxZoom = *options.mapTilesMaxZoom;
    source.userAgent = "orvane-shell/" ORVANE_VERSION " (map tiles)";
    source.cacheFolder = Sandbox::cachesDirectory() + "/MapTiles";
    std::string error;
    auto layer = OnlineTileLayer::create(std::move(source), &error);
    if (!layer) {
      log("orvane-shell: %@", error);
      return 2;
    }
    MapServices::setImageryLayer(layer);
  }
  if (options.scale) setenv("GDK_SCALE", std::to_string(*options.scale).c_str(), 1);
  if (!gtk_init_check(nullptr, nullptr)) {
    log("orvane-shell: cannot open a display (set DISPLAY, or run under xvfb-run)");
    return 2;
  }
  Shell shell(options, config, home);
  return shell.run();
}

}  // namespace platform::desktop
