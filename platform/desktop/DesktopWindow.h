#pragma once

#include <gtk/gtk.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/AlertDialogs.h"
#include "platform/desktop/PickerDialogs.h"
#include "platform/desktop/PointerInput.h"
#include "platform/ui/Geometry.h"

namespace platform {
class WebView;
}

namespace platform::desktop {

// The GTK window that shows the key window's view tree:
//   GtkWindow > GtkOverlay > [drawing area 0, web view 1, drawing area 1, web view 2, ...]
// Each drawing area paints the native views of one segment (see ViewRenderer.h); each web
// view's WebKit widget sits at the web view's frame, so whatever lies under a transparent
// page shows through and the views above it are painted over it. Upper drawing areas let
// the pointer through.
//
// Each press is routed by the root view's hitTest, decided before GTK hands the event to
// any widget: pages get it untouched, native views get the press, motion and release, and
// scroll-wheel steps likewise.
//
// The application's life cycle follows the window: focus lost -> will resign active,
// iconified -> background, restored -> foreground and active, focus back -> active.
// Alerts show as dialogs. Main thread only.
class DesktopWindow {
 public:
  DesktopWindow(Size size, const std::string& title);
  ~DesktopWindow();
  DesktopWindow(const DesktopWindow&) = delete;
  DesktopWindow& operator=(const DesktopWindow&) = delete;

  GtkWidget* widget() const { return window_; }
  // The widget the view tree's window points map to (origin at the overlay's top left).
  GtkWidget* content() const { return overlay_; }
  void show();
  // Runs when the person closes the window (the window stays until destroyed).
  void setCloseHandler(std::function<void()> handler) { closeHandler_ = std::move(handler); }

  // Brings the widgets up to date with the view tree now (done every frame anyway).
  void sync();

  // The window as it shows now, its open dialogs over it, or nothing when it is not on screen.
  GdkPixbuf* captureNow();
  // Waits until every shown page has painted its latest frame and the window has painted
  // it too (and each open dialog has painted), then captures. The completion gets nothing when the
  // window is not on screen. `settledWhen`, a script expression of the shell's own (never outside
  // text), holds the capture a few seconds at most until it is true in every shown page.
  void captureWhenSettled(std::function<void(GdkPixbuf* pixbuf)> completion,
                          const std::string& settledWhen = {});

  // A layer above everything else (the notification banner, the status bar): kept on top of
  // the pages, it gets no pointer input from GTK; instead `press` sees each press (window
  // points) before the view tree's hit test and takes it, with its motion and release, by
  // answering true. Layers added later lie above and see presses first.
  void setTopLayer(GtkWidget* layer, std::function<bool(Point)> press);

  AlertDialogs& alerts() { return *alerts_; }
  PickerDialogs& pickers() { return *pickers_; }
  PointerDispatcher& pointer() { return pointer_; }

 private:
  struct WebEntry {
    std::weak_ptr<WebView> view;
    GtkWidget* widget = nullptr;  // nulled by GObject when the widget goes
    Rect frame;
  };

  static gboolean onDraw(GtkWidget* area, cairo_t* cr, gpointer data);
  static gboolean onChildPosition(GtkOverlay* overlay, GtkWidget* child, GdkRectangle* allocation,
                                  gpointer data);
  // Sees every GDK event first; events of this window that a native view takes stop here.
  static void onGdkEvent(GdkEvent* event, gpointer data);
  bool route(GdkEvent* event);
  static gboolean onTick(GtkWidget* widget, GdkFrameClock* clock, gpointer data);
  static gboolean onFocusIn(GtkWidget*, GdkEvent*, gpointer data);
  static gboolean onFocusOut(GtkWidget*, GdkEvent*, gpointer data);

 public:
  // Will resign active unless a window of the process has the focus once it settles.
  static void resignUnlessFocused();

 private:
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer data);

  GtkWidget* areaAt(std::size_t index);
  static void makeInputTransparent(GtkWidget* area, gpointer overlay);
  // Adds a widget over the whole overlay that paints but lets the pointer through.
  void addPaintOnlyOverlay(GtkWidget* widget);
  WebEntry* entryFor(const std::shared_ptr<WebView>& view);
  bool windowPoint(GdkEvent* event, Point& out) const;
  bool insideContent(Point p) const;
  void detachAll();

  GtkWidget* window_ = nullptr;
  GtkWidget* overlay_ = nullptr;
  std::vector<GtkWidget*> areas_;
  // Entries stay at one address: GObject nulls their widget pointer in place.
  std::vector<std::unique_ptr<WebEntry>> webs_;
  std::unique_ptr<AlertDialogs> alerts_;
  std::unique_ptr<PickerDialogs> pickers_;
  PointerDispatcher pointer_;
  std::function<void()> closeHandler_;
  // The top layer and its press handler; a press it took swallows the rest of the gesture.
  struct TopLayer {
    GtkWidget* widget;
    std::function<bool(Point)> press;
  };
  std::vector<TopLayer> topLayers_;
  bool topTookPress_ = false;
  std::uint64_t revision_ = UINT64_MAX;
  guint tick_ = 0;
  bool iconified_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Writes a PNG through a temporary file and a rename, so readers never see half a file.
bool savePng(GdkPixbuf* pixbuf, const std::string& path, std::string& error);

}  // namespace platform::desktop
