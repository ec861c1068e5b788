/*
 * Hosts the app's key window in a GTK toplevel as a GtkOverlay stack: drawing areas called
 * segments, each painted through renderSegment, with every shown web view's own widget placed
 * between two of them. A frame-clock tick runs sync, which rebuilds that stacking only when the
 * global display revision has changed, and the overlay's get-child-position signal places each
 * page widget at its view's frame. One process-wide GDK handler sees pointer events before GTK
 * dispatches them and hands each to the window it belongs to, where top layers and then the
 * pointer tracker may take it. Screenshots first wait for pages to settle and then for window and
 * dialog paints before the pixels are read.
 */
#include "platform/desktop/DesktopWindow.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/desktop/MapGestures.h"
#include "platform/desktop/ViewRenderer.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "platform/web/WebView.h"
#include "platform/web/WebViewGtk.h"

namespace platform::desktop {

namespace {

// Each drawing area stores its segment index under this key, so the one shared draw callback knows
// which segment to render.
constexpr const char* kSegmentKey = "orvane-segment";
// The event masks that make GDK deliver presses, motion and scrolls, so that route() can intercept
// them.
constexpr int kPointerEvents = GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                               GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK;

// Once every shown page has run two animation frames, its latest content has gone to the
// window. A page that is still settling (the caller's condition, checked every two frames, is
// false) gets up to 3 s more; then it is captured as it is.
constexpr const char* kSettleScriptHead =
    "return new Promise(function (done) {"
    "  var until = Date.now() + 3000;"
    "  function frames(then) {"
    "    requestAnimationFrame(function () { requestAnimationFrame(then); });"
    "  }"
    "  function settled() { try { return !!(";
// The caller's condition goes between head and tail and becomes the body of settled(). A condition
// that throws counts as settled. With an empty condition the caller passes "true", so the page
// waits only for its two frames.
constexpr const char* kSettleScriptTail =
    "); } catch (e) { return true; } }"
    "  function check() {"
    "    if (settled()) frames(function () { done(true); });"
    "    else if (Date.now() >= until) done(true);"
    "    else frames(check);"
    "  }"
    "  check();"
    "});";
// Bounds the whole wait, the condition's 3 s included, for pages that never answer.
constexpr guint kPageSettleTimeoutMs = 5000;
// Once the pages are done, this bounds the wait for the window's two paints and for each dialog's
// paint; when it fires, the capture is taken as things stand.
constexpr guint kPaintTimeoutMs = 1000;

// Every live DesktopWindow in creation order, which onGdkEvent searches. The list is a
// function-local static, so it exists before the first window registers.
std::vector<DesktopWindow*>& openWindows() {
  static std::vector<DesktopWindow*> windows;
  return windows;
}

}  // namespace

// The event goes to the first open window whose GdkWindow is the event's toplevel. If that
// window's route() takes it, GTK never sees it.
void DesktopWindow::onGdkEvent(GdkEvent* event, gpointer) {
  GdkWindow* target = event->any.window;
  GdkWindow* toplevel = target ? gdk_window_get_toplevel(target) : nullptr;
  if (toplevel) {
    for (DesktopWindow* window : openWindows()) {
      if (gtk_widget_get_window(window->window_) == toplevel && window->route(event)) return;
    }
  }
  // GTK dispatches as usual any event for another toplevel (a dialog, say), any event with no
  // window, and any event that route() declines.
  gtk_main_do_event(event);
}

DesktopWindow::DesktopWindow(Size size, const std::string& title) {
  // The gesture-driven views this window shows.
  MapGestures::registerWithPointerInput();
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Sinking the floating reference gives this object a reference of its own, so window_ stays a
  // valid pointer until the destructor's unref, even after gtk_widget_destroy.
  g_object_ref_sink(window_);
  gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
  // Sizes are rounded to whole pixels; 390.4 x 844.6 becomes 390 x 845. The size request stops the
  // window from being shown smaller than that.
  int width = static_cast<int>(std::lround(size.width));
  int height = static_cast<int>(std::lround(size.height));
  gtk_window_set_default_size(GTK_WINDOW(window_), width, height);
  gtk_widget_set_size_request(window_, width, height);
  // A phone screen does not change size under the app.
  gtk_window_set_resizable(GTK_WINDOW(window_), FALSE);

  // The overlay's main child is segment 0. Page widgets, the upper segments and the top layers are
  // overlays on it, in the order sync sets.
  overlay_ = gtk_overlay_new();
  gtk_widget_add_events(overlay_, kPointerEvents);
  gtk_container_add(GTK_CONTAINER(window_), overlay_);
  // Makes segment 0 now, so the overlay has its base child before any page is added.
  areaAt(0);

  g_signal_connect(overlay_, "get-child-position", G_CALLBACK(&DesktopWindow::onChildPosition),
                   this);
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(&DesktopWindow::onFocusIn), this);
  g_signal_connect(window_, "focus-out-event", G_CALLBACK(&DesktopWindow::onFocusOut), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&DesktopWindow::onWindowState), this);
  g_signal_connect(window_, "delete-event", G_CALLBACK(&DesktopWindow::onDelete), this);
  tick_ = gtk_widget_add_tick_callback(window_, &DesktopWindow::onTick, this, nullptr);

  alerts_ = std::make_unique<AlertDialogs>(GTK_WINDOW(window_));
  // The picker's dialogs; alerts stay on top of them.
  pickers_ = std::make_unique<PickerDialogs>(GTK_WINDOW(window_), overlay_, [this] {
    // Runs when the picker shows a dialog: the topmost alert is presented again so that it stays
    // above.
    if (GtkWidget* top = alerts_->topDialog()) gtk_window_present(GTK_WINDOW(top));
  });
  // GTK 3 has no capture phase open to every event type, so the window looks at the events
  // before GTK dispatches them.
  if (openWindows().empty()) gdk_event_handler_set(&DesktopWindow::onGdkEvent, nullptr, nullptr);
  openWindows().push_back(this);
}

