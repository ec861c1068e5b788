#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/MainQueue.h"
#include "platform/ui/Device.h"
#include "platform/ui/ViewController.h"

namespace platform {

class Window;
class Application;

// Life-cycle notifications, posted on NotificationCenter::defaultCenter() with the
// application as object, after the delegate's matching hook has run.
inline constexpr const char* kApplicationDidFinishLaunchingNotification =
    "UIApplicationDidFinishLaunchingNotification";
inline constexpr const char* kApplicationWillResignActiveNotification =
    "UIApplicationWillResignActiveNotification";
inline constexpr const char* kApplicationDidEnterBackgroundNotification =
    "UIApplicationDidEnterBackgroundNotification";
inline constexpr const char* kApplicationWillEnterForegroundNotification =
    "UIApplicationWillEnterForegroundNotification";
inline constexpr const char* kApplicationDidBecomeActiveNotification =
    "UIApplicationDidBecomeActiveNotification";
inline constexpr const char* kApplicationWillTerminateNotification =
    "UIApplicationWillTerminateNotification";
inline constexpr const char* kApplicationDidReceiveMemoryWarningNotification =
    "UIApplicationDidReceiveMemoryWarningNotification";
// Status bar: the frame changed (userInfo {"frame": {x, y, width, height}}), and the hidden
// state changed (userInfo {"new": bool}), which observers of "statusBarHidden" listen to.
inline constexpr const char* kApplicationDidChangeStatusBarFrameNotification =
    "UIApplicationDidChangeStatusBarFrameNotification";
inline constexpr const char* kApplicationStatusBarHiddenDidChangeNotification =
    "OrvaneApplicationStatusBarHiddenDidChangeNotification";

// Keys of the open-URL options dictionary.
inline constexpr const char* kApplicationOpenURLOptionsSourceApplicationKey =
    "UIApplicationOpenURLOptionsSourceApplicationKey";
inline constexpr const char* kApplicationOpenURLOptionsAnnotationKey =
    "UIApplicationOpenURLOptionsAnnotationKey";
inline constexpr const char* kApplicationOpenURLOptionUniversalLinksOnly =
    "UIApplicationOpenURLOptionUniversalLinksOnly";

enum class ApplicationState : int { Active = 0, Inactive = 1, Background = 2 };

using BackgroundTaskIdentifier = unsigned long;
inline constexpr BackgroundTaskIdentifier kBackgroundTaskInvalid = 0;

// The application's delegate: every hook is optional.
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunchingWithOptions(Application& /*app*/,
                                             const nlohmann::json& /*launchOptions*/) {
    return true;
  }
  virtual void applicationWillResignActive(Application& /*app*/) {}
  virtual void applicationDidEnterBackground(Application& /*app*/) {}
  virtual void applicationWillEnterForeground(Application& /*app*/) {}
  virtual void applicationDidBecomeActive(Application& /*app*/) {}
  virtual void applicationWillTerminate(Application& /*app*/) {}
  virtual void applicationDidReceiveMemoryWarning(Application& /*app*/) {}
  // A URL handed to the application from outside.
  virtual bool openURL(Application& /*app*/, const std::string& /*url*/,
                       const nlohmann::json& /*options*/) {
    return false;
  }
  virtual unsigned supportedInterfaceOrientationsForWindow(Application& /*app*/,
                                                           Window* /*window*/) {
    return InterfaceOrientationMaskAllButUpsideDown;
  }
  // The window the delegate keeps, if any.
  virtual std::shared_ptr<Window> window() const { return nullptr; }

  // --- Remote notifications ---
  // The answer to registerForRemoteNotifications: the device token's bytes, or an error.
  virtual void didRegisterForRemoteNotificationsWithDeviceToken(
      Application& /*app*/, const std::vector<std::uint8_t>& /*deviceToken*/) {}
  virtual void didFailToRegisterForRemoteNotificationsWithError(
      Application& /*app*/, const std::string& /*localizedDescription*/) {}
  // A remote notification; the completion takes a fetch result (kFetchResult...). A delegate
  // that does not take it leaves the completion uncalled, as the platform would.
  virtual bool didReceiveRemoteNotification(Application& /*app*/,
                                            const nlohmann::json& /*userInfo*/,
                                            std::function<void(int)> /*completionHandler*/) {
    return false;
  }
  // --- end of remote notifications ---
};

