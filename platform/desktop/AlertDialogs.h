#pragma once

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/ui/AlertController.h"

namespace platform::desktop {

// Shows every presented alert controller as a GTK dialog over the window, and takes the
// dialog away when the alert goes. Texts from the alert (which may come from a page) are
// shown as plain text: never markup, never a format, never a mnemonic. A button runs the
// action through the alert controller, so dismissal and handler happen as on the phone;
// closing the dialog by the window manager counts as the cancel button, and does nothing
// when the alert has none.
//
// Texts are cut at kMaxTextLength characters: a longer title, message, button title or
// placeholder ends in "…", and a text field's text (also what can be typed into it) stops
// there, so a page cannot freeze the window with a huge dialog.
class AlertDialogs {
 public:
  static constexpr std::size_t kMaxTextLength = 1000;
  // `text` cut at kMaxTextLength characters; `mark` adds "…" where it was cut.
  static std::string capped(const std::string& text, bool mark);

  explicit AlertDialogs(GtkWindow* parent);
  ~AlertDialogs();
  AlertDialogs(const AlertDialogs&) = delete;
  AlertDialogs& operator=(const AlertDialogs&) = delete;

  // Matches the dialogs to the presented alerts.
  void sync();

  // The dialog on top, read from the GTK widgets: {"title", "message", "buttons": [...],
  // "textFields": [...]}; nothing when no dialog shows.
  std::optional<nlohmann::json> describeTop() const;
  // Clicks the top dialog's button with that label (or index). False when there is none
  // or it is not sensitive.
  bool clickTop(const std::string& label);
  bool clickTop(std::size_t index);
  GtkWidget* topDialog() const;
  // Types the texts into the top dialog's text fields, in order (cut as typing would be).
  // False when no dialog shows or it has fewer fields than texts.
  bool typeIntoTop(const std::vector<std::string>& texts);

 private:
  static void onResponse(GtkDialog* dialog, gint response, gpointer data);
  static gboolean onDelete(GtkWidget* widget, GdkEvent* event, gpointer data);
  GtkWidget* makeDialog(const std::shared_ptr<AlertController>& alert);
  void answer(GtkWidget* dialog, gint response);

  GtkWindow* parent_;
  // In presentation order.
  struct Entry {
    std::weak_ptr<AlertController> alert;
    GtkWidget* dialog = nullptr;
    std::vector<GtkWidget*> entries;  // one GtkEntry per text field
  };
  std::vector<Entry> shown_;
};

}  // namespace platform::desktop
