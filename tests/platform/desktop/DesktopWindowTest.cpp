// The desktop window under a real display (xvfb-run): what it paints, where presses go,
// alerts as dialogs and the life cycle following the window.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "platform/desktop/DesktopWindow.h"
#include "platform/desktop/FakeInput.h"
#include "platform/foundation/MainQueue.h"
#include "platform/ui/AlertController.h"
#include "platform/ui/Application.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"

namespace platform::desktop {
namespace {

using nlohmann::json;

// A native view that records the pointer events it gets.
class Recorder : public View, public PointerResponder {
 public:
  using View::View;
  void pointerEvent(const PointerEvent& event) override { events.push_back(event); }
  void scrollEvent(const ScrollEvent& event) override { scrolls.push_back(event); }
  std::vector<PointerEvent> events;
  std::vector<ScrollEvent> scrolls;
};

// A container that answers nothing for its top-left corner, as a page layer does when the
// map under a point refuses it.
class Layer : public View {
 public:
  using View::View;
  std::shared_ptr<View> hitTest(Point p) override {
    return Rect(0, 0, 20, 20).contains(p) ? nullptr : View::hitTest(p);
  }
};

class DesktopWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }

  // 200 x 200: a red view under a transparent page (whose only content is a blue bar at
  // the bottom), a green responder above the page at the top right, a refusing view at
  // the top left.
  void SetUp() override {
    Application::shared().reset();
    AlertController::resetRegistry();
    window = Window::create(Rect(0, 0, 200, 200));
    root = ViewController::create();
    root->setView(std::make_shared<Layer>(Rect(0, 0, 200, 200)));
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    Application::shared().launch(nullptr);
    auto view = root->view();
    red = View::create(Rect(0, 0, 200, 100));
    red->setBackgroundColor(Color::red());
    view->addSubview(red);
    web = WebView::create(Rect(0, 0, 200, 200), WebViewConfiguration::create());
    web->setPageBackgroundColor(Color::clear());
    view->addSubview(web);
    green = std::make_shared<Recorder>(Rect(150, 0, 50, 50));
    green->setBackgroundColor(Color::green());
    view->addSubview(green);
    web->loadHTMLString(
        "<html><body style='margin:0;background:transparent'>"
        "<div style='position:absolute;left:0;top:150px;width:200px;height:50px;"
        "background:#0000ff'></div><script>window.clicks=[];"
        "document.addEventListener('mousedown',e=>clicks.push([e.clientX,e.clientY]));"
        "</script></body></html>",
        std::nullopt);
    desktop = std::make_unique<DesktopWindow>(Size{200, 200}, "test");
    desktop->show();
    ASSERT_TRUE(MainQueue::runUntil(
        [&] { return !web->isLoading() && gtk_widget_get_mapped(desktop->widget()); }, 30));
  }

  void TearDown() override {
    desktop.reset();
    window.reset();
    root.reset();
    Application::shared().reset();
  }

  json evaluate(const std::string& script) {
    std::optional<json> out;
    bool done = false;
    web->evaluateJavaScript(script, [&](std::optional<json> r, std::optional<WebError>) {
      out = r;
      done = true;
    });
    MainQueue::runUntil([&] { return done; }, 30);
    return out.value_or(json());
  }

  void click(double x, double y) {
    for (auto action : {FakeButton::Move, FakeButton::Press, FakeButton::Release})
      ASSERT_FALSE(fakePointer(desktop->content(), x, y, action));
  }

  std::shared_ptr<Window> window;
  std::shared_ptr<ViewController> root;
  std::shared_ptr<View> red;
  std::shared_ptr<WebView> web;
  std::shared_ptr<Recorder> green;
  std::unique_ptr<DesktopWindow> desktop;
};

TEST_F(DesktopWindowTest, PaintsNativeViewsUnderAndAboveTheTransparentPage) {
  GdkPixbuf* shot = nullptr;
  desktop->captureWhenSettled(
      [&](GdkPixbuf* p) { shot = p ? GDK_PIXBUF(g_object_ref(p)) : nullptr; });
  ASSERT_TRUE(MainQueue::runUntil([&] { return shot != nullptr; }, 30));
  auto pixel = [&](int x, int y) {
    const guchar* p = gdk_pixbuf_get_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) +
                      x * gdk_pixbuf_get_n_channels(shot);
    return std::array<int, 3>{p[0], p[1], p[2]};
  };
  struct Case {
    int x, y;
    std::array<int, 3> rgb;
    const char* what;
  } cases[] = {{50, 50, {255, 0, 0}, "red view through the page"},
               {175, 25, {0, 255, 0}, "green view above the page"},
               {50, 175, {0, 0, 255}, "the page's own content"},
               {50, 125, {0, 0, 0}, "nothing anywhere: black"}};
  for (const auto& c : cases) EXPECT_EQ(pixel(c.x, c.y), c.rgb) << c.what;
  g_object_unref(shot);
}

