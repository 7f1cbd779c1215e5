/*
 * Runs a native file dialog to its single end. showFileDialog allocates a DialogEnd, passes it as
 * the shared user data of up to three signal handlers (response, window destroyed, web process
 * ended) and shows the dialog. Whichever signal comes first reaches end(), which disconnects the
 * handlers, reports the outcome and frees the DialogEnd.
 */
#include "webview/file_dialog_end.h"

#include "core/base/gobject_ptr.h"

#include <memory>
#include <utility>

namespace kelvora {
namespace {

// What a shown dialog watches until it ends.
struct DialogEnd {
  GObjectPtr<GtkFileChooserNative> chooser;
  gulong response = 0;
  GtkWindow* window = nullptr;  // not owned; watched through windowGone
  gulong windowGone = 0;
  WebKitWebView* web = nullptr;  // not owned; watched through pageEnded
  gulong pageEnded = 0;
  std::function<void(bool accepted)> ended;
};

void end(DialogEnd* raw, bool accepted) {
  // Taken back from the signal handlers and freed on return, so the chooser's reference still
  // holds while ended() runs.
  std::unique_ptr<DialogEnd> dialog(raw);
  // No watch may reach the dialog again, whichever of them ends it.
  g_signal_handler_disconnect(dialog->chooser.get(), dialog->response);
  // A null window or web view never got a handler, so there is nothing to disconnect.
  if (dialog->window) g_signal_handler_disconnect(dialog->window, dialog->windowGone);
  if (dialog->web) g_signal_handler_disconnect(dialog->web, dialog->pageEnded);
  dialog->ended(accepted);
}

}  // namespace

void showFileDialog(GtkFileChooserNative* chooser, GtkWindow* window, WebKitWebView* web,
                    std::function<void(bool accepted)> ended) {
  auto* dialog = new DialogEnd;
  dialog->chooser = retainObject(chooser);
  dialog->ended = std::move(ended);
  // Only the accept response counts as a yes; cancelling or closing the dialog reports false.
  dialog->response = g_signal_connect(chooser, "response", G_CALLBACK(+[](GtkNativeDialog*, int response, gpointer d) {
                                        end(static_cast<DialogEnd*>(d), response == GTK_RESPONSE_ACCEPT);
                                      }),
                                      dialog);
  dialog->window = window;
  if (window)
    dialog->windowGone = g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer d) {
                                            end(static_cast<DialogEnd*>(d), false);
                                          }),
                                          dialog);
  dialog->web = web;
  if (web)
    dialog->pageEnded = g_signal_connect(
        web, "web-process-terminated",
        G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer d) {
          end(static_cast<DialogEnd*>(d), false);
        }),
        dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

}  // namespace kelvora
