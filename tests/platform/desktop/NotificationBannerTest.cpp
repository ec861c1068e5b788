// Notifications in the window under a real display: the banner drawn above the views,
// taking presses before the view tree, answering its buttons, going after 5 s; the badge in
// the title; the permission dialog.

#include <gtest/gtest.h>

#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/FakeInput.h"
#include "platform/desktop/NotificationBanner.h"
#include "platform/desktop/NotificationEvents.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/MainQueue.h"
#include "platform/foundation/Sandbox.h"
#include "platform/notifications/PushDelivery.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform::desktop {
namespace {

using nlohmann::json;

// A native view under the banner that would take every press.
class Taker : public View, public PointerResponder {
 public:
  using View::View;
  // Logs every pointer event the view receives; an empty list shows that a press went to the
  // banner alone.
  void pointerEvent(const PointerEvent& event) override { events.push_back(event); }
  std::vector<PointerEvent> events;
};

class Responses : public UserNotificationCenterDelegate {
 public:
  void didReceiveNotificationResponse(UserNotificationCenter&, const NotificationResponse& r,
                                      std::function<void()> completion) override {
    actions.push_back(r.actionIdentifier);
    // Completes at once, so the centre can finish handling the response without waiting.
    completion();
  }
  std::vector<std::string> actions;
};

class NotificationBannerTest : public ::testing::Test {
 protected:
  // gtk_init_check fails when there is no display, and the suite then stops before any test runs.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // Shared singletons are reset first so no state carries over between tests. The green Taker
  // fills the whole 300 by 300 root view, so any pixel the banner does not cover reads pure green.
  void SetUp() override {
    Application::shared().reset();
    UserNotificationCenter::current().reset();
    window = Window::create(Rect(0, 0, 300, 300));
    root = ViewController::create();
    root->setView(View::create(Rect(0, 0, 300, 300)));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    taker = std::make_shared<Taker>(Rect(0, 0, 300, 300));
    taker->setBackgroundColor(Color::green());
    root->view()->addSubview(taker);
    Application::shared().launch(nullptr);
    auto& center = UserNotificationCenter::current();
    center.setDelegate(responses);
    center.setAuthorizationStatus(kNotificationAuthorizationAuthorized);
    // The decline title holds markup on purpose, so the test can check that it is shown as it
    // stands; its destructive option keeps the app in the background when pressed.
    center.setNotificationCategories(
        {{"chat",
          {{"accept", "Accept", kNotificationActionOptionForeground},
           {"decline", "<b>Decline</b>", kNotificationActionOptionDestructive}},
          {},
          0}});
    Application::shared().registerForRemoteNotifications();
    desktop = std::make_unique<DesktopWindow>(Size{300, 300}, "Demo");
    banner = std::make_unique<NotificationBanner>(*desktop, "Demo");
    desktop->show();
    // Waits until the GTK widget is mapped and registration has completed, since pushes are only
    // accepted by a registered app.
    ASSERT_TRUE(MainQueue::runUntil(
        [&] {
          return gtk_widget_get_mapped(desktop->widget()) &&
                 Application::shared().isRegisteredForRemoteNotifications();
        },
        30));
    // In the background a push is delivered to the notification list instead of going only to the
    // running app, so the banner has something to show.
    Application::shared().enterBackground();
  }

  void TearDown() override {
    // The banner was built on a reference to *desktop, so it is destroyed first; the singletons
    // are reset last so the next test starts clean.
    banner.reset();
    desktop.reset();
    window.reset();
    root.reset();
    UserNotificationCenter::current().reset();
    Application::shared().reset();
  }

  void push(const std::string& id) {
    // The title carries markup and the category is "chat", so the banner shows the title verbatim
    // together with two buttons.
    ASSERT_TRUE(PushDelivery::push(
        {{"aps", {{"alert", {{"title", "<i>Hi</i>"}, {"body", "Lunch?"}}}, {"category", "chat"}}}},
        id));
  }

  // Captures a settled frame and reads one pixel. The callback takes its own reference so the
  // pixbuf outlives it. A timeout returns -1s, which fail any colour comparison without a crash.
  std::array<int, 3> pixelAt(int x, int y) {
    GdkPixbuf* shot = nullptr;
    desktop->captureWhenSettled(
        [&](GdkPixbuf* p) { shot = p ? GDK_PIXBUF(g_object_ref(p)) : nullptr; });
    EXPECT_TRUE(MainQueue::runUntil([&] { return shot != nullptr; }, 30));
    if (!shot) return {-1, -1, -1};
    // The row offset uses the rowstride, which may be padded beyond width times channels; the
    // first three bytes are red, green and blue.
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    std::array<int, 3> rgb{p[0], p[1], p[2]};
    g_object_unref(shot);
    return rgb;
  }

