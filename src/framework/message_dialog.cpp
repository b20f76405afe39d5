#include "framework/message_dialog.hpp"

#include <gtk/gtk.h>

namespace sorvane::framework::message_dialog {
namespace {

// Main thread only.
GtkWidget* open_dialog = nullptr;
bool quitting = false;  // no dialog waits for the user any more

}  // namespace

bool can_show() { return gdk_display_get_default() != nullptr; }

void show_error(const std::string& title, const std::string& primary, const std::string& secondary) {
  if (quitting) return;
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             primary.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", secondary.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  // The path in the text can be selected and copied.
  if (GtkWidget* area = gtk_message_dialog_get_message_area(GTK_MESSAGE_DIALOG(dialog))) {
    GList* labels = gtk_container_get_children(GTK_CONTAINER(area));
    for (GList* l = labels; l; l = l->next) {
      if (GTK_IS_LABEL(l->data)) gtk_label_set_selectable(GTK_LABEL(l->data), TRUE);
    }
    g_list_free(labels);
  }
  open_dialog = dialog;
  gtk_dialog_run(GTK_DIALOG(dialog));
  open_dialog = nullptr;
  gtk_widget_destroy(dialog);
  // Let the window go from the screen before the process ends.
  while (gtk_events_pending()) gtk_main_iteration();
}

void close_open() {
  quitting = true;
  if (open_dialog) gtk_dialog_response(GTK_DIALOG(open_dialog), GTK_RESPONSE_CLOSE);
}

}  // namespace sorvane::framework::message_dialog
