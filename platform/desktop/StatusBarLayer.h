#pragma once

// The status bar drawn over everything in the desktop window: the time, dark or light as the
// application's style says, nothing while it is hidden. A press on it taps it.

#include <gtk/gtk.h>

#include <string>

#include "platform/foundation/NotificationCenter.h"

namespace platform::desktop {

class DesktopWindow;

class StatusBarLayer {
 public:
  explicit StatusBarLayer(DesktopWindow& window);
  ~StatusBarLayer();
  StatusBarLayer(const StatusBarLayer&) = delete;
  StatusBarLayer& operator=(const StatusBarLayer&) = delete;

 private:
  static gboolean onDraw(GtkWidget* area, cairo_t* cr, gpointer data);

  GtkWidget* area_ = nullptr;
  guint timer_ = 0;
  ObservationToken frameObserver_;
};

}  // namespace platform::desktop
