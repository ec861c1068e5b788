/*
 * Draws the status bar clock in a GTK drawing area laid over the window, and turns presses inside
 * the bar into status bar taps. The area is redrawn when the application posts a frame change and
 * once a second for the clock and style. onDraw reads the frame, style and time afresh on each
 * draw.
 */
#include "platform/desktop/StatusBarLayer.h"

#include <pango/pangocairo.h>

#include <ctime>

#include "platform/desktop/DesktopWindow.h"
#include "platform/ui/Application.h"

namespace platform::desktop {

StatusBarLayer::StatusBarLayer(DesktopWindow& window) {
  area_ = gtk_drawing_area_new();
  g_signal_connect(area_, "draw", G_CALLBACK(&StatusBarLayer::onDraw), this);
  // Claims a point only when the bar is shown and contains it. Any other point returns false and
  // is left to the layers below.
  window.setTopLayer(area_, [](Point p) {
    Rect bar = Application::shared().statusBarFrame();
    if (bar.isEmpty() || !bar.contains(p)) return false;
    Application::shared().tapStatusBar();
    return true;
  });
  GtkWidget* area = area_;
  frameObserver_ = observe(kApplicationDidChangeStatusBarFrameNotification, nullptr,
                           [area](const Notification&) { gtk_widget_queue_draw(area); });
  // The clock and the style (which has no notification) are redrawn every second.
  timer_ = g_timeout_add_seconds(
      1,
      +[](gpointer data) -> gboolean {
        gtk_widget_queue_draw(static_cast<GtkWidget*>(data));
        return G_SOURCE_CONTINUE;
      },
      area_);
}

StatusBarLayer::~StatusBarLayer() {
  if (timer_) g_source_remove(timer_);
  // Removes only the handlers connected with this as their data, which is the draw connection made
  // in the constructor.
  g_signal_handlers_disconnect_by_data(area_, this);
}

gboolean StatusBarLayer::onDraw(GtkWidget*, cairo_t* cr, gpointer) {
  const Application& app = Application::shared();
  Rect bar = app.statusBarFrame();
  if (bar.isEmpty()) return FALSE;
  std::time_t now = std::time(nullptr);
  char text[16] = "";
  std::tm local{};
  // If local time cannot be had, the text stays empty and nothing visible is drawn.
  if (localtime_r(&now, &local)) std::strftime(text, sizeof text, "%H:%M", &local);
  bool light = app.statusBarStyle() == StatusBarStyle::LightContent;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans Bold");
  pango_font_description_set_absolute_size(font, 12 * PANGO_SCALE);
  pango_layout_set_font_description(layout, font);
  pango_font_description_free(font);
  pango_layout_set_text(layout, text, -1);
  int w = 0, h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  // The time sits at the bottom 20 points of the bar (a taller bar grows above it).
  double y = bar.maxY() - 10 - h / 2.0;
  cairo_set_source_rgb(cr, light ? 1 : 0, light ? 1 : 0, light ? 1 : 0);
  cairo_move_to(cr, bar.midX() - w / 2.0, y);
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
  return FALSE;
}

}  // namespace platform::desktop
