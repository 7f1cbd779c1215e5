#include "desktop/modal_alert.h"

#include "core/base/gobject_ptr.h"

namespace kelvora {

void runModalAlert(GtkWindow* parent, const std::string& message, const std::string& detail) {
  // Held so the dialog can be destroyed safely even after its parent took it down.
  auto dialog = retainObject(GTK_WINDOW(gtk_message_dialog_new(
      parent, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s", message.c_str())));
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog.get()), "%s",
                                           detail.c_str());
  gtk_window_set_destroy_with_parent(dialog.get(), TRUE);

  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  g_signal_connect(dialog.get(), "response",
                   G_CALLBACK(+[](GtkDialog*, int, gpointer loop) {
                     g_main_loop_quit(static_cast<GMainLoop*>(loop));
                   }),
                   loop);
  gulong destroyed = g_signal_connect(dialog.get(), "destroy",
                                      G_CALLBACK(+[](GtkWidget*, gpointer loop) {
                                        g_main_loop_quit(static_cast<GMainLoop*>(loop));
                                      }),
                                      loop);
  gtk_window_present(dialog.get());
  g_main_loop_run(loop);
  g_signal_handler_disconnect(dialog.get(), destroyed);
  gtk_window_destroy(dialog.get());
}

}  // namespace kelvora