// Fetch results of a remote notification's completion.
inline constexpr int kFetchResultNewData = 0;
inline constexpr int kFetchResultNoData = 1;
inline constexpr int kFetchResultFailed = 2;

// The one application object. Main thread only. The driver face plays the outside world:
// launch, the life-cycle transitions in the platform's order, memory warnings, URLs handed
// in, background time running out, status bar taps.
class Application {
 public:
  static Application& shared();

  // Runs the application: makes the delegate from the class registry (a plain factory of
  // ApplicationDelegate named `delegateClassName`), launches and runs the main loop until
  // MainQueue::quit(). Answers the process exit status; 1 when the class is unknown.
  static int main(const std::string& delegateClassName);
  // The same with launch options and a step run while inactive before the app first
  // becomes active (a notification opened to launch the app is answered there).
  static int main(const std::string& delegateClassName, const nlohmann::json& launchOptions,
                  std::function<void()> whileInactive);

  std::shared_ptr<ApplicationDelegate> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<ApplicationDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  ApplicationState applicationState() const { return state_; }
  std::shared_ptr<Window> keyWindow() const;
  bool isMultitaskingSupported() const { return Device::current().isMultitaskingSupported(); }

  // Opening URLs in other applications. canOpenURL answers whether some application takes
  // the URL's scheme; openURL records the request and answers through the completion on a
  // later turn.
  bool canOpenURL(const std::string& url) const;
  void openURL(const std::string& url, const nlohmann::json& options = nlohmann::json::object(),
               std::function<void(bool success)> completion = nullptr);
  struct OpenedURL {
    std::string url;
    nlohmann::json options;
  };
  const std::vector<OpenedURL>& openedURLs() const { return openedURLs_; }

  // Background tasks. The expiration handler runs when background time runs out; the
  // task must then be ended. Ending an unknown or already ended task does nothing.
  BackgroundTaskIdentifier beginBackgroundTask(std::function<void()> expirationHandler);
  BackgroundTaskIdentifier beginBackgroundTask(const std::string& name,
                                               std::function<void()> expirationHandler);
  void endBackgroundTask(BackgroundTaskIdentifier identifier);
  // Seconds of background time left; a very large number while in the foreground.
  double backgroundTimeRemaining() const;
  std::size_t activeBackgroundTaskCount() const { return tasks_.size(); }
  static constexpr double kBackgroundTimeAllowance = 180;
  static constexpr double kBackgroundTimeRemainingForeground = std::numeric_limits<double>::max();

  // --- Local notifications and notification settings (recorded, never shown) ---
  struct LocalNotification {
    double fireDate = 0;  // seconds since 1970
    std::string alertBody;
    std::string timeZone;  // empty: the default time zone
  };
  // Notice types the app registers for: badge 1, sound 2, alert 4.
  struct UserNotificationSettings {
    unsigned types = 0;
    std::vector<std::string> categories;
  };
  void scheduleLocalNotification(const LocalNotification& notification) {
    localNotifications_.push_back(notification);
  }
  const std::vector<LocalNotification>& scheduledLocalNotifications() const {
    return localNotifications_;
  }
  void registerUserNotificationSettings(UserNotificationSettings settings) {
    notificationSettings_ = std::move(settings);
  }
  const std::optional<UserNotificationSettings>& currentUserNotificationSettings() const {
    return notificationSettings_;
  }
  // --- end of local notifications ---

  // --- Remote notifications ---
  // Registration answers a turn later through the delegate: the home's device token, or the
  // error the driver set. Unregistering ends it until the next registration.
  void registerForRemoteNotifications();
  void unregisterForRemoteNotifications();
  bool isRegisteredForRemoteNotifications() const { return remoteRegistered_; }
  // Driver: the device token of this home (installed by the notifications stand-in; default
  // 32 random bytes kept for the process), or an error that registrations answer instead.
  void setDeviceTokenProvider(std::function<std::vector<std::uint8_t>()> provider) {
    deviceTokenProvider_ = std::move(provider);
  }
  void setRemoteRegistrationError(std::optional<std::string> localizedDescription) {
    remoteRegistrationError_ = std::move(localizedDescription);
  }
  // Driver: set when a registration answers with this token instead of the home's.
  void setRemoteRegistrationToken(std::optional<std::vector<std::uint8_t>> token) {
    remoteRegistrationToken_ = std::move(token);
  }
  // --- end of remote notifications ---