DesktopWindow::~DesktopWindow() {
  *alive_ = false;
  auto& windows = openWindows();
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  // When the last window goes, a handler that only does GTK's default dispatch replaces
  // onGdkEvent.
  if (windows.empty())
    gdk_event_handler_set(
        +[](GdkEvent* event, gpointer) { gtk_main_do_event(event); }, nullptr, nullptr);
  // The dialog helpers go first, while window_, their parent, still exists.
  pickers_.reset();
  alerts_.reset();
  if (tick_) gtk_widget_remove_tick_callback(window_, tick_);
  // Handlers that carry `this` are disconnected before the widgets are destroyed, so no callback
  // reaches an object that is partly torn down.
  g_signal_handlers_disconnect_by_data(window_, this);
  g_signal_handlers_disconnect_by_data(overlay_, this);
  for (GtkWidget* area : areas_) g_signal_handlers_disconnect_by_data(area, this);
  // Page widgets must be out of the overlay before gtk_widget_destroy, or they would be destroyed
  // with the window.
  detachAll();
  gtk_widget_destroy(window_);
  g_object_unref(window_);
}

void DesktopWindow::detachAll() {
  // The web views own their widgets: take them out before the window goes, so destroying
  // the window does not destroy them.
  for (auto& entry : webs_) {
    if (entry->widget) {
      if (gtk_widget_get_parent(entry->widget) == overlay_)
        gtk_container_remove(GTK_CONTAINER(overlay_), entry->widget);
      // The entry that holds the weak-pointer location is about to be freed, so the weak pointer
      // is removed first; otherwise GObject would clear freed memory when the widget dies.
      g_object_remove_weak_pointer(G_OBJECT(entry->widget),
                                   reinterpret_cast<gpointer*>(&entry->widget));
    }
  }
  webs_.clear();
}

// Walks from the widget's GdkWindow up to, but not including, the overlay's, giving each window an
// empty input shape and pass-through so clicks land on what lies beneath. As a realize handler it
// gets the overlay as its user data.
void DesktopWindow::makeInputTransparent(GtkWidget* area, gpointer overlay) {
  cairo_region_t* none = cairo_region_create();
  GdkWindow* stop = gtk_widget_get_window(GTK_WIDGET(overlay));
  for (GdkWindow* w = gtk_widget_get_window(area); w && w != stop; w = gdk_window_get_parent(w)) {
    gdk_window_input_shape_combine_region(w, none, 0, 0);
    gdk_window_set_pass_through(w, TRUE);
  }
  cairo_region_destroy(none);
}

