/*
 * Runs a modal file dialog, reads the chosen files out of it and sets the folder it opens in.
 * runModalChooser ties a heap-allocated ModalChooser to signals of the dialog, the window and the
 * web view; their callbacks all lead to finish(), which reports once and destroys the dialog.
 * chosenLocalPaths reads from the chooser, so it belongs inside `ended`, before that destruction,
 * while startChooserWhereTheUserWorks belongs before the dialog is shown.
 */
#include "webview/modal_chooser.h"

#include "core/base/gobject_ptr.h"

#include <memory>

namespace kelvora {
namespace {

// What a dialog keeps until it ends.
struct ModalChooser {
  GObjectPtr<GtkFileChooserNative> chooser;
  GtkWindow* window = nullptr;  // not owned; watched through windowGone
  gulong windowGone = 0;
  std::function<void(GtkFileChooser*, bool)> ended;
  WebKitWebView* web = nullptr;  // not owned; watched through pageEnded
  gulong pageEnded = 0;
};

void finish(ModalChooser* raw, bool accepted) {
  std::unique_ptr<ModalChooser> dialog(raw);
  // No signal may reach the dialog again, whichever of them ends it.
  if (dialog->window) g_signal_handler_disconnect(dialog->window, dialog->windowGone);
  if (dialog->web) g_signal_handler_disconnect(dialog->web, dialog->pageEnded);
  // Removes the "response" handler by its user data, since its id is not stored.
  g_signal_handlers_disconnect_by_data(dialog->chooser.get(), raw);
  dialog->ended(GTK_FILE_CHOOSER(dialog->chooser.get()), accepted);
  gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(dialog->chooser.get()));
}

void responseCb(GtkNativeDialog*, int response, gpointer dialog) {
  finish(static_cast<ModalChooser*>(dialog), response == GTK_RESPONSE_ACCEPT);
}

void windowGoneCb(GtkWidget*, gpointer dialog) {
  finish(static_cast<ModalChooser*>(dialog), false);
}

void pageEndedCb(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer dialog) {
  finish(static_cast<ModalChooser*>(dialog), false);
}

}  // namespace

void runModalChooser(GtkFileChooserNative* chooser, GtkWindow* window, WebKitWebView* web,
                     std::function<void(GtkFileChooser*, bool accepted)> ended) {
  // Adopts the caller's reference to `chooser`. The record belongs to the signal handlers from
  // here until finish() takes it back and frees it.
  auto* dialog = new ModalChooser{
      GObjectPtr<GtkFileChooserNative>(chooser), window, 0, std::move(ended), web, 0};
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
  if (window)
    dialog->windowGone = g_signal_connect(window, "destroy", G_CALLBACK(windowGoneCb), dialog);
  if (web)
    dialog->pageEnded =
        g_signal_connect(web, "web-process-terminated", G_CALLBACK(pageEndedCb), dialog);
  g_signal_connect(chooser, "response", G_CALLBACK(responseCb), dialog);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
}

std::vector<std::string> chosenLocalPaths(
    GtkFileChooser* chooser, const std::function<bool(std::string_view, std::string_view)>& keep) {
  std::vector<std::string> paths;
  GObjectPtr<GListModel> files(gtk_file_chooser_get_files(chooser));
  const guint count = files ? g_list_model_get_n_items(files.get()) : 0;
  for (guint i = 0; i < count; ++i) {
    GObjectPtr<GFile> file(G_FILE(g_list_model_get_item(files.get(), i)));
    g_autofree char* path = g_file_get_path(file.get());
    if (!path) continue;
    g_autofree char* name = g_file_get_basename(file.get());
    GObjectPtr<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                                 G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
    // A file that cannot be queried, such as a name typed into a save dialog that does not exist
    // yet, reaches `keep` with an empty type.
    const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
    if (keep(name ? name : "", type ? type : "")) paths.emplace_back(path);
  }
  return paths;
}

void startChooserWhereTheUserWorks(GtkFileChooser* chooser, StartFolderChoices choices) {
  // Documents and home are filled in here, so callers set only the choices that are their own.
  if (const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS))
    choices.documents = documents;
  choices.home = g_get_home_dir();
  // When no folder is found the chooser is left as it was.
  if (auto folder = pickerStartFolder(choices)) {
    GObjectPtr<GFile> start(g_file_new_for_path(folder->c_str()));
    gtk_file_chooser_set_current_folder(chooser, start.get(), nullptr);
  }
}

}  // namespace kelvora