  long applicationIconBadgeNumber() const { return badge_; }
  void setApplicationIconBadgeNumber(long number) { badge_ = number; }

  // Status bar state.
  bool isStatusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden);
  StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
  void setStatusBarStyle(StatusBarStyle style) { statusBarStyle_ = style; }
  // Zero when hidden; otherwise the screen's width by the profile's status bar height.
  Rect statusBarFrame() const;
  InterfaceOrientation statusBarOrientation() const { return statusBarOrientation_; }

  // --- Driver face ---
  // Launch: the delegate's didFinishLaunchingWithOptions, did-finish-launching, then
  // becoming active. Answers the delegate's answer.
  bool launch(std::shared_ptr<ApplicationDelegate> delegate,
              const nlohmann::json& launchOptions = nlohmann::json::object());
  // Transitions; each does nothing from a state it does not start from.
  void resignActive();     // active -> inactive
  void becomeActive();     // inactive -> active
  void enterBackground();  // (resign active, when active), then -> background
  void enterForeground();  // background -> inactive (will enter foreground), then active
  // With a step run while inactive (before becoming active); launch takes one as well.
  void enterForeground(const std::function<void()>& whileInactive);
  bool launch(std::shared_ptr<ApplicationDelegate> delegate, const nlohmann::json& launchOptions,
              const std::function<void()>& whileInactive);
  void terminate();             // to the background in order, then will terminate
  void receiveMemoryWarning();  // delegate, notification, then every view controller
  // A URL handed to the application (another app, a custom scheme link).
  bool deliverOpenURL(const std::string& url,
                      const nlohmann::json& options = nlohmann::json::object());
  // Background time runs out now: every task's expiration handler runs once.
  void expireBackgroundTasks();
  // Schemes that canOpenURL admits (default http, https, mailto, tel, sms).
  void setOpenableSchemes(std::set<std::string> schemes) { openableSchemes_ = std::move(schemes); }
  // Rotation of the interface: status bar orientation and frame notification.
  void setStatusBarOrientation(InterfaceOrientation orientation);
  // A tap on the status bar: every scroll view of the key window that scrolls to top is asked.
  void tapStatusBar();
  // The status bar's height changes (20, or 40 during a call or tethering, 44 on a notched
  // phone): the profile follows and the frame change is posted.
  void setStatusBarHeight(double height);
  // The key window's root controller's answers become the status bar's hidden state and
  // style (ViewController::setNeedsStatusBarAppearanceUpdate comes here).
  void applyStatusBarAppearance();
  // Back to a fresh application (for tests): no delegate, inactive, no tasks, no records.
  void reset();

 private:
  void setState(ApplicationState state) { state_ = state; }
  void post(const char* name, nlohmann::json userInfo = nullptr);
  void postStatusBarFrame();
  void scheduleExpiry();

  std::shared_ptr<ApplicationDelegate> delegate_;
  ApplicationState state_ = ApplicationState::Inactive;
  std::vector<OpenedURL> openedURLs_;
  std::set<std::string> openableSchemes_{"http", "https", "mailto", "tel", "sms"};
  struct Task {
    std::string name;
    std::function<void()> expirationHandler;
    bool expired = false;
  };
  std::map<BackgroundTaskIdentifier, Task> tasks_;
  BackgroundTaskIdentifier nextTask_ = 1;
  double backgroundDeadline_ = 0;
  std::shared_ptr<Timer> expiryTimer_;
  long badge_ = 0;
  std::vector<LocalNotification> localNotifications_;
  std::optional<UserNotificationSettings> notificationSettings_;
  bool statusBarHidden_ = false;
  StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
  InterfaceOrientation statusBarOrientation_ = InterfaceOrientation::Portrait;
  // Remote notifications.
  bool remoteRegistered_ = false;
  std::function<std::vector<std::uint8_t>()> deviceTokenProvider_;
  std::optional<std::string> remoteRegistrationError_;
  std::optional<std::vector<std::uint8_t>> remoteRegistrationToken_;
};

}  // namespace platform
