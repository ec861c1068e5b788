/*
 * Runs the app's life cycle as a single shared state machine and simulates the platform services
 * around it. Launch goes from Inactive to Active. enterBackground goes from Active through
 * Inactive to Background, and enterForeground goes back through Inactive. Each step calls the
 * delegate and then posts on the default notification centre. Entering the background sets a
 * deadline and a main-queue timer that runs the expiration handlers of tasks still open. The class
 * also covers remote-notification registration, URL opening against a set of schemes, status-bar
 * state and a full reset.
 */
#include "platform/ui/Application.h"

#include <algorithm>
#include <random>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/ClassRegistry.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/Values.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"

namespace platform {

Application& Application::shared() {
  static Application application;
  return application;
}

int Application::main(const std::string& delegateClassName) {
  return main(delegateClassName, nlohmann::json::object(), nullptr);
}

int Application::main(const std::string& delegateClassName, const nlohmann::json& launchOptions,
                      std::function<void()> whileInactive) {
  // The delegate is made from its registered class name. An unknown name logs and returns 1
  // without launching or running the main queue.
  auto delegate = ClassRegistry::shared().create<ApplicationDelegate>(delegateClassName);
  if (!delegate) {
    log("Unable to make the application delegate: no class named %@ is registered.",
        delegateClassName);
    return 1;
  }
  shared().launch(std::move(delegate), launchOptions, whileInactive);
  MainQueue::run();
  return 0;
}

std::shared_ptr<Window> Application::keyWindow() const {
  return Window::keyWindow();
}

void Application::post(const char* name, nlohmann::json userInfo) {
  NotificationCenter::defaultCenter().post(name, this, std::move(userInfo));
}

// --- Life cycle (driver face) ---

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate,
                         const nlohmann::json& launchOptions) {
  return launch(std::move(delegate), launchOptions, nullptr);
}

bool Application::launch(std::shared_ptr<ApplicationDelegate> delegate,
                         const nlohmann::json& launchOptions,
                         const std::function<void()>& whileInactive) {
  // The state is Inactive before the delegate's launch callback, so the delegate sees Inactive
  // throughout launch.
  delegate_ = std::move(delegate);
  state_ = ApplicationState::Inactive;
  // With no delegate, launch counts as successful.
  bool answer = delegate_ ? delegate_->didFinishLaunchingWithOptions(*this, launchOptions) : true;
  post(kApplicationDidFinishLaunchingNotification);
  // whileInactive runs after the launch notification and before the app becomes active.
  if (whileInactive) whileInactive();
  becomeActive();
  return answer;
}

void Application::resignActive() {
  // Only an Active app resigns, so repeated calls post nothing more.
  if (state_ != ApplicationState::Active) return;
  state_ = ApplicationState::Inactive;
  if (auto d = delegate_) d->applicationWillResignActive(*this);
  post(kApplicationWillResignActiveNotification);
}

void Application::becomeActive() {
  // Only an Inactive app becomes active; a backgrounded app must go through enterForeground first.
  if (state_ != ApplicationState::Inactive) return;
  state_ = ApplicationState::Active;
  if (auto d = delegate_) d->applicationDidBecomeActive(*this);
  post(kApplicationDidBecomeActiveNotification);
}

void Application::enterBackground() {
  // Resigning first moves Active to Inactive. An app already in the background fails the next
  // check, so its deadline is not restarted.
  resignActive();
  if (state_ != ApplicationState::Inactive) return;
  state_ = ApplicationState::Background;
  // backgroundTimeRemaining counts down to this deadline.
  backgroundDeadline_ = Clock::current().now() + kBackgroundTimeAllowance;
  scheduleExpiry();
  if (auto d = delegate_) d->applicationDidEnterBackground(*this);
  post(kApplicationDidEnterBackgroundNotification);
}

void Application::enterForeground() {
  enterForeground(nullptr);
}

void Application::enterForeground(const std::function<void()>& whileInactive) {
  if (state_ != ApplicationState::Background) return;
  state_ = ApplicationState::Inactive;
  // The pending expiry is cancelled so tasks are not expired after the app has come back to the
  // foreground.
  if (expiryTimer_) expiryTimer_->cancel();
  expiryTimer_.reset();
  if (auto d = delegate_) d->applicationWillEnterForeground(*this);
  post(kApplicationWillEnterForegroundNotification);
  if (whileInactive) whileInactive();
  becomeActive();
}

// --- Remote notifications ---

