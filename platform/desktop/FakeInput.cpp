// Kept apart: the X11 headers define macros (None, Bool, Status) that clash with C++ names.
#include "platform/desktop/FakeInput.h"

#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include <cmath>
#include <cstdlib>

namespace platform::desktop {

// Converts widget coordinates to screen pixels as (window origin + widget offset in its toplevel +
// point) times the scale factor. For example, origin (100, 50), widget at (0, 30), point (10, 20)
// and scale 2 give (220, 200).
std::optional<std::string> fakePointer(GtkWidget* widget, double x, double y, FakeButton action,
                                       unsigned button) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  if (!GDK_IS_X11_DISPLAY(display)) return "pointer input needs an X11 display";
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget);
  GdkWindow* window = gtk_widget_get_window(toplevel);
  // Checked before any X call, so an unmapped widget fails with a reason instead of sending input
  // to a stale position.
  if (!window || !gtk_widget_get_mapped(widget)) return "the window is not on screen";
  Display* xdisplay = gdk_x11_display_get_xdisplay(display);
  int event = 0, error = 0, major = 0, minor = 0;
  if (!XTestQueryExtension(xdisplay, &event, &error, &major, &minor))
    return "the display has no test extension";
  int ox = 0, oy = 0, wx = 0, wy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  gtk_widget_translate_coordinates(widget, toplevel, 0, 0, &wx, &wy);
  int scale = gtk_widget_get_scale_factor(toplevel);
  int rx = static_cast<int>(std::lround((ox + wx + x) * scale));
  int ry = static_cast<int>(std::lround((oy + wy + y) * scale));
  // Screen -1 is XTest's current screen. Motion is always sent first, so a press or release lands
  // at the point and not wherever the pointer was.
  XTestFakeMotionEvent(xdisplay, -1, rx, ry, CurrentTime);
  if (action != FakeButton::Move)
    XTestFakeButtonEvent(xdisplay, button, action == FakeButton::Press ? True : False, CurrentTime);
  // Sends the queued requests now rather than when Xlib next flushes.
  XFlush(xdisplay);
  return std::nullopt;
}

std::optional<std::string> fakeScroll(GtkWidget* widget, double x, double y, int dx, int dy) {
  // Moves the pointer first so the wheel steps go to the widget at (x, y); any failure reason from
  // fakePointer is passed back unchanged.
  if (auto problem = fakePointer(widget, x, y, FakeButton::Move)) return problem;
  Display* xdisplay = gdk_x11_display_get_xdisplay(gtk_widget_get_display(widget));
  // Wheel buttons: 4 up, 5 down, 6 left, 7 right; one press and release per step.
  auto turn = [xdisplay](int steps, unsigned negative, unsigned positive) {
    // The sign picks the button and the magnitude counts the steps: dy = -2 sends two press and
    // release pairs of button 4.
    for (int i = 0; i < std::abs(steps); i++) {
      unsigned button = steps < 0 ? negative : positive;
      XTestFakeButtonEvent(xdisplay, button, True, CurrentTime);
      XTestFakeButtonEvent(xdisplay, button, False, CurrentTime);
    }
  };
  // Vertical steps are all sent before horizontal ones.
  turn(dy, 4, 5);
  turn(dx, 6, 7);
  XFlush(xdisplay);
  return std::nullopt;
}

}  // namespace platform::desktop
