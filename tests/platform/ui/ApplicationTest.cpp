/*
 * Tests the shared Application: life cycle transitions, memory warnings, background tasks and
 * their time limit, opening URLs, and status bar state. Recorder writes every delegate hook and
 * every application notification into one list, each with the state seen at that moment. That list
 * lets a test check both the order of transitions and whether each hook comes before its
 * notification. The fixture resets Application::shared before and after each test. Tests that
 * depend on time use ScopedManualClock, so time moves only when the test advances it, and they run
 * MainQueue::runUntilIdle to let expiry handlers run.
 */
#include "platform/ui/Application.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

// Records delegate hooks and notifications in one stream, with the state seen at each.
class Recorder : public ApplicationDelegate {
 public:
  std::vector<std::string> events;

  // Observes the seven notifications posted by the shared application and holds the observation
  // tokens in tokens_ alongside the recorder.
  Recorder() {
    for (const char* name :
         {kApplicationDidFinishLaunchingNotification, kApplicationWillResignActiveNotification,
          kApplicationDidEnterBackgroundNotification, kApplicationWillEnterForegroundNotification,
          kApplicationDidBecomeActiveNotification, kApplicationWillTerminateNotification,
          kApplicationDidReceiveMemoryWarningNotification}) {
      // Stores the notification's name followed by the state suffix, as in
      // "UIApplicationDidBecomeActiveNotification [active]".
      tokens_.push_back(observe(name, &Application::shared(), [this](const Notification& n) {
        events.push_back(n.name + state());
      }));
    }
  }
  bool didFinishLaunchingWithOptions(Application&, const nlohmann::json&) override {
    events.push_back("launch" + state());
    return true;
  }
  void applicationWillResignActive(Application&) override { events.push_back("resign" + state()); }
  void applicationDidEnterBackground(Application&) override {
    events.push_back("background" + state());
  }
  void applicationWillEnterForeground(Application&) override {
    events.push_back("foreground" + state());
  }
  void applicationDidBecomeActive(Application&) override { events.push_back("active" + state()); }
  void applicationWillTerminate(Application&) override { events.push_back("terminate" + state()); }
  // No state is added here, so a memory warning shows as plain "memory".
  void applicationDidReceiveMemoryWarning(Application&) override { events.push_back("memory"); }
  bool openURL(Application&, const std::string& url, const nlohmann::json& options) override {
    events.push_back("open " + url + " " + options.dump());
    return true;
  }

 private:
  // Returns a suffix naming the current state, or an empty string for a value outside the three
  // handled cases.
  static std::string state() {
    switch (Application::shared().applicationState()) {
      case ApplicationState::Active:
        return " [active]";
      case ApplicationState::Inactive:
        return " [inactive]";
      case ApplicationState::Background:
        return " [background]";
    }
    return "";
  }
  std::vector<ObservationToken> tokens_;
};

class ApplicationTest : public ::testing::Test {
 protected:
  void SetUp() override { Application::shared().reset(); }
  void TearDown() override { Application::shared().reset(); }
  // Bound when the fixture is built; the same object is reset in SetUp and TearDown.
  Application& app = Application::shared();
};

TEST_F(ApplicationTest, LifeCycleDriversPlayThePlatformsOrder) {
  auto recorder = std::make_shared<Recorder>();
  // Launching calls the delegate hook before its notification, first while Inactive, then again
  // once Active.
  EXPECT_TRUE(app.launch(recorder));
  EXPECT_THAT(
      recorder->events,
      ElementsAre("launch [inactive]", "UIApplicationDidFinishLaunchingNotification [inactive]",
                  "active [active]", "UIApplicationDidBecomeActiveNotification [active]"));
  recorder->events.clear();

  app.enterBackground();
  app.enterBackground();  // already there: nothing
  // From Background, entering the foreground passes through Inactive and then goes on to Active,
  // which gives four events.
  app.enterForeground();
  app.resignActive();
  app.becomeActive();
  // Terminating from Active first resigns and enters the background, so the terminate hook and its
  // notification see Background.
  app.terminate();
  EXPECT_THAT(
      recorder->events,
      ElementsAre(
          "resign [inactive]", "UIApplicationWillResignActiveNotification [inactive]",
          "background [background]", "UIApplicationDidEnterBackgroundNotification [background]",
          "foreground [inactive]", "UIApplicationWillEnterForegroundNotification [inactive]",
          "active [active]", "UIApplicationDidBecomeActiveNotification [active]",
          "resign [inactive]", "UIApplicationWillResignActiveNotification [inactive]",
          "active [active]", "UIApplicationDidBecomeActiveNotification [active]",
          "resign [inactive]", "UIApplicationWillResignActiveNotification [inactive]",
          "background [background]", "UIApplicationDidEnterBackgroundNotification [background]",
          "terminate [background]", "UIApplicationWillTerminateNotification [background]"));
}