void Application::registerForRemoteNotifications() {
  // Work is posted, so the delegate hears the result on a later main-queue turn, never inside this
  // call. Precedence: a set error, then a set token, then the provider, then a random token.
  MainQueue::post([this] {
    auto d = delegate_;
    if (remoteRegistrationError_) {
      remoteRegistered_ = false;
      if (d) d->didFailToRegisterForRemoteNotificationsWithError(*this, *remoteRegistrationError_);
      return;
    }
    std::vector<std::uint8_t> token;
    if (remoteRegistrationToken_) {
      token = *remoteRegistrationToken_;
    } else if (deviceTokenProvider_) {
      token = deviceTokenProvider_();
    } else {
      // The random token is built once per process. Each registration gets the same 32 bytes, even
      // after reset.
      static const std::vector<std::uint8_t> processToken = [] {
        std::random_device random;
        std::vector<std::uint8_t> bytes(32);
        for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random());
        return bytes;
      }();
      token = processToken;
    }
    remoteRegistered_ = true;
    if (d) d->didRegisterForRemoteNotificationsWithDeviceToken(*this, token);
  });
}

void Application::unregisterForRemoteNotifications() {
  // Only the flag is cleared; the delegate is not told.
  remoteRegistered_ = false;
}

void Application::terminate() {
  // Termination goes through the background step first, so the delegate hears resign and
  // background before willTerminate.
  enterBackground();
  if (auto d = delegate_) d->applicationWillTerminate(*this);
  post(kApplicationWillTerminateNotification);
}

void Application::receiveMemoryWarning() {
  if (auto d = delegate_) d->applicationDidReceiveMemoryWarning(*this);
  post(kApplicationDidReceiveMemoryWarningNotification);
  if (auto window = keyWindow()) {
    // The memory warning reaches controllers only through the key window's root controller.
    if (auto root = window->rootViewController()) root->deliverMemoryWarning();
  }
}

bool Application::deliverOpenURL(const std::string& url, const nlohmann::json& options) {
  auto d = delegate_;
  return d ? d->openURL(*this, url, options) : false;
}

// --- Opening URLs ---

bool Application::canOpenURL(const std::string& url) const {
  auto colon = url.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string scheme = asciiLowercase(std::string_view(url).substr(0, colon));
  for (char c : scheme) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '+' && c != '-' && c != '.') return false;
  }
  return openableSchemes_.count(scheme) > 0;
}

void Application::openURL(const std::string& url, const nlohmann::json& options,
                          std::function<void(bool)> completion) {
  bool success = canOpenURL(url);
  // Each request is recorded even when it cannot open; null options are stored as an empty object.
  openedURLs_.push_back({url, options.is_null() ? nlohmann::json::object() : options});
  if (completion)
    MainQueue::post([completion = std::move(completion), success] { completion(success); });
}

// --- Background tasks ---

BackgroundTaskIdentifier Application::beginBackgroundTask(std::function<void()> expirationHandler) {
  return beginBackgroundTask("", std::move(expirationHandler));
}

BackgroundTaskIdentifier Application::beginBackgroundTask(const std::string& name,
                                                          std::function<void()> expirationHandler) {
  // Identifiers go up by one per task, starting again from 1 after reset.
  BackgroundTaskIdentifier id = nextTask_++;
  tasks_[id] = Task{name, std::move(expirationHandler), false};
  return id;
}

void Application::endBackgroundTask(BackgroundTaskIdentifier identifier) {
  // Ending an unknown or already-ended task logs, unless the identifier is kBackgroundTaskInvalid.
  if (tasks_.erase(identifier) == 0 && identifier != kBackgroundTaskInvalid)
    log("Can't end background task %lu: it does not exist or has already ended.", identifier);
}

double Application::backgroundTimeRemaining() const {
  if (state_ != ApplicationState::Background) return kBackgroundTimeRemainingForeground;
  // Once the deadline has passed, this returns 0, never a negative number.
  return std::max(0.0, backgroundDeadline_ - Clock::current().now());
}

void Application::scheduleExpiry() {
  if (expiryTimer_) expiryTimer_->cancel();
  // The state is checked again when the timer fires, and the tasks expire only if the app is still
  // in the background.
  expiryTimer_ = MainQueue::postAfter(kBackgroundTimeAllowance, [this] {
    expiryTimer_.reset();
    if (state_ == ApplicationState::Background) expireBackgroundTasks();
  });
}

void Application::expireBackgroundTasks() {
  std::vector<BackgroundTaskIdentifier> ids;
  // The identifiers are copied first because a handler may erase map entries while the loop runs.
  for (auto& [id, task] : tasks_) ids.push_back(id);
  for (auto id : ids) {
    // A handler may end this or other tasks.
    auto it = tasks_.find(id);
    // The expired flag makes each handler run at most once for each task.
    if (it == tasks_.end() || it->second.expired) continue;
    it->second.expired = true;
    // The handler is copied so it survives if it ends its own task and its map entry is erased.
    auto handler = it->second.expirationHandler;
    if (handler) handler();
  }
}

