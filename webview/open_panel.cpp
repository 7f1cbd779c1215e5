// The page's file inputs as a native open dialog, modal on the main window. The engine's
// request is answered exactly once: with the chosen files, or cancelled, also when the main
// window goes away or the page's web process ends while the dialog is up.
#include "core/base/gobject_ptr.h"
#include "core/webview/open_panel_filter.h"
#include "delegate/app_delegate.h"
#include "webview/modal_chooser.h"

#include <memory>
#include <string>
#include <vector>

namespace kelvora {
namespace {

GObjectPtr<GtkFileFilter> openPanelFilter() {
  GObjectPtr<GtkFileFilter> filter(gtk_file_filter_new());
  for (std::string_view type : kOpenPanelMimeTypes)
    gtk_file_filter_add_mime_type(filter.get(), std::string(type).c_str());
  for (std::string_view suffix : kOpenPanelSuffixes)
    gtk_file_filter_add_suffix(filter.get(), std::string(suffix).c_str());
  return filter;
}

}  // namespace

gboolean AppDelegate::runOpenPanel(WebKitFileChooserRequest* request) {
  // Files only, whatever the input asks (measured on WebKitGTK 2.50 with GTK 4.8, and on
  // 2.52 with 4.18): WebKitFileChooserRequest does not tell whether the input asks for folders
  // (webkitdirectory), and a GTK open dialog chooses either files or folders, never both. A
  // folder-mode dialog cannot return a file, so every file input would get nothing: the
  // check is test_dialogs.py's test_a_chosen_json_file_reaches_the_input_with_its_bytes.
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, window(), GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser,
                                       webkit_file_chooser_request_get_select_multiple(request));
  // The same kinds for every input, whatever types it asks for; set as the only filter, so
  // the user cannot switch it off.
  gtk_file_chooser_set_filter(chooser, openPanelFilter().get());
  std::shared_ptr<WebKitFileChooserRequest> held(WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request)),
                                                 g_object_unref);
  runModalChooser(dialog, window(), web(),
                  [request = std::move(held)](GtkFileChooser* chooser, bool accepted) {
                    // Items of other kinds are not for the page, whatever the dialog let through.
                    std::vector<std::string> paths;
                    if (accepted) paths = chosenLocalPaths(chooser, isOpenPanelFile);
                    if (paths.empty()) {
                      webkit_file_chooser_request_cancel(request.get());
                      return;
                    }
                    std::vector<const char*> files;
                    files.reserve(paths.size() + 1);
                    for (const std::string& path : paths) files.push_back(path.c_str());
                    files.push_back(nullptr);
                    webkit_file_chooser_request_select_files(request.get(), files.data());
                  });
  return TRUE;
}

}  // namespace kelvora