TEST_F(ApplicationTest, MemoryWarningReachesDelegateObserversAndControllers) {
  // Counts how often it is told of a memory warning.
  struct Controller : ViewController {
    int warnings = 0;
    void didReceiveMemoryWarning() override { ++warnings; }
  };
  auto recorder = std::make_shared<Recorder>();
  app.launch(recorder);
  recorder->events.clear();
  auto window = Window::create();
  auto root = std::make_shared<Controller>();
  auto presented = std::make_shared<Controller>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  // The presented controller is told of the warning as well as the root, one warning each.
  root->presentViewController(presented, false);
  app.receiveMemoryWarning();
  EXPECT_THAT(recorder->events,
              ElementsAre("memory", "UIApplicationDidReceiveMemoryWarningNotification [active]"));
  EXPECT_EQ(root->warnings, 1);
  EXPECT_EQ(presented->warnings, 1);
}

TEST_F(ApplicationTest, BackgroundTasksExpireOnceAndEndOnce) {
  ScopedManualClock clock;
  app.launch(nullptr);
  // Before entering the background, the remaining time is the fixed foreground value.
  EXPECT_EQ(app.backgroundTimeRemaining(), Application::kBackgroundTimeRemainingForeground);

  int expiries = 0;
  BackgroundTaskIdentifier ended = 0;
  BackgroundTaskIdentifier id = 0;
  // The handler reads id by reference, so the id assigned here is the one it ends.
  id = app.beginBackgroundTask([&] {
    ++expiries;
    app.endBackgroundTask(id);
    ended = id;
  });
  int lingeringExpiries = 0;
  // This handler never ends its task, so the task stays active after it expires.
  auto lingering = app.beginBackgroundTask("lingering", [&] { ++lingeringExpiries; });
  EXPECT_NE(id, kBackgroundTaskInvalid);
  EXPECT_NE(id, lingering);

  app.enterBackground();
  clock.advance(100);
  // Once in the background, time counts down from the allowance: after 100 on the clock, the
  // allowance less 100 remains.
  EXPECT_DOUBLE_EQ(app.backgroundTimeRemaining(), Application::kBackgroundTimeAllowance - 100);
  // A further full allowance passes the deadline. The expiry handlers run from the main queue, so
  // it is run until idle before the counts are checked.
  clock.advance(Application::kBackgroundTimeAllowance);
  MainQueue::runUntilIdle();
  EXPECT_EQ(expiries, 1);
  EXPECT_EQ(ended, id);
  EXPECT_EQ(lingeringExpiries, 1);
  EXPECT_EQ(app.backgroundTimeRemaining(), 0);
  // Only the lingering task is left; the first task ended itself in its handler.
  EXPECT_EQ(app.activeBackgroundTaskCount(), 1u);

  app.expireBackgroundTasks();  // each handler runs once only
  EXPECT_EQ(expiries, 1);
  EXPECT_EQ(lingeringExpiries, 1);

  LogCapture logs(true);
  app.endBackgroundTask(lingering);
  app.endBackgroundTask(lingering);  // a second end changes nothing
  EXPECT_EQ(app.activeBackgroundTaskCount(), 0u);
  // One line is logged in all for the two ends.
  EXPECT_EQ(logs.lines().size(), 1u);
}

TEST_F(ApplicationTest, BackgroundTimeDoesNotRunOutAfterReturningToTheForeground) {
  ScopedManualClock clock;
  app.launch(nullptr);
  int expiries = 0;
  app.beginBackgroundTask([&] { ++expiries; });
  app.enterBackground();
  // Returning to the foreground before the deadline stops the countdown, so even twice the
  // allowance later no handler runs.
  app.enterForeground();
  clock.advance(Application::kBackgroundTimeAllowance * 2);
  MainQueue::runUntilIdle();
  EXPECT_EQ(expiries, 0);
}

TEST_F(ApplicationTest, OpenURLRecordsAndAnswersOnALaterTurn) {
  struct Case {
    std::string url;
    bool canOpen;
  };
  // http(s) and tel can be opened, with the scheme matched regardless of case. An unlisted custom
  // scheme, a URL with no scheme and an empty scheme cannot.
  for (const Case& c : std::vector<Case>{{"https://example.org/a", true},
                                         {"TEL:+123", true},
                                         {"myapp://x", false},
                                         {"no-scheme", false},
                                         {":x", false}}) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(app.canOpenURL(c.url), c.canOpen);
  }
  std::optional<bool> answer;
  // The completion runs on a later main queue turn with false, because myapp is not yet openable.
  // The URL and its options are still recorded.
  app.openURL("myapp://x", {{kApplicationOpenURLOptionUniversalLinksOnly, false}},
              [&](bool ok) { answer = ok; });
  EXPECT_FALSE(answer.has_value());
  MainQueue::runUntilIdle();
  EXPECT_EQ(answer, false);
  app.setOpenableSchemes({"myapp"});
  // Once myapp is openable, a call with no completion is still recorded, which makes two entries.
  app.openURL("myapp://y");
  ASSERT_EQ(app.openedURLs().size(), 2u);
  EXPECT_EQ(app.openedURLs()[0].url, "myapp://x");
  EXPECT_EQ(app.openedURLs()[0].options[kApplicationOpenURLOptionUniversalLinksOnly], false);
  EXPECT_TRUE(app.canOpenURL("myapp://y"));
}