void DesktopWindow::show() {
  sync();
  gtk_widget_show_all(window_);
}

void DesktopWindow::addPaintOnlyOverlay(GtkWidget* widget) {
  // The overlay's pass-through does not reach the windows GTK makes for the widget, so they
  // get an empty input shape themselves, whenever they are made.
  gtk_widget_set_halign(widget, GTK_ALIGN_FILL);
  gtk_widget_set_valign(widget, GTK_ALIGN_FILL);
  g_signal_connect_after(widget, "realize", G_CALLBACK(&DesktopWindow::makeInputTransparent),
                         overlay_);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), widget);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay_), widget, TRUE);
  // A widget that is already realized gets no realize signal, so it is shaped at once.
  if (gtk_widget_get_realized(widget)) makeInputTransparent(widget, overlay_);
}

// Grows the segment list until `index` exists and returns that area. Segment 0 is the overlay's
// main child and takes pointer events; each higher segment is a paint-only overlay. New areas
// start on top of the overlay and sync moves them into place.
GtkWidget* DesktopWindow::areaAt(std::size_t index) {
  while (areas_.size() <= index) {
    GtkWidget* area = gtk_drawing_area_new();
    // The index is read before push_back, so it equals the area's position in areas_.
    g_object_set_data(G_OBJECT(area), kSegmentKey, GSIZE_TO_POINTER(areas_.size()));
    g_signal_connect(area, "draw", G_CALLBACK(&DesktopWindow::onDraw), this);
    if (areas_.empty()) {
      gtk_widget_add_events(area, kPointerEvents);
      gtk_container_add(GTK_CONTAINER(overlay_), area);
    } else {
      // Upper segments only paint; the pointer goes through to what lies below.
      addPaintOnlyOverlay(area);
    }
    gtk_widget_show(area);
    areas_.push_back(area);
  }
  return areas_[index];
}

// Returns the entry for `view`, or makes one that moves the view's widget out of any other parent
// and into the overlay. The weak pointer sets entry->widget to null if the widget is destroyed
// elsewhere, and sync then drops the entry.
DesktopWindow::WebEntry* DesktopWindow::entryFor(const std::shared_ptr<WebView>& view) {
  for (auto& entry : webs_) {
    if (entry->view.lock() == view) return entry.get();
  }
  auto& entry = webs_.emplace_back(std::make_unique<WebEntry>());
  entry->view = view;
  entry->widget = gtkWidget(*view);
  g_object_add_weak_pointer(G_OBJECT(entry->widget), reinterpret_cast<gpointer*>(&entry->widget));
  if (GtkWidget* parent = gtk_widget_get_parent(entry->widget))
    gtk_container_remove(GTK_CONTAINER(parent), entry->widget);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), entry->widget);
  return entry.get();
}