// --- Status bar ---

void Application::setStatusBarHidden(bool hidden) {
  if (hidden == statusBarHidden_) return;
  statusBarHidden_ = hidden;
  // The frame notification follows because hiding the bar changes its frame to an empty rectangle.
  post(kApplicationStatusBarHiddenDidChangeNotification, {{"new", hidden}});
  postStatusBarFrame();
}

void Application::postStatusBarFrame() {
  Rect f = statusBarFrame();
  post(kApplicationDidChangeStatusBarFrameNotification,
       {{"frame", {{"x", f.x()}, {"y", f.y()}, {"width", f.width()}, {"height", f.height()}}}});
}

void Application::setStatusBarHeight(double height) {
  DeviceProfile profile = Device::current().profile();
  // An unchanged height changes nothing and posts nothing.
  if (profile.statusBarHeight == height) return;
  profile.statusBarHeight = height;
  Device::current().setProfile(profile);
  postStatusBarFrame();
}

void Application::applyStatusBarAppearance() {
  // An app that sets the status bar itself ("UIViewControllerBasedStatusBarAppearance"
  // false) keeps what it set: no controller is asked.
  auto bundle = Bundle::mainBundle();
  // A missing key counts as true, so by default the controllers decide.
  if (!boolValue(
          bundle ? bundle->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance")
                 : std::nullopt,
          true))
    return;
  auto window = keyWindow();
  auto root = window ? window->rootViewController() : nullptr;
  if (!root) return;
  // The topmost presented controller that captures the status bar answers for it, else the
  // root; either may hand the question on to a child.
  auto answering = root;
  // The last controller in the presentation chain that captures the status bar wins; if none does,
  // the root answers.
  for (auto presented = root->presentedViewController(); presented;
       presented = presented->presentedViewController()) {
    if (presented->modalPresentationCapturesStatusBarAppearance()) answering = presented;
  }
  // The style comes from the answering controller itself, while hidden may come from one of its
  // children.
  statusBarStyle_ = answering->preferredStatusBarStyle();
  auto hiding = answering;
  // The child chain is followed at most 16 levels and stops at null or at a controller that
  // returns itself.
  for (int depth = 0; depth < 16; ++depth) {  // a cycle of children cannot hold the loop
    auto child = hiding->childViewControllerForStatusBarHidden();
    if (!child || child == hiding) break;
    hiding = child;
  }
  // setStatusBarHidden posts only when the value actually changes.
  setStatusBarHidden(hiding->prefersStatusBarHidden());
}

Rect Application::statusBarFrame() const {
  // A hidden bar has an empty frame. Otherwise the frame spans the screen's width at the device
  // profile's bar height.
  if (statusBarHidden_) return {};
  return {0, 0, Screen::main().bounds().width(), Device::current().profile().statusBarHeight};
}

void Application::setStatusBarOrientation(InterfaceOrientation orientation) {
  if (orientation == statusBarOrientation_) return;
  statusBarOrientation_ = orientation;
  postStatusBarFrame();
}

void Application::tapStatusBar() {
  auto window = keyWindow();
  if (!window) return;
  std::vector<std::shared_ptr<ScrollView>> found;
  // Hidden views and all their subviews are skipped; every visible scroll view with scrollsToTop
  // set is collected.
  auto walk = [&found](const std::shared_ptr<View>& view, auto& self) -> void {
    if (view->isHidden()) return;
    if (auto scroll = std::dynamic_pointer_cast<ScrollView>(view); scroll && scroll->scrollsToTop())
      found.push_back(scroll);
    for (auto& sub : view->subviews()) self(sub, self);
  };
  walk(window, walk);
  // All the collected scroll views scroll, after the walk ends, so scrolling cannot disturb the
  // traversal.
  for (auto& scroll : found) scroll->scrollToTop();
}

void Application::reset() {
  // The timer is cancelled first so a pending expiry cannot fire into the reset state.
  if (expiryTimer_) expiryTimer_->cancel();
  expiryTimer_.reset();
  delegate_.reset();
  state_ = ApplicationState::Inactive;
  openedURLs_.clear();
  // These schemes are what canOpenURL accepts until the set is changed.
  openableSchemes_ = {"http", "https", "mailto", "tel", "sms"};
  tasks_.clear();
  nextTask_ = 1;
  backgroundDeadline_ = 0;
  badge_ = 0;
  localNotifications_.clear();
  notificationSettings_.reset();
  statusBarHidden_ = false;
  statusBarStyle_ = StatusBarStyle::Default;
  statusBarOrientation_ = InterfaceOrientation::Portrait;
  remoteRegistered_ = false;
  remoteRegistrationError_.reset();
  remoteRegistrationToken_.reset();
}

}  // namespace platform
