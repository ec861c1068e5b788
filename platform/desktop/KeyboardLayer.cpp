/*
 * Puts a drawing area on the window as a top layer that paints a simple keyboard panel at the
 * shared Keyboard's frame and claims presses inside it while the keyboard shows. Drawing reads the
 * shared keyboard's visibility, frame and appearance each time, and keyboard frame-change
 * notifications only queue a redraw.
 */
#include "platform/desktop/KeyboardLayer.h"

#include "platform/desktop/DesktopWindow.h"
#include "platform/ui/Keyboard.h"

namespace platform::desktop {

KeyboardLayer::KeyboardLayer(DesktopWindow& window) {
  area_ = gtk_drawing_area_new();
  g_signal_connect(area_, "draw", G_CALLBACK(&KeyboardLayer::onDraw), this);
  // Answers true only while the keyboard is visible and the point is inside its frame, so every
  // other press goes on to the view tree.
  window.setTopLayer(area_, [](Point p) {
    const Keyboard& keyboard = Keyboard::shared();
    return keyboard.isVisible() && keyboard.frame().contains(p);
  });
  // A raw widget pointer is captured so the observers do not hold this object.
  GtkWidget* area = area_;
  for (const char* name :
       {kKeyboardWillChangeFrameNotification, kKeyboardDidChangeFrameNotification}) {
    observers_.push_back(
        observe(name, nullptr, [area](const Notification&) { gtk_widget_queue_draw(area); }));
  }
}

KeyboardLayer::~KeyboardLayer() {
  // Removes the draw handler connected with this object as its data.
  g_signal_handlers_disconnect_by_data(area_, this);
}

gboolean KeyboardLayer::onDraw(GtkWidget*, cairo_t* cr, gpointer) {
  const Keyboard& keyboard = Keyboard::shared();
  if (!keyboard.isVisible()) return FALSE;
  Rect f = keyboard.frame();
  bool dark = keyboard.appearance() == KeyboardAppearance::Dark;
  cairo_set_source_rgb(cr, dark ? 0.2 : 0.82, dark ? 0.2 : 0.84, dark ? 0.22 : 0.87);
  cairo_rectangle(cr, f.x(), f.y(), f.width(), f.height());
  cairo_fill(cr);
  // Four rows of keys.
  double rowHeight = std::min(54.0, f.height() / 4);
  for (int row = 0; row < 4; ++row) {
    // Rows 0 to 2 hold 10, 9 and 8 keys, centred; row 3 holds three keys placed by hand.
    int keys = row == 3 ? 3 : 10 - row;
    // A 326-wide frame gives keys 32 wide.
    double keyWidth = (f.width() - 6) / 10;
    double x0 = f.x() + (f.width() - keys * keyWidth) / 2;
    for (int k = 0; k < keys; ++k) {
      // In row 3 the middle key is five widths wide, starting 2.5 widths in; the last starts 8
      // widths in.
      double w = row == 3 && k == 1 ? keyWidth * 5 : keyWidth;
      double x = row == 3 ? f.x() + 3 +
                                (k == 0   ? 0
                                 : k == 1 ? keyWidth * 2.5
                                          : keyWidth * 8)
                          : x0 + k * keyWidth;
      cairo_set_source_rgb(cr, dark ? 0.42 : 1, dark ? 0.42 : 1, dark ? 0.44 : 1);
      // Rows stack upward from the bottom edge, row 0 starting four row heights up; each key is
      // inset 3 at each side and 6 at top and bottom.
      cairo_rectangle(cr, x + 3, f.maxY() - (4 - row) * rowHeight + 6, w - 6, rowHeight - 12);
      cairo_fill(cr);
    }
  }
  return FALSE;
}

}  // namespace platform::desktop