// The alert and picker helpers sync on every call; the rest runs only when the display revision
// has moved. Shown pages then alternate with segments: page i sits at overlay position 2i and
// segment i+1 just above it. For two pages P0 and P1 over segment 0, the order is P0, seg1, P1,
// seg2.
void DesktopWindow::sync() {
  alerts_->sync();
  pickers_->sync();
  if (View::globalDisplayRevision() == revision_) return;
  auto root = Window::keyWindow();
  std::vector<std::shared_ptr<WebView>> shown;
  // With no key window, `shown` stays empty, so every entry is dropped and every upper segment is
  // hidden.
  if (root) {
    root->layoutIfNeeded();
    shown = shownWebViews(*root);
  }
  revision_ = View::globalDisplayRevision();

  // Web views that are gone or left the tree give their widget back.
  for (auto it = webs_.begin(); it != webs_.end();) {
    WebEntry& entry = **it;
    auto view = entry.view.lock();
    // An entry stays only while its view is alive, is under the current root and still has a
    // widget; any other entry gives its widget back and is erased.
    bool inTree = view && root && view->isDescendantOf(*root);
    if (inTree && entry.widget) {
      ++it;
      continue;
    }
    if (entry.widget) {
      if (gtk_widget_get_parent(entry.widget) == overlay_)
        gtk_container_remove(GTK_CONTAINER(overlay_), entry.widget);
      g_object_remove_weak_pointer(G_OBJECT(entry.widget),
                                   reinterpret_cast<gpointer*>(&entry.widget));
    }
    it = webs_.erase(it);
  }

  int position = 0;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    WebEntry* entry = entryFor(shown[i]);
    if (!entry->widget) continue;
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), entry->widget, position++);
    GtkWidget* above = areaAt(i + 1);
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), above, position++);
    gtk_widget_show(above);
    // The frame is in window coordinates, since convertRect is given null; onChildPosition reads
    // it.
    entry->frame = shown[i]->convertRect(shown[i]->bounds(), nullptr);
    // The alpha is clamped because GTK opacity takes only values from 0 to 1.
    gtk_widget_set_opacity(entry->widget, std::clamp(effectiveAlpha(*shown[i]), 0.0, 1.0));
    gtk_widget_show(entry->widget);
  }
  // Web views in the tree that do not show, and segments nobody needs.
  for (auto& entry : webs_) {
    auto view = entry->view.lock();
    if (entry->widget && std::find(shown.begin(), shown.end(), view) == shown.end())
      gtk_widget_hide(entry->widget);
  }
  // Starting at shown.size() + 1 keeps segment 0 and one segment per shown page.
  for (std::size_t i = shown.size() + 1; i < areas_.size(); ++i) gtk_widget_hide(areas_[i]);
  // Queues a new allocation so that onChildPosition applies the new frames.
  gtk_widget_queue_allocate(overlay_);
  for (GtkWidget* area : areas_) gtk_widget_queue_draw(area);
  // Pages and segments added above stay below the top layer.
  for (auto& layer : topLayers_)
    gtk_overlay_reorder_overlay(GTK_OVERLAY(overlay_), layer.widget, -1);
}

// Layers added later are asked first in route(); a `press` that returns true claims the press.
void DesktopWindow::setTopLayer(GtkWidget* layer, std::function<bool(Point)> press) {
  topLayers_.push_back({layer, std::move(press)});
  addPaintOnlyOverlay(layer);
}

// Returns continue, so sync runs on every frame-clock tick for the window's lifetime.
gboolean DesktopWindow::onTick(GtkWidget*, GdkFrameClock*, gpointer data) {
  static_cast<DesktopWindow*>(data)->sync();
  return G_SOURCE_CONTINUE;
}

// Every segment renders its part of the key window's tree; segment 0 first fills with black.
// Returning FALSE lets the default drawing go on.
gboolean DesktopWindow::onDraw(GtkWidget* area, cairo_t* cr, gpointer) {
  std::size_t segment = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(area), kSegmentKey));
  if (segment == 0) {
    // Where no view draws, the screen is black, as on the phone.
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
  }
  if (auto root = Window::keyWindow()) renderSegment(cr, *root, segment);
  return FALSE;
}

// Rounds the frame outward to whole pixels: x from 10.4 to 20.6 gives x 10 and width 11. Width and
// height are at least 1. For any child that is not a page it returns FALSE, so the overlay places
// that child itself.
gboolean DesktopWindow::onChildPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* allocation,
                                        gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  for (auto& entry : self->webs_) {
    if (entry->widget != child) continue;
    double x0 = std::floor(entry->frame.minX()), y0 = std::floor(entry->frame.minY());
    double x1 = std::ceil(entry->frame.maxX()), y1 = std::ceil(entry->frame.maxY());
    allocation->x = static_cast<int>(x0);
    allocation->y = static_cast<int>(y0);
    allocation->width = std::max(1, static_cast<int>(x1 - x0));
    allocation->height = std::max(1, static_cast<int>(y1 - y0));
    return TRUE;
  }
  return FALSE;
}

// Subtracts the overlay's origin from the root coordinates. An overlay without its own GdkWindow
// reports its parent's origin, so its allocation offset is added. Fails when the event has no root
// coordinates or the overlay is not realized.
bool DesktopWindow::windowPoint(GdkEvent* event, Point& out) const {
  double rx = 0, ry = 0;
  if (!gdk_event_get_root_coords(event, &rx, &ry)) return false;
  GdkWindow* window = gtk_widget_get_window(overlay_);
  if (!window) return false;
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  if (!gtk_widget_get_has_window(overlay_)) {
    GtkAllocation a;
    gtk_widget_get_allocation(overlay_, &a);
    ox += a.x;
    oy += a.y;
  }
  out = {rx - ox, ry - oy};
  return true;
}

