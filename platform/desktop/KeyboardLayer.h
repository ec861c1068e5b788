#pragma once

// The on-screen keyboard drawn over the page while it shows: a plain panel at the keyboard's
// frame (with its accessory bar when it has one). Presses on it go nowhere else.

#include <gtk/gtk.h>

#include <vector>

#include "platform/foundation/NotificationCenter.h"

namespace platform::desktop {

class DesktopWindow;

class KeyboardLayer {
 public:
  explicit KeyboardLayer(DesktopWindow& window);
  ~KeyboardLayer();
  KeyboardLayer(const KeyboardLayer&) = delete;
  KeyboardLayer& operator=(const KeyboardLayer&) = delete;

 private:
  static gboolean onDraw(GtkWidget* area, cairo_t* cr, gpointer data);

  GtkWidget* area_ = nullptr;
  std::vector<ObservationToken> observers_;
};

}  // namespace platform::desktop