TEST_F(DesktopWindowTest, HitTestRoutesEachPress) {
  struct Case {
    Point p;
    PointerRoute::Target target;
    std::shared_ptr<View> view;
  } cases[] = {{{50, 50}, PointerRoute::Target::Page, web->scrollView()},
               {{160, 10}, PointerRoute::Target::Native, green},
               // The layer refuses: the window itself answers, and no responder takes it.
               {{5, 5}, PointerRoute::Target::Native, window}};
  for (const auto& c : cases) {
    PointerRoute route = routePointer(*window, c.p);
    EXPECT_EQ(route.target, c.target);
    EXPECT_EQ(route.view, c.view);
  }
  window->setHidden(true);
  EXPECT_EQ(routePointer(*window, {50, 50}).target, PointerRoute::Target::Nobody);
  window->setHidden(false);
}

TEST_F(DesktopWindowTest, NativeViewGetsPressMotionAndReleaseInItsOwnCoordinates) {
  ASSERT_FALSE(fakePointer(desktop->content(), 160, 10, FakeButton::Move));
  ASSERT_FALSE(fakePointer(desktop->content(), 160, 10, FakeButton::Press));
  ASSERT_FALSE(fakePointer(desktop->content(), 170, 30, FakeButton::Move));
  ASSERT_FALSE(fakePointer(desktop->content(), 170, 30, FakeButton::Release));
  ASSERT_TRUE(MainQueue::runUntil(
      [&] { return !green->events.empty() && green->events.back().phase == PointerPhase::Ended; },
      30));
  EXPECT_EQ(green->events.front().phase, PointerPhase::Began);
  EXPECT_EQ(green->events.front().location, (Point{10, 10}));
  EXPECT_EQ(green->events.back().location, (Point{20, 30}));
  bool moved = false;
  for (auto& e : green->events) moved |= e.phase == PointerPhase::Moved;
  EXPECT_TRUE(moved);
  // None of it reached the page.
  EXPECT_EQ(evaluate("clicks.length"), 0);
}

TEST_F(DesktopWindowTest, PressesThePageAnswersReachWebKitAndRefusedOnesNobody) {
  click(5, 5);    // refused by the layer: the window answers, nobody takes it
  click(60, 70);  // the page, over the red view under it
  ASSERT_TRUE(MainQueue::runUntil([&] { return evaluate("clicks.length") == 1; }, 30));
  EXPECT_EQ(evaluate("clicks[0]"), json::array({60, 70}));
  EXPECT_TRUE(green->events.empty());
}

TEST_F(DesktopWindowTest, AlertsShowAsPlainTextDialogsAndButtonsRunTheirActions) {
  auto alert = AlertController::create("<b>Title</b>", "50% _off_ %s", AlertControllerStyle::Alert);
  std::string pressed;
  alert->addAction(AlertAction::create("_No", AlertActionStyle::Cancel,
                                       [&](AlertAction& a) { pressed = a.title(); }));
  alert->addAction(AlertAction::create("Yes & <i>", AlertActionStyle::Default,
                                       [&](AlertAction& a) { pressed = a.title(); }));
  root->presentViewController(alert, false);
  desktop->sync();
  auto shown = desktop->alerts().describeTop();
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["title"], "<b>Title</b>");
  EXPECT_EQ((*shown)["message"], "50% _off_ %s");
  EXPECT_EQ((*shown)["buttons"], json::array({"_No", "Yes & <i>"}));
  GtkWidget* dialog = desktop->alerts().topDialog();
  gboolean markup = TRUE;
  g_object_get(dialog, "use-markup", &markup, nullptr);
  EXPECT_FALSE(markup);
  ASSERT_TRUE(desktop->alerts().clickTop("Yes & <i>"));
  EXPECT_EQ(pressed, "Yes & <i>");
  desktop->sync();
  EXPECT_FALSE(desktop->alerts().describeTop());
  EXPECT_TRUE(AlertController::presentedAlerts().empty());
}

