/*
 * Mirrors the shown image picker as GTK widgets. sync compares ImagePickerController::shown() with
 * the picker remembered in shownPicker_; on a change it removes every widget and builds a camera
 * dialog, a popover or a file chooser for the new picker. Widget callbacks never change the picker
 * inline: they post the pick, cancel or tap outside to the main queue, and a later sync removes
 * the widgets once the picker is gone. The object owns chooser_, camera_ and popover_, and
 * closeAll destroys them, also on destruction.
 */
#include "platform/desktop/PickerDialogs.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/foundation/MainQueue.h"
#include "platform/media/Camera.h"

namespace platform::desktop {
namespace {

constexpr int kPreviewSide = 420;

bool offers(const ImagePickerController& picker, const char* type) {
  const auto& types = picker.mediaTypes();
  return std::find(types.begin(), types.end(), type) != types.end();
}

// The upright frame, scaled to fit the preview.
GdkPixbuf* previewOf(const Image& frame) {
  Size size = frame.size();
  // Scales by the smaller ratio to keep the aspect: an 840×420 frame gives factor min(0.5, 1.0) =
  // 0.5 and a 420×210 preview, with each side kept at least 1 pixel.
  double factor = std::min(kPreviewSide / size.width, kPreviewSide / size.height);
  int w = std::max(1, static_cast<int>(size.width * factor));
  int h = std::max(1, static_cast<int>(size.height * factor));
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h);
  cairo_t* cr = cairo_create(surface);
  frame.draw(cr, Rect(0, 0, w, h));
  cairo_destroy(cr);
  // The caller owns the returned pixbuf; the surface and context are freed here.
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_surface(surface, 0, 0, w, h);
  cairo_surface_destroy(surface);
  return pixbuf;
}

void reportProblem(const std::optional<std::string>& problem) {
  if (problem) log("orvane-shell: the picker: %@", *problem);
}

}  // namespace

PickerDialogs::PickerDialogs(GtkWindow* parent, GtkWidget* content,
                             std::function<void()> raiseAlerts)
    : parent_(parent), content_(content), raiseAlerts_(std::move(raiseAlerts)) {}

PickerDialogs::~PickerDialogs() {
  closeAll();
}

void PickerDialogs::closeAll() {
  if (chooser_) {
    // Handlers tied to this object are disconnected first, so no signal emitted while a widget is
    // destroyed reaches the callbacks below.
    g_signal_handlers_disconnect_by_data(chooser_, this);
    gtk_widget_destroy(chooser_);
    chooser_ = nullptr;
  }
  if (camera_) {
    g_signal_handlers_disconnect_by_data(camera_, this);
    gtk_widget_destroy(camera_);
    camera_ = nullptr;
  }
  if (popover_) {
    g_signal_handlers_disconnect_by_data(popover_, this);
    gtk_widget_destroy(popover_);
    popover_ = nullptr;
  }
}

void PickerDialogs::sync() {
  auto picker = ImagePickerController::shown();
  // Nothing is done while the same picker stays shown, or when none is shown and no widget is
  // left. A picker that went away with widgets still up falls through and closes them.
  if (picker == shownPicker_.lock() && (picker || !(chooser_ || camera_ || popover_))) return;
  closeAll();
  shownPicker_ = picker;
  if (!picker) return;
  // The camera comes first. Otherwise a picker that is the visible popover's content shows as a
  // popover, and any other picker as a file chooser.
  if (picker->sourceType() == ImagePickerSourceType::Camera) {
    showCamera();
  } else if (auto popover = PopoverController::visiblePopover();
             popover && popover->contentViewController() == picker) {
    showPopover(*popover);
  } else {
    showChooser(*picker);
  }
  // Runs after a new widget is shown, so the alert dialogs end up above it.
  if (raiseAlerts_) raiseAlerts_();
}

void PickerDialogs::showChooser(ImagePickerController& picker) {
  const std::string& title = picker.page()->navigationTitle;
  // An empty navigation title falls back to "Photos".
  chooser_ = gtk_file_chooser_dialog_new(
      title.empty() ? "Photos" : title.c_str(), parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "_Cancel",
      GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileFilter* filter = gtk_file_filter_new();
  gtk_file_filter_set_name(filter, "Media");
  // Each media type the picker offers adds its MIME pattern to the one "Media" filter.
  if (offers(picker, kUTTypeImage)) gtk_file_filter_add_mime_type(filter, "image/*");
  if (offers(picker, kUTTypeMovie)) gtk_file_filter_add_mime_type(filter, "video/*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser_), filter);
  g_signal_connect(chooser_, "response", G_CALLBACK(&PickerDialogs::onChooserResponse), this);
  gtk_widget_show(chooser_);
}

void PickerDialogs::onChooserResponse(GtkDialog* dialog, gint response, gpointer data) {
  (void)data;
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = file;
      g_free(file);
    }
  }
  // Only hidden: the widget stays in chooser_, so onChooseClicked can show it again until sync
  // removes it.
  gtk_widget_hide(GTK_WIDGET(dialog));
  // The picker answers on a later turn: the dialog goes with it in the next sync.
  MainQueue::post([path] {
    reportProblem(path ? ImagePickerController::pickFile(*path) : ImagePickerController::cancel());
  });
}