// A half-open test: a point on the right or bottom edge is outside.
bool DesktopWindow::insideContent(Point p) const {
  return p.x >= 0 && p.y >= 0 && p.x < gtk_widget_get_allocated_width(overlay_) &&
         p.y < gtk_widget_get_allocated_height(overlay_);
}

// Returns true when the event is consumed and GTK must not dispatch it.
bool DesktopWindow::route(GdkEvent* event) {
  DesktopWindow* self = this;
  auto root = Window::keyWindow();
  Point p;
  // The top layer sees presses first; what it takes goes no further.
  if (topTookPress_) {
    if (event->type == GDK_BUTTON_RELEASE) topTookPress_ = false;
    if (event->type == GDK_BUTTON_RELEASE || event->type == GDK_MOTION_NOTIFY ||
        event->type == GDK_2BUTTON_PRESS || event->type == GDK_3BUTTON_PRESS)
      return true;
  }
  // Top layers see a press only when the tracker is not already following a gesture, and only
  // inside the content area.
  if (event->type == GDK_BUTTON_PRESS && !topLayers_.empty() && !pointer_.tracking() &&
      windowPoint(event, p) && insideContent(p)) {
    for (auto it = topLayers_.rbegin(); it != topLayers_.rend(); ++it) {
      if (it->press && it->press(p)) {
        topTookPress_ = true;
        return true;
      }
    }
  }
  switch (event->type) {
    case GDK_BUTTON_PRESS:
      if (!root || !self->windowPoint(event, p) || !insideContent(p)) return false;
      return self->pointer_.press(*root, p, event->button.button);
    case GDK_2BUTTON_PRESS:
    case GDK_3BUTTON_PRESS:
      // The extra double-click events follow their press.
      return self->pointer_.tracking();
    case GDK_MOTION_NOTIFY:
      // Motion and release matter only to a gesture the tracker started, and may lie outside the
      // content area.
      if (!self->pointer_.tracking() || !self->windowPoint(event, p)) return false;
      return self->pointer_.motion(p);
    case GDK_BUTTON_RELEASE:
      if (!self->pointer_.tracking() || !self->windowPoint(event, p)) return false;
      return self->pointer_.release(p);
    case GDK_SCROLL: {
      if (!root || !self->windowPoint(event, p) || !insideContent(p)) return false;
      double dx = 0, dy = 0;
      GdkScrollDirection direction;
      // Smooth deltas are preferred. A discrete scroll becomes one unit step, so GDK_SCROLL_UP
      // gives (0, -1); with neither, both deltas stay 0.
      if (!gdk_event_get_scroll_deltas(event, &dx, &dy) &&
          gdk_event_get_scroll_direction(event, &direction)) {
        dx = direction == GDK_SCROLL_LEFT ? -1 : direction == GDK_SCROLL_RIGHT ? 1 : 0;
        dy = direction == GDK_SCROLL_UP ? -1 : direction == GDK_SCROLL_DOWN ? 1 : 0;
      }
      return self->pointer_.scroll(*root, p, dx, dy);
    }
    case GDK_GRAB_BROKEN:
      // A lost grab cancels the gesture, and GTK still gets the event.
      self->pointer_.cancel();
      return false;
    default:
      return false;
  }
}

gboolean DesktopWindow::onFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
  // Focus gained while iconified does not activate the app; onWindowState handles the return from
  // the background.
  if (!static_cast<DesktopWindow*>(data)->iconified_) Application::shared().becomeActive();
  return FALSE;
}

gboolean DesktopWindow::onFocusOut(GtkWidget*, GdkEvent*, gpointer) {
  resignUnlessFocused();
  return FALSE;
}