// A dialog opens over the window as a toplevel of its own: a capture taken as it opens
// shows it drawn, not the black or stale pixels of a window mapped but not painted yet.
TEST_F(DesktopWindowTest, CaptureShowsAJustOpenedDialogDrawn) {
  auto alert = AlertController::create("Title", "Message", AlertControllerStyle::Alert);
  alert->addAction(AlertAction::create("OK", AlertActionStyle::Default, [](AlertAction&) {}));
  root->presentViewController(alert, false);
  GdkPixbuf* shot = nullptr;
  // The capture's own sync opens the dialog.
  desktop->captureWhenSettled(
      [&](GdkPixbuf* p) { shot = p ? GDK_PIXBUF(g_object_ref(p)) : nullptr; });
  ASSERT_TRUE(MainQueue::runUntil([&] { return shot != nullptr; }, 30));
  GtkWidget* dialog = desktop->alerts().topDialog();
  ASSERT_TRUE(dialog);
  int wx = 0, wy = 0, dx = 0, dy = 0;
  gdk_window_get_origin(gtk_widget_get_window(desktop->widget()), &wx, &wy);
  gdk_window_get_origin(gtk_widget_get_window(dialog), &dx, &dy);
  int dw = gtk_widget_get_allocated_width(dialog), dh = gtk_widget_get_allocated_height(dialog);
  // A point of the dialog's background inside the window, a little in from the corner the
  // dialog and the window share.
  int x = std::max(dx, wx) + 3, y = std::max(dy, wy) + 3;
  ASSERT_LT(x - wx, gdk_pixbuf_get_width(shot));
  ASSERT_LT(y - wy, gdk_pixbuf_get_height(shot));
  ASSERT_LT(x - dx, dw);
  ASSERT_LT(y - dy, dh);
  // The dialog's own drawing of that point.
  cairo_surface_t* own = cairo_image_surface_create(CAIRO_FORMAT_RGB24, dw, dh);
  cairo_t* cr = cairo_create(own);
  gtk_widget_draw(dialog, cr);
  cairo_destroy(cr);
  cairo_surface_flush(own);
  auto* argb = reinterpret_cast<const std::uint32_t*>(
      cairo_image_surface_get_data(own) + (y - dy) * cairo_image_surface_get_stride(own));
  std::uint32_t drawn = argb[x - dx];
  cairo_surface_destroy(own);
  const guchar* p = gdk_pixbuf_get_pixels(shot) + (y - wy) * gdk_pixbuf_get_rowstride(shot) +
                    (x - wx) * gdk_pixbuf_get_n_channels(shot);
  std::array<int, 3> captured{p[0], p[1], p[2]};
  std::array<int, 3> expected{int(drawn >> 16 & 0xff), int(drawn >> 8 & 0xff), int(drawn & 0xff)};
  EXPECT_EQ(captured, expected);
  g_object_unref(shot);
}

// A page can ask for a dialog of any size: texts are cut at a fixed length (in characters),
// and a prompt's text answers what the field shows.
TEST_F(DesktopWindowTest, DialogTextsAreCutAtTheirLength) {
  const std::size_t cap = AlertDialogs::kMaxTextLength;
  std::string accents;
  for (std::size_t i = 0; i < cap + 10; ++i) accents += "\u00e9";
  auto alert = AlertController::create(accents, std::string(2 * 1024 * 1024, 'm'),
                                       AlertControllerStyle::Alert);
  alert->addTextField([](TextField& field) { field.text = std::string(70000, 't'); });
  std::string answered;
  alert->addAction(AlertAction::create("OK", AlertActionStyle::Default, [&](AlertAction&) {
    answered = alert->textFields()[0]->text;
  }));
  root->presentViewController(alert, false);
  desktop->sync();
  auto shown = desktop->alerts().describeTop();
  ASSERT_TRUE(shown);
  EXPECT_EQ((*shown)["title"], accents.substr(0, 2 * cap) + "\u2026");
  EXPECT_EQ((*shown)["message"], std::string(cap, 'm') + "\u2026");
  EXPECT_EQ((*shown)["textFields"][0], std::string(cap, 't'));
  ASSERT_TRUE(desktop->alerts().clickTop("OK"));
  EXPECT_EQ(answered, std::string(cap, 't'));
  EXPECT_EQ(AlertDialogs::capped("short", true), "short");
}

TEST_F(DesktopWindowTest, LifeCycleFollowsTheWindow) {
  auto state = [&](GdkWindowState changed, GdkWindowState now) {
    GdkEvent* event = gdk_event_new(GDK_WINDOW_STATE);
    event->window_state.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(desktop->widget())));
    event->window_state.changed_mask = changed;
    event->window_state.new_window_state = now;
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  state(GDK_WINDOW_STATE_ICONIFIED, GDK_WINDOW_STATE_ICONIFIED);
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Background);
  state(GDK_WINDOW_STATE_ICONIFIED, GdkWindowState(0));
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
  // A change of another kind (maximised) leaves the state alone.
  state(GDK_WINDOW_STATE_MAXIMIZED, GDK_WINDOW_STATE_MAXIMIZED);
  EXPECT_EQ(Application::shared().applicationState(), ApplicationState::Active);
}

}  // namespace
}  // namespace platform::desktop
