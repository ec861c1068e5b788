/*
 * Mirrors the alert controllers in AlertController::presentedAlerts as GTK message dialogs. sync
 * reconciles shown_ with that list, destroying dialogs whose alert is gone and building new ones
 * with makeDialog. Each button's response id is its action's index, so a click reaches onResponse
 * and then answer, which copies typed text into the alert's fields, presses the action and syncs
 * again. The last entry of shown_ is the top dialog, which describeTop, typeIntoTop and clickTop
 * read and drive through its widgets.
 */
#include "platform/desktop/AlertDialogs.h"

#include <algorithm>

#include "platform/desktop/DesktopWindow.h"

namespace platform::desktop {

namespace {
constexpr const char* kOwnerKey = "orvane-alert-dialogs";
}

std::string AlertDialogs::capped(const std::string& text, bool mark) {
  // Counts characters, not bytes; the cut never splits one.
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Continuation bytes (10xxxxxx) are skipped, so only a character's first byte is counted. When
    // that count reaches kMaxTextLength at byte i, the text is cut before i. With the limit 1000,
    // the 1001st character starts the cut and 1000 remain; a text of exactly 1000 characters comes
    // back whole.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (characters++ == kMaxTextLength) {
      return text.substr(0, i) + (mark ? "\u2026" : "");
    }
  }
  return text;
}

AlertDialogs::AlertDialogs(GtkWindow* parent) : parent_(parent) {}

AlertDialogs::~AlertDialogs() {
  for (auto& e : shown_) {
    // Handlers are disconnected first so that signals raised while the dialog is destroyed do not
    // reach this object.
    g_signal_handlers_disconnect_by_data(e.dialog, this);
    gtk_widget_destroy(e.dialog);
  }
}

GtkWidget* AlertDialogs::makeDialog(const std::shared_ptr<AlertController>& alert) {
  // The texts go in as properties, never as a printf format or markup.
  const auto& title = alert->title();
  const auto& message = alert->message();
  // With a title, the message goes second; with only a message, it becomes the primary text; with
  // neither, the dialog shows an empty text.
  std::string primary = capped(title ? *title : (message ? *message : ""), true);
  std::optional<std::string> secondary =
      title && message ? std::optional(capped(*message, true)) : std::nullopt;
  GtkWidget* dialog = GTK_WIDGET(g_object_new(
      GTK_TYPE_MESSAGE_DIALOG, "message-type", GTK_MESSAGE_OTHER, "buttons", GTK_BUTTONS_NONE,
      "use-markup", FALSE, "text", primary.c_str(), "secondary-use-markup", FALSE, "secondary-text",
      secondary ? secondary->c_str() : nullptr, "transient-for", parent_, "modal", TRUE,
      "destroy-with-parent", TRUE, "title", "", nullptr));
  // A long word breaks between characters rather than widening the dialog past the screen.
  GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog));
  GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* item = labels; item; item = item->next) {
    if (!GTK_IS_LABEL(item->data)) continue;
    gtk_label_set_line_wrap(GTK_LABEL(item->data), TRUE);
    gtk_label_set_line_wrap_mode(GTK_LABEL(item->data), PANGO_WRAP_WORD_CHAR);
  }
  g_list_free(labels);
  // Labels never interpret '_' as a mnemonic.
  const auto& actions = alert->actions();
  for (std::size_t i = 0; i < actions.size(); ++i) {
    GtkWidget* button = gtk_button_new_with_label(capped(actions[i]->title(), true).c_str());
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    gtk_widget_set_sensitive(button, actions[i]->isEnabled());
    gtk_widget_show(button);
    // The response id is the action's index, which answer passes to pressAction.
    gtk_dialog_add_action_widget(GTK_DIALOG(dialog), button, static_cast<gint>(i));
    if (actions[i] == alert->preferredAction()) {
      gtk_widget_set_can_default(button, TRUE);
      gtk_dialog_set_default_response(GTK_DIALOG(dialog), static_cast<gint>(i));
    }
  }
  g_object_set_data(G_OBJECT(dialog), kOwnerKey, this);
  g_signal_connect(dialog, "response", G_CALLBACK(&AlertDialogs::onResponse), this);
  g_signal_connect(dialog, "delete-event", G_CALLBACK(&AlertDialogs::onDelete), this);
  // This handler carries no data, so it does not depend on the lifetime of this object.
  g_signal_connect(dialog, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) {
                     DesktopWindow::resignUnlessFocused();
                     return FALSE;
                   }),
                   nullptr);
  return dialog;
}