void DesktopWindow::resignUnlessFocused() {
  // Focus that moves to one of the app's own dialogs stays in the app; only focus that
  // leaves every window of the process resigns. Focus settles on a later turn.
  g_idle_add(
      +[](gpointer) -> gboolean {
        // The idle callback carries no data, so it does not depend on this window still existing
        // when it runs.
        GList* toplevels = gtk_window_list_toplevels();
        bool focused = false;
        for (GList* l = toplevels; l; l = l->next) {
          if (gtk_window_is_active(GTK_WINDOW(l->data))) focused = true;
        }
        g_list_free(toplevels);
        if (!focused) Application::shared().resignActive();
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

gboolean DesktopWindow::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  // Only changes to the iconified bit matter; maximize and other state changes return early.
  if (!(event->changed_mask & GDK_WINDOW_STATE_ICONIFIED)) return FALSE;
  self->iconified_ = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  if (self->iconified_) {
    Application::shared().enterBackground();
  } else {
    Application::shared().enterForeground();
  }
  return FALSE;
}

gboolean DesktopWindow::onDelete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<DesktopWindow*>(data);
  // Closing only informs the handler; returning TRUE stops GTK from destroying the window.
  if (self->closeHandler_) self->closeHandler_();
  return TRUE;  // the window is destroyed with this object, not by GTK
}

namespace {

// How many windows `window` stands over through transient parents; 0 when not over `parent`.
int transientDepth(GtkWindow* window, GtkWindow* parent) {
  // A dialog transient for `parent` has depth 1, and a dialog transient for that dialog has depth
  // 2. `parent` itself gives 0, since the walk starts at the window's own transient parent.
  int depth = 1;
  for (GtkWindow* w = gtk_window_get_transient_for(window); w;
       w = gtk_window_get_transient_for(w), ++depth)
    if (w == parent) return depth;
  return 0;
}

// The mapped dialogs over `parent` (and over its dialogs), lowest first.
std::vector<GtkWidget*> shownDialogs(GtkWidget* parent) {
  std::vector<std::pair<int, GtkWidget*>> found;
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* l = toplevels; l; l = l->next) {
    GtkWidget* dialog = GTK_WIDGET(l->data);
    int depth = transientDepth(GTK_WINDOW(dialog), GTK_WINDOW(parent));
    if (depth && gtk_widget_get_mapped(dialog) && gtk_widget_get_window(dialog))
      found.emplace_back(depth, dialog);
  }
  g_list_free(toplevels);
  // The sort is stable, so dialogs of equal depth keep the order of the toplevel list.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<GtkWidget*> dialogs;
  for (auto& f : found) dialogs.push_back(f.second);
  return dialogs;
}

}  // namespace

// Returns a new pixbuf that the caller must unref, or null when the window is not mapped. If a
// dialog sits at screen 500,300 with size 200x100 and the window origin is 400,250, it covers
// (100, 50, 200, 100) and is copied there, clipped to the window.
GdkPixbuf* DesktopWindow::captureNow() {
  GdkWindow* window = gtk_widget_get_window(window_);
  if (!window || !gtk_widget_get_mapped(window_)) return nullptr;
  int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  if (!shot) return nullptr;
  // Dialogs are toplevels of their own: what the window's pixels hold where one lies is
  // not the dialog (the server keeps each window's contents apart), so each is read from
  // its own window and laid over the shot where it stands.
  int wx = 0, wy = 0;
  gdk_window_get_origin(window, &wx, &wy);
  for (GtkWidget* dialog : shownDialogs(window_)) {
    GdkWindow* own = gtk_widget_get_window(dialog);
    int dx = 0, dy = 0;
    gdk_window_get_origin(own, &dx, &dy);
    GdkRectangle over{dx - wx, dy - wy, gdk_window_get_width(own), gdk_window_get_height(own)};
    GdkRectangle bounds{0, 0, width, height}, part;
    if (!gdk_rectangle_intersect(&over, &bounds, &part)) continue;
    GdkPixbuf* pixels =
        gdk_pixbuf_get_from_window(own, part.x - over.x, part.y - over.y, part.width, part.height);
    if (!pixels) continue;
    gdk_pixbuf_copy_area(pixels, 0, 0, part.width, part.height, shot, part.x, part.y);
    g_object_unref(pixels);
  }
  return shot;
}

namespace {

// The state of one capture, shared by its callbacks through heap-held shared_ptr copies, each
// freed by its own destroy step. The settle scripts count down pagesWaiting; then the paint phase
// waits for two window paints and one paint per dialog clock; finishCapture runs once.
struct Capture {
  DesktopWindow* window;
  std::weak_ptr<bool> alive;
  std::function<void(GdkPixbuf*)> completion;
  int pagesWaiting = 0;
  // Set when the paint phase begins, so a page answer or page timeout that comes later does not
  // start it again.
  bool pagesDone = false;
  int paints = 0;
  bool done = false;
  guint timeout = 0;
  gulong paintHandler = 0;
  GdkFrameClock* clock = nullptr;
  // The dialogs over the window that have not painted since the capture asked them to.
  struct Dialog {
    GdkFrameClock* clock;  // held, so the handler can go even after its window has
    gulong handler;
  };
  std::vector<Dialog> dialogs;