void PickerDialogs::showCamera() {
  camera_ =
      gtk_dialog_new_with_buttons("Camera", parent_, GTK_DIALOG_DESTROY_WITH_PARENT, "Cancel",
                                  GTK_RESPONSE_CANCEL, "Take Photo", GTK_RESPONSE_ACCEPT, nullptr);
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(camera_));
  // Without a captured frame, or when its preview cannot be made, the dialog shows only its
  // buttons.
  if (auto frame = Camera::captureFrame()) {
    if (GdkPixbuf* preview = previewOf(*frame)) {
      gtk_container_add(GTK_CONTAINER(area), gtk_image_new_from_pixbuf(preview));
      g_object_unref(preview);
    }
  }
  g_signal_connect(camera_, "response", G_CALLBACK(&PickerDialogs::onCameraResponse), this);
  gtk_widget_show_all(camera_);
}

void PickerDialogs::onCameraResponse(GtkDialog* /*dialog*/, gint response, gpointer /*data*/) {
  bool take = response == GTK_RESPONSE_ACCEPT;
  // The dialog is not hidden here; it stays until the picker's answer lets sync close it.
  MainQueue::post([take] {
    reportProblem(take ? ImagePickerController::takePhoto() : ImagePickerController::cancel());
  });
}

void PickerDialogs::showPopover(const PopoverController& popover) {
  popover_ = gtk_popover_new(content_);
  Rect r = popover.rectInWindow();
  // Coordinates are truncated, and width and height are kept at least 1.
  GdkRectangle at = {static_cast<int>(r.x()), static_cast<int>(r.y()),
                     std::max(1, static_cast<int>(r.width())),
                     std::max(1, static_cast<int>(r.height()))};
  gtk_popover_set_pointing_to(GTK_POPOVER(popover_), &at);
  unsigned arrows = popover.permittedArrowDirections();
  // An arrow pointing up sits on a popover below the rectangle, and so on.
  GtkPositionType position = GTK_POS_BOTTOM;
  // Only an exact single direction moves the popover; combined or other masks keep GTK_POS_BOTTOM.
  if (arrows == PopoverArrowDirectionDown) position = GTK_POS_TOP;
  if (arrows == PopoverArrowDirectionLeft) position = GTK_POS_RIGHT;
  if (arrows == PopoverArrowDirectionRight) position = GTK_POS_LEFT;
  gtk_popover_set_position(GTK_POPOVER(popover_), position);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 8);
  gtk_container_set_border_width(GTK_CONTAINER(box), 12);
  gtk_container_add(GTK_CONTAINER(box), gtk_label_new("Photo library"));
  GtkWidget* choose = gtk_button_new_with_label("Choose…");
  g_signal_connect(choose, "clicked", G_CALLBACK(&PickerDialogs::onChooseClicked), this);
  gtk_container_add(GTK_CONTAINER(box), choose);
  gtk_container_add(GTK_CONTAINER(popover_), box);
  g_signal_connect(popover_, "closed", G_CALLBACK(&PickerDialogs::onPopoverClosed), this);
  gtk_widget_show_all(box);
  gtk_popover_popup(GTK_POPOVER(popover_));
}

void PickerDialogs::onChooseClicked(GtkButton* /*button*/, gpointer data) {
  auto* self = static_cast<PickerDialogs*>(data);
  // Does nothing once the picker is gone. A chooser that already exists is shown again rather than
  // built twice.
  auto picker = self->shownPicker_.lock();
  if (!picker) return;
  if (self->chooser_) {
    gtk_widget_show(self->chooser_);
    return;
  }
  self->showChooser(*picker);
}

void PickerDialogs::onPopoverClosed(GtkPopover* /*popover*/, gpointer data) {
  auto* self = static_cast<PickerDialogs*>(data);
  // While the file chooser is open the popover loses its grab; that is no tap outside.
  if (self->chooser_ && gtk_widget_get_visible(self->chooser_)) return;
  // Posted to run on a later turn, after this signal handler returns.
  MainQueue::post([] { PopoverController::tapOutside(); });
}

}  // namespace platform::desktop