TEST_F(ApplicationTest, IncomingURLGoesToTheDelegate) {
  // With no delegate, an incoming URL is not handled.
  EXPECT_FALSE(app.deliverOpenURL("myapp://a"));  // no delegate
  auto recorder = std::make_shared<Recorder>();
  app.launch(recorder);
  recorder->events.clear();
  EXPECT_TRUE(
      app.deliverOpenURL("myapp://a", {{kApplicationOpenURLOptionsSourceApplicationKey, "x"}}));
  EXPECT_THAT(
      recorder->events,
      ElementsAre("open myapp://a {\"UIApplicationOpenURLOptionsSourceApplicationKey\":\"x\"}"));
}

TEST_F(ApplicationTest, StatusBarStateAndNotifications) {
  std::vector<std::string> seen;
  // A null sender observes the notification from any sender.
  auto t1 =
      observe(kApplicationStatusBarHiddenDidChangeNotification, nullptr,
              [&](const Notification& n) { seen.push_back("hidden " + n.userInfo["new"].dump()); });
  auto t2 =
      observe(kApplicationDidChangeStatusBarFrameNotification, nullptr, [&](const Notification& n) {
        seen.push_back("frame " + n.userInfo["frame"]["height"].dump());
      });
  EXPECT_EQ(app.statusBarFrame(), Rect(0, 0, 375, 20));
  app.setStatusBarHidden(true);
  // Each real change posts the hidden notification and then the frame notification, and the
  // unchanged second call posts neither, which gives four entries. The frame height goes from 20
  // to 0 and back.
  app.setStatusBarHidden(true);  // unchanged: nothing posted
  EXPECT_EQ(app.statusBarFrame(), Rect());
  app.setStatusBarHidden(false);
  EXPECT_THAT(seen, ElementsAre("hidden true", "frame 0.0", "hidden false", "frame 20.0"));
  app.setStatusBarStyle(StatusBarStyle::LightContent);
  EXPECT_EQ(app.statusBarStyle(), StatusBarStyle::LightContent);
  app.setApplicationIconBadgeNumber(3);
  EXPECT_EQ(app.applicationIconBadgeNumber(), 3);
}

// A controller with fixed status bar answers.
class BarController : public ViewController {
 public:
  bool hides = false;
  bool captures = false;
  std::shared_ptr<ViewController> child;
  bool prefersStatusBarHidden() const override { return hides; }
  bool modalPresentationCapturesStatusBarAppearance() const override { return captures; }
  std::shared_ptr<ViewController> childViewControllerForStatusBarHidden() const override {
    return child;
  }
};

// The topmost presented controller that captures the status bar answers for it (through a
// child when it names one); one that does not capture leaves the answer to those under it.
TEST_F(ApplicationTest, APresentedControllerAnswersForTheStatusBar) {
  auto window = Window::create(Rect(0, 0, 375, 667));
  auto root = std::make_shared<BarController>();
  window->setRootViewController(root);
  window->makeKeyAndVisible();
  root->setNeedsStatusBarAppearanceUpdate();
  EXPECT_FALSE(app.isStatusBarHidden());

  auto alert = std::make_shared<BarController>();
  alert->hides = true;  // not capturing: asked of nobody
  ASSERT_TRUE(root->presentViewController(alert, false));
  // The alert hides the bar but does not capture it, so the root still answers: shown.
  alert->setNeedsStatusBarAppearanceUpdate();
  EXPECT_FALSE(app.isStatusBarHidden());
  alert->dismissViewController(false);

  auto picker = std::make_shared<BarController>();
  picker->captures = true;
  picker->hides = true;
  ASSERT_TRUE(root->presentViewController(picker, false));
  picker->setNeedsStatusBarAppearanceUpdate();
  // A capturing presented controller answers for the bar, hiding it.
  EXPECT_TRUE(app.isStatusBarHidden());
  auto shown = std::make_shared<BarController>();
  picker->child = shown;  // the child answers in its place
  picker->setNeedsStatusBarAppearanceUpdate();
  EXPECT_FALSE(app.isStatusBarHidden());
  picker->child = nullptr;
  picker->setNeedsStatusBarAppearanceUpdate();
  // With the child gone, the picker answers itself again.
  EXPECT_TRUE(app.isStatusBarHidden());
  // Dismissed, the root answers again.
  picker->dismissViewController(false);
  EXPECT_FALSE(app.isStatusBarHidden());
  MainQueue::runUntilIdle();
}

TEST_F(ApplicationTest, MainRefusesAnUnregisteredDelegateClass) {
  LogCapture logs(true);
  // An unregistered delegate class name makes main return 1 and log one line.
  EXPECT_EQ(Application::main("NoSuchDelegate"), 1);
  EXPECT_EQ(logs.lines().size(), 1u);
}

}  // namespace
}  // namespace platform