  bool windowAlive() const {
    auto a = alive.lock();
    return a && *a;
  }
};

// Runs once, guarded by `done`. It removes the timeout and all paint handlers before capturing.
// The completion gets null when the window is gone or off screen, and the pixbuf is unreffed after
// it returns, so a completion that keeps it must ref it.
void finishCapture(const std::shared_ptr<Capture>& c) {
  if (c->done) return;
  c->done = true;
  if (c->timeout) g_source_remove(c->timeout);
  c->timeout = 0;
  // Disconnecting frees the closure, and its destroy step deletes that closure's shared_ptr copy.
  if (c->paintHandler && c->clock) g_signal_handler_disconnect(c->clock, c->paintHandler);
  c->paintHandler = 0;
  for (auto& d : c->dialogs) {
    g_signal_handler_disconnect(d.clock, d.handler);
    g_object_unref(d.clock);
  }
  c->dialogs.clear();
  GdkPixbuf* pixbuf = c->windowAlive() ? c->window->captureNow() : nullptr;
  c->completion(pixbuf);
  if (pixbuf) g_object_unref(pixbuf);
}

void deleteCaptureRef(gpointer data) {
  delete static_cast<std::shared_ptr<Capture>*>(data);
}

// Copies the shared_ptr, so the Capture outlives any disconnect made inside finishCapture. The
// first paint asks for one more paint; from the second on, the capture finishes once no dialog is
// pending, and otherwise dialogPainted finishes it.
void afterPaint(GdkFrameClock*, gpointer data) {
  auto c = *static_cast<std::shared_ptr<Capture>*>(data);
  // The first paint may have begun before the pages' last frames arrived.
  if (++c->paints >= 2) {
    if (c->dialogs.empty()) finishCapture(c);
  } else if (c->clock) {
    gdk_frame_clock_request_phase(c->clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  }
}

// A dialog mapped but not painted yet holds black and stale pixels: the capture waits for
// each dialog's next paint.
void dialogPainted(GdkFrameClock* clock, gpointer data) {
  auto c = *static_cast<std::shared_ptr<Capture>*>(data);
  auto it = std::find_if(c->dialogs.begin(), c->dialogs.end(),
                         [&](const Capture::Dialog& d) { return d.clock == clock; });
  // This clock was already removed; a late paint is ignored.
  if (it == c->dialogs.end()) return;
  Capture::Dialog painted = *it;
  c->dialogs.erase(it);
  g_signal_handler_disconnect(painted.clock, painted.handler);
  g_object_unref(painted.clock);
  if (c->dialogs.empty() && c->paints >= 2) finishCapture(c);
}

// Adds one after-paint handler for each distinct dialog clock, holding a reference on the clock,
// and asks each dialog to redraw.
void waitForDialogs(const std::shared_ptr<Capture>& c, GtkWidget* parent) {
  for (GtkWidget* dialog : shownDialogs(parent)) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(dialog);
    if (!clock || clock == c->clock) continue;  // a shared clock paints with the window
    bool known = std::any_of(c->dialogs.begin(), c->dialogs.end(),
                             [&](const Capture::Dialog& d) { return d.clock == clock; });
    if (known) continue;
    gulong handler = g_signal_connect_data(
        clock, "after-paint", G_CALLBACK(dialogPainted), new std::shared_ptr<Capture>(c),
        +[](gpointer d, GClosure*) { deleteCaptureRef(d); }, GConnectFlags(0));
    c->dialogs.push_back({GDK_FRAME_CLOCK(g_object_ref(clock)), handler});
    gtk_widget_queue_draw(dialog);
    gdk_frame_clock_request_phase(clock, GDK_FRAME_CLOCK_PHASE_PAINT);
  }
}

gboolean onCaptureTimeout(gpointer data) {
  auto c = *static_cast<std::shared_ptr<Capture>*>(data);
  // Cleared first, so finishCapture does not remove the source that is running now.
  c->timeout = 0;
  if (!c->pagesDone) {
    // A page that never answers does not hold the capture back forever.
    c->pagesDone = true;
  }
  finishCapture(c);
  return G_SOURCE_REMOVE;
}

// Ends the page phase and swaps the page timeout for the paint timeout. If the window is gone or
// has no frame clock, the capture finishes at once.
void paintThenCapture(const std::shared_ptr<Capture>& c) {
  if (c->done) return;
  c->pagesDone = true;
  if (c->timeout) g_source_remove(c->timeout);
  c->timeout = 0;
  if (!c->windowAlive()) return finishCapture(c);
  GtkWidget* widget = c->window->widget();
  c->clock = gtk_widget_get_frame_clock(widget);
  if (!c->clock) return finishCapture(c);
  c->paintHandler = g_signal_connect_data(
      c->clock, "after-paint", G_CALLBACK(afterPaint), new std::shared_ptr<Capture>(c),
      +[](gpointer d, GClosure*) { deleteCaptureRef(d); }, GConnectFlags(0));
  c->timeout = g_timeout_add_full(G_PRIORITY_DEFAULT, kPaintTimeoutMs, onCaptureTimeout,
                                  new std::shared_ptr<Capture>(c), deleteCaptureRef);
  waitForDialogs(c, widget);
  gtk_widget_queue_draw(widget);
  gdk_frame_clock_request_phase(c->clock, GDK_FRAME_CLOCK_PHASE_PAINT);
}

// The async callback has no destroy step, so it deletes its own reference. The last page to answer
// starts the paint phase, unless the page timeout already has.
void onPageFrames(GObject*, GAsyncResult* result, gpointer data) {
  auto* ref = static_cast<std::shared_ptr<Capture>*>(data);
  auto c = *ref;
  delete ref;
  (void)result;  // any answer, error included, means the page is as far as it gets
  if (--c->pagesWaiting == 0 && !c->pagesDone) paintThenCapture(c);
}

}  // namespace