  // Members are destroyed in reverse order, so the test home declared first outlives everything
  // built inside it.
  ScopedTestHome home;
  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<Taker> taker;
  std::shared_ptr<Responses> responses = std::make_shared<Responses>();
  std::unique_ptr<DesktopWindow> desktop;
  std::unique_ptr<NotificationBanner> banner;
};

TEST_F(NotificationBannerTest, ShowsAboveTheViewsAndItsButtonAnswersBeforeTheViewTree) {
  // Null before any push means no banner is shown.
  EXPECT_TRUE(NotificationBanner::describeShown().is_null());
  push("n1");
  json shown = NotificationBanner::describeShown();
  ASSERT_TRUE(shown.is_object());
  EXPECT_EQ(shown["title"], "<i>Hi</i>");
  EXPECT_EQ(shown["body"], "Lunch?");
  ASSERT_EQ(shown["buttons"].size(), 2u);
  EXPECT_EQ(shown["buttons"][1]["title"], "<b>Decline</b>");
  // Drawn over the green view; the view shows beside it.
  auto frame = shown["frame"];
  // The probe sits at the banner's horizontal middle, 20 below its top; a frame starting at x 10
  // with width 280 and top 8 gives (150, 28).
  int cx = frame[0].get<int>() + frame[2].get<int>() / 2, cy = frame[1].get<int>() + 20;
  EXPECT_NE(pixelAt(cx, cy), (std::array<int, 3>{0, 255, 0}));
  // (150, 290) is near the bottom of the 300-high window and outside the banner, so it still shows
  // the green view.
  EXPECT_EQ(pixelAt(150, 290), (std::array<int, 3>{0, 255, 0}));

  auto button = shown["buttons"][1]["frame"];
  // The centre of the Decline button's frame, clicked with a move, a press and a release as a real
  // click would send.
  double x = button[0].get<double>() + button[2].get<double>() / 2;
  double y = button[1].get<double>() + button[3].get<double>() / 2;
  for (auto action : {FakeButton::Move, FakeButton::Press, FakeButton::Release})
    ASSERT_FALSE(fakePointer(desktop->content(), x, y, action));
  // The response arrives on the main queue, so the test waits for it.
  ASSERT_TRUE(MainQueue::runUntil([&] { return !responses->actions.empty(); }, 30));
  EXPECT_EQ(responses->actions, std::vector<std::string>{"decline"});
  EXPECT_TRUE(NotificationBanner::describeShown().is_null());
  // Answering a button clears both the banner and the delivered notification.
  EXPECT_TRUE(UserNotificationCenter::current().deliveredNotifications().empty());
  // A destructive button stays in the background; the press went to nobody else.
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Background);
  // Draining the queue first means any press that was late to reach the Taker would show up here.
  MainQueue::runUntilIdle();
  EXPECT_TRUE(taker->events.empty());
  // Outside the banner, presses reach the views again.
  for (auto action : {FakeButton::Move, FakeButton::Press, FakeButton::Release})
    ASSERT_FALSE(fakePointer(desktop->content(), 150, 250, action));
  EXPECT_TRUE(MainQueue::runUntil([&] { return !taker->events.empty(); }, 30));
}

