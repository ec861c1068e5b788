#pragma once

// Shows the picker on screen as GTK dialogs over the window, and takes them away when the
// picker goes:
// - a library picker is a file chooser (never run modally) filtered by the picker's media
//   types and titled with its page's navigation title; the chosen file is imported into
//   the photo library and picked;
// - the camera is a dialog showing the upright frame with "Take Photo" and "Cancel";
// - a picker in a popover shows as a GtkPopover at the popover's rectangle, with a button
//   that opens the file chooser; a click outside closes it as a tap outside would.
// Alert dialogs stay on top of these.

#include <gtk/gtk.h>

#include <functional>
#include <memory>

#include "platform/media/ImagePickerController.h"
#include "platform/media/PopoverController.h"

namespace platform::desktop {

class PickerDialogs {
 public:
  // `content` is the widget window points map to; `raiseAlerts` puts the alert dialogs
  // back on top.
  PickerDialogs(GtkWindow* parent, GtkWidget* content, std::function<void()> raiseAlerts);
  ~PickerDialogs();
  PickerDialogs(const PickerDialogs&) = delete;
  PickerDialogs& operator=(const PickerDialogs&) = delete;

  // Matches the dialogs to the picker and popover on screen.
  void sync();

  // What shows now (for tests): the file chooser, the camera dialog, the popover.
  GtkWidget* chooserDialog() const { return chooser_; }
  GtkWidget* cameraDialog() const { return camera_; }
  GtkWidget* popoverWidget() const { return popover_; }

 private:
  static void onChooserResponse(GtkDialog* dialog, gint response, gpointer data);
  static void onCameraResponse(GtkDialog* dialog, gint response, gpointer data);
  static void onChooseClicked(GtkButton* button, gpointer data);
  static void onPopoverClosed(GtkPopover* popover, gpointer data);
  void closeAll();
  void showChooser(ImagePickerController& picker);
  void showCamera();
  void showPopover(const PopoverController& popover);

  GtkWindow* parent_;
  GtkWidget* content_;
  std::function<void()> raiseAlerts_;
  std::weak_ptr<ImagePickerController> shownPicker_;
  GtkWidget* chooser_ = nullptr;
  GtkWidget* camera_ = nullptr;
  GtkWidget* popover_ = nullptr;
  // The popover's own closing (after a pick or a cancel) is not a tap outside.
  bool closingPopover_ = false;
};

}  // namespace platform::desktop