// Syncs first, so the page list matches what is laid out. With no pages the paint phase starts at
// once; otherwise every page runs the settle script, bounded overall by kPageSettleTimeoutMs.
void DesktopWindow::captureWhenSettled(std::function<void(GdkPixbuf*)> completion,
                                       const std::string& settledWhen) {
  sync();
  auto c = std::make_shared<Capture>();
  c->window = this;
  c->alive = alive_;
  c->completion = std::move(completion);
  std::vector<std::shared_ptr<WebView>> pages;
  if (auto root = Window::keyWindow()) pages = shownWebViews(*root);
  c->pagesWaiting = static_cast<int>(pages.size());
  if (pages.empty()) return paintThenCapture(c);
  c->timeout = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kPageSettleTimeoutMs,
      +[](gpointer data) -> gboolean {
        auto c = *static_cast<std::shared_ptr<Capture>*>(data);
        c->timeout = 0;
        paintThenCapture(c);
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Capture>(c), deleteCaptureRef);
  std::string script = std::string(kSettleScriptHead) +
                       (settledWhen.empty() ? "true" : settledWhen) + kSettleScriptTail;
  for (auto& page : pages) {
    // A length of -1 means the script is NUL-terminated. Each call holds its own reference to the
    // Capture.
    webkit_web_view_call_async_javascript_function(webKitWebView(*page), script.c_str(), -1,
                                                   nullptr, nullptr, nullptr, nullptr, onPageFrames,
                                                   new std::shared_ptr<Capture>(c));
  }
}

// Writes to `path`.part and renames it, so `path` never holds a partial file; a failed write
// removes the part file. A null pixbuf is reported as the window not being on screen.
bool savePng(GdkPixbuf* pixbuf, const std::string& path, std::string& error) {
  if (!pixbuf) {
    error = "the window is not on screen";
    return false;
  }
  std::string temporary = path + ".part";
  GError* gerror = nullptr;
  if (!gdk_pixbuf_save(pixbuf, temporary.c_str(), "png", &gerror, nullptr)) {
    error = gerror ? gerror->message : "cannot write " + path;
    if (gerror) g_error_free(gerror);
    std::remove(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path;
    std::remove(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace platform::desktop
