#pragma once

// How the desktop window shows notifications: a banner drawn above the page (the app's
// name, the notification's title and body, its category's buttons) for 5 s, until clicked
// or until the notification is opened or removed elsewhere; and the icon badge in the window
// title while it is above 0. There is no desktop notification service: headless runs have
// neither a session bus nor a notification server.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "platform/foundation/MainQueue.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Geometry.h"

namespace platform::desktop {

class DesktopWindow;

class NotificationBanner {
 public:
  static constexpr double kShownSeconds = 5;

  // Shows the banners of the window's app, named `appName`, in `window`.
  NotificationBanner(DesktopWindow& window, std::string appName);
  ~NotificationBanner();
  NotificationBanner(const NotificationBanner&) = delete;
  NotificationBanner& operator=(const NotificationBanner&) = delete;

  // The banner shown now (id, title, body, frame and its buttons' titles, actions and
  // frames in window points), or null.
  static nlohmann::json describeShown();

 private:
  struct Button {
    std::string action;
    std::string title;
    bool destructive = false;
    Rect frame;
  };
  struct Shown {
    std::string identifier;
    std::string title;
    std::string body;
    std::vector<Button> buttons;
    Rect frame;  // the whole banner
  };

  void show(const nlohmann::json& record);
  void hide();
  void layOut(Shown& shown) const;
  bool press(Point p);
  void updateTitle();
  // A notification opened or removed elsewhere (the socket, the app) takes its banner along.
  void hideIfGone();
  static gboolean onDraw(GtkWidget* area, cairo_t* cr, gpointer data);

  DesktopWindow& window_;
  std::string appName_;
  GtkWidget* area_ = nullptr;
  std::optional<Shown> shown_;
  std::shared_ptr<Timer> hideTimer_;
  ObservationToken observer_;
  guint titleTimer_ = 0;
  long titleBadge_ = 0;
};

}  // namespace platform::desktop