void AlertDialogs::sync() {
  auto presented = AlertController::presentedAlerts();
  // Dialogs whose alert went away.
  for (auto it = shown_.begin(); it != shown_.end();) {
    // A dialog whose alert has expired or is no longer presented is removed. An alert that is
    // still presented keeps its one dialog.
    auto alert = it->alert.lock();
    bool still = alert && std::find(presented.begin(), presented.end(), alert) != presented.end();
    if (still) {
      ++it;
      continue;
    }
    g_signal_handlers_disconnect_by_data(it->dialog, this);
    gtk_widget_destroy(it->dialog);
    it = shown_.erase(it);
  }
  // Alerts that have no dialog yet.
  for (auto& alert : presented) {
    bool has = std::any_of(shown_.begin(), shown_.end(),
                           [&](const Entry& e) { return e.alert.lock() == alert; });
    if (has) continue;
    Entry entry;
    entry.alert = alert;
    entry.dialog = makeDialog(alert);
    // Text fields go into the message area below the labels. entries holds them in the alert's
    // field order, which answer and typeIntoTop rely on.
    GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(entry.dialog));
    for (auto& field : alert->textFields()) {
      GtkWidget* input = gtk_entry_new();
      // What the field shows is what it answers, so its text is cut without a mark.
      gtk_entry_set_max_length(GTK_ENTRY(input), static_cast<gint>(kMaxTextLength));
      gtk_entry_set_text(GTK_ENTRY(input), capped(field->text, false).c_str());
      gtk_entry_set_placeholder_text(GTK_ENTRY(input), capped(field->placeholder, true).c_str());
      gtk_entry_set_visibility(GTK_ENTRY(input), !field->secureTextEntry);
      gtk_container_add(GTK_CONTAINER(area), input);
      gtk_widget_show(input);
      entry.entries.push_back(input);
    }
    gtk_widget_show(entry.dialog);
    shown_.push_back(std::move(entry));
  }
}

void AlertDialogs::onResponse(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<AlertDialogs*>(data)->answer(GTK_WIDGET(dialog), response);
}

gboolean AlertDialogs::onDelete(GtkWidget* widget, GdkEvent*, gpointer data) {
  auto* self = static_cast<AlertDialogs*>(data);
  auto it = std::find_if(self->shown_.begin(), self->shown_.end(),
                         [&](const Entry& e) { return e.dialog == widget; });
  // Returning TRUE keeps GTK from destroying the dialog, which stays until its alert is no longer
  // presented. The first Cancel-style action is answered; without one, the close does nothing.
  if (it == self->shown_.end()) return TRUE;
  auto alert = it->alert.lock();
  if (!alert) return TRUE;
  const auto& actions = alert->actions();
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (actions[i]->style() == AlertActionStyle::Cancel) {
      self->answer(widget, static_cast<gint>(i));
      break;
    }
  }
  return TRUE;  // the dialog goes when its alert does
}

void AlertDialogs::answer(GtkWidget* dialog, gint response) {
  auto it = std::find_if(shown_.begin(), shown_.end(),
                         [&](const Entry& e) { return e.dialog == dialog; });
  // Negative responses are GTK's own, not action indexes, so they are ignored.
  if (it == shown_.end() || response < 0) return;
  auto alert = it->alert.lock();
  if (!alert) return;
  // What was typed reaches the alert's fields before the handler reads them.
  const auto& fields = alert->textFields();
  // Only as many fields as both sides have are copied.
  for (std::size_t i = 0; i < fields.size() && i < it->entries.size(); ++i) {
    fields[i]->text = gtk_entry_get_text(GTK_ENTRY(it->entries[i]));
  }
  alert->pressAction(static_cast<std::size_t>(response));
  // pressAction may dismiss the alert; sync then removes its dialog.
  sync();
}

GtkWidget* AlertDialogs::topDialog() const {
  // shown_.back() is the most recently added dialog.
  return shown_.empty() ? nullptr : shown_.back().dialog;
}

std::optional<nlohmann::json> AlertDialogs::describeTop() const {
  GtkWidget* dialog = topDialog();
  if (!dialog) return std::nullopt;
  gchar* text = nullptr;
  gchar* secondary = nullptr;
  g_object_get(dialog, "text", &text, "secondary-text", &secondary, nullptr);
  nlohmann::json out = {{"title", text ? text : ""},
                        {"message", secondary ? nlohmann::json(secondary) : nlohmann::json()}};
  g_free(text);
  g_free(secondary);
  nlohmann::json buttons = nlohmann::json::array();
  // Button labels are read by response id from 0 until an id has no button, which follows the
  // action order.
  for (gint i = 0;; ++i) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), i);
    if (!button) break;
    buttons.push_back(gtk_button_get_label(GTK_BUTTON(button)));
  }
  out["buttons"] = buttons;
  nlohmann::json fields = nlohmann::json::array();
  for (GtkWidget* entry : shown_.back().entries)
    fields.push_back(gtk_entry_get_text(GTK_ENTRY(entry)));
  out["textFields"] = fields;
  return out;
}

bool AlertDialogs::typeIntoTop(const std::vector<std::string>& texts) {
  // Fewer texts than fields leave the remaining fields as they are.
  if (shown_.empty() || texts.size() > shown_.back().entries.size()) return false;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    gtk_entry_set_text(GTK_ENTRY(shown_.back().entries[i]), capped(texts[i], false).c_str());
  }
  return true;
}

bool AlertDialogs::clickTop(std::size_t index) {
  GtkWidget* dialog = topDialog();
  if (!dialog) return false;
  GtkWidget* button =
      gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), static_cast<gint>(index));
  if (!button || !gtk_widget_is_sensitive(button)) return false;
  // Clicking emits the dialog's response with this id, which goes through onResponse and answer
  // like a user's click.
  gtk_button_clicked(GTK_BUTTON(button));
  return true;
}

bool AlertDialogs::clickTop(const std::string& label) {
  GtkWidget* dialog = topDialog();
  if (!dialog) return false;
  for (gint i = 0;; ++i) {
    GtkWidget* button = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), i);
    if (!button) return false;
    // Labels are compared with the button text as shown, which is already capped; the first match
    // wins.
    if (label == gtk_button_get_label(GTK_BUTTON(button)))
      return clickTop(static_cast<std::size_t>(i));
  }
}

}  // namespace platform::desktop
