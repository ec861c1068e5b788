/*
 * Checks the shared device, locale, keyboard, scroll view and settings objects through their
 * public calls. Each test records what notifications, observers and delegates report and compares
 * it with an expected sequence. Several tests reset Application, Keyboard, URLCache or
 * HTTPCookieStorage at the start and again at the end, so state does not carry into other tests in
 * the same process. The keyboard test moves time with a manual clock and drains the main queue, so
 * its "did" notifications appear only after both steps.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Device.h"
#include "platform/ui/HTTPCookieStorage.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/Locale.h"
#include "platform/ui/Screen.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/URLCache.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using ::testing::ElementsAre;

TEST(DeviceTest, ProfileDrivesDeviceAndScreen) {
  // After the reset the default profile gives a 375x667-point screen at scale 2.
  Application::shared().reset();
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 375, 667));
  EXPECT_EQ(Screen::main().scale(), 2);
  DeviceProfile tablet;
  tablet.model = "iPad";
  tablet.userInterfaceIdiom = UserInterfaceIdiom::Pad;
  tablet.screenSize = {768, 1024};
  Device::current().setProfile(tablet);
  EXPECT_EQ(Device::current().model(), "iPad");
  // A landscape status bar orientation swaps the screen's sides, so the 768x1024 tablet profile
  // reports 1024x768 bounds.
  Application::shared().setStatusBarOrientation(InterfaceOrientation::LandscapeLeft);
  EXPECT_EQ(Screen::main().bounds(), Rect(0, 0, 1024, 768));
  // A default-constructed profile and a second reset put the shared objects back, so the tests
  // that follow start from the same state.
  Device::current().setProfile({});
  Application::shared().reset();
}

TEST(DeviceTest, VersionComparison) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // Components compare as numbers, not text, so 13.10 is above 13.4. Missing components act as
  // zero, so 13 equals 13.0.0 while 14.0.1 is above 14.
  for (const Case& c : {Case{"13.4", "13.4", 0}, Case{"13.10", "13.4", 1}, Case{"13", "13.0.0", 0},
                        Case{"12.2", "13.4", -1}, Case{"14.0.1", "14", 1}}) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(Device::compareVersions(c.a, c.b), c.expected);
  }
}

TEST(LocaleTest, ChangePostsOnce) {
  int posts = 0;
  auto token =
      observe(kCurrentLocaleDidChangeNotification, nullptr, [&](const Notification&) { ++posts; });
  std::string before = Locale::currentLocaleIdentifier();
  Locale::setCurrentLocaleIdentifier("fr_FR");
  // Setting the identifier it already has posts nothing, so two identical calls yield one
  // notification.
  Locale::setCurrentLocaleIdentifier("fr_FR");
  EXPECT_EQ(Locale::currentLocaleIdentifier(), "fr_FR");
  EXPECT_EQ(posts, 1);
  // The identifier read before the test is put back for later tests.
  Locale::setCurrentLocaleIdentifier(before);
}

TEST(KeyboardTest, WillNotificationsNowDidOnesAfterTheAnimation) {
  // Time moves only through clock.advance, so the keyboard animation ends exactly when the test
  // says.
  ScopedManualClock clock;
  Keyboard::shared().reset();
  std::vector<std::string> seen;
  std::vector<ObservationToken> tokens;
  for (const char* name : {kKeyboardWillShowNotification, kKeyboardDidShowNotification,
                           kKeyboardWillHideNotification, kKeyboardDidHideNotification}) {
    tokens.push_back(observe(name, nullptr, [&](const Notification& n) {
      // Each entry is the notification name and the y of the keyboard's end frame, written as its
      // JSON dump.
      seen.push_back(n.name + " " + n.userInfo[kKeyboardFrameEndUserInfoKey]["y"].dump());
    }));
  }
  // Web content's accessory bar (44 points) stands on the 200-point keyboard.
  Keyboard::shared().show(200, 0.25);
  // Only the "will" notification posts at once. 423 is the 667-point screen height minus the
  // 200-point keyboard and the 44-point bar.
  EXPECT_THAT(seen, ElementsAre("UIKeyboardWillShowNotification 423.0"));
  EXPECT_TRUE(Keyboard::shared().isVisible());
  // Advancing past the 0.25-second animation and then draining the main queue lets the "did show"
  // notification post.
  clock.advance(0.25);
  MainQueue::runUntilIdle();
  Keyboard::shared().show(200, 0.25);  // already there: nothing
  // A zero-duration hide still delivers its "did" notification by the time the queue drains. The
  // hidden frame's y is the screen's bottom, 667.
  Keyboard::shared().hide(0);
  MainQueue::runUntilIdle();
  EXPECT_THAT(
      seen,
      ElementsAre("UIKeyboardWillShowNotification 423.0", "UIKeyboardDidShowNotification 423.0",
                  "UIKeyboardWillHideNotification 667.0", "UIKeyboardDidHideNotification 667.0"));
  Keyboard::shared().reset();
}

// Records each delegate callback as a string in call order, and answers the scroll-to-top question
// with allowTop.
class ScrollRecorder : public ScrollViewDelegate {
 public:
  std::vector<std::string> calls;
  bool allowTop = true;
  void scrollViewDidScroll(ScrollView& s) override {
    calls.push_back("scroll " + std::to_string(int(s.contentOffset().y)));
  }
  void scrollViewWillBeginDragging(ScrollView&) override { calls.push_back("begin"); }
  void scrollViewDidEndDragging(ScrollView&, bool d) override {
    // The flag says whether deceleration follows the drag, which decides the recorded word.
    calls.push_back(d ? "end decelerating" : "end");
  }
  void scrollViewDidEndDecelerating(ScrollView&) override { calls.push_back("stopped"); }
  bool scrollViewShouldScrollToTop(ScrollView&) override { return allowTop; }
};

TEST(ScrollViewTest, DragsBounceBackAndDelegateIsWeak) {
  auto scroll = ScrollView::create({0, 0, 100, 100});
  // A 300-point content height in a 100-point frame leaves 200 as the largest resting offset.
  scroll->setContentSize({100, 300});
  // Never keeps the adjusted inset at zero, so offsets are not shifted by a safe area.
  scroll->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::Never);
  auto recorder = std::make_shared<ScrollRecorder>();
  scroll->setDelegate(recorder);
  scroll->dragTo({0, 50});
  scroll->dragTo({0, 250});  // past the end: springs back to 200
  // A drag that ends past the end reports deceleration, then a scroll back to 200 and the end of
  // deceleration.
  EXPECT_THAT(recorder->calls, ElementsAre("begin", "scroll 50", "end", "begin", "scroll 250",
                                           "end decelerating", "scroll 200", "stopped"));
  scroll->setBounces(false);
  // With bouncing off, an overscroll to -40 is clamped to 0.
  scroll->dragTo({0, -40});
  EXPECT_EQ(scroll->contentOffset().y, 0);
  scroll->setScrollEnabled(false);
  // With scrolling disabled, the drag leaves the offset where it was.
  scroll->dragTo({0, 60});
  EXPECT_EQ(scroll->contentOffset().y, 0);
  // The view holds the delegate weakly, so once the only shared_ptr is gone it has no delegate to
  // call but still moves.
  recorder.reset();
  scroll->setContentOffset({0, 10});  // the delegate is gone: nothing to call
  EXPECT_EQ(scroll->contentOffset().y, 10);
}

TEST(ScrollViewTest, StatusBarTapScrollsToTopUnlessTheDelegateDeclines) {
  Application::shared().reset();
  auto window = Window::create();
  window->makeKeyAndVisible();
  auto scroll = ScrollView::create({0, 0, 375, 667});
  scroll->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::Never);
  scroll->setContentSize({375, 2000});
  scroll->setContentOffset({0, 500});
  auto recorder = std::make_shared<ScrollRecorder>();
  recorder->allowTop = false;
  scroll->setDelegate(recorder);
  window->addSubview(scroll);
  // The delegate declines, so the 500-point offset stays.
  Application::shared().tapStatusBar();
  EXPECT_EQ(scroll->contentOffset().y, 500);
  recorder->allowTop = true;
  Application::shared().tapStatusBar();
  EXPECT_EQ(scroll->contentOffset().y, 0);
  // The adjusted inset includes the window's safe area under automatic adjustment.
  scroll->setContentInsetAdjustmentBehavior(ContentInsetAdjustmentBehavior::Automatic);
  // With this window, that safe area gives a top inset of 20 points.
  EXPECT_EQ(scroll->adjustedContentInset().top, 20);
}

TEST(SharedSettingsTest, CacheAndCookieObserversSeeChanges) {
  URLCache::reset();
  HTTPCookieStorage::shared().reset();
  std::vector<std::string> seen;
  // The observer is registered on the class. Each entry prints the event's enum value, then the
  // cache's memory capacity and disk path.
  URLCache::addObserver([&](URLCache& cache, URLCache::Event e) {
    seen.push_back(std::to_string(int(e)) + " " + std::to_string(cache.memoryCapacity()) + " " +
                   cache.diskPath());
  });
  // 8388608 bytes is 8 MiB of memory and 33554432 is 32 MiB of disk.
  auto cache = std::make_shared<URLCache>(8388608, 33554432, "nsurlcache");
  cache->removeAllCachedResponses();  // not shared yet: nobody hears
  URLCache::setShared(cache);
  URLCache::shared()->removeAllCachedResponses();
  // The two entries follow setShared and the removal on the shared cache, in that order.
  EXPECT_THAT(seen, ElementsAre("0 8388608 nsurlcache", "2 8388608 nsurlcache"));
  // The count includes the removal made before sharing, which no observer heard.
  EXPECT_EQ(cache->removeAllCount(), 2u);

  std::vector<HTTPCookieAcceptPolicy> policies;
  HTTPCookieStorage::shared().addObserver([&](HTTPCookieAcceptPolicy p) { policies.push_back(p); });
  // After the reset this is the starting policy, and the observer has received nothing yet.
  EXPECT_EQ(HTTPCookieStorage::shared().cookieAcceptPolicy(),
            HTTPCookieAcceptPolicy::OnlyFromMainDocumentDomain);
  HTTPCookieStorage::shared().setCookieAcceptPolicy(HTTPCookieAcceptPolicy::Always);
  // Only the change is reported, once.
  EXPECT_THAT(policies, ElementsAre(HTTPCookieAcceptPolicy::Always));
  URLCache::reset();
  HTTPCookieStorage::shared().reset();
}

}  // namespace
}  // namespace platform
