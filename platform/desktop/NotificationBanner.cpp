/*
 * Draws notification banners in a drawing area laid over the desktop window, and keeps the window
 * title showing the app icon badge. The constructor hooks up a draw handler, a top-layer press
 * handler, an observer of banner notifications and a 250 ms timer. show builds a Shown record from
 * the notification's JSON, lays out its frame and buttons and arms a hide timer. press, the hide
 * timer and hideIfGone each end in hide, which drops the record and redraws. describeShown reads
 * whichever banner the file-wide `live` pointer holds.
 */
#include "platform/desktop/NotificationBanner.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

#include "platform/desktop/DesktopWindow.h"
#include "platform/notifications/PushDelivery.h"
#include "platform/notifications/UserNotificationCenter.h"
#include "platform/ui/Application.h"

namespace platform::desktop {

namespace {

// The banner's geometry in window points: a card at the top of the window with the app's
// name, the title, two lines of body and, for a category with actions, a row of buttons.
constexpr double kMargin = 8;
constexpr double kPadding = 12;
constexpr double kNameHeight = 16;
constexpr double kTitleHeight = 20;
// Room for two lines of 14-point body text, which drawText limits to two lines.
constexpr double kBodyHeight = 38;
// Added to the height only when the category has actions.
constexpr double kButtonRowHeight = 40;
constexpr double kCornerRadius = 12;

// Points at the most recently constructed banner. A destructor clears it only if it still points
// at that same object, so destroying an older banner leaves a newer one reachable.
NotificationBanner* live = nullptr;

std::string bannerText(const nlohmann::json& record, const char* key) {
  auto it = record.find(key);
  // An absent or non-string field reads as empty text, which the drawing code then skips.
  return it != record.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void roundedRect(cairo_t* cr, const Rect& r, double radius) {
  double x0 = r.minX(), y0 = r.minY(), x1 = r.maxX(), y1 = r.maxY();
  // Starts a new sub-path, so the fill and stroke that follow do not join any earlier path.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x1 - radius, y0 + radius, radius, -M_PI / 2, 0);
  cairo_arc(cr, x1 - radius, y1 - radius, radius, 0, M_PI / 2);
  cairo_arc(cr, x0 + radius, y1 - radius, radius, M_PI / 2, M_PI);
  cairo_arc(cr, x0 + radius, y0 + radius, radius, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// Plain text (never markup) in a box: one line or `lines` lines, ellipsized at the end.
void drawText(cairo_t* cr, const std::string& text, const Rect& box, double size, bool bold,
              int lines = 1, bool centred = false) {
  if (text.empty() || box.size.width <= 0) return;
  PangoLayout* layout = pango_cairo_create_layout(cr);
  PangoFontDescription* font = pango_font_description_from_string("Sans");
  pango_font_description_set_absolute_size(font, size * PANGO_SCALE);
  if (bold) pango_font_description_set_weight(font, PANGO_WEIGHT_BOLD);
  pango_layout_set_font_description(layout, font);
  // The layout keeps its own copy of the font description, so it can be freed right away.
  pango_font_description_free(font);
  // Plain text rather than markup, so angle brackets and ampersands in notification text show as
  // written.
  pango_layout_set_text(layout, text.c_str(), -1);
  pango_layout_set_width(layout, static_cast<int>(box.size.width * PANGO_SCALE));
  // A negative height limits the layout to that many lines, and the end ellipsis applies past
  // them.
  pango_layout_set_height(layout, -lines);
  pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
  pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
  if (centred) pango_layout_set_alignment(layout, PANGO_ALIGN_CENTER);
  cairo_move_to(cr, box.minX(), box.minY());
  pango_cairo_show_layout(cr, layout);
  g_object_unref(layout);
}

}  // namespace

NotificationBanner::NotificationBanner(DesktopWindow& window, std::string appName)
    : window_(window), appName_(std::move(appName)) {
  area_ = gtk_drawing_area_new();
  g_signal_connect(area_, "draw", G_CALLBACK(&NotificationBanner::onDraw), this);
  // Presses go to press(), which reports whether the point fell inside the banner.
  window_.setTopLayer(area_, [this](Point p) { return press(p); });
  observer_ = observe(kNotificationBannerNotification, nullptr,
                      [this](const Notification& n) { show(n.userInfo); });
  // The badge has no change notification of its own: the title follows it a few times a second.
  titleTimer_ = g_timeout_add(
      250,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<NotificationBanner*>(data);
        self->updateTitle();
        self->hideIfGone();
        return G_SOURCE_CONTINUE;
      },
      this);
  live = this;
}

NotificationBanner::~NotificationBanner() {
  if (live == this) live = nullptr;
  if (hideTimer_) hideTimer_->cancel();
  // The timeout and the draw signal both hold a raw `this`, so both are removed before the object
  // goes.
  if (titleTimer_) g_source_remove(titleTimer_);
  g_signal_handlers_disconnect_by_data(area_, this);
}

void NotificationBanner::updateTitle() {
  long badge = Application::shared().applicationIconBadgeNumber();
  // titleBadge_ starts at 0, so while the badge stays at 0 from startup, this method leaves the
  // title as it is.
  if (badge == titleBadge_) return;
  titleBadge_ = badge;
  // For example, a badge of 3 gives "<app> (3)", while 0 or a negative badge shows the plain name.
  std::string title = badge > 0 ? appName_ + " (" + std::to_string(badge) + ")" : appName_;
  gtk_window_set_title(GTK_WINDOW(window_.widget()), title.c_str());
}

void NotificationBanner::hideIfGone() {
  if (!shown_) return;
  // Checked on each 250 ms tick: the banner stays while its identifier is among the delivered
  // notifications.
  for (const auto& n : UserNotificationCenter::current().deliveredNotifications())
    if (n.identifier == shown_->identifier) return;
  hide();
}

void NotificationBanner::show(const nlohmann::json& record) {
  Shown shown;
  shown.identifier = bannerText(record, "identifier");
  shown.title = bannerText(record, "title");
  shown.body = bannerText(record, "body");
  std::string category = bannerText(record, "category");
  // Buttons come from every category whose identifier matches. No category, or no match, means no
  // buttons.
  if (!category.empty()) {
    for (const auto& c : UserNotificationCenter::current().notificationCategories()) {
      if (c.identifier != category) continue;
      for (const auto& action : c.actions)
        shown.buttons.push_back({action.identifier, action.title,
                                 (action.options & kNotificationActionOptionDestructive) != 0,
                                 Rect()});
    }
  }
  // Laid out against the content width at this moment; the layout is not redone if the window is
  // resized while the banner shows.
  layOut(shown);
  shown_ = std::move(shown);
  // A newer notification replaces the shown one and restarts the full kShownSeconds.
  if (hideTimer_) hideTimer_->cancel();
  hideTimer_ = MainQueue::postAfter(kShownSeconds, [this] { hide(); });
  gtk_widget_show(area_);
  gtk_widget_queue_draw(area_);
}

void NotificationBanner::hide() {
  if (hideTimer_) hideTimer_->cancel();
  hideTimer_.reset();
  // The area stays shown; with no record, onDraw paints nothing.
  shown_.reset();
  gtk_widget_queue_draw(area_);
}

void NotificationBanner::layOut(Shown& shown) const {
  // For example, content 400 wide gives a 384-wide card, and anything under 16 clamps to 0. The
  // height is 98, or 138 with buttons.
  double width = std::max(0, gtk_widget_get_allocated_width(window_.content())) - 2 * kMargin;
  double height = 2 * kPadding + kNameHeight + kTitleHeight + kBodyHeight;
  if (!shown.buttons.empty()) height += kButtonRowHeight;
  shown.frame = Rect(kMargin, kMargin, std::max(0.0, width), height);
  // Buttons split the card's width equally: three buttons on a 384-wide card get 128 each, in the
  // bottom row.
  double each = shown.buttons.empty() ? 0 : shown.frame.size.width / shown.buttons.size();
  for (std::size_t i = 0; i < shown.buttons.size(); ++i)
    shown.buttons[i].frame = Rect(shown.frame.minX() + i * each,
                                  shown.frame.maxY() - kButtonRowHeight, each, kButtonRowHeight);
}

bool NotificationBanner::press(Point p) {
  // A press outside the card is declined, and the banner stays.
  if (!shown_ || !shown_->frame.contains(p)) return false;
  // A press inside the card but on no button sends the default action.
  std::string action = kNotificationDefaultActionIdentifier;
  for (const auto& button : shown_->buttons)
    if (button.frame.contains(p)) action = button.action;
  // Copied before hide() clears shown_.
  std::string identifier = shown_->identifier;
  hide();
  // A notification removed meanwhile (cleared by the app) answers nothing.
  PushDelivery::respond(identifier, action);
  return true;
}

gboolean NotificationBanner::onDraw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* self = static_cast<NotificationBanner*>(data);
  // Returns FALSE in every case, so the draw signal goes on to any other handlers.
  if (!self->shown_) return FALSE;
  const Shown& shown = *self->shown_;
  const Rect& f = shown.frame;
  roundedRect(cr, f, kCornerRadius);
  cairo_set_source_rgba(cr, 0.96, 0.96, 0.97, 0.97);
  cairo_fill_preserve(cr);
  cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
  cairo_set_line_width(cr, 1);
  cairo_stroke(cr);
  double x = f.minX() + kPadding, y = f.minY() + kPadding, w = f.size.width - 2 * kPadding;
  cairo_set_source_rgb(cr, 0.40, 0.42, 0.45);
  drawText(cr, self->appName_, Rect(x, y, w, kNameHeight), 12, false);
  y += kNameHeight;
  cairo_set_source_rgb(cr, 0.08, 0.10, 0.13);
  // Without a title, the body moves up into the title's row.
  if (!shown.title.empty()) {
    drawText(cr, shown.title, Rect(x, y, w, kTitleHeight), 15, true);
    y += kTitleHeight;
  }
  drawText(cr, shown.body, Rect(x, y, w, kBodyHeight), 14, false, 2);
  for (std::size_t i = 0; i < shown.buttons.size(); ++i) {
    const Button& button = shown.buttons[i];
    const Rect& b = button.frame;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.15);
    // Half-point offsets centre the 1-point lines on pixels. The first button skips the left
    // offset and the vertical divider.
    cairo_move_to(cr, b.minX() + (i == 0 ? 0 : 0.5), b.minY() + 0.5);
    cairo_line_to(cr, b.maxX(), b.minY() + 0.5);
    if (i > 0) {
      cairo_move_to(cr, b.minX() + 0.5, b.minY());
      cairo_line_to(cr, b.minX() + 0.5, b.maxY());
    }
    // One stroke draws the top rule and, from the second button on, the left divider.
    cairo_stroke(cr);
    if (button.destructive) {
      cairo_set_source_rgb(cr, 0.81, 0.13, 0.18);
    } else {
      cairo_set_source_rgb(cr, 0.12, 0.44, 0.92);
    }
    // The title box is inset 4 on each side and 11 from the top of the 40-point row.
    drawText(cr, button.title, Rect(b.minX() + 4, b.minY() + 11, b.size.width - 8, 18), 15, false,
             1, true);
  }
  return FALSE;
}

nlohmann::json NotificationBanner::describeShown() {
  // Null when no banner exists or none is shown.
  if (!live || !live->shown_) return nullptr;
  auto frame = [](const Rect& r) {
    return nlohmann::json::array({r.minX(), r.minY(), r.size.width, r.size.height});
  };
  const Shown& shown = *live->shown_;
  nlohmann::json buttons = nlohmann::json::array();
  for (const auto& button : shown.buttons)
    buttons.push_back(
        {{"action", button.action}, {"title", button.title}, {"frame", frame(button.frame)}});
  return {{"identifier", shown.identifier},
          {"title", shown.title},
          {"body", shown.body},
          {"frame", frame(shown.frame)},
          {"buttons", buttons}};
}

}  // namespace platform::desktop