TEST_F(NotificationBannerTest, GoesAfterFiveSecondsAndTheTitleShowsTheBadge) {
  // With a manual clock, time moves only through advance: at kShownSeconds - 0.1 the banner is
  // still shown, and at kShownSeconds + 0.1 it has gone.
  ScopedManualClock clock;
  push("n2");
  clock.advance(NotificationBanner::kShownSeconds - 0.1);
  MainQueue::runUntilIdle();
  EXPECT_TRUE(NotificationBanner::describeShown().is_object());
  clock.advance(0.2);
  MainQueue::runUntilIdle();
  EXPECT_TRUE(NotificationBanner::describeShown().is_null());
  // Still delivered: the list keeps what the banner no longer shows.
  EXPECT_EQ(UserNotificationCenter::current().deliveredNotifications().size(), 1u);
  // Removed elsewhere (opened through the socket, cleared by the app): the banner goes too.
  push("n3");
  // Removing the delivered notification takes its banner away as well; the removal shows up on a
  // later turn of the queue.
  UserNotificationCenter::current().removeDeliveredNotifications({"n3"});
  EXPECT_TRUE(
      MainQueue::runUntil([&] { return NotificationBanner::describeShown().is_null(); }, 30));

  auto title = [&] { return std::string(gtk_window_get_title(GTK_WINDOW(desktop->widget()))); };
  // A badge of 4 appears as "Demo (4)" in the title; a badge of 0 leaves the bare title.
  Application::shared().setApplicationIconBadgeNumber(4);
  EXPECT_TRUE(MainQueue::runUntil([&] { return title() == "Demo (4)"; }, 30)) << title();
  Application::shared().setApplicationIconBadgeNumber(0);
  EXPECT_TRUE(MainQueue::runUntil([&] { return title() == "Demo"; }, 30)) << title();
}

// Returns the last visible message dialog among the toplevel windows, or null; g_list_free
// releases only the list cells, not the windows.
GtkWidget* shownMessageDialog() {
  GtkWidget* found = nullptr;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next)
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_WIDGET(l->data);
  g_list_free(toplevels);
  return found;
}

TEST_F(NotificationBannerTest, ThePermissionIsAskedWithAPlainTextDialog) {
  auto& center = UserNotificationCenter::current();
  // Each round sets the status back to NotDetermined so requestAuthorization asks again, once to
  // deny and once to allow.
  for (bool allow : {false, true}) {
    SCOPED_TRACE(allow);
    center.setAuthorizationStatus(kNotificationAuthorizationNotDetermined);
    // The app name contains markup so the test can check it is shown as plain text.
    showNotificationPrompts(GTK_WINDOW(desktop->widget()), "<b>Demo</b>");
    std::optional<bool> granted;
    center.requestAuthorization(kNotificationOptionAlert,
                                [&](bool yes, std::optional<std::string>) { granted = yes; });
    ASSERT_TRUE(MainQueue::runUntil([&] { return shownMessageDialog() != nullptr; }, 30));
    GtkWidget* dialog = shownMessageDialog();
    gchar* text = nullptr;
    gboolean markup = TRUE;
    g_object_get(dialog, "text", &text, "use-markup", &markup, nullptr);
    // The name keeps its tags and use-markup is off, so they show up as literal characters.
    EXPECT_EQ(std::string(text), "\u201c<b>Demo</b>\u201d Would Like to Send You Notifications");
    EXPECT_FALSE(markup);
    g_free(text);
    // Looks up the button a response id belongs to and returns its label.
    auto label = [&](int response) {
      return std::string(gtk_button_get_label(
          GTK_BUTTON(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response))));
    };
    EXPECT_EQ(label(GTK_RESPONSE_REJECT), "Don't Allow");
    EXPECT_EQ(label(GTK_RESPONSE_ACCEPT), "Allow");
    // Sends the dialog the response a user's click would produce.
    gtk_dialog_response(GTK_DIALOG(dialog), allow ? GTK_RESPONSE_ACCEPT : GTK_RESPONSE_REJECT);
    ASSERT_TRUE(MainQueue::runUntil([&] { return granted.has_value(); }, 30));
    EXPECT_EQ(*granted, allow);
    EXPECT_EQ(center.authorizationStatus(),
              allow ? kNotificationAuthorizationAuthorized : kNotificationAuthorizationDenied);
    EXPECT_FALSE(shownMessageDialog());
  }
  // Answered elsewhere (the control socket), the question takes its dialog with it.
  center.setAuthorizationStatus(kNotificationAuthorizationNotDetermined);
  center.requestAuthorization(0, [](bool, std::optional<std::string>) {});
  ASSERT_TRUE(MainQueue::runUntil([&] { return shownMessageDialog() != nullptr; }, 30));
  // answerAuthorization returns true because a question was pending, and the dialog is gone
  // straight away, with no turn of the queue.
  EXPECT_TRUE(center.answerAuthorization(true));
  EXPECT_FALSE(shownMessageDialog());
  // Lets the queued completion run before TearDown resets the centre.
  MainQueue::runUntilIdle();
}

}  // namespace
}  // namespace platform::desktop
